/*
 * Drives MediaViewerState directly and checks which file a record resolves to, what its save,
 * share and gallery actions leave behind and report, and when its video player is made and
 * destroyed. Tests build records with the fixture helpers, hand in fakes or a player factory
 * through the state's third argument, and wait for the coroutine actions with QCoro::waitFor.
 * SnackSpy and PlayerLog keep whole sequences, so a repeated message or a wrong order shows up as
 * well as a wrong value. Tests that save or play declare their TempHome before the state, so the
 * temporary folders outlive it.
 */
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

#include "l10n/app_localizations.h"
#include "platform/file_names.h"
#include "platform/photo_library.h"
#include "platform/user_folders.h"
#include "support/fake_photo_library.h"
#include "support/fake_share_sheet.h"
#include "stand_in_player.h"
#include "support/temp_home.h"
#include "utils/time_scale.h"
#include "viewer/media_viewer_state.h"
#include "viewer_fixture.h"

namespace {

// One emission of snackBarRequested kept as a value, so a test can look at it after the action has
// ended.
struct Snack
{
    QString text;
    bool isSuccess = false;
};

// Collects the state's snack bars.
struct SnackSpy
{
    // The lambda writes through this, so a spy has to stay where it was built; its QObject member
    // already rules out copying. Create it before the action under test, because earlier emissions
    // are not replayed.
    explicit SnackSpy(MediaViewerState &state)
    {
        QObject::connect(&state, &MediaViewerState::snackBarRequested, &context,
                         [this](const QString &text, bool success) { snacks.append({text, success}); });
    }
    // Receiver of the connection. When the spy is destroyed this object goes too and takes the
    // connection with it, so a state that lives longer cannot call into a dead spy.
    QObject context;
    QList<Snack> snacks;
};

// Players made through the factory, and the order in which players come and go.
struct PlayerLog
{
    // Creations and destructions share one list, because the order between the two is what the
    // page change test compares. An entry reads like "create:clip.mp4".
    QStringList events;
    // The returned function and the destroyed handlers both write to this log through this, so
    // declare the log before the state: the state's last player may be destroyed with the state,
    // and the log must still be there. The player gets no parent here; its lifetime is left to the
    // caller.
    MediaViewerState::PlayerFactory factory()
    {
        return [this](const QString &path) {
            auto *player = new VideoPlayer(path);
            const QString name = QFileInfo(path).fileName();
            events.append(QStringLiteral("create:") + name);
            // The name is captured by value because destroyed is emitted from QObject's own
            // destructor, when the VideoPlayer part can no longer be asked for its path.
            QObject::connect(player, &QObject::destroyed, [this, name] { events.append(QStringLiteral("destroy:") + name); });
            return player;
        };
    }
};

// Hidden files are included so that a leftover dot file counts as an extra entry. A folder that
// does not exist gives an empty list, which fails the size checks instead of crashing.
QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data supplies
// the rows for the slot of the same name, and the columns are matched to QFETCH by name and type,
// so both have to be changed together.
class TestMediaViewerState : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // As the application does before its first player.
        VideoPlayer::chooseBackend();
        // Expected texts such as "File path does not exist" are the English ones, so the language
        // is fixed here and does not follow the machine's locale.
        AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en")));
    }
    // Runs after every row, even a failed one. Without it the 0.01 scale of
    // playingWithoutProgressFails would stay in force for whatever runs next.
    void cleanup() { TimeScale::setScaleForTesting(1.0); }

    void pathOfRecord_data();
    void pathOfRecord();
    void pageByFileType_data();
    void pageByFileType();
    void counterAndButtons_data();
    void counterAndButtons();
    void bareNames_data();
    void bareNames();

    void saveTwiceKeepsBoth_data();
    void saveTwiceKeepsBoth();
    void outsideNamesStayInTheFolder_data();
    void outsideNamesStayInTheFolder();
    void savesTheFilePathFileWhenLocalIsGone();
    void withoutHomeSavesIntoDocuments();
    void documentsWithoutHomeComeFromTheUserDatabase();
    void unwritableDownloadsFallBackToDocuments();
    void bothFoldersFailingIsAFailure();
    void actionsWithoutAFileSayItIsMissing_data();
    void actionsWithoutAFileSayItIsMissing();

    void shareOutcomes_data();
    void shareOutcomes();
    void galleryOutcomes_data();
    void galleryOutcomes();
    void photoFoldersKeepBothCopies();
    void actionEndingAfterTheViewerIsGoneTouchesNothing();

    void videoWaitsPausedOnItsFirstFrame();
    void pageChangeReplacesThePlayerOldFirst();
    void imagePageHasNoPlayer();
    void unplayableFileLeavesNoPlayer_data();
    void unplayableFileLeavesNoPlayer();
    void viewerGoneWhilePlayerLoads();
    void playingWithoutProgressFails_data();
    void playingWithoutProgressFails();
};

// --- records ------------------------------------------------------------------------

void TestMediaViewerState::pathOfRecord_data()
{
    // The flags separate a path the record carries from a file that is really there. An existing
    // local file comes first, then an existing filePath file; the remaining rows fix the answer
    // when nothing is on disk.
    QTest::addColumn<bool>("hasLocal");
    QTest::addColumn<bool>("localExists");
    QTest::addColumn<bool>("hasStored");
    QTest::addColumn<bool>("storedExists");
    QTest::addColumn<QString>("expected"); // "local", "stored" or "none"

    QTest::newRow("local exists") << true << true << true << true << "local";
    QTest::newRow("only filePath exists") << true << false << true << true << "stored";
    // With both files gone the local path is still returned, so a caller gets a path to report on
    // and must check for the file itself.
    QTest::newRow("neither exists") << true << false << true << false << "local";
    // A missing filePath file is also returned when it is the only path. The empty optional is
    // kept for records that carry no path.
    QTest::newRow("no local, filePath missing") << false << false << true << false << "stored";
    QTest::newRow("no paths at all") << false << false << false << false << "none";
}

