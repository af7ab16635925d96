// A file preview's actions: its name, opening it (the media viewer over the
// conversation's media, else its default application), and copying the file
// itself or its path to the clipboard.
#include <QtTest>

#include "action_rig.h"
#include "chat/chat_actions.h"
#include "chat/file_action_controller.h"
#include "l10n/app_localizations.h"
#include "platform/clipboard.h"
#include "platform/file_clipboard.h"
#include "platform/url_opener.h"
#include "rest/rest_fixture.h"
#include "support/fake_clipboard.h"
#include "support/fake_url_opener.h"
#include "utils/console.h"
#include "utils/time_scale.h"

using namespace Qt::StringLiterals;
using OptText = std::optional<QString>;
// Lets an optional string be a test column, so a row can tell a missing path or URL (nullopt) from
// one that is there; the name itself is optional in the same way.
Q_DECLARE_METATYPE(OptText)

namespace {
// Takes the data but holds nothing afterwards, like a clipboard that lost its owner.
class ForgetfulClipboard : public FakeClipboard
{
public:
    // Counts the calls to setMimeData alone, so a plain text written by another call leaves it
    // unchanged.
    int attempts = 0;
    bool setMimeData(std::unique_ptr<QMimeData> value, QString *error) override
    {
        ++attempts;
        // The base receives an empty QMimeData in place of the caller's, so a write can report
        // success while a read finds no file. The caller's data is destroyed on return, and a null
        // value makes the result false.
        return FakeClipboard::setMimeData(std::make_unique<QMimeData>(), error) && value;
    }
};
} // namespace

