// Content shared into the application: payloads of the share channel, copies
// of shared files with their index, "parvela:" links, and content that
// arrives before anyone takes it.
#include <QtTest>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QTemporaryDir>

#include "fake_share_channel.h"
#include "platform/app_link_source.h"
#include "platform/share_channel.h"
#include "share/system_share_service.h"
#include "storage/file_hash_map.h"
#include "support/temp_home.h"
#include "utils/console.h"
#include "utils/time_scale.h"

namespace {

// Gives 32 lowercase hex digits. The index stores them whole as the key of a copy, and the copy's
// file name carries the first 8.
QString md5Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// Runs a task that must not raise to its end.
void run(QCoro::Task<> task)
{
    // waitFor turns a nested event loop until the task ends, so the test can check the results on
    // the next line.
    QCoro::waitFor(std::move(task));
}

// source and name are taken by value so that they live in the coroutine's frame. An exception ends
// here as text in *error and leaves *path untouched, which lets copy() report a failure without
// the exception crossing the event loop.
QCoro::Task<> copyInto(SystemShareService &share, QString source, std::optional<QString> name, QString *path,
                       QString *error)
{
    try {
        *path = co_await share.copySharedFile(source, name);
    } catch (const std::exception &e) {
        *error = QString::fromUtf8(e.what());
    }
}

} // namespace

// Most tests feed the service directly, through processSharedData(), copySharedFile() or
// handleAppLink(), and then read what reached received, the copies on disk, their index and the
// captured console lines. The tests of queued and channel content build a service of their own,
// because they need a link source, a channel or a late handler.
class TestShareService : public QObject
{
    Q_OBJECT
    std::unique_ptr<TempHome> home;
    // Source files lie outside the share folder, so a path inside folder() proves that a copy was
    // made.
    std::unique_ptr<QTemporaryDir> outside;
    std::unique_ptr<SystemShareService> share;
    QList<SharedContent> received;
    QStringList console;