void TestMediaViewerState::pathOfRecord()
{
    QFETCH(bool, hasLocal);
    QFETCH(bool, localExists);
    QFETCH(bool, hasStored);
    QFETCH(bool, storedExists);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    // Both files are called a.png and differ in their folder alone, so comparing full paths tells
    // which of the two was chosen.
    const QString local = dir.path() + QStringLiteral("/cache/a.png");
    const QString stored = dir.path() + QStringLiteral("/sent/a.png");
    if (localExists)
        writePicture(dir.path() + QStringLiteral("/cache"), QStringLiteral("a.png"));
    if (storedExists)
        writePicture(dir.path() + QStringLiteral("/sent"), QStringLiteral("a.png"));
    QJsonObject record{{"fileType", "image"}};
    // A path the row does not have is left out of the record altogether, so the lookup meets an
    // absent key and not an empty string.
    if (hasLocal)
        record.insert("localFilePath", local);
    if (hasStored)
        record.insert("filePath", stored);

    // The result is optional. In the comparison below, value_or turns an unexpected empty result
    // into an ordinary mismatch that prints both values.
    const std::optional<QString> path = MediaViewerState::getMediaFilePath(record);
    if (expected == QLatin1String("none"))
        QVERIFY(!path);
    else
        QCOMPARE(path.value_or(QString()), expected == QLatin1String("local") ? local : stored);
}

void TestMediaViewerState::pageByFileType_data()
{
    // The type is compared as a whole word and with its case: "image" and "video" get a page of
    // their own, while "Image" and "image/png" count as unsupported. The gallery is offered for
    // exactly the two supported types.
    QTest::addColumn<QString>("fileType");
    QTest::addColumn<int>("page");
    QTest::addColumn<bool>("gallery");
    using P = MediaViewerState::Page;
    QTest::newRow("image") << "image" << int(P::image) << true;
    QTest::newRow("video") << "video" << int(P::video) << true;
    QTest::newRow("Image") << "Image" << int(P::unsupported) << false;
    QTest::newRow("image/png") << "image/png" << int(P::unsupported) << false;
    QTest::newRow("video/mp4") << "video/mp4" << int(P::unsupported) << false;
    QTest::newRow("document") << "document" << int(P::unsupported) << false;
}

void TestMediaViewerState::pageByFileType()
{
    QFETCH(QString, fileType);
    QFETCH(int, page);
    QFETCH(bool, gallery);
    // Nothing exists at this path, so page and gallery button are shown to depend on the type and
    // not on the file.
    const QJsonObject record{{"fileType", fileType}, {"localFilePath", "/nowhere"}};
    QCOMPARE(int(MediaViewerState::pageOf(record)), page);
    QCOMPARE(MediaViewerState::offersGallery(record), gallery);
}

void TestMediaViewerState::counterAndButtons_data()
{
    // The counter is one-based while the index is zero-based: index 2 of 5 reads "3 / 5". The two
    // flags say whether a neighbour exists on that side, so a list of one has neither.
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("counter");
    QTest::addColumn<bool>("previous");
    QTest::addColumn<bool>("next");
    QTest::newRow("first of five") << 5 << 0 << "1 / 5" << false << true;
    QTest::newRow("middle") << 5 << 2 << "3 / 5" << true << true;
    QTest::newRow("last of five") << 5 << 4 << "5 / 5" << true << false;
    QTest::newRow("list of one") << 1 << 0 << "1 / 1" << false << false;
}

void TestMediaViewerState::counterAndButtons()
{
    QFETCH(int, count);
    QFETCH(int, index);
    QFETCH(QString, counter);
    QFETCH(bool, previous);
    QFETCH(bool, next);
    QList<QJsonObject> list;
    // Image records need no file here, since building the state makes a player for videos and not
    // for pictures.
    for (int i = 0; i < count; ++i)
        list.append(mediaRecord(QStringLiteral("image"), QStringLiteral("/nowhere/%1.png").arg(i)));
    MediaViewerState state(list, index);
    QCOMPARE(state.counterText(), counter);
    QCOMPARE(state.canGoPrevious(), previous);
    QCOMPARE(state.canGoNext(), next);

    // A dimmed button's action asks for no page.
    QSignalSpy requests(&state, &MediaViewerState::pageRequested);
    // Asking for a page does not turn it, so both calls start from the same index. In the "middle"
    // row index 2 asks for 1 and then 3; had the first call moved the state, the second would have
    // asked for 2.
    state.previousMedia();
    state.nextMedia();
    QList<int> asked;
    for (const QList<QVariant> &args : requests)
        asked.append(args.at(0).toInt());
    QList<int> expected;
    if (previous)
        expected.append(index - 1);
    if (next)
        expected.append(index + 1);
    QCOMPARE(asked, expected);
    // Pages outside the list are never taken.
    state.onPageChanged(count);
    // With five items the valid pages are 0 to 4, so the calls try 5, one past the end, and -1,
    // one before the start. Both must leave the index where it was.
    state.onPageChanged(-1);
    QCOMPARE(state.currentIndex(), index);
}

