// The attachment area's thumbnails are decoded on the decoding threads: a
// picture picked while received pictures hold the decoding budget is in the
// list at once and its thumbnail follows, landing on its own record by id or
// nowhere.
#include <QtTest>

#include <QIODevice>
#include <QImageReader>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>
#include <atomic>
#include <memory>

#include "chat/chat_composer.h"
#include "platform/image_decoding.h"
#include "support/picture_bytes.h"
#include "support/png_bytes.h"

namespace {

// Longer than any hold a passing test needs; a window that waits for the
// budget then fails the test instead of hanging it.
constexpr int kValveMs = 20'000;
constexpr int kArrivalMs = 60'000;

struct Gate {
    QSemaphore open;
    QSemaphore done;
    std::atomic<bool> reached{false};
    std::atomic<bool> valveOpened{false};
};

// A PNG's bytes that holds back its pixel data, [from, to), until the gate opens.
class GatedDevice : public QIODevice
{
public:
    GatedDevice(QByteArray bytes, qint64 from, qint64 to, std::shared_ptr<Gate> gate)
        : m_bytes(std::move(bytes)), m_from(from), m_to(to), m_gate(std::move(gate))
    {
    }
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_bytes.size(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 at = pos();
        if (at >= m_from && at < m_to && !m_passed) {
            m_passed = true;
            m_gate->reached = true;
            if (!m_gate->open.tryAcquire(1, kValveMs))
                m_gate->valveOpened = true;
        }
        // Nothing past the gate before it opened: the header is all a reader gets.
        const qint64 end = at < m_from ? m_from : m_bytes.size();
        const qint64 n = std::min(maxSize, end - at);
        if (n <= 0)
            return 0;
        std::memcpy(data, m_bytes.constData() + at, size_t(n));
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_bytes;
    qint64 m_from;
    qint64 m_to;
    std::shared_ptr<Gate> m_gate;
    bool m_passed = false;
};

// A decode on one of the decoding threads that holds all of the process's
// decoding budget but for less than any other decode's working bytes, until
// release(). An 8-bit PNG read at its own size is scaled while it is read:
// reckoned at twice its pixels at 4 bytes, 16 bytes a pixel of one row and
// 2 MiB of working bytes. Its header claims a picture of that cost, within
// the allocation limit, so that the read gets to its pixel data (where the
// device holds it) with its share taken. waitHeld() checks that the share
// really leaves no room for another decode.
class BudgetHold
{
public:
    static QSize claimed()
    {
        constexpr qint64 working = qint64(2) << 20;
        constexpr int width = 6144;
        const qint64 area = (ImageDecoding::kBudgetBytes - working - qint64(width) * 16 - (qint64(1) << 19)) / 8;
        return QSize(width, int(area / width));
    }

    BudgetHold() : m_gate(std::make_shared<Gate>()), m_size(claimed())
    {
        using PictureBytes::detail::be32;
        using PictureBytes::detail::pngChunk;
        QByteArray header;
        be32(header, quint32(m_size.width()));
        be32(header, quint32(m_size.height()));
        header += QByteArray("\x08\x06\x00\x00\x00", 5); // 8 bits a sample, RGBA, not interlaced
        const QByteArray pixels(64, '\x55'); // no picture: once let go, the read fails ("libpng error")
        const QByteArray head = QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header);
        const QByteArray png = head + pngChunk("IDAT", pixels) + pngChunk("IEND", {});
        const qint64 from = head.size() + 8;
        const std::shared_ptr<Gate> gate = m_gate;
        const QSize size = m_size;
        ImageDecoding::limitAllocations(); // as every decode's caller does, before a worker reads
        ImageDecoding::threads()->start([png, from, gate, size] {
            GatedDevice device(png, from, from + 64, gate);
            device.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
            QImageReader reader(&device, "png");
            ImageDecoding::read(reader, {size, Qt::KeepAspectRatio, std::max(size.width(), size.height())});
            gate->done.release();
        });
    }
    ~BudgetHold()
    {
        release();
        m_gate->done.acquire();
    }
    BudgetHold(const BudgetHold &) = delete;
    BudgetHold &operator=(const BudgetHold &) = delete;