    QString folder() const { return home->path() + QStringLiteral("/shared"); }
    // The file is closed when f goes out of scope, so its bytes are on disk before the caller uses
    // the path. A name used twice overwrites the earlier file.
    QString makeFile(const QString &name, const QByteArray &bytes = "content")
    {
        QFile f(outside->filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return f.fileName();
    }
    // A missing index reads as no lines at all. Empty parts are skipped so that a newline at the
    // end doesn't count as one more entry.
    QStringList indexLines()
    {
        QFile f(folder() + QStringLiteral("/.file_hash_map"));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // With no name given, the service has to derive one from the source path. A failed copy shows
    // up as an empty path plus a warning, so callers compare the path.
    QString copy(const QString &source, std::optional<QString> name = std::nullopt)
    {
        QString path, error;
        run(copyInto(*share, source, name, &path, &error));
        if (!error.isEmpty())
            qWarning() << "copy failed:" << error;
        return path;
    }

private Q_SLOTS:
    // Scaled waits take a hundredth of their nominal time.
    void initTestCase() { TimeScale::setScaleForTesting(0.01); }

    void init()
    {
        home = std::make_unique<TempHome>();
        outside = std::make_unique<QTemporaryDir>();
        // home has to exist by now, because folder() reads its path. The two null services are the
        // link source and the channel, which these tests replace by direct calls.
        share = std::make_unique<SystemShareService>(SystemShareService::Services{nullptr, nullptr, folder()});
        received.clear();
        console.clear();
        // With a handler set from the start, content goes straight to received instead of waiting
        // inside the service.
        share->setOnSharedContent([this](const SharedContent &c) { received << c; });
        Console::setSinkForTesting([this](const QString &line) { console << line; });
    }
    void cleanup()
    {
        // The sink's lambda holds this test object, so it is taken out before the service goes and
        // before init() builds the next set.
        Console::setSinkForTesting({});
        share.reset();
    }

    void textPayloads_data()
    {
        QTest::addColumn<QJsonObject>("payload");
        QTest::addColumn<QStringList>("texts");
        // The spaces must survive: text is handed on untrimmed.
        QTest::newRow("plain") << QJsonObject{{"type", "text/plain"}, {"text", " hi "}} << QStringList{" hi "};
        // In a payload an empty text counts as no content, unlike in a link, where "text=" yields
        // an empty text.
        QTest::newRow("empty text") << QJsonObject{{"type", "text/plain"}, {"text", ""}} << QStringList();
        QTest::newRow("no text") << QJsonObject{{"type", "text/html"}} << QStringList();
        QTest::newRow("no type") << QJsonObject{{"text", "x"}} << QStringList();
        // The channel's values are read by their text form.
        QTest::newRow("number") << QJsonObject{{"type", "text/plain"}, {"text", 42}} << QStringList{"42"};
    }
    void textPayloads()
    {
        QFETCH(QJsonObject, payload);
        QFETCH(QStringList, texts);
        run(share->processSharedData(payload));
        QStringList got;
        for (const SharedContent &c : received) {
            QCOMPARE(c.type, SharedContentType::text);
            QVERIFY(!c.fromLink);
            // A missing text would turn into an empty string here and still fail the comparison,
            // since no row expects an empty entry.
            got << c.text.value_or(QString());
        }
        QCOMPARE(got, texts);
    }

    void oneFileWithoutANameIsNamedByItsPath()
    {
        const QByteArray bytes = "%PDF-1.4 sample";
        const QString source = makeFile(QStringLiteral("report.pdf"), bytes);
        // The payload has no "name", so report.pdf must come from the path. The copy is then named
        // report, an underscore, 8 digits of the content's MD5 and .pdf.
        run(share->processSharedData(QJsonObject{{"type", "application/pdf"}, {"path", source}}));
        QCOMPARE(received.size(), 1);
        const SharedContent c = received.first();
        QCOMPARE(c.type, SharedContentType::file);
        QCOMPARE(c.fileName.value_or(QString()), QStringLiteral("report.pdf"));
        QCOMPARE(c.mimeType.value_or(QString()), QStringLiteral("application/pdf"));
        QCOMPARE(c.filePath.value_or(QString()),
                 folder() + QStringLiteral("/report_") + md5Of(bytes).left(8) + QStringLiteral(".pdf"));
        QFile copy(*c.filePath);
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), bytes);
        QVERIFY(c.toString().startsWith(QStringLiteral("SharedContent{type: SharedContentType.file, text: null")));
    }

    void aMissingFileHandsOnNothingAndSaysNothing()
    {
        // A missing file is passed over quietly, whereas a file that exists but can't be read is
        // logged; see aCopyFailingMidListHandsOnNothing.
        run(share->processSharedData(
            QJsonObject{{"type", "image/jpeg"}, {"path", outside->filePath("gone.jpg")}, {"name", "gone.jpg"}}));
        QVERIFY(received.isEmpty());
        QVERIFY2(console.isEmpty(), qPrintable(console.join('\n')));
    }

    void severalFilesSkipTheMissingOne()
    {
        const QString kept = makeFile(QStringLiteral("b.txt"), "bee");
        // Four entries go in and two come out: the missing file and the plain string are skipped
        // without spoiling the rest of the list.
        const QJsonArray files{QJsonObject{{"path", outside->filePath("missing.txt")}, {"name", "a.txt"}},
                               QJsonObject{{"path", kept}, {"name", "Bee.txt"}, {"type", "text/plain"}},
                               QJsonObject{{"path", kept}}, // no name: the base name of the path
                               QJsonValue(QStringLiteral("not a map"))};
        run(share->processSharedData(QJsonObject{{"type", "multiple"}, {"files", files}}));
        QCOMPARE(received.size(), 1);
        const SharedContent c = received.first();
        QCOMPARE(c.type, SharedContentType::files);
        QCOMPARE(c.files.size(), 2);
        // Each entry keeps its own display name and type even though both point to one copy, so a
        // name can't be recovered from the path.
        QCOMPARE(c.files[0].name, QStringLiteral("Bee.txt"));
        QCOMPARE(c.files[0].mimeType, QStringLiteral("text/plain"));
        QCOMPARE(c.files[1].name, QStringLiteral("b.txt"));
        QVERIFY(c.files[1].mimeType.isEmpty());
        // Same content: one copy serves both.
        QCOMPARE(c.files[0].path, c.files[1].path);
        QVERIFY(c.files[0].path.startsWith(folder() + QLatin1Char('/')));
    }

