// Sending a share that started the application: the checks before it, the
// requests it makes, the retries of a list of files, and what it records.
#include <QtTest>

#include <QJsonDocument>
#include <QTemporaryDir>

#include "fake_share_channel.h"
#include "net/api_client.h"
#include "platform/share_channel.h"
#include "rest/rest_fixture.h"
#include "share/background_share_service.h"
#include "share/share_status_screen_simple_state.h"
#include "storage/local_storage_service.h"

namespace {

// Keeps the title and detail of each report in the order it arrives, so a test can look at the
// closing report or search through all of them.
struct Reports {
    QList<std::pair<QString, QString>> pairs;
    ShareProgressCallback callback()
    {
        // The lambda holds a pointer to this object, not a copy, so the Reports must stay alive
        // and in place until the share has finished. The tests meet this by keeping it as a local
        // and blocking in QCoro::waitFor.
        return [this](const QString &t, const QString &s) { pairs.append({t, s}); };
    }
    // Drops the details and keeps order and duplicates, so count() on the result tells how often a
    // title was reported.
    QStringList titles() const
    {
        QStringList out;
        for (const auto &p : pairs)
            out << p.first;
        return out;
    }
    // With no reports this gives a pair of empty strings, because QList::last() must not be called
    // on an empty list. A comparison then fails with readable values.
    std::pair<QString, QString> last() const { return pairs.isEmpty() ? std::pair<QString, QString>() : pairs.last(); }
};

} // namespace

// Each test sets up a login and a scripted server or channel, runs the service to its end, and
// then checks four traces: the reports, the requests the server received, the stored conversation
// and the preference keys. Members are destroyed in reverse order, so fx, whose preferences the
// storage is built on, goes last.
class TestBackgroundShare : public QObject
{
    Q_OBJECT
    RestFixture fx;
    std::unique_ptr<LocalStorageService> storage;
    std::unique_ptr<QTemporaryDir> files;
    // services() hands out the address of this member. Assigning a fresh FakeShareChannel to it
    // clears answers, delays, failures and recorded calls while the address stays the same.
    FakeShareChannel channel;
    ApiClient http;
    // Empty until loginWithGroup() fills it. groupPath() and conversation() build on it, so they
    // name a real group only after that call.
    QString groupId;