void TestMediaViewerState::bareNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("bare");
    // What follows the last slash or backslash is kept. If that leaves nothing, or just "." or
    // "..", the fallback name is used; characters unfit for a file name become an underscore.
    QTest::newRow("plain") << "clip.mp4" << "clip.mp4";
    QTest::newRow("climbing path") << "../../.config/autostart/x.desktop" << "x.desktop";
    QTest::newRow("folder") << "a/b" << "b";
    QTest::newRow("backslash") << "a\\b.txt" << "b.txt";
    QTest::newRow("dot dot") << ".." << "unknown_file";
    QTest::newRow("dot") << "." << "unknown_file";
    // The part after the last slash is empty here, so the result is the fallback and not "photos".
    QTest::newRow("trailing slash") << "photos/" << "unknown_file";
    QTest::newRow("control character") << "a\u0007b" << "a_b";
    QTest::newRow("bar") << "a|b" << "a_b";
    QTest::newRow("empty") << "" << "unknown_file";
}

void TestMediaViewerState::bareNames()
{
    QFETCH(QString, name);
    QFETCH(QString, bare);
    QCOMPARE(FileNames::bareName(name, QStringLiteral("unknown_file")), bare);
}

// --- save into Downloads ------------------------------------------------------------

void TestMediaViewerState::saveTwiceKeepsBoth_data()
{
    // Pattern for the name of the second copy. The time goes before the extension, as in
    // clip_<ms>.mp4, or at the end when there is none. In "notes." the dot has nothing after it
    // and stays with the stem, giving notes._<ms>.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("second");
    QTest::newRow("with extension") << "clip.mp4" << R"(^clip_(\d+)\.mp4$)";
    QTest::newRow("without extension") << "README" << R"(^README_(\d+)$)";
    QTest::newRow("ending in a dot") << "notes." << R"(^notes\._(\d+)$)";
}

void TestMediaViewerState::saveTwiceKeepsBoth()
{
    QFETCH(QString, name);
    QFETCH(QString, second);
    TempHome home(TempHome::Home::temporary);
    // The source is called f1 on disk, so a saved file named clip.mp4 shows that the name was
    // taken from the record and not from the source path.
    const QString source = writeBytes(home.path() + QStringLiteral("/cache"), QStringLiteral("f1"), "content");
    MediaViewerState state({mediaRecord(QStringLiteral("document"), source, name)}, 0);
    SnackSpy spy(state);

    // The two clock readings enclose both saves, so the number in the second name can be checked
    // as a real time in milliseconds and not just as digits.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    QCoro::waitFor(state.saveToLocal(state.currentItem()));
    // Starts after the first save has fully ended, so it finds the plain name taken and has to
    // choose another.
    QCoro::waitFor(state.saveToLocal(state.currentItem()));
    const qint64 after = QDateTime::currentMSecsSinceEpoch();

    const QString folder = home.home() + QStringLiteral("/Downloads/Parvela");
    QCOMPARE(MediaViewerState::downloadsFolder(), folder);
    const QStringList files = filesIn(folder);
    QCOMPARE(files.size(), 2);
    QVERIFY(files.contains(name));
    // Picks whichever entry is not the plain name, so the check does not rely on how the two names
    // sort.
    const QString other = files.at(files.at(0) == name ? 1 : 0);
    const QRegularExpressionMatch match = QRegularExpression(second).match(other);
    QVERIFY2(match.hasMatch(), qPrintable(other));
    const qint64 stamp = match.captured(1).toLongLong();
    // Both ends are included because a save can finish within the same millisecond as a reading.
    QVERIFY(stamp >= before && stamp <= after);
    QCOMPARE(bytesOf(folder + QLatin1Char('/') + other), QByteArray("content"));
    QCOMPARE(spy.snacks.size(), 2);
    for (const Snack &snack : spy.snacks) {
        // Compared as a literal: this text stays the same although the English strings are loaded.
        QCOMPARE(snack.text, QStringLiteral("已保存到Downloads"));
        QVERIFY(snack.isSuccess);
    }
}

void TestMediaViewerState::outsideNamesStayInTheFolder_data()
{
    // Names like those in bareNames, but judged by what lands on disk, so the test also fails if
    // the save path ever stops reducing the name.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("saved");
    QTest::newRow("climbing path") << "../../.config/autostart/x.desktop" << "x.desktop";
    QTest::newRow("folder") << "a/b" << "b";
    QTest::newRow("dot dot") << ".." << "unknown_file";
    QTest::newRow("control character") << "a\u0007b" << "a_b";
    QTest::newRow("empty") << "" << "unknown_file";
}

void TestMediaViewerState::outsideNamesStayInTheFolder()
{
    QFETCH(QString, name);
    QFETCH(QString, saved);
    TempHome home(TempHome::Home::temporary);
    const QString source = writeBytes(home.path() + QStringLiteral("/cache"), QStringLiteral("f1"), "payload");
    QJsonObject record = mediaRecord(QStringLiteral("image"), source);
    // Inserting replaces any fileName already in the record, so the raw text, even an empty one,
    // reaches the save unchanged whatever the helper did with its default.
    record.insert("fileName", name);
    MediaViewerState state({record}, 0);
    SnackSpy spy(state);
    QCoro::waitFor(state.saveToLocal(record));

    const QString folder = home.home() + QStringLiteral("/Downloads/Parvela");
    // Seen from Downloads/Parvela, the climbing name would lead to .config/autostart in the home
    // folder. That is why the checks below list the home itself, hidden entries included, as well
    // as the target folder.
    QCOMPARE(filesIn(folder), QStringList{saved});
    QCOMPARE(bytesOf(folder + QLatin1Char('/') + saved), QByteArray("payload"));
    // Nothing was made beside the folder.
    QCOMPARE(QDir(home.home()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("Downloads")});
    // Climbing a single level would end in Downloads, so that folder too may hold nothing but
    // Parvela.
    QCOMPARE(QDir(home.home() + QStringLiteral("/Downloads")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("Parvela")});
    QCOMPARE(spy.snacks.size(), 1);
    QVERIFY(spy.snacks.at(0).isSuccess);
}