    void aCopyFailingMidListHandsOnNothing()
    {
        const QString first = makeFile(QStringLiteral("one.txt"), "first");
        // A file that is there but cannot be read from its start.
        const QString second = QStringLiteral("/proc/self/mem");
        // The readable file comes first, so one copy has already succeeded when the second fails.
        // On Linux /proc/self/mem exists and opens, but reading at offset 0 hits an unmapped
        // address, so the error arises during the copy and not in the check for existence.
        const QJsonArray files{QJsonObject{{"path", first}, {"name", "one.txt"}},
                               QJsonObject{{"path", second}, {"name", "two.txt"}}};
        run(share->processSharedData(QJsonObject{{"type", "multiple"}, {"files", files}}));
        QVERIFY(received.isEmpty());
        // The failure is expected twice: once from the copying itself and once from the payload
        // handling that gave up because of it.
        bool copyLogged = false, payloadLogged = false;
        for (const QString &line : console) {
            copyLogged = copyLogged || line.contains(QStringLiteral("复制分享文件失败: "));
            payloadLogged = payloadLogged || line.startsWith(QStringLiteral("❌ 处理分享数据失败: "));
        }
        QVERIFY(copyLogged);
        QVERIFY(payloadLogged);
    }

    void theSameFileTwiceIsOneCopyAndOneLine()
    {
        const QString source = makeFile(QStringLiteral("photo.png"), "png bytes");
        const QString a = copy(source, QStringLiteral("photo.png"));
        // Copies are found by content, not by name: the same bytes under renamed.png return the
        // path of photo.png, and the index keeps its single line of key, bar and path.
        const QString b = copy(source, QStringLiteral("renamed.png"));
        QVERIFY(!a.isEmpty());
        QCOMPARE(b, a);
        QCOMPARE(indexLines(), QStringList{md5Of("png bytes") + QLatin1Char('|') + a});
    }

    void aStaleLineIsSkipped()
    {
        const QString source = makeFile(QStringLiteral("clip.mp4"), "video");
        const QString first = copy(source);
        // Removing the copy leaves its index line behind, now pointing at nothing.
        QVERIFY(QFile::remove(first));
        // The lookup finds the key but must check that the file is there. Trusting the line would
        // return the deleted path; instead a new copy is made under the new name.
        const QString second = copy(source, QStringLiteral("again.mp4"));
        QVERIFY(QFileInfo(second).isFile());
        QCOMPARE(second, folder() + QStringLiteral("/again_") + md5Of("video").left(8) + QStringLiteral(".mp4"));
        // The stale line stays and the new one is added to it, so a key may occur more than once
        // in the index.
        QCOMPARE(indexLines().size(), 2);
    }

    void namesOfCopies_data()
    {
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QString>("expected"); // "<key>" stands for the key's first 8 characters
        QTest::newRow("no extension") << "README" << "README_<key>";
        // Only the last path component counts, with backslashes treated as separators too, so no
        // display name can place a copy outside the folder.
        QTest::newRow("path climbing out") << "../../evil.sh" << "evil_<key>.sh";
        QTest::newRow("absolute") << "/etc/passwd" << "passwd_<key>";
        QTest::newRow("backslashes") << "..\\..\\win.ini" << "win_<key>.ini";
        // The bar separates key and path in an index line and the newline ends it. Left in a name,
        // either would break the index, so both become underscores.
        QTest::newRow("index separator and newline") << "a|b\nc.txt" << "a_b_c_<key>.txt";
        // Nothing usable is left of this name, so "file" stands in for it.
        QTest::newRow("dots only") << ".." << "file_<key>";
    }
    void namesOfCopies()
    {
        QFETCH(QString, displayName);
        QFETCH(QString, expected);
        // The content is built from the display name, so the rows have different keys. The source
        // is called source.bin throughout, which shows that the copy's name comes from
        // displayName.
        const QByteArray bytes = displayName.toUtf8() + " content";
        const QString path = copy(makeFile(QStringLiteral("source.bin"), bytes), displayName);
        QCOMPARE(QFileInfo(path).absolutePath(), folder());
        QCOMPARE(QFileInfo(path).fileName(), QString(expected).replace(QStringLiteral("<key>"), md5Of(bytes).left(8)));
        // One line per copy, whatever the name held.
        QCOMPARE(indexLines().size(), 1);
        QCOMPARE(indexLines().first(), md5Of(bytes) + QLatin1Char('|') + path);
    }

