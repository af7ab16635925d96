// The attachment area's thumbnails are decoded by the decoding helper: a
// picture picked while the helper is busy is in the list at once and its
// thumbnail follows, landing on its own record by id or nowhere.
#include <QtTest>

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <memory>
#include <signal.h>

#include "chat/chat_composer.h"
#include "platform/image_decoding.h"
#include "support/png_bytes.h"

namespace {

constexpr int kArrivalMs = 60'000;
// Far below the time after which the application gives up on a helper that
// makes no progress, so that a hold never looks like a hang.
constexpr int kLongestHoldMs = 3'000;

// The decoding helper stopped (SIGSTOP) until release(): every decode asked
// for meanwhile waits for it, as for a helper busy with large pictures.
class HelperHold
{
public:
    explicit HelperHold(const QString &warmUp)
    {
        // Running, with nothing in flight: a small picture has come back.
        const QImage shown = QCoro::waitFor(ImageDecoding::decodeFile(warmUp, ImageDecoding::Bound{QSize(4, 4)}));
        const QList<qint64> pids = ImageDecoding::helperProcessIds();
        if (!shown.isNull() && pids.size() == 1 && ::kill(pid_t(pids.first()), SIGSTOP) == 0)
            m_pid = pid_t(pids.first());
        m_held.start();
    }
    ~HelperHold() { release(); }
    HelperHold(const HelperHold &) = delete;
    HelperHold &operator=(const HelperHold &) = delete;

    // The helper is stopped, and a picture of a few bytes waits for it.
    bool waitHeld(const QString &probe)
    {
        if (m_pid < 0)
            return false;
        auto done = std::make_shared<bool>(false);
        [](QString path, std::shared_ptr<bool> done) -> QCoro::Task<> {
            co_await ImageDecoding::decodeFile(path, ImageDecoding::Bound{QSize(4, 4)});
            *done = true;
        }(probe, done);
        QTest::qWait(300);
        return !*done;
    }
    void release()
    {
        if (m_pid > 0)
            ::kill(std::exchange(m_pid, -1), SIGCONT);
    }
    // Released in time: nothing that the test did waited for the helper.
    bool shortEnough() const { return m_held.elapsed() < kLongestHoldMs; }

private:
    pid_t m_pid = -1;
    QElapsedTimer m_held;
};

// Every decode asked for has been answered and its result reached the event
// loop: the watcher's report, then the queued resumption of its waiter.
bool drainDecodes()
{
    if (!QTest::qWaitFor([] { return ImageDecoding::decodesUnderWay() == 0; }, kArrivalMs))
        return false;
    for (int hop = 0; hop < 3; ++hop)
        QCoreApplication::processEvents();
    return true;
}

} // namespace