void TestMediaViewerState::savesTheFilePathFileWhenLocalIsGone()
{
    TempHome home(TempHome::Home::temporary);
    const QString stored = writeBytes(home.path() + QStringLiteral("/sent"), QStringLiteral("clip.mp4"), "sent copy");
    // The record does carry a local path, but no file was written there. Saving therefore has to
    // make the same choice as getMediaFilePath and copy the filePath file.
    const QJsonObject record = mediaRecord(QStringLiteral("video"), home.path() + QStringLiteral("/cache/gone.mp4"),
                                           QStringLiteral("clip.mp4"), stored);
    MediaViewerState state({record}, 0);
    QCoro::waitFor(state.saveToLocal(record));
    QCOMPARE(bytesOf(home.home() + QStringLiteral("/Downloads/Parvela/clip.mp4")), QByteArray("sent copy"));
}

void TestMediaViewerState::withoutHomeSavesIntoDocuments()
{
    TempHome home(TempHome::Home::temporary);
    const QString documents = home.path() + QStringLiteral("/documents");
    // The documents folder is set explicitly and lies beside the temporary home, so it can still
    // be found once HOME is gone.
    home.setUserDir(QStringLiteral("DOCUMENTS"), documents);
    qunsetenv("HOME");
    const QString source = writeBytes(home.path() + QStringLiteral("/cache"), QStringLiteral("f1"), "kept");
    MediaViewerState state({mediaRecord(QStringLiteral("image"), source, QStringLiteral("photo.jpg"))}, 0);
    SnackSpy spy(state);
    QCoro::waitFor(state.saveToLocal(state.currentItem()));

    // Without HOME the target is Downloads inside the documents folder, with no Parvela level
    // below it.
    QCOMPARE(MediaViewerState::downloadsFolder(), documents + QStringLiteral("/Downloads"));
    QCOMPARE(bytesOf(documents + QStringLiteral("/Downloads/photo.jpg")), QByteArray("kept"));
    QCOMPARE(spy.snacks.size(), 1);
    // The message still says Downloads, as this is the regular target for such a session and not
    // the fallback after a failed save.
    QCOMPARE(spy.snacks.at(0).text, QStringLiteral("已保存到Downloads"));
    QVERIFY(spy.snacks.at(0).isSuccess);
}

void TestMediaViewerState::documentsWithoutHomeComeFromTheUserDatabase()
{
    // Only the answer is looked at; nothing is written.
    TempHome home(TempHome::Home::temporary);
    // No documents folder is configured in this test, so the answer has to be built from the home
    // folder, which must then come from somewhere other than HOME.
    qunsetenv("HOME");
    const QString documents = UserFolders::location(QStandardPaths::DocumentsLocation);
    // If the home were taken to be "/", adding "/Documents" would give "//Documents". The leading
    // double slash is the sign of that case, and the last check rules out the root directly.
    QVERIFY2(!documents.startsWith(QLatin1String("//")), qPrintable(documents));
    QCOMPARE(documents, UserFolders::home() + QStringLiteral("/Documents"));
    QVERIFY(UserFolders::home() != QLatin1String("/"));
}

void TestMediaViewerState::unwritableDownloadsFallBackToDocuments()
{
    TempHome home(TempHome::Home::temporary);
    // A file where the Downloads folder should be: the folder cannot be made.
    writeBytes(home.home(), QStringLiteral("Downloads"), "in the way");
    // Written beside the temporary home, so the blocked Downloads path affects the target and not
    // the source.
    const QString source = writeBytes(home.path() + QStringLiteral("/cache"), QStringLiteral("f1"), "kept");
    MediaViewerState state({mediaRecord(QStringLiteral("image"), source, QStringLiteral("photo.jpg"))}, 0);
    SnackSpy spy(state);
    // Has to exist before the save starts, because the message about the first attempt is printed
    // while the save runs.
    ConsoleLog log;
    QCoro::waitFor(state.saveToLocal(state.currentItem()));

    // The fallback folder is Documents/Downloads, again without a Parvela level.
    const QStringList files = filesIn(home.home() + QStringLiteral("/Documents/Downloads"));
    QCOMPARE(files.size(), 1);
    // The fallback always carries the time.
    QVERIFY2(QRegularExpression(R"(^photo_\d+\.jpg$)").match(files.at(0)).hasMatch(), qPrintable(files.at(0)));
    // The failed first attempt is told to the console alone; the user gets one message, about the
    // copy that worked.
    QVERIFY(log.contains(QStringLiteral("桌面端保存失败: ")));
    QCOMPARE(spy.snacks.size(), 1);
    // The text names Documents, so the user knows the file is not in the usual place.
    QCOMPARE(spy.snacks.at(0).text, QStringLiteral("已保存到Documents"));
    QVERIFY(spy.snacks.at(0).isSuccess);
}