    // Built anew on each call from plain pointers to the fixture's objects, so call it after
    // init() and don't keep the result across tests. A test may replace a single entry, as
    // filesAndATextAreBothSent() does with the channel.
    BackgroundShareService::Services services()
    {
        return {&channel, fx.preferences.get(), storage.get(), &http, &fx.platform, fx.origin()};
    }
    // Returns the full path inside the test's temporary directory. The QFile closes when the
    // function returns, which flushes the bytes to disk before the caller uses the path. Using a
    // name again in the same test overwrites the earlier file.
    QString makeFile(const QString &name, const QByteArray &bytes = "content")
    {
        QFile f(files->filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return f.fileName();
    }
    // With groupId "g1" and kind "text" this gives "/api/messages/group/g1/text". The same string
    // serves to script the server and to look up what it received.
    QString groupPath(const char *kind) const
    {
        return QStringLiteral("/api/messages/group/") + groupId + QLatin1Char('/') + QLatin1String(kind);
    }
    // Loads from storage on each call, so the result reflects what has been saved up to that
    // moment. The key is "group_" followed by the group's id.
    QList<QJsonObject> conversation() { return storage->loadChatMessages(QStringLiteral("group_") + groupId); }
    // Blocks the test function, but QCoro::waitFor runs an event loop meanwhile, so timers and
    // network replies the task waits for can still arrive.
    bool run(const QJsonObject &payload, Reports &reports)
    {
        return QCoro::waitFor(BackgroundShareService::handleShareInBackground(payload, reports.callback(), services()));
    }
    // Takes the group's id from the login record and stores it as the current group, so the
    // service has a target without picking one. The tests about picking a group leave this helper
    // out.
    void loginWithGroup()
    {
        const QJsonObject me = fx.loginLocally();
        groupId = me.value("group").toObject().value("id").toString();
        fx.preferences->setString(QStringLiteral("current_group_id"), groupId);
    }

private Q_SLOTS:
    // Qt Test runs this before each test function and again before each data row, so rows don't
    // see each other's messages or requests.
    void init()
    {
        fx.reset();
        // Set each time because one test changes the scale. At 0.01 a wait of 2000 ms takes 20 ms
        // and a limit of 5 s takes 50 ms.
        TimeScale::setScaleForTesting(0.01);
        // Must follow fx.reset(), since it takes the preferences and home directory from the
        // fixture.
        storage = std::make_unique<LocalStorageService>(*fx.preferences, fx.home->path() + QStringLiteral("/store"));
        files = std::make_unique<QTemporaryDir>();
        channel = FakeShareChannel();
        groupId.clear();
    }

    void textGoesWithExactlyItsHeaders()
    {
        loginWithGroup();
        Reports reports;
        QVERIFY(run(QJsonObject{{"type", "text/plain"}, {"text", "hello there"}}, reports));
        QCOMPARE(reports.last(), std::make_pair(QStringLiteral("✅ Text sent successfully!"),
                                                QStringLiteral("Content sent to group")));
        const QJsonObject request = fx.lastRequest(groupPath("text"));
        const QJsonObject headers = RestFixture::ownHeaders(request);
        // QJsonObject returns its keys sorted, so the list can be compared as a whole. One
        // additional header makes this fail, which separate contains() checks would not notice.
        QCOMPARE(QStringList(headers.keys()), (QStringList{"authorization", "content-type"}));
        QCOMPARE(headers.value("content-type").toString(), QStringLiteral("application/json"));
        QCOMPARE(headers.value("authorization").toString(),
                 QStringLiteral("Bearer ") + *fx.preferences->getString(QStringLiteral("auth_token")));
        QCOMPARE(request.value("body").toObject(), (QJsonObject{{"content", "hello there"}}));

        const QList<QJsonObject> stored = conversation();
        QCOMPARE(stored.size(), 1);
        // The local record must carry the id of the server's message, so that both sides name the
        // same message.
        QCOMPARE(stored[0].value("id").toString(), fx.server.state().value("messages").toArray()[0].toObject().value("id").toString());
        QCOMPARE(stored[0].value("text").toString(), QStringLiteral("hello there"));
        QCOMPARE(stored[0].value("isSharedText").toBool(), true);
        QCOMPARE(stored[0].value("status").toString(), QStringLiteral("sent"));
        QVERIFY(stored[0].value("timestamp").toString().endsWith(QLatin1Char('Z')));
        // Texts leave no hand-over keys.
        QVERIFY(!fx.preferences->contains(QStringLiteral("last_shared_file_group")));
    }

    void oneFileIsSentAndRecorded()
    {
        loginWithGroup();
        const QByteArray bytes(4096, 'p');
        const QString path = makeFile(QStringLiteral("shot.png"), bytes);
        Reports reports;
        // The name differs from the file on disk only in its capital S. The checks for "Shot.png"
        // therefore show that the payload's name is used, not the one taken from the path.
        QVERIFY(run(QJsonObject{{"type", "image/png"}, {"path", path}, {"name", "Shot.png"}}, reports));
        QCOMPARE(reports.last().first, QStringLiteral("✅ File sent successfully!"));
        QCOMPARE(reports.last().second, QStringLiteral("Shot.png sent to group"));

        const QJsonObject request = fx.lastRequest(groupPath("file"));
        const QJsonObject headers = RestFixture::ownHeaders(request);
        QCOMPARE(headers.value("authorization").toString(),
                 QStringLiteral("Bearer ") + *fx.preferences->getString(QStringLiteral("auth_token")));
        QVERIFY(!headers.contains("x-device-id"));
        QVERIFY(headers.value("content-type").toString().startsWith(QStringLiteral("multipart/form-data")));
        QCOMPARE(request.value("body").toObject().value("fileName").toString(), QStringLiteral("Shot.png"));
        QCOMPARE(request.value("body").toObject().value("fileType").toString(), QStringLiteral("image"));
        const QJsonObject part = request.value("files").toArray().first().toObject();
        // The part must hold all 4096 bytes, so an empty or cut upload fails here even if its name
        // and type are right.
        QCOMPARE(part.value("size").toInteger(), bytes.size());

        const QList<QJsonObject> stored = conversation();
        QCOMPARE(stored.size(), 1);
        const QJsonObject m = stored.first();
        QCOMPARE(m.value("fileName").toString(), QStringLiteral("Shot.png"));
        QCOMPARE(m.value("fileType").toString(), QStringLiteral("image"));
        QCOMPARE(m.value("isLocalSent").toBool(), true);
        QCOMPARE(m.value("isTemporary").toBool(), false);
        const QString copy = m.value("filePath").toString();
        // The record must point into the storage's own cache, not at the shared source file, which
        // lies in a temporary directory.
        QVERIFY2(copy.startsWith(storage->getPermanentStoragePath() + QStringLiteral("/files_cache/")), qPrintable(copy));
        // The file's address leads to the stored copy.
        const QString address = fx.origin() + m.value("fileUrl").toString();
        QCOMPARE(storage->getFileFromCache(address).value_or(QString()), copy);
        // Unlike a text, a sent file leaves its group and time in the preferences.
        QCOMPARE(fx.preferences->getString(QStringLiteral("last_shared_file_group")).value_or(QString()), groupId);
        QVERIFY(QDateTime::fromString(*fx.preferences->getString(QStringLiteral("last_shared_file_time")),
                                      Qt::ISODateWithMs)
                    .isValid());
    }

    // The boundary is 10 * 1024 * 1024 = 10,485,760 bytes. That size still gets 60 s, and one byte
    // more gets 300 s.
    void limitsOfAnUpload_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<int>("seconds");
        QTest::newRow("small") << qint64(1) << 60;
        QTest::newRow("10 MiB") << qint64(10'485'760) << 60;
        QTest::newRow("one more") << qint64(10'485'761) << 300;
    }
    void limitsOfAnUpload()
    {
        QFETCH(qint64, bytes);
        QFETCH(int, seconds);
        // The expected value is unscaled although init() has set a scale: 60 gives 60,000 ms.
        // Scaling has to happen where the limit is applied, not in this function.
        QCOMPARE(BackgroundShareService::uploadLimitFor(bytes), std::chrono::milliseconds(seconds * 1000));
    }