    void links_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QStringList>("texts");
        // The presence of the text key decides, not its value: "text=" gives an empty text, and
        // url isn't looked at.
        QTest::newRow("empty text wins over url") << "parvela:?text=&url=x" << QStringList{""};
        QTest::newRow("url alone") << "parvela://share?url=https%3A%2F%2Fa.example%2Fp%3Fq%3D1"
                                   << QStringList{"https://a.example/p?q=1"};
        // The plus must become a space before percent decoding. Done the other way round, a%2Bb
        // would first turn into a+b and then wrongly into "a b", which the next row rules out.
        QTest::newRow("plus is a space") << "parvela:?text=a+b" << QStringList{"a b"};
        QTest::newRow("encoded plus stays") << "parvela:?text=a%2Bb" << QStringList{"a+b"};
        QTest::newRow("unicode") << "parvela:?text=%E4%BD%A0%E5%A5%BD" << QStringList{"你好"};
        // Links of other schemes are ignored even when they carry a text key.
        QTest::newRow("another scheme") << "https://example.org/?text=x" << QStringList();
        QTest::newRow("neither key") << "parvela:?other=1" << QStringList();
    }
    void links()
    {
        QFETCH(QString, link);
        QFETCH(QStringList, texts);
        share->handleAppLink(QUrl(link));
        QStringList got;
        for (const SharedContent &c : received) {
            QCOMPARE(c.type, SharedContentType::text);
            QVERIFY(c.fromLink);
            // The marker separates a missing text from an empty one, which the first row depends
            // on.
            got << c.text.value_or(QStringLiteral("<null>"));
        }
        QCOMPARE(got, texts);
    }

    void contentBeforeTheHandlerWaitsForIt()
    {
        AppLinkSource links;
        // This service has no handler yet, so whatever reaches it has to be kept.
        SystemShareService early(SystemShareService::Services{&links, nullptr, folder()});
        // A start by a link: the link is there before anything listens.
        links.setInitialLink(QUrl(QStringLiteral("parvela:?text=first")));
        links.deliver(QUrl(QStringLiteral("parvela:?text=second")));
        run(early.initialize());
        links.deliver(QUrl(QStringLiteral("parvela:?text=third")));
        QStringList got;
        early.setOnSharedContent([&got](const SharedContent &c) { got << *c.text; });
        // The delivered link "second" comes ahead of the initial link "first", although the
        // initial one was set earlier. Setting the handler passes the waiting content on at once,
        // so got is complete without another turn of the event loop.
        QCOMPARE(got, (QStringList{"second", "first", "third"}));
        // Handed on once, not again to the next handler.
        QStringList later;
        early.setOnSharedContent([&later](const SharedContent &c) { later << *c.text; });
        QVERIFY(later.isEmpty());
        QVERIFY(console.contains(QStringLiteral("📥 收到初始app链接: parvela:?text=first")));
    }

    void theChannelGivesEachPayloadOnce()
    {
        DesktopShareChannel channel;
        SystemShareService s(SystemShareService::Services{nullptr, &channel, folder()});
        QList<SharedContent> got;
        s.setOnSharedContent([&got](const SharedContent &c) { got << c; });
        LaunchRequest request;
        request.files = {makeFile(QStringLiteral("a.png"), "A"), makeFile(QStringLiteral("b.png"), "B")};
        request.text = QStringLiteral("note");
        // The two files make one "multiple" payload and the text makes another, hence 2 and not 3.
        QCOMPARE(channel.enqueue(request), 2);
        // After two calls both payloads have been handed on, the files ahead of the text.
        run(s.handleAndroidIntent());
        run(s.handleAndroidIntent());
        QCOMPARE(got.size(), 2);
        QCOMPARE(got[0].type, SharedContentType::files);
        QCOMPARE(got[0].files.size(), 2);
        QCOMPARE(got[1].text.value_or(QString()), QStringLiteral("note"));
        // The next resume finds nothing.
        run(s.handleAndroidIntent());
        QCOMPARE(got.size(), 2);
    }

    void aFailingChannelIsLogged()
    {
        FakeShareChannel channel;
        // The fake fails the methods listed here. handleAndroidIntent() has to catch that itself,
        // because run() expects a task that doesn't raise.
        channel.failing << QStringLiteral("getSharedData");
        SystemShareService s(SystemShareService::Services{nullptr, &channel, folder()});
        run(s.handleAndroidIntent());
        QVERIFY(console.contains(QStringLiteral("❌ 处理Android Intent失败: Exception: channel failed: getSharedData")));
    }

    void payloadsOfAStart_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("type");
        QTest::newRow("one image") << QStringList{"p.png"} << "image/png";
        QTest::newRow("one pdf") << QStringList{"d.pdf"} << "application/pdf";
        // An extension without a known type falls back to the general binary type and is still
        // sent as a single file.
        QTest::newRow("one unknown") << QStringList{"x.zzqq"} << "application/octet-stream";
        // A one-file text payload would be dropped as a text without text.
        QTest::newRow("one text file") << QStringList{"n.txt"} << "multiple";
        QTest::newRow("two images") << QStringList{"p.png", "q.png"} << "multiple";
    }
    void payloadsOfAStart()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, type);
        QStringList files;
        // All files get the same three bytes, so the differing types can only come from the names.
        // The length is given because the literal starts with a zero byte and would otherwise
        // count as empty.
        for (const QString &n : names)
            files << makeFile(n, QByteArray("\0\1\2", 3));
        const QList<QJsonObject> payloads = DesktopShareChannel::payloadsFor(files, std::nullopt);
        QCOMPARE(payloads.size(), 1);
        const QJsonObject p = payloads.first();
        QCOMPARE(p.value("type").toString(), type);
        // The two payload forms differ in shape: "multiple" keeps names inside its files array,
        // while a single file has path and name at the top level.
        if (type == QLatin1String("multiple")) {
            const QJsonArray items = p.value("files").toArray();
            QCOMPARE(items.size(), names.size());
            QCOMPARE(items[0].toObject().value("name").toString(), names[0]);
        } else {
            QCOMPARE(p.value("path").toString(), files.first());
            QCOMPARE(p.value("name").toString(), names.first());
        }
    }

    void theChannelAnswersAsTheStartWas()
    {
        DesktopShareChannel channel;
        int finished = 0;
        channel.setFinishHandler([&finished] { ++finished; });
        QCOMPARE(QCoro::waitFor(channel.invokeMethod(QStringLiteral("isShareIntent"))), QJsonValue(false));
        QCoro::waitFor(channel.invokeMethod(QStringLiteral("finishShare")));
        // finishShare does nothing in a start that wasn't made by a share, so an ordinary session
        // isn't ended by it.
        QCOMPARE(finished, 0);
        channel.setStartedByShare(true);
        QCOMPARE(QCoro::waitFor(channel.invokeMethod(QStringLiteral("isShareIntent"))), QJsonValue(true));
        QCoro::waitFor(channel.invokeMethod(QStringLiteral("finishShare")));
        QCOMPARE(finished, 1);
        // With nothing queued the channel answers null, which is how a caller learns that there is
        // no share.
        QVERIFY(QCoro::waitFor(channel.invokeMethod(QStringLiteral("getSharedData"))).isNull());
    }
};

// The service needs an event loop for its tasks but no widgets, so a core application is enough.
QTEST_GUILESS_MAIN(TestShareService)
#include "test_share_service.moc"