void TestMediaViewerState::bothFoldersFailingIsAFailure()
{
    TempHome home(TempHome::Home::temporary);
    // A plain file in the folder's place makes the attempt fail for root as well, whom missing
    // write permission would not stop. Both targets are blocked in the same way here.
    writeBytes(home.home(), QStringLiteral("Downloads"), "in the way");
    writeBytes(home.home(), QStringLiteral("Documents"), "in the way too");
    const QString source = writeBytes(home.path() + QStringLiteral("/cache"), QStringLiteral("f1"), "kept");
    MediaViewerState state({mediaRecord(QStringLiteral("image"), source, QStringLiteral("photo.jpg"))}, 0);
    SnackSpy spy(state);
    ConsoleLog log;
    QCoro::waitFor(state.saveToLocal(state.currentItem()));

    // Two different messages show that both attempts were made, the fallback after the regular
    // folder.
    QVERIFY(log.contains(QStringLiteral("桌面端保存失败: ")));
    QVERIFY(log.contains(QStringLiteral("备用保存方案也失败: ")));
    QCOMPARE(spy.snacks.size(), 1);
    // The snack bar ends in a general "unknown error" text; the details of the two failures are in
    // the console messages.
    QCOMPARE(spy.snacks.at(0).text, QStringLiteral("Save failed: 未知错误"));
    QVERIFY(!spy.snacks.at(0).isSuccess);
}

void TestMediaViewerState::actionsWithoutAFileSayItIsMissing_data()
{
    // The numbers select the branch in the test below, so a new row needs a branch of its own: any
    // number other than 0 and 1 runs the gallery action.
    QTest::addColumn<int>("action");
    QTest::newRow("save to local") << 0;
    QTest::newRow("share") << 1;
    QTest::newRow("save to gallery") << 2;
}

void TestMediaViewerState::actionsWithoutAFileSayItIsMissing()
{
    QFETCH(int, action);
    TempHome home(TempHome::Home::temporary);
    // The fakes are passed as plain pointers, so they are declared before the state and outlive
    // it.
    FakeShareSheet share;
    FakePhotoLibrary library;
    const QJsonObject record = mediaRecord(QStringLiteral("image"), home.path() + QStringLiteral("/gone.png"),
                                           QStringLiteral("gone.png"));
    MediaViewerState state({record}, 0, {.shareSheet = &share, .photoLibrary = &library});
    SnackSpy spy(state);
    if (action == 0)
        QCoro::waitFor(state.saveToLocal(record));
    else if (action == 1)
        QCoro::waitFor(state.shareToSystem(record));
    else
        QCoro::waitFor(state.saveToGallery(record));
    QCOMPARE(spy.snacks.size(), 1);
    QCOMPARE(spy.snacks.at(0).text, QStringLiteral("File path does not exist"));
    // Neither service was called, which means the file is looked for before the work is handed on.
    QVERIFY(share.shared.isEmpty());
    QVERIFY(library.saved.isEmpty());
    // Not even the target folder may be made when there is nothing to copy.
    QVERIFY(!QFileInfo::exists(home.home() + QStringLiteral("/Downloads")));
}

// --- share and gallery --------------------------------------------------------------

void TestMediaViewerState::shareOutcomes_data()
{
    // One expected list covers all outcomes: success and a closed chooser stay silent, and a
    // failure gives exactly one message.
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QStringList>("snacks");
    QTest::newRow("shared") << int(ShareSheet::Outcome::shared) << QStringList();
    QTest::newRow("chooser closed") << int(ShareSheet::Outcome::dismissed) << QStringList();
    QTest::newRow("failed") << int(ShareSheet::Outcome::failed) << QStringList{QStringLiteral("Share Failed")};
}

void TestMediaViewerState::shareOutcomes()
{
    QFETCH(int, outcome);
    QFETCH(QStringList, snacks);
    TempHome home(TempHome::Home::temporary);
    const QString file = writePicture(home.path(), QStringLiteral("p.png"));
    FakeShareSheet share;
    // The detail text is set for every row. In the failing row the snack bar must still read
    // "Share Failed" without "no handler" in it.
    share.answer = {ShareSheet::Outcome(outcome), QStringLiteral("no handler")};
    MediaViewerState state({mediaRecord(QStringLiteral("image"), file)}, 0, {.shareSheet = &share});
    SnackSpy spy(state);
    QCoro::waitFor(state.shareToSystem(state.currentItem()));
    // The sheet gets the record's own path, and the list comparison also shows it was asked once.
    QCOMPARE(share.shared, QStringList{file});
    QStringList shown;
    for (const Snack &s : spy.snacks)
        shown.append(s.text);
    QCOMPARE(shown, snacks);
}

void TestMediaViewerState::galleryOutcomes_data()
{
    // The saved column holds the kind the fake writes before the path, so the row "video saved"
    // expects "video:" followed by the file's path.
    QTest::addColumn<QString>("fileType");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QString>("snack");
    QTest::newRow("image saved") << "image" << "" << "image:" << "Saved to gallery";
    QTest::newRow("video saved") << "video" << "" << "video:" << "Saved to gallery";
    // Unlike sharing, a failed gallery save shows the library's own error text after the colon.
    QTest::newRow("failure") << "image" << "disk full" << "image:" << "Save to gallery failed: disk full";
}