    void anUploadPastItsLimitIsATimeOut()
    {
        loginWithGroup();
        TimeScale::setScaleForTesting(0.001); // 60 s are 60 ms
        // The file holds the 7 default bytes, so the 60 s limit applies, not the 300 s one.
        fx.server.script(QJsonObject{{"method", "POST"}, {"path", groupPath("file")}, {"action", "stall"}});
        const bool sent = QCoro::waitFor(BackgroundShareService::sendFileMessage(
            groupId, makeFile(QStringLiteral("a.bin")), QStringLiteral("a.bin"), QStringLiteral("application/x-a"),
            *fx.preferences->getString(QStringLiteral("auth_token")), services()));
        QVERIFY(!sent);
        // Other failures return false as well. This console line is what shows that the limit
        // ended the upload.
        QVERIFY(fx.consoleContains(QStringLiteral("❌ 上传超时，可能是文件太大或网络不稳定")));
        // A file that was not sent must not appear in the conversation as if it had been.
        QVERIFY(conversation().isEmpty());
    }

    // Each row is a chain: the name gives the MIME type, and that type gives the word the server
    // receives as fileType.
    void mimeTypesAndWords_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QString>("word");
        // The extension is lowered and kept as it is, so "PHOTO.JPG" gives "image/jpg" and not the
        // registered "image/jpeg".
        QTest::newRow("capital JPG") << "PHOTO.JPG" << "image/jpg" << "image";
        QTest::newRow("mkv") << "a.mkv" << "video/mkv" << "video";
        QTest::newRow("flac") << "a.flac" << "audio/flac" << "audio";
        QTest::newRow("pdf") << "a.pdf" << "application/pdf" << "document";
        // Being an office document is not enough for the word "document": of the application types
        // listed here only application/pdf gets it.
        QTest::newRow("docx") << "a.docx" << "application/msword" << "file";
        QTest::newRow("xlsx") << "a.xlsx" << "application/vnd.ms-excel" << "file";
        // A name without a dot counts as an extension in full, so "png" is taken for an image.
        QTest::newRow("no dot") << "png" << "image/png" << "image";
        QTest::newRow("unknown") << "a.zip" << "application/octet-stream" << "file";
        QTest::newRow("no name") << "" << "application/octet-stream" << "file";
    }
    void mimeTypesAndWords()
    {
        QFETCH(QString, name);
        QFETCH(QString, mime);
        QFETCH(QString, word);
        QCOMPARE(BackgroundShareService::mimeTypeFromName(name), mime);
        // Starts from the expected type, not from the result of the line above, so each half of
        // the chain is checked on its own.
        QCOMPARE(BackgroundShareService::getFileTypeFromMimeType(mime), word);
    }

    void theFirstOfTwoFailsThreeTimes()
    {
        loginWithGroup();
        // The 500 reply is used up after three POSTs. File 1 takes all three with its attempts, so
        // the fourth POST, which is file 2, gets the server's normal answer.
        fx.server.script(QStringLiteral("POST"), groupPath("file"), 500, QJsonObject{{"success", false}}, 0, 3);
        const QJsonArray list{QJsonObject{{"path", makeFile("one.bin", "1")}, {"name", "one.bin"}, {"type", "application/x-1"}},
                              QJsonObject{{"path", makeFile("PHOTO.JPG", "2")}, {"name", "PHOTO.JPG"}}};
        Reports reports;
        // One failed file makes the whole result false, although the other one was sent.
        QVERIFY(!run(QJsonObject{{"type", "multiple"}, {"files", list}}, reports));
        QCOMPARE(reports.last(), std::make_pair(QStringLiteral("⚠️ Some files sent successfully"),
                                                QStringLiteral("Success: 1/2 files")));
        const QStringList titles = reports.titles();
        // Three attempts are one first try and two retries, and only the retries are reported
        // under this title.
        QCOMPARE(titles.count(QStringLiteral("Retrying file 1")), 2);
        QVERIFY(titles.contains(QStringLiteral("❌ File 1 failed to send")));
        QVERIFY(titles.contains(QStringLiteral("✅ File 2 sent successfully")));
        // No wait for the server after the failed file, nor after the last.
        QVERIFY(!titles.contains(QStringLiteral("Waiting for server processing...")));

        const QJsonArray posts = fx.server.requests(groupPath("file"), QStringLiteral("POST"));
        QCOMPARE(posts.size(), 4);
        // Covers the gaps before posts 1 and 2, the two retries of file 1. The step from post 2 to
        // post 3 changes files and has no retry wait to measure.
        for (int i = 1; i < 3; ++i) {
            const qint64 gap = QDateTime::fromString(posts[i].toObject().value("time").toString(), Qt::ISODateWithMs)
                                   .toMSecsSinceEpoch()
                               - QDateTime::fromString(posts[i - 1].toObject().value("time").toString(), Qt::ISODateWithMs)
                                     .toMSecsSinceEpoch();
            // 2000 ms at scale 0.01 is 20 ms, and nine tenths of it is 18 ms. The margin allows
            // for timers that fire slightly early and for timestamps in whole milliseconds.
            QVERIFY2(gap >= TimeScale::scaledMs(2000) * 9 / 10, qPrintable(QString::number(gap)));
        }
        // The untyped element went as an image.
        QCOMPARE(posts[3].toObject().value("body").toObject().value("fileType").toString(), QStringLiteral("image"));
        QCOMPARE(conversation().size(), 1);
    }

    // Each payload lacks something its kind needs. An image with a path but no name is refused as
    // unsupported, while a text that is present but empty counts as invalid data.
    void refusals_data()
    {
        QTest::addColumn<QJsonObject>("payload");
        QTest::addColumn<QString>("title");
        QTest::newRow("image without name") << QJsonObject{{"type", "image/png"}, {"path", "/tmp/x.png"}}
                                            << "❌ Unsupported share type";
        QTest::newRow("empty text") << QJsonObject{{"type", "text/plain"}, {"text", ""}} << "❌ Invalid share data";
        QTest::newRow("no files") << QJsonObject{{"type", "multiple"}, {"files", QJsonArray()}} << "❌ No files to send";
        QTest::newRow("no type") << QJsonObject{{"text", "x"}} << "❌ Unsupported share type";
    }
    void refusals()
    {
        QFETCH(QJsonObject, payload);
        QFETCH(QString, title);
        // With login and group in place, the refusal can only come from the payload.
        loginWithGroup();
        Reports reports;
        QVERIFY(!run(payload, reports));
        QCOMPARE(reports.last().first, title);
        QCOMPARE(fx.server.requests(QStringLiteral("/api/messages/group/") + groupId + QStringLiteral("/file")).size(), 0);
    }

    void repliesWithoutOrWithAKnownId()
    {
        loginWithGroup();
        // Without an id the record makes its own.
        BackgroundShareService::saveSharedTextAsLocalMessage(groupId, QStringLiteral("t"), "{\"success\":true}", services());
        // The prefix tells an id made locally from one given by the server.
        QVERIFY(conversation().first().value("id").toString().startsWith(QStringLiteral("shared_text_")));
        const QString path = makeFile(QStringLiteral("f.txt"));
        // A reply that can't be parsed is logged, but the file is still recorded, since the upload
        // itself is already over.
        QCoro::waitFor(BackgroundShareService::saveSharedFileAsLocalMessage(groupId, QStringLiteral("f.txt"), path,
                                                                             QStringLiteral("text/plain"), "not json",
                                                                             services()));
        QCOMPARE(conversation().size(), 2);
        // New messages are appended, so the file saved after the text is the last one.
        const QJsonObject file = conversation().last();
        QVERIFY(file.value("id").toString().startsWith(QStringLiteral("shared_")));
        QCOMPARE(file.value("fileSize").toInteger(), QFileInfo(path).size());
        QVERIFY(fx.consoleContains(QStringLiteral("⚠️ 解析服务器响应失败: ")));

        // An id already stored adds nothing and leaves no hand-over keys.
        fx.preferences->remove(QStringLiteral("last_shared_file_time"));
        // Both keys are cleared so that finding one afterwards could only mean that the second
        // save wrote it.
        fx.preferences->remove(QStringLiteral("last_shared_file_group"));
        // Returns the id of the file message just stored, as the server would when it reports the
        // same message again.
        const QByteArray reply = "{\"id\":\"" + file.value("id").toString().toUtf8() + "\"}";
        QCoro::waitFor(BackgroundShareService::saveSharedFileAsLocalMessage(groupId, QStringLiteral("f.txt"), path,
                                                                             QStringLiteral("text/plain"), reply,
                                                                             services()));
        QCOMPARE(conversation().size(), 2);
        QVERIFY(!fx.preferences->contains(QStringLiteral("last_shared_file_time")));
        QVERIFY(fx.consoleContains(QStringLiteral("💾 分享文件消息已存在，跳过保存: f.txt")));
    }

    void aTokenWithoutItsRecordRegistersAndAGroupIsPicked()
    {
        // Only the token is set, without server_device_data. The service must treat this as not
        // registered and register once, instead of sending with the token it finds.
        fx.preferences->setString(QStringLiteral("auth_token"), QStringLiteral("stale-token"));
        Reports reports;
        QVERIFY(run(QJsonObject{{"type", "text/plain"}, {"text", "x"}}, reports));
        QCOMPARE(fx.requests(QStringLiteral("/api/device-auth/register")).size(), 1);
        const QStringList titles = reports.titles();
        QVERIFY(titles.contains(QStringLiteral("Device registered successfully")));
        QVERIFY(titles.contains(QStringLiteral("Group selected automatically")));
        QVERIFY(fx.preferences->getString(QStringLiteral("server_device_data")).has_value());
        const QString group = fx.preferences->getString(QStringLiteral("current_group_id")).value_or(QString());
        QVERIFY(!group.isEmpty());
        // Group and token are read from the preferences after the run, so the request must match
        // what registration and group selection left there.
        QCOMPARE(fx.lastRequest(QStringLiteral("/api/messages/group/") + group + QStringLiteral("/text"))
                     .value("headers").toObject().value("authorization").toString(),
                 QStringLiteral("Bearer ") + *fx.preferences->getString(QStringLiteral("auth_token")));
    }

    void noGroupToSendTo()
    {
        // Uses loginLocally() directly, so this test stores no current group and the service has
        // to look for one.
        fx.loginLocally();
        // The request itself succeeds and only the list is empty. This has to end in the same kind
        // of report as a failed lookup, not in a send to an empty group id.
        fx.server.script(QStringLiteral("GET"), QStringLiteral("/api/device-auth/profile"), 200,
                         QJsonObject{{"success", true}, {"device", QJsonObject{}}, {"groups", QJsonArray()}});
        Reports reports;
        QVERIFY(!run(QJsonObject{{"type", "text/plain"}, {"text", "x"}}, reports));
        QCOMPARE(reports.last(), std::make_pair(QStringLiteral("❌ Failed to get groups"),
                                                QStringLiteral("Please create a group first or try again later")));
    }

    // A start with files and a text queues two payloads: both are sent, and
    // no report before the end settles the status screen's outcome.
    void filesAndATextAreBothSent_data()
    {
        // Items in the closing report are payloads, not files: two files and a note make 2 items,
        // because the files travel together. With the note failing, 1 of 2 remains.
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("textFails");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("lastTitle");
        QTest::addColumn<QString>("lastDetail");
        QTest::newRow("a photo and a note") << QStringList{"photo.jpg"} << false << true
                                            << "✅ All shared content sent" << "Sent 2 items to current group";
        QTest::newRow("two files and a note") << QStringList{"a.png", "b.zip"} << false << true
                                              << "✅ All shared content sent" << "Sent 2 items to current group";
        QTest::newRow("the note fails") << QStringList{"photo.jpg"} << true << false << "⚠️ Some shared content sent"
                                        << "Success: 1/2 items";
    }
    void filesAndATextAreBothSent()
    {
        QFETCH(QStringList, files);
        QFETCH(bool, textFails);
        QFETCH(bool, result);
        QFETCH(QString, lastTitle);
        QFETCH(QString, lastDetail);
        loginWithGroup();
        if (textFails)
            fx.server.script(QStringLiteral("POST"), groupPath("text"), 500, QJsonObject{{"success", false}});
        LaunchRequest launch;
        for (const QString &name : files)
            launch.files << makeFile(name);
        launch.text = QStringLiteral("note");
        DesktopShareChannel desktop;
        desktop.setStartedByShare(true);
        // The count is 2 for one file as well as for two, since all files share one payload and
        // the text takes the other.
        QCOMPARE(desktop.enqueue(launch), 2);
        BackgroundShareService::Services s = services();
        // Only the channel is replaced. The pointer refers to the local object, which lives until
        // the wait below has ended.
        s.channel = &desktop;

        Reports reports;
        QCOMPARE(QCoro::waitFor(BackgroundShareService::handleShareIntent(reports.callback(), s)), result);
        QCOMPARE(fx.server.requests(groupPath("file"), QStringLiteral("POST")).size(), files.size());
        const QJsonArray texts = fx.server.requests(groupPath("text"), QStringLiteral("POST"));
        // One request even in the row where the text fails, so a failed text is not retried,
        // unlike a file.
        QCOMPARE(texts.size(), 1);
        QCOMPARE(texts.first().toObject().value("body").toObject().value("content").toString(), QStringLiteral("note"));
        // Two files and a note leave 3 messages. One photo with a failed note leaves 1.
        QCOMPARE(conversation().size(), files.size() + (textFails ? 0 : 1));
        QCOMPARE(reports.last(), std::make_pair(lastTitle, lastDetail));
        // The closing title is checked too, so even "✅ All shared content sent" must not count as
        // final for the status screen.
        for (const QString &title : reports.titles())
            QVERIFY2(!ShareStatusScreenSimpleState::isFinalTitle(title), qPrintable(title));
        // The queue must be empty even after a failed note, or the same payload would be offered
        // again.
        QCOMPARE(desktop.pendingCount(), 0);
    }

    void theChannelIsAskedFirst()
    {
        loginWithGroup();
        // Answering after the 5 s limit counts as no share, with no second try.
        channel.answers[QStringLiteral("isShareIntent")] = true;
        // At scale 0.01 the answer takes 300 ms and the limit is 50 ms, so the limit is reached
        // first by a wide margin.
        channel.delays[QStringLiteral("isShareIntent")] = std::chrono::milliseconds(30000);
        Reports reports;
        QVERIFY(!QCoro::waitFor(BackgroundShareService::handleShareIntent(reports.callback(), services())));
        QCOMPARE(reports.last(), std::make_pair(QStringLiteral("❌ No share content detected"),
                                                QStringLiteral("Please try sharing again")));
        // The fake notes a call before it sleeps, so the late call is listed. A second entry would
        // mean a retry or a request for the data.
        QCOMPARE(channel.calls, QStringList{"isShareIntent"});
        QVERIFY(fx.consoleContains(QStringLiteral("❌ 检查分享Intent超时")));

        // In time, with a payload: it is sent.
        channel = FakeShareChannel();
        channel.answers[QStringLiteral("isShareIntent")] = true;
        // Set in answers and not in pending, so the fake gives this same payload each time it is
        // asked.
        channel.answers[QStringLiteral("getSharedData")] = QJsonObject{{"type", "text/plain"}, {"text", "via channel"}};
        Reports more;
        QVERIFY(QCoro::waitFor(BackgroundShareService::handleShareIntent(more.callback(), services())));
        // Asked once more for what else came; the same payload again means nothing more.
        QCOMPARE(channel.calls, (QStringList{"isShareIntent", "getSharedData", "getSharedData"}));
        // One message shows that the repeated payload was recognised and not sent twice.
        QCOMPARE(conversation().size(), 1);
        QCOMPARE(conversation().last().value("text").toString(), QStringLiteral("via channel"));

        // A channel that fails is tried three times.
        channel = FakeShareChannel();
        channel.failing << QStringLiteral("isShareIntent");
        Reports failing;
        QVERIFY(!QCoro::waitFor(BackgroundShareService::handleShareIntent(failing.callback(), services())));
        // Calls are noted before the fake throws, so each failed attempt counts. An error is
        // retried, whereas the timeout above was not.
        QCOMPARE(channel.calls.size(), 3);
        QCOMPARE(failing.last().first, QStringLiteral("❌ Share processing failed"));
    }
};

// Runs the tests under QCoreApplication: they need its event loop for timers and network, but no
// display.
QTEST_GUILESS_MAIN(TestBackgroundShare)
#include "test_background_share.moc"