class TestComposerThumbnails : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    QString red;  // 400 by 400: a 240 by 240 thumbnail
    QString blue; // 800 by 400: 240 by 120
    QString small;

    QString picture(const QString &name, QSize size, QColor colour)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(pngOf(size, colour)) <= 0)
            return QString();
        return path;
    }
    static QString add(ChatComposer &composer, const QString &path)
    {
        composer.addFileToPreview(path, QFileInfo(path).fileName(), QFileInfo(path).size());
        return composer.attachments().constLast().id;
    }
    // The thumbnail of a record is of its own file.
    static bool isOwnThumbnail(const AttachmentRecord &record)
    {
        const bool isRed = record.name == QLatin1String("red.png");
        const QImage &t = record.thumbnail;
        return !t.isNull() && t.size() == (isRed ? QSize(240, 240) : QSize(240, 120))
               && t.pixelColor(t.width() / 2, t.height() / 2) == (isRed ? QColor(Qt::red) : QColor(Qt::blue));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        red = picture(QStringLiteral("red.png"), QSize(400, 400), Qt::red);
        blue = picture(QStringLiteral("blue.png"), QSize(800, 400), Qt::blue);
        QVERIFY(!red.isEmpty() && !blue.isEmpty());
        small = picture(QStringLiteral("small.png"), QSize(8, 8), Qt::green);
        QVERIFY(!small.isEmpty());
    }

    void cleanup() { QVERIFY(drainDecodes()); }

    // Picking returns at once with the type's icon, the event loop runs while
    // the helper is busy, and the thumbnail comes once it is free.
    void pickingWhileTheHelperIsBusy()
    {
        HelperHold hold(small);
        QVERIFY2(hold.waitHeld(small), "the helper was not held");
        ChatComposer composer;
        QSignalSpy decoded(&composer, &ChatComposer::thumbnailDecoded);
        QSignalSpy changed(&composer, &ChatComposer::changed);
        QTimer tick;
        tick.setSingleShot(true);
        QSignalSpy ticked(&tick, &QTimer::timeout);
        tick.start(0);
        QElapsedTimer picking;
        picking.start();
        const QString id = add(composer, blue);
        QVERIFY2(picking.elapsed() < 1000, "picking a picture waited for the decoding helper");
        QCOMPARE(composer.attachments().size(), 1);
        QVERIFY(composer.showAttachmentArea());
        QVERIFY(composer.canSend());
        QCOMPARE(changed.size(), 1);
        QVERIFY(composer.attachment(id)->thumbnail.isNull());
        QVERIFY(ticked.wait(kArrivalMs));
        QVERIFY(decoded.isEmpty()); // still waiting for the helper
        QVERIFY(hold.shortEnough());
        hold.release();
        QVERIFY(decoded.wait(kArrivalMs));
        QCOMPARE(decoded.size(), 1);
        QCOMPARE(decoded.first().first().toString(), id);
        QVERIFY(isOwnThumbnail(*composer.attachment(id)));
    }

    // What happens to the composer before the decode ends: the thumbnail lands
    // on the record of its own id, or nowhere.
    void thumbnailFindsItsRecord_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<QStringList>("waiting"); // the files in the list at the end
        QTest::newRow("removed, another added") << "remove" << QStringList{"blue.png"};
        QTest::newRow("area closed, another added") << "close" << QStringList{"blue.png"};
        QTest::newRow("sent, another added") << "send" << QStringList{"blue.png"};
        QTest::newRow("same file twice") << "twice" << QStringList{"red.png", "red.png"};
        QTest::newRow("same file twice, the first removed") << "twice, remove first" << QStringList{"red.png"};
        QTest::newRow("composer destroyed, another waits for the same file")
            << "destroy" << QStringList{"red.png"};
    }

    void thumbnailFindsItsRecord()
    {
        QFETCH(QString, meanwhile);
        QFETCH(QStringList, waiting);
        HelperHold hold(small);
        QVERIFY(hold.waitHeld(small));
        auto composer = std::make_unique<ChatComposer>();
        auto first = std::make_unique<QSignalSpy>(composer.get(), &ChatComposer::thumbnailDecoded);
        const QString firstId = add(*composer, red);
        // Let the decode get under way before the composer changes.
        QTimer tick;
        tick.setSingleShot(true);
        QSignalSpy ticked(&tick, &QTimer::timeout);
        tick.start(0);
        QVERIFY(ticked.wait(kArrivalMs));
        if (meanwhile == QLatin1String("remove")) {
            composer->removeFileFromPreview(firstId);
            add(*composer, blue);
        } else if (meanwhile == QLatin1String("close")) {
            composer->closeAttachmentArea();
            add(*composer, blue);
        } else if (meanwhile == QLatin1String("send")) {
            const std::optional<ChatComposer::Draft> draft = composer->take();
            QVERIFY(draft);
            QCOMPARE(draft->attachments.size(), 1); // a send takes the file without its thumbnail
            QCOMPARE(draft->attachments.first().path, red);
            add(*composer, blue);
        } else if (meanwhile.startsWith(QLatin1String("twice"))) {
            add(*composer, red);
            if (meanwhile.endsWith(QLatin1String("remove first")))
                composer->removeFileFromPreview(firstId);
        } else if (meanwhile == QLatin1String("destroy")) {
            // The next one may take the same address, and its first file has the same id.
            first.reset();
            composer.reset();
            composer = std::make_unique<ChatComposer>();
            first = std::make_unique<QSignalSpy>(composer.get(), &ChatComposer::thumbnailDecoded);
            QCOMPARE(add(*composer, red), firstId);
        }
        QSignalSpy *decoded = first.get();
        QVERIFY(decoded->isEmpty());
        QVERIFY(hold.shortEnough());
        hold.release();
        while (decoded->size() < waiting.size() && decoded->wait(kArrivalMs)) {
        }
        QVERIFY(drainDecodes()); // the decodes of records gone have ended too
        QCOMPARE(decoded->size(), waiting.size());
        QStringList names;
        QStringList ids;
        for (const AttachmentRecord &a : composer->attachments()) {
            names << a.name;
            ids << a.id;
            QVERIFY2(isOwnThumbnail(a), qPrintable(a.name));
        }
        QCOMPARE(names, waiting);
        QStringList signalled;
        for (const QList<QVariant> &arguments : std::as_const(*decoded))
            signalled << arguments.first().toString();
        signalled.sort();
        ids.sort();
        QCOMPARE(signalled, ids);
    }
};

QTEST_GUILESS_MAIN(TestComposerThumbnails)
#include "test_composer_thumbnails.moc"