void TestMediaViewerState::galleryOutcomes()
{
    QFETCH(QString, fileType);
    QFETCH(QString, error);
    QFETCH(QString, saved);
    QFETCH(QString, snack);
    TempHome home(TempHome::Home::temporary);
    // The extension .bin says nothing about the content, so the kind passed to the library can be
    // seen to follow the record's fileType.
    const QString file = writeBytes(home.path(), QStringLiteral("m.bin"), "media");
    FakePhotoLibrary library;
    library.error = error;
    // A record that is not current when the sheet's action runs still names its own file.
    MediaViewerState state({mediaRecord(QStringLiteral("image"), QStringLiteral("/nowhere.png")),
                            mediaRecord(fileType, file)},
                           0, {.photoLibrary = &library});
    SnackSpy spy(state);
    // Index 0 stays current and its file does not exist; an action that used the current item in
    // place of its argument would report a missing file.
    QCoro::waitFor(state.saveToGallery(state.mediaList().at(1)));
    QCOMPARE(library.saved, QStringList{saved + file});
    QCOMPARE(spy.snacks.size(), 1);
    QCOMPARE(spy.snacks.at(0).text, snack);
    // Only the save into Downloads counts as a success bar.
    QVERIFY(!spy.snacks.at(0).isSuccess);
}

void TestMediaViewerState::photoFoldersKeepBothCopies()
{
    TempHome home(TempHome::Home::temporary);
    const QString picture = writePicture(home.path(), QStringLiteral("p.png"));
    // Exercises the folder-based library itself, without a viewer state or a fake; its folders are
    // looked up inside the temporary home.
    FolderPhotoLibrary library;
    // The climbing name is reduced to p.png and saved in the normal folder. The next save, under
    // the plain p.png, then meets a name already taken.
    const PhotoLibrary::Result first =
        QCoro::waitFor(library.save(picture, QStringLiteral("../p.png"), PhotoLibrary::Kind::image));
    const PhotoLibrary::Result second =
        QCoro::waitFor(library.save(picture, QStringLiteral("p.png"), PhotoLibrary::Kind::image));
    const PhotoLibrary::Result video =
        QCoro::waitFor(library.save(fixture(QStringLiteral("clip.mp4")), QStringLiteral("clip.mp4"),
                                    PhotoLibrary::Kind::video));
    // All three error texts are joined, so the failure output shows whichever save went wrong.
    QVERIFY2(first.ok() && second.ok() && video.ok(), qPrintable(first.error + second.error + video.error));
    QCOMPARE(first.path, home.home() + QStringLiteral("/Pictures/Parvela/p.png"));
    // The returned path has to be the one really used, with the number in it, and not the name
    // that was asked for.
    QVERIFY(QRegularExpression(R"(/Pictures/Parvela/p_\d+\.png$)").match(second.path).hasMatch());
    QCOMPARE(video.path, home.home() + QStringLiteral("/Videos/Parvela/clip.mp4"));
    QCOMPARE(bytesOf(video.path), bytesOf(fixture(QStringLiteral("clip.mp4"))));
}

void TestMediaViewerState::actionEndingAfterTheViewerIsGoneTouchesNothing()
{
    TempHome home(TempHome::Home::temporary);
    const QString file = writePicture(home.path(), QStringLiteral("p.png"));
    FakeShareSheet share;
    // A failed share would show a snack bar if the state were still there, so the silence checked
    // at the end means something.
    share.answer = {ShareSheet::Outcome::failed, QStringLiteral("late")};
    // The delay keeps both answers back until after the state is destroyed a few lines below,
    // since no event loop runs in between.
    share.delay = std::chrono::milliseconds(50);
    FakePhotoLibrary library;
    library.delay = std::chrono::milliseconds(50);
    QStringList snacks;
    // Receiver for the connection below. It outlives the state, so a message sent late is recorded
    // and not lost with its receiver.
    QObject context;
    auto state = std::make_unique<MediaViewerState>(QList<QJsonObject>{mediaRecord(QStringLiteral("image"), file, QStringLiteral("p.png"))}, 0,
                                                    MediaViewerState::Services{.shareSheet = &share,
                                                                               .photoLibrary = &library});
    QObject::connect(state.get(), &MediaViewerState::snackBarRequested, &context,
                     [&snacks](const QString &text) { snacks.append(text); });
    const QJsonObject record = state->currentItem();
    // The returned tasks are dropped on purpose of not waiting: with QCoro that does not cancel
    // them, and each coroutine carries on from the event loop once what it waits for is ready.
    state->shareToSystem(record);
    state->saveToGallery(record);
    state->saveToLocal(record);
    // Destroys the state while the share and the gallery save are still waiting. When they resume
    // they have to notice this before they touch a member or emit.
    state.reset();
    // Counts answers given, not requests received, so from here on the coroutine has something to
    // resume with.
    QTRY_COMPARE_WITH_TIMEOUT(share.answered, 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(library.answered, 1, 10000);
    // The copy still lands (a quick copy may even report before the viewer goes).
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(home.home() + QStringLiteral("/Downloads/Parvela/p.png")), 10000);
    // Gives handlers that are already queued a last chance to run, so an unwanted message would be
    // in the list before it is compared.
    QCoreApplication::processEvents();
    // The copy's own message is allowed and may or may not have arrived. Once it is taken out,
    // anything left came from the share or the gallery save.
    snacks.removeAll(QStringLiteral("已保存到Downloads"));
    QCOMPARE(snacks, QStringList());
}

// --- the one player -----------------------------------------------------------------