// Drives the file actions through fakes: a test builds ChatActions on the fake conversation and
// its services, calls the FileActionController, and then reads what the host, the opener and the
// clipboard recorded. Those recorders are members and init() replaces them, so actions have to be
// built inside the test that uses them. The temporary folder lives as long as the object, so files
// made by one test are still there in the next.
class TestFileActions : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    FakeChatHost host;
    FakeUrlOpener opener;
    QStringList console;

    // Creates the parent folders first, because QFile::open does not, so a name such as
    // "v/clip.mp4" works. The file is closed when f goes out of scope, before the caller uses the
    // returned path.
    QString makeFile(const QString &name)
    {
        QDir().mkpath(QFileInfo(dir.filePath(name)).absolutePath());
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write("x");
        return f.fileName();
    }
    ChatActions::Services services(Clipboard *clipboard)
    {
        ChatActions::Services s;
        s.clipboard = clipboard;
        s.opener = &opener;
        s.serverBaseUrl = u"http://server.test"_s;
        return s;
    }
    // The actions of the fake conversation, on these services.
    std::unique_ptr<ChatActions> actionsOn(Clipboard *clipboard)
    {
        // The caller owns the result. A reference taken from files() is good only while this
        // pointer is held.
        auto actions = std::make_unique<ChatActions>(host.conversation(), services(clipboard));
        actions->setScreen(host.screen());
        return actions;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Most notices are compared as English text, so the language is fixed before the first
        // test. A test that switches it has to switch it back.
        AppLocalizations::setCurrent(AppLocalizations::load(u"en"_s));
        TimeScale::setScaleForTesting(0.01);
        Console::setSinkForTesting([this](const QString &line) { console << line; });
    }
    void init()
    {
        // Qt Test calls init() before each data row too, so whole lists of notices can be compared
        // without leftovers from the row before.
        host = FakeChatHost();
        opener = FakeUrlOpener();
        console.clear();
    }

    void fileName_data()
    {
        QTest::addColumn<OptText>("path");
        QTest::addColumn<OptText>("url");
        QTest::addColumn<OptText>("name");
        // With both given, the path wins: c.png, not x.png.
        QTest::newRow("path") << OptText(u"/a/b/c.png"_s) << OptText(u"/api/x.png"_s) << OptText(u"c.png"_s);
        // The query holds a slash of its own. Cutting at the last slash of the whole URL would
        // give "2", so the query has to go first.
        QTest::newRow("url without query") << OptText() << OptText(u"/api/files/d.pdf?token=1/2"_s)
                                           << OptText(u"d.pdf"_s);
        QTest::newRow("neither") << OptText() << OptText() << OptText();
    }
    void fileName()
    {
        QFETCH(OptText, path);
        QFETCH(OptText, url);
        QFETCH(OptText, name);
        QCOMPARE(FileActionController::getFileName(path, url), name);
    }

    void mediaStartIndex_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("index");
        QTest::newRow("by local path") << u"/cache/b.mp4"_s << 1;
        // An index counts media, not messages: this file belongs to the fifth message, but a text
        // and a document are left out before it, which makes it 2.
        QTest::newRow("by stored path") << u"/shared/c.png"_s << 2;
        // The one message with exactly this path is a document and so not in the list. The base
        // name b.mp4 then finds the video at 1.
        QTest::newRow("by base name elsewhere") << u"/other/b.mp4"_s << 1;
        // No match gives 0, so the viewer has a valid position to start from.
        QTest::newRow("none") << u"/nowhere/z.png"_s << 0;
    }
    void mediaStartIndex()
    {
        QFETCH(QString, path);
        QFETCH(int, index);
        const QList<QJsonObject> messages = {
            QJsonObject{{"id", "1"}, {"fileType", "image"}, {"localFilePath", "/cache/a.png"}},
            QJsonObject{{"id", "t"}, {"text", "no media"}},
            QJsonObject{{"id", "2"}, {"fileType", "video"}, {"localFilePath", "/cache/b.mp4"}},
            QJsonObject{{"id", "d"}, {"fileType", "document"}, {"filePath", "/other/b.mp4"}},
            QJsonObject{{"id", "3"}, {"fileType", "image"}, {"filePath", "/shared/c.png"}},
            QJsonObject{{"id", "4"}, {"fileType", "image"}}, // not on this device
        };
        const QList<QJsonObject> media = FileActionController::mediaList(messages);
        QStringList ids;
        for (const QJsonObject &m : media)
            ids << m.value("id").toString();
        // Images and videos stay in message order. Message 4 has no path at all and is still
        // listed.
        QCOMPARE(ids, (QStringList{u"1"_s, u"2"_s, u"3"_s, u"4"_s}));
        QCOMPARE(FileActionController::startIndex(media, path), index);
    }

    void mediaViewerHandOver()
    {
        FakeClipboard clipboard;
        const auto actions = actionsOn(&clipboard);
        FileActionController &files = actions->files();
        // The conversation has no messages yet, so a notice takes the place of the viewer.
        files.openMediaViewer(u"/x/a.png"_s);
        QCOMPARE(host.noticeTexts(), QStringList{u"No media files found"_s});
        QCOMPARE(host.viewerIndex, -1);

        const QString video = makeFile(u"v/clip.mp4"_s);
        host.messages = {QJsonObject{{"id", "1"}, {"fileType", "image"}, {"filePath", "/gone/a.png"}},
                         QJsonObject{{"id", "2"}, {"fileType", "video"}, {"localFilePath", video}}};
        // The type "video" sends the file to the viewer, not to the opener. It starts at 1 because
        // the image before it keeps its place although its file is gone. The result is checked
        // without waiting, so this path must finish within the call.
        files.openFile(video, u"/api/files/clip.mp4"_s, u"video"_s);
        QCOMPARE(host.viewerList.size(), 2);
        QCOMPARE(host.viewerIndex, 1);
    }

    void openFileThroughTheUrlCache()
    {
        FakeClipboard clipboard;
        const auto actions = actionsOn(&clipboard);
        FileActionController &files = actions->files();
        const QString doc = makeFile(u"doc.pdf"_s);
        host.urlCache.insert(u"http://server.test/api/files/doc.pdf"_s, doc);

        // moved.pdf was never created, so the local path fails and the URL leads to the cached
        // doc.pdf.
        files.openFile(dir.filePath(u"moved.pdf"_s), u"/api/files/doc.pdf"_s, u"document"_s);
        QCOMPARE(opener.openedFiles, QList<QUrl>{QUrl::fromLocalFile(doc)});
        QVERIFY(host.cacheUses.isEmpty()); // read without counting as a use
        QVERIFY(host.notices.isEmpty());

        files.openFile(std::nullopt, u"/api/files/unknown.pdf"_s, u"document"_s);
        QCOMPARE(host.noticeTexts(), QStringList{u"File does not exist or is downloading, please try again later"_s});

        // Set only now, since the first openFile above needs an opener that accepts. The file
        // exists this time, so the notice comes from the refusal and not from a missing file.
        opener.refuseFiles = true;
        files.openFile(doc, std::nullopt, u"document"_s);
        QCOMPARE(host.noticeTexts().last(), u"Cannot open file: Unsupported file type"_s);
    }

    // The desktop's own opener: its refusal (xdg-open exits non-zero) is the
    // notice, wholly in the user's language, also when it comes after a wait;
    // a closed screen hears nothing.
    void documentNothingOpensShowsTheFailure_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("closeMeanwhile");
        QTest::addColumn<QStringList>("notices");
        const QStringList refused{u"Datei kann nicht geöffnet werden: Nicht unterstützter Dateityp"_s};
        QTest::newRow("no application") << u"de"_s << QByteArray("exit 3") << false << refused;
        QTest::newRow("no application, late") << u"de"_s << QByteArray("sleep 0.3; exit 3") << false << refused;
        QTest::newRow("no application, French")
            << u"fr"_s << QByteArray("exit 4") << false
            << QStringList{u"Impossible d'ouvrir le fichier : Type de fichier non pris en charge"_s};
        QTest::newRow("no application, Chinese")
            << u"zh_CN"_s << QByteArray("exit 3") << false << QStringList{u"无法打开文件: 不支持的文件类型"_s};
        QTest::newRow("opened") << u"de"_s << QByteArray("exit 0") << false << QStringList();
        // The script fails as in the late row, but the actions are gone before its 0.3 seconds are
        // over, so no notice may follow.
        QTest::newRow("closed meanwhile") << u"de"_s << QByteArray("sleep 0.3; exit 3") << true << QStringList();
    }
    void documentNothingOpensShowsTheFailure()
    {
        QFETCH(QString, table);
        QFETCH(QByteArray, body);
        QFETCH(bool, closeMeanwhile);
        QFETCH(QStringList, notices);
        AppLocalizations::setCurrent(AppLocalizations::load(table));
        // A failing QVERIFY or QCOMPARE returns from the function at once. The guard restores
        // English on that way out too, and so does the one for PATH below.
        const auto english = qScopeGuard([] { AppLocalizations::setCurrent(AppLocalizations::load(u"en"_s)); });
        QTemporaryDir bin;
        QFile script(bin.filePath(u"xdg-open"_s));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\n" + body + "\n");
        // Closing flushes the script, and Linux refuses to execute a file that is still open for
        // writing.
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QByteArray path = qgetenv("PATH");
        // Put in front, the folder makes this xdg-open the one that is found. The old PATH stays
        // behind it because the script itself needs sleep.
        qputenv("PATH", bin.path().toUtf8() + ":" + path);
        const auto restore = qScopeGuard([&path] { qputenv("PATH", path); });

        SystemUrlOpener system;
        FakeClipboard clipboard;
        ChatActions::Services s = services(&clipboard);
        s.opener = &system;
        auto actions = std::make_unique<ChatActions>(host.conversation(), s);
        actions->setScreen(host.screen());
        // The task is kept, not awaited yet, so that the actions can be destroyed while the script
        // is running.
        auto opening = actions->files().openFile(makeFile(u"report.odt"_s), std::nullopt, u"document"_s);
        if (closeMeanwhile)
            actions.reset();
        // Waits for the opener's answer even when the actions are gone; checking earlier would
        // miss a notice that comes late.
        await(std::move(opening));
        QCOMPARE(host.noticeTexts(), notices);
    }

    void copyFileVerifiesItsCopy()
    {
        FakeClipboard clipboard;
        const auto actions = actionsOn(&clipboard);
        FileActionController &files = actions->files();
        // Spaces and both kinds of quotes show whether the name survives the encoding as a URL and
        // stays unchanged as text.
        const QString path = makeFile(u"it's \"quoted\".txt"_s);
        await(files.copyFileToClipboard(path));
        QCOMPARE(clipboard.data->urls(), QList<QUrl>{QUrl::fromLocalFile(path)});
        // File managers that read this format expect the verb, a line break and the encoded URL.
        // There is no line break at the end.
        QCOMPARE(clipboard.data->data(u"x-special/gnome-copied-files"_s),
                 "copy\n" + QUrl::fromLocalFile(path).toEncoded());
        QCOMPARE(clipboard.data->text(), path);
        QCOMPARE(host.noticeTexts(), QStringList{u"文件已复制，可在文件管理器中粘贴"_s});
        QVERIFY(console.filter(u"[COPY/PASTE]"_s).size() == 1);

        await(files.copyFileToClipboard(dir.filePath(u"missing.txt"_s)));
        QCOMPARE(host.noticeTexts().last(), u"文件不存在，无法复制"_s);
    }

    void copyFileFallsBackToThePath()
    {
        ForgetfulClipboard clipboard;
        const auto actions = actionsOn(&clipboard);
        FileActionController &files = actions->files();
        const QString path = makeFile(u"a.bin"_s);
        await(files.copyFileToClipboard(path));
        // Each write is accepted but the file is not there afterwards, so the copy is tried three
        // times before the path goes out as plain text.
        QCOMPARE(clipboard.attempts, 3);
        QCOMPARE(clipboard.text, path);
        QCOMPARE(host.noticeTexts(), QStringList{u"File path copied"_s});
        QCOMPARE(console.filter(u"[COPY/PASTE]"_s).size(), 4); // three failures and the fall-back

        FakeClipboard refusing;
        refusing.refuse = true;
        const auto otherActions = actionsOn(&refusing);
        FileActionController &other = otherActions->files();
        await(other.copyFileToClipboard(path));
        // The host is shared with the first actions and still holds their notice, hence last().
        // Here the fall-back is refused as well.
        QCOMPARE(host.noticeTexts().last(), u"Copy file path failed"_s);
    }

    // The desktop clipboard under the offscreen platform holds what it was given.
    void systemClipboardRoundTrip()
    {
        SystemClipboard clipboard;
        const QString path = makeFile(u"round trip.txt"_s);
        QString error;
        QVERIFY(clipboard.setMimeData(FileClipboard::mimeDataFor(path), &error));
        const std::unique_ptr<QMimeData> back = clipboard.mimeData();
        QVERIFY(back);
        QVERIFY(FileClipboard::holdsFile(*back, path));
        // One more letter must not match: the whole path is compared, not its beginning.
        QVERIFY(!FileClipboard::holdsFile(*back, path + u"x"_s));
        QCOMPARE(back->text(), path);
    }
};

// The system clipboard needs a GUI application object, so the guiless main of the neighbouring
// tests would not do here.
QTEST_MAIN(TestFileActions)
#include "test_file_actions.moc"