    // The decode has its share and waits in its pixel data, and a picture of
    // a few bytes then waits for the budget too.
    bool waitHeld()
    {
        if (!QTest::qWaitFor([this] { return m_gate->reached.load(); }, kArrivalMs))
            return false;
        auto probed = std::make_shared<std::atomic<bool>>(false);
        ImageDecoding::threads()->start([probed] {
            QByteArray png = pngOf(QSize(4, 4), Qt::green);
            QBuffer buffer(&png);
            buffer.open(QIODevice::ReadOnly);
            QImageReader reader(&buffer, "png");
            ImageDecoding::read(reader, ImageDecoding::Bound{QSize(4, 4)});
            probed->store(true);
        });
        QTest::qWait(300);
        return !probed->load();
    }
    void release()
    {
        if (!std::exchange(m_released, true))
            m_gate->open.release();
    }
    // The hold ended by itself: something waited for the budget instead of going on.
    bool valveOpened() const { return m_gate->valveOpened; }

private:
    std::shared_ptr<Gate> m_gate;
    QSize m_size;
    bool m_released = false;
};

// Every decode started has ended and its result reached the event loop:
// the watcher's report, then the queued resumption of its waiter.
void drainDecodes()
{
    ImageDecoding::threads()->waitForDone();
    for (int hop = 0; hop < 3; ++hop)
        QCoreApplication::processEvents();
}

} // namespace

class TestComposerThumbnails : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    QString red;  // 400 by 400: a 240 by 240 thumbnail
    QString blue; // 800 by 400: 240 by 120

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
        const QSize claimed = BudgetHold::claimed();
        QVERIFY(qint64(claimed.width()) * claimed.height() * 4 <= qint64(ImageDecoding::kAllocationLimitMb) << 20);
    }

    void cleanup() { drainDecodes(); }

    // Picking returns at once with the type's icon, the event loop runs while
    // the budget is held, and the thumbnail comes once it is free.
    void pickingWhileTheBudgetIsHeld()
    {
        BudgetHold hold;
        QVERIFY2(hold.waitHeld(), "the holding decode never took the whole budget");
        ChatComposer composer;
        QSignalSpy decoded(&composer, &ChatComposer::thumbnailDecoded);
        QSignalSpy changed(&composer, &ChatComposer::changed);
        QTimer tick;
        tick.setSingleShot(true);
        QSignalSpy ticked(&tick, &QTimer::timeout);
        tick.start(0);
        const QString id = add(composer, blue);
        QVERIFY2(!hold.valveOpened(), "picking a picture waited for the decoding budget");
        QCOMPARE(composer.attachments().size(), 1);
        QVERIFY(composer.showAttachmentArea());
        QVERIFY(composer.canSend());
        QCOMPARE(changed.size(), 1);
        QVERIFY(composer.attachment(id)->thumbnail.isNull());
        QVERIFY(ticked.wait(kArrivalMs));
        QVERIFY(decoded.isEmpty()); // still waiting for its share
        hold.release();
        QVERIFY(decoded.wait(kArrivalMs));
        QCOMPARE(decoded.size(), 1);
        QCOMPARE(decoded.first().first().toString(), id);
        QVERIFY(isOwnThumbnail(*composer.attachment(id)));
        QVERIFY(!hold.valveOpened());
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
        BudgetHold hold;
        QVERIFY(hold.waitHeld());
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
        hold.release();
        while (decoded->size() < waiting.size() && decoded->wait(kArrivalMs)) {
        }
        drainDecodes(); // the decodes of records gone have ended too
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
        QVERIFY(!hold.valveOpened());
    }
};

QTEST_GUILESS_MAIN(TestComposerThumbnails)
#include "test_composer_thumbnails.moc"