void TestMediaViewerState::videoWaitsPausedOnItsFirstFrame()
{
    TempHome home;
    PlayerLog log;
    MediaViewerState state({mediaRecord(QStringLiteral("video"), fixture(QStringLiteral("clip.mp4")))}, 0,
                           {.makePlayer = log.factory()});
    // The player is there as soon as the state is built, though still loading, so a view can
    // attach to it at once.
    QVERIFY(state.videoController());
    // The controller is fetched again on each try and tested for null, because a failed load takes
    // the player away while this loop is waiting.
    QTRY_VERIFY_WITH_TIMEOUT(state.videoController() && state.videoController()->isInitialized(), 30000);
    VideoPlayer *player = state.videoController();
    // Being initialized does not yet mean a picture has arrived, so the first frame is waited for
    // separately.
    QTRY_VERIFY_WITH_TIMEOUT(!player->currentFrame().isNull(), 30000);
    QVERIFY(!player->isPlaying());
    // The clip is 16:9, about 1.778. The tolerance of 0.01 leaves room for rounding and still
    // rejects a neighbour such as 16:10, which is 1.6.
    QVERIFY(qAbs(player->aspectRatio() - 16.0 / 9.0) < 0.01);

    state.togglePlayback();
    QTRY_VERIFY_WITH_TIMEOUT(player->isPlaying(), 30000);
    state.togglePlayback();
    QTRY_VERIFY_WITH_TIMEOUT(!player->isPlaying(), 30000);
    // Playing and pausing work on the same player: one creation and no destruction.
    QCOMPARE(log.events, QStringList{QStringLiteral("create:clip.mp4")});
}

void TestMediaViewerState::pageChangeReplacesThePlayerOldFirst()
{
    TempHome home;
    const QString second = home.path() + QStringLiteral("/second.mp4");
    // The same clip under a second name, so the log can tell the players apart.
    QVERIFY(QFile::copy(fixture(QStringLiteral("clip.mp4")), second));
    PlayerLog log;
    MediaViewerState state({mediaRecord(QStringLiteral("video"), fixture(QStringLiteral("clip.mp4"))),
                            mediaRecord(QStringLiteral("video"), second)},
                           0, {.makePlayer = log.factory()});
    QTRY_VERIFY_WITH_TIMEOUT(state.videoController() && state.videoController()->isInitialized(), 30000);
    // A QPointer turns null when its object is destroyed, so it can be checked later without
    // touching freed memory.
    QPointer<VideoPlayer> first = state.videoController();

    state.onPageChanged(1);
    // The page is current at once; its player follows in a queued step.
    QCOMPARE(state.currentIndex(), 1);
    QCOMPARE(state.videoController(), first.data());
    QTRY_VERIFY_WITH_TIMEOUT(state.videoController() && state.videoController() != first, 10000);
    // By the time the new player can be seen the old one has been destroyed, and not merely
    // scheduled for deletion.
    QVERIFY(!first);
    // The first player ends before the second is created, so two players never exist together and
    // compete for decoder or audio output.
    QCOMPARE(log.events, (QStringList{QStringLiteral("create:clip.mp4"), QStringLiteral("destroy:clip.mp4"),
                                      QStringLiteral("create:second.mp4")}));
    VideoPlayer *player = state.videoController();
    QVERIFY(!player->isInitialized());
    QTRY_VERIFY_WITH_TIMEOUT(state.videoController() && state.videoController()->isInitialized(), 30000);
    // A player made by a page change waits paused, just like the one made with the state.
    QVERIFY(!player->isPlaying());
}

void TestMediaViewerState::imagePageHasNoPlayer()
{
    TempHome home;
    PlayerLog log;
    const QString picture = writePicture(home.path(), QStringLiteral("p.png"));
    MediaViewerState state({mediaRecord(QStringLiteral("image"), picture),
                            mediaRecord(QStringLiteral("video"), fixture(QStringLiteral("clip.mp4"))),
                            mediaRecord(QStringLiteral("video"), home.path() + QStringLiteral("/gone.mp4"))},
                           0, {.makePlayer = log.factory()});
    // Checked without waiting: building the state on an image page does not make a player.
    QVERIFY(!state.videoController());
    state.onPageChanged(1);
    QTRY_VERIFY_WITH_TIMEOUT(state.videoController(), 10000);
    // Returning to the picture has to remove the player as well; otherwise a video could play on
    // behind it.
    state.onPageChanged(0);
    QTRY_VERIFY_WITH_TIMEOUT(!state.videoController(), 10000);
    // A video record without its file makes no player either.
    state.onPageChanged(2);
    // The index changes at once while the player follows in a queued step, so the events are
    // processed below before its absence is checked.
    QTRY_COMPARE_WITH_TIMEOUT(state.currentIndex(), 2, 10000);
    QCoreApplication::processEvents();
    QVERIFY(!state.videoController());
    // The log has no entry for gone.mp4, so the factory was not even called for the missing file.
    QCOMPARE(log.events, (QStringList{QStringLiteral("create:clip.mp4"), QStringLiteral("destroy:clip.mp4")}));
}

void TestMediaViewerState::unplayableFileLeavesNoPlayer_data()
{
    QTest::addColumn<QString>("file");
    // Both files exist, so the check for a missing file lets them through and the failure has to
    // come from the player.
    QTest::newRow("zero bytes") << "empty.mp4";
    QTest::newRow("broken") << "broken.mp4";
}

void TestMediaViewerState::unplayableFileLeavesNoPlayer()
{
    QFETCH(QString, file);
    TempHome home;
    ConsoleLog console;
    PlayerLog log;
    MediaViewerState state({mediaRecord(QStringLiteral("video"), fixture(file))}, 0, {.makePlayer = log.factory()});
    // Attached after the state is built, so the signal counted below belongs to the removal and
    // not to the creation.
    QSignalSpy changes(&state, &MediaViewerState::playerChanged);
    // The player exists at first because the error is reported later, from the event loop.
    QVERIFY(state.videoController());
    QTRY_VERIFY_WITH_TIMEOUT(!state.videoController(), 30000);
    QVERIFY(console.contains(QStringLiteral("VideoPlayer初始化错误: ")));
    // The state may let go of the player before the object is deleted, so the destruction is
    // waited for and not expected at once.
    QTRY_COMPARE_WITH_TIMEOUT(log.events, (QStringList{QStringLiteral("create:") + file, QStringLiteral("destroy:") + file}), 10000);
    QVERIFY(changes.size() >= 1);
}

void TestMediaViewerState::viewerGoneWhilePlayerLoads()
{
    TempHome home;
    PlayerLog log;
    auto state = std::make_unique<MediaViewerState>(
        QList<QJsonObject>{mediaRecord(QStringLiteral("video"), fixture(QStringLiteral("clip.mp4")))}, 0,
        MediaViewerState::Services{.makePlayer = log.factory()});
    QVERIFY(state->videoController());
    // Confirms that the load is still running; otherwise the rest would test the disposal of a
    // finished player.
    QVERIFY(!state->videoController()->isInitialized());
    int changes = 0;
    QObject context;
    QObject::connect(state.get(), &MediaViewerState::playerChanged, &context, [&changes] { ++changes; });
    // The state is disposed but kept alive, so it can still be questioned afterwards.
    state->dispose();
    // No event loop runs between the two lines, so dispose() has to destroy the player directly
    // and not through deleteLater().
    QCOMPARE(log.events, (QStringList{QStringLiteral("create:clip.mp4"), QStringLiteral("destroy:clip.mp4")}));
    // Whatever the loading still delivers reaches nobody; a second player on
    // the same file loading to the end shows the first had every chance to.
    VideoPlayer witness(fixture(QStringLiteral("clip.mp4")));
    // Attached before initialize() so the signal cannot be missed, however fast the load is.
    QSignalSpy loaded(&witness, &VideoPlayer::initialized);
    witness.initialize();
    QVERIFY(loaded.wait(30000));
    QVERIFY(!state->videoController());
    // Disposal sends no playerChanged either, neither at once nor while the witness was loading.
    QCOMPARE(changes, 0);
    // Disposal is final: neither a page change nor a direct request for the media may bring a
    // player back.
    state->onPageChanged(0);
    state->initializeMedia();
    QVERIFY(!state->videoController());
}

void TestMediaViewerState::playingWithoutProgressFails_data()
{
    // A player that claims to play while its position stands still is treated as failed. Moving
    // on, or being paused, keeps it alive; in the paused row the position stands still as well,
    // and that is not an error.
    QTest::addColumn<bool>("moves");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<bool>("fails");
    QTest::newRow("position never moves") << false << false << true;
    QTest::newRow("position moves") << true << false << false;
    QTest::newRow("paused") << false << true << false;
}

void TestMediaViewerState::playingWithoutProgressFails()
{
    QFETCH(bool, moves);
    QFETCH(bool, paused);
    QFETCH(bool, fails);
    TempHome home;
    ConsoleLog console;
    // The player's 5 s limit becomes 50 ms.
    TimeScale::setScaleForTesting(0.01);
    // Declared before the state because the factory holds it by reference. It also turns null when
    // the state destroys the player, which is how the failure is noticed below.
    QPointer<StandInPlayer> player;
    MediaViewerState state({mediaRecord(QStringLiteral("video"), fixture(QStringLiteral("clip.mp4")))}, 0,
                           {.makePlayer = [&player](const QString &path) {
                                player = new StandInPlayer(path);
                                return player.data();
                            }});
    QTRY_VERIFY_WITH_TIMEOUT(player && player->isInitialized(), 30000);
    state.togglePlayback();
    QVERIFY(player->isPlaying());
    if (paused)
        state.togglePlayback();

    // Ten limits long; where it moves, the position moves every half limit.
    const int half = TimeScale::scaledMs(VideoPlayer::kProgressLimit.count()) / 2;
    int ticks = 0;
    QTimer ticker;
    // Qt's default coarse timers may drift by about five percent; the ticks are to stay well
    // inside the 50 ms limit.
    ticker.setTimerType(Qt::PreciseTimer);
    connect(&ticker, &QTimer::timeout, &ticker, [&] {
        ++ticks;
        // The player is checked on each tick because it may have been removed by then.
        if (moves && player)
            player->moveTo(ticks * half);
        if (ticks == 20)
            ticker.stop();
    });
    ticker.start(half);
    if (fails) {
        // The stalled player is removed with the same console message as one that cannot be
        // loaded.
        QTRY_VERIFY_WITH_TIMEOUT(!player, 10000);
        QVERIFY(!state.videoController());
        QVERIFY(console.contains(QStringLiteral("VideoPlayer初始化错误: ")));
        // Twenty ticks would mean the whole 500 ms had passed, so a smaller count shows that the
        // limit itself ended the playback.
        QVERIFY2(ticks < 20, "the failure waited for the end of the course");
    } else {
        // Surviving can be judged only after the full course, so this waits for the last tick and
        // then checks that the same player is still in place.
        QTRY_COMPARE_WITH_TIMEOUT(ticks, 20, 10000);
        QVERIFY(player);
        QCOMPARE(state.videoController(), player.data());
        QVERIFY(!console.contains(QStringLiteral("VideoPlayer初始化错误: ")));
    }
}

// Supplies a GUI application object, which the video frames need. The .moc include after it is
// required because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestMediaViewerState)
#include "test_media_viewer_state.moc"
