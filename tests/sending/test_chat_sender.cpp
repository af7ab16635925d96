// Sending texts and files from the chat against the test server: the records
// and their outcomes, echoes, memory mode, the size limit, failure texts,
// retry, cancel, and sends that finish after their screen has closed.
#include <QtTest>

#include <QTemporaryDir>

#include "../rest/rest_fixture.h"
#include "api/chat_service.h"
#include "chat/chat_sender.h"
#include "l10n/app_localizations.h"
#include "net/api_client.h"
#include "storage/local_storage_service.h"
#include "utils/time_scale.h"

using namespace std::chrono_literals;

namespace {
// A chat screen as the sender sees it.
class FakeScreen : public ChatSendTarget
{
public:
    FakeScreen(LocalStorageService &storage, QString conversationId)
        : storage(storage),
          conversationId(std::move(conversationId))
    {
    }

    // Held by reference, so the service must outlive the screen. The reopening test builds a
    // second screen on the same service to read what the first one stored.
    LocalStorageService &storage;
    QString conversationId;
    QList<QJsonObject> messages;
    // Echoes waiting for their batch. Tests fill this list by hand, and applyOutcome() offers it
    // together with messages so that an echo can be removed from either.
    QList<QJsonObject> pending;
    // Server ids whose outcome was applied here. A send without a server id adds nothing, so an
    // empty list shows that the record kept its local id.
    QStringList handled;
    QList<ChatNotice> notices;
    QHash<QString, QString> filePaths;
    bool memory = false;
    int progressSteps = 0;

    // Writes the whole list each time, so storage mirrors the screen after every append and
    // outcome. Tests rely on this when they compare loadChatMessages() with messages.
    void store() { storage.saveChatMessages(conversationId, messages, QStringLiteral("chat")); }
    void appendMessage(const QJsonObject &record) override
    {
        messages.append(record);
        store();
    }
    // Settles a record: serverId is empty when the server gave none or the send did not succeed.
    // The result tells the sender whether this screen had the record.
    bool applyOutcome(const QString &id, const std::optional<QString> &serverId, const Change &change) override
    {
        const bool found = applyToList(messages, pending, id, serverId, change);
        // The id is noted only when a record was really found, so handled never claims an outcome
        // that this screen could not place.
        if (found && serverId)
            handled << *serverId;
        store();
        return found;
    }
    // Progress changes a record in memory only: there is no store() call, so storage keeps the
    // state of the last append or outcome while an upload runs.
    bool updateProgress(const QString &id, const Change &change) override
    {
        // Progress has no server id and concerns no echo, so an empty list stands in for pending
        // and the waiting batch stays untouched.
        QList<QJsonObject> none;
        ++progressSteps;
        return applyToList(messages, none, id, std::nullopt, change);
    }
    bool memoryMode() const override { return memory; }
    void showNotice(const ChatNotice &notice) override { notices << notice; }
    void rememberFilePath(const QString &url, const QString &path) override { filePaths.insert(url, path); }

    // Gives an empty object unless there is exactly one record. With none or two, a check such as
    // status == "sent" then compares against an empty string and fails, rather than reading a
    // wrong record.
    QJsonObject only() const { return messages.size() == 1 ? messages.first() : QJsonObject(); }
    QStringList noticeTexts() const
    {
        QStringList texts;
        for (const ChatNotice &n : notices)
            texts << n.text;
        return texts;
    }
};

// Sets the length without writing any data, which keeps files of 20 MiB and more cheap to create.
// A failed QVERIFY returns from this helper only, so the calling test runs on with the failure
// recorded.
void writeSparse(const QString &path, qint64 size)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(size));
}

// Runs a send in the background so that the test can act while it is in flight, then poll out. The
// coroutine writes through the reference, so out must live until the send has ended. An exception
// is swallowed and leaves out empty, which the polling test sees as a time-out.
template <typename T> QCoro::Task<> keep(QCoro::Task<T> task, std::optional<T> &out)
{
    try {
        out = co_await std::move(task);
    } catch (...) {
    }
}
} // namespace

// Each test drives a real ChatSender over HTTP against the scripted server and then checks up to
// three places: the records on the FakeScreen, the copy in storage, and the server's request log.
// Tests that only need the result await the send; those that must step in midway start it with
// keep() or a small coroutine and poll with QTRY macros, which keep the event loop turning.
class TestChatSender : public QObject
{
    Q_OBJECT
    RestFixture fx;
    QString groupId;
    // The group id with a "group_" prefix. Screens and storage use this form, while the server
    // routes take the bare groupId.
    QString conversationId;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<LocalStorageService> storage;
    std::unique_ptr<ChatSender> sender;
    std::unique_ptr<FakeScreen> screen;

    SendDestination to() const { return {conversationId, groupId}; }
    QString textRoute() const { return QStringLiteral("/api/messages/group/%1/text").arg(groupId); }
    QString fileRoute() const { return QStringLiteral("/api/messages/group/%1/file").arg(groupId); }
    // Creates a file of the given size in the test's temporary directory, beside the "store"
    // folder, and returns its full path. It goes away with the directory.
    QString file(const QString &name, qint64 size)
    {
        const QString path = dir->path() + QLatin1Char('/') + name;
        writeSparse(path, size);
        return path;
    }

private Q_SLOTS:
    // Fixes the language to English, on which the literals "Retry" and "Upload cancelled" in later
    // checks depend.
    void initTestCase() { AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en"))); }

    // Runs before each test and each data row, so every row starts with a reset server, a new
    // login, an empty store and an attached screen.
    void init()
    {
        fx.reset();
        const QJsonObject me = fx.loginLocally();
        groupId = me.value("group").toObject().value("id").toString();
        conversationId = QStringLiteral("group_") + groupId;
        dir = std::make_unique<QTemporaryDir>();
        storage = std::make_unique<LocalStorageService>(*fx.preferences, dir->path() + QStringLiteral("/store"));
        auto chat = std::make_shared<ChatService>(fx.apiBase(), *fx.preferences, fx.http);
        // Short waits keep the tests quick: the two-file test expects at least 200 ms, which is
        // two pauses of 100 ms.
        sender = std::make_unique<ChatSender>(chat, *storage, *fx.preferences,
                                              ChatSender::Options{fx.origin(), 60s, 150ms, 100ms});
        screen = std::make_unique<FakeScreen>(*storage, conversationId);
        sender->attach(conversationId, screen.get());
    }

    void cleanup()
    {
        // The sender goes first, while the storage and the screen it was given still exist; init()
        // replaces both for the next test.
        sender.reset();
        // Done here and not in the test that changes it, because a failed QCOMPARE leaves the test
        // function at once and the scale would leak into the next tests.
        TimeScale::setScaleForTesting(1.0);
    }

    // The reply's id, else its messageId, becomes the record's; without either the local id stays.
    void textReplyGivesTheId_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("id");
        QTest::newRow("id") << QJsonObject{{"id", "srv_1"}, {"messageId", "other"}} << "srv_1";
        // A numeric id must come out as text: 42 becomes "42".
        QTest::newRow("messageId only") << QJsonObject{{"messageId", 42}} << "42";
        // The empty string marks the case without a server id and selects the other branch of the
        // checks.
        QTest::newRow("neither") << QJsonObject{{"success", true}} << QString();
    }

    void textReplyGivesTheId()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(QString, id);
        fx.server.script(QStringLiteral("POST"), textRoute(), 201, reply);
        await(sender->sendTextMessage(to(), QStringLiteral("hello")));
        const QJsonObject record = screen->only();
        QCOMPARE(record.value("status").toString(), QStringLiteral("sent"));
        QCOMPARE(record.value("text").toString(), QStringLiteral("hello"));
        QCOMPARE(record.value("isMe").toBool(), true);
        if (id.isEmpty()) {
            QVERIFY(record.value("id").toString().startsWith(QStringLiteral("local_")));
            QVERIFY(screen->handled.isEmpty());
        } else {
            QCOMPARE(record.value("id").toString(), id);
            QCOMPARE(screen->handled, QStringList{id});
        }
        // The stored copy must equal the list on the screen, which also shows that records survive
        // the round trip through storage unchanged.
        QCOMPARE(storage->loadChatMessages(conversationId), screen->messages);
        QCOMPARE(fx.lastRequest(textRoute()).value("body").toObject().value("content").toString(),
                 QStringLiteral("hello"));
    }

    // The text goes first, then the files in the order they were added, each followed by the pause.
    void textThenAttachmentsInOrder()
    {
        ChatComposer composer;
        // The blanks around the text must be gone by the time it reaches the server, where
        // "caption" is expected.
        composer.setText(QStringLiteral("  caption  "));
        composer.addFileToPreview(file(QStringLiteral("a.txt"), 10), QStringLiteral("a.txt"), 10);
        composer.addFileToPreview(file(QStringLiteral("b.txt"), 20), QStringLiteral("b.txt"), 20);
        const std::optional<ChatComposer::Draft> draft = composer.take();
        QVERIFY(draft);
        // Taking the draft empties the composer completely, so the same content cannot be sent a
        // second time from it.
        QVERIFY(composer.text().isEmpty() && composer.attachments().isEmpty() && !composer.canSend());
        QElapsedTimer timer;
        timer.start();
        await(sender->sendMessageWithFiles(to(), *draft));
        // Two attachments with a pause after each give the lower bound of 200 ms. There is no
        // upper bound, as the requests themselves take time.
        QVERIFY(timer.elapsed() >= 200);
        const QJsonArray requests = fx.requests();
        QStringList order;
        // The log holds requests to other routes too, so only the text and file routes are picked.
        // A text adds its content and a file its name, which puts both kinds into one comparable
        // order.
        for (const QJsonValue &r : requests) {
            const QJsonObject o = r.toObject();
            if (o.value("path").toString() == textRoute())
                order << o.value("body").toObject().value("content").toString();
            else if (o.value("path").toString() == fileRoute())
                order << o.value("body").toObject().value("fileName").toString();
        }
        QCOMPARE(order, (QStringList{"caption", "a.txt", "b.txt"}));
        QCOMPARE(screen->messages.size(), 3);
        for (const QJsonObject &m : std::as_const(screen->messages))
            QCOMPARE(m.value("status").toString(), QStringLiteral("sent"));
        const QJsonObject b = screen->messages.at(2);
        QCOMPARE(b.value("isLocalSent").toBool(), true);
        QCOMPARE(b.value("isTemporary").toBool(), false);
        QVERIFY(b.value("fileUrl").toString().startsWith(QStringLiteral("/api/files/")));
        // The record's fileUrl is a path on the server, but the remembered key is the full address
        // with the origin in front. The value is the copy in files_cache, not the file the user
        // picked.
        QCOMPARE(screen->filePaths.value(fx.origin() + b.value("fileUrl").toString()), b.value("filePath").toString());
        QVERIFY(b.value("filePath").toString().contains(QStringLiteral("files_cache")));
    }

    // An echo that arrives before the reply (listed or waiting for its batch) gives way to the sent record.
    void echoBeforeTheReplyLeavesOneRecord_data()
    {
        QTest::addColumn<bool>("inBatch");
        QTest::newRow("listed") << false;
        QTest::newRow("waiting in the batch") << true;
    }

    void echoBeforeTheReplyLeavesOneRecord()
    {
        QFETCH(bool, inBatch);
        // The 400 ms delay holds the reply back, leaving time to insert the echo while the record
        // still has its local id.
        fx.server.script(QJsonObject{{"method", "POST"},
                                     {"path", textRoute()},
                                     {"status", 201},
                                     {"body", QJsonObject{{"id", "srv_echo"}}},
                                     {"delayMs", 400}});
        screen->memory = true;
        bool done = false;
        // The lambda captures nothing on purpose: the closure is a temporary that dies at the end
        // of this statement, while the coroutine runs on. Parameters are kept in the coroutine
        // itself, and flag refers to done, which outlives the wait below.
        [](ChatSender *s, SendDestination d, bool &flag) -> QCoro::Task<> {
            co_await s->sendTextMessage(d, QStringLiteral("echoed"));
            flag = true;
        }(sender.get(), to(), done);
        // Checked without turning the event loop, so the record must be appended before the send
        // first suspends.
        QCOMPARE(screen->messages.size(), 1);
        // The echo shares only id and text with the sent record; isMe is false and the time is
        // years old. The later checks for isMe and isMemory therefore prove that the sent record
        // survived and not the echo.
        const QJsonObject echo{{"id", "srv_echo"}, {"text", "echoed"}, {"isMe", false},
                               {"timestamp", "2020-01-01T00:00:00.000Z"}};
        (inBatch ? screen->pending : screen->messages).append(echo);
        QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
        QCOMPARE(screen->messages.size(), 1);
        QVERIFY(screen->pending.isEmpty());
        const QJsonObject record = screen->only();
        QCOMPARE(record.value("id").toString(), QStringLiteral("srv_echo"));
        QCOMPARE(record.value("isMe").toBool(), true);
        QCOMPARE(record.value("isMemory").toBool(), true);
        // An echo after the reply is the receiver's to drop: the id is marked handled.
        QCOMPARE(screen->handled, QStringList{QStringLiteral("srv_echo")});
    }

    // In memory mode the record is pinned from the start and the server's flag is set for the server id.
    void memoryModePinsAtTheServer()
    {
        screen->memory = true;
        await(sender->sendTextMessage(to(), QStringLiteral("remember")));
        const QJsonObject record = screen->only();
        QCOMPARE(record.value("isMemory").toBool(), true);
        QCOMPARE(record.value("isConvertedToMemory").toBool(), true);
        QCOMPARE(record.value("convertedToMemoryAt"), record.value("timestamp"));
        const QString id = record.value("id").toString();
        QVERIFY(!id.startsWith(QStringLiteral("local_")));
        // Read without waiting, so the awaited send must not finish before the request for the
        // flag has been made. The path carries the server id, which exists only after the reply.
        const QJsonObject flag = fx.lastRequest(QStringLiteral("/api/messages/%1/memory").arg(id));
        QCOMPARE(flag.value("body").toObject().value("isMemory").toBool(), true);
        QVERIFY(fx.consoleContains(QStringLiteral("✅ 发送完成后成功同步记忆状态到服务端: ") + id));
    }

    // 25 MiB exactly goes; one byte more is refused with the size in MB and no record.
    void sizeLimit()
    {
        // 25 * 1024 * 1024 = 26214400, the largest size that is accepted.
        const QString exact = file(QStringLiteral("exact.bin"), 26214400);
        const std::optional<FileSendOutcome> sent
            = await(sender->sendFileMessage(to(), exact, QStringLiteral("exact.bin")));
        QCOMPARE(*sent, FileSendOutcome::sent);
        QCOMPARE(fx.lastRequest(fileRoute()).value("files").toArray().first().toObject().value("size").toInteger(),
                 26214400);
        const QString over = file(QStringLiteral("over.bin"), 26214401);
        const std::optional<FileSendOutcome> refused
            = await(sender->sendFileMessage(to(), over, QStringLiteral("over.bin")));
        QCOMPARE(*refused, FileSendOutcome::refused);
        QCOMPARE(screen->messages.size(), 1);
        // 26214401 bytes is about 25.000001 MB, so with one decimal the notice says "25.0"
        // although the file is over the limit.
        QCOMPARE(screen->noticeTexts(), QStringList{AppLocalizations::of().fileTooLargeToSend(QStringLiteral("25.0"))});
        // Still the one request of the first file: the refusal comes before anything is sent.
        QCOMPARE(fx.requests(fileRoute()).size(), 1);
        // A file that is gone is the caller's error.
        QVERIFY_THROWS_EXCEPTION(AppError, await(sender->sendFileMessage(to(), dir->path() + "/gone.bin", "gone.bin")));
    }

    void uploadFailureTexts_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("text");
        const QString sixty = QString(60, QLatin1Char('x'));
        QTest::newRow("time-out") << 0 << QStringLiteral("文件上传超时，请检查网络连接");
        QTest::newRow("413") << 1 << QStringLiteral("文件太大，服务器拒绝处理\n请选择小于25MB的文件");
        QTest::newRow("network") << 2 << QStringLiteral("网络连接错误，请检查网络设置");
        QTest::newRow("other status") << 3 << QStringLiteral("发送文件失败: Exception: 发送群组文件失败: 413");
        // "Exception: " has 11 characters, so the cut at 50 leaves 39 of the 60 x before the dots.
        // The row above has 24 characters after its prefix and stays whole.
        QTest::newRow("long text cut")
            << 4 << QStringLiteral("发送文件失败: ") + (QStringLiteral("Exception: ") + sixty).left(50) + "...";
    }

    void uploadFailureTexts()
    {
        QFETCH(int, which);
        QFETCH(QString, text);
        const QString sixty = QString(60, QLatin1Char('x'));
        // The row carries a number because the errors are of different types, and the text is
        // chosen by type and status.
        switch (which) {
        case 0: QCOMPARE(ChatSender::uploadFailureText(HttpError(HttpError::Kind::Timeout, "t")), text); break;
        case 1: QCOMPARE(ChatSender::uploadFailureText(HttpStatusError(413, "refused")), text); break;
        case 2: QCOMPARE(ChatSender::uploadFailureText(HttpError(HttpError::Kind::Connection, "c")), text); break;
        // A body that merely mentions 413 is not a 413.
        case 3: QCOMPARE(ChatSender::uploadFailureText(HttpStatusError(500, "发送群组文件失败: 413")), text); break;
        case 4: QCOMPARE(ChatSender::uploadFailureText(AppError(sixty)), text); break;
        }
    }

    // A refused upload marks the record failed with the notice; its retry adds a second record.
    void failedUploadAndRetry()
    {
        // The refusal is scripted for one request, so the retry further down reaches the server's
        // normal handling and succeeds.
        fx.server.script(QJsonObject{{"method", "POST"}, {"path", fileRoute()}, {"status", 413},
                                     {"body", QJsonObject{{"message", "too big"}}}, {"times", 1}});
        const QString path = file(QStringLiteral("doc.pdf"), 1000);
        const std::optional<FileSendOutcome> outcome
            = await(sender->sendFileMessage(to(), path, QStringLiteral("doc.pdf")));
        QCOMPARE(*outcome, FileSendOutcome::failed);
        const QJsonObject failed = screen->only();
        QCOMPARE(failed.value("status").toString(), QStringLiteral("failed"));
        // The record is no longer temporary although it keeps its temp_file_ id: no server id ever
        // arrived to replace it.
        QCOMPARE(failed.value("isTemporary").toBool(), false);
        QVERIFY(failed.value("id").toString().startsWith(QStringLiteral("temp_file_")));
        QCOMPARE(screen->notices.size(), 1);
        const ChatNotice notice = screen->notices.first();
        QCOMPARE(notice.text, QStringLiteral("文件太大，服务器拒绝处理\n请选择小于25MB的文件"));
        QCOMPARE(notice.kind, ChatNotice::Kind::error);
        QCOMPARE(notice.actionLabel, QStringLiteral("Retry"));
        notice.action();
        // Wait for the second record first; until it exists, last() is still the failed one. The
        // action only starts the retry and does not wait for it.
        QTRY_COMPARE_WITH_TIMEOUT(screen->messages.size(), 2, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(screen->messages.last().value("status").toString(), QStringLiteral("sent"), 10000);
        QCOMPARE(screen->messages.first().value("status").toString(), QStringLiteral("failed"));
    }

    // A send that goes quiet for the idle limit fails with the time-out text.
    void quietUploadTimesOut()
    {
        // At this scale a wait of 60 s shrinks to 0.6 s, so the idle limit can be reached within a
        // test.
        TimeScale::setScaleForTesting(0.01);
        fx.server.script(QJsonObject{{"method", "POST"}, {"path", fileRoute()}, {"action", "stall"}});
        const std::optional<FileSendOutcome> outcome
            = await(sender->sendFileMessage(to(), file(QStringLiteral("a.bin"), 100), QStringLiteral("a.bin")));
        QCOMPARE(*outcome, FileSendOutcome::failed);
        QCOMPARE(screen->noticeTexts(), QStringList{QStringLiteral("文件上传超时，请检查网络连接")});
    }

    // Closed before the reply, the send still lands: in the stored file, or on the screen opened again.
    void sendOutlivesItsScreen_data()
    {
        QTest::addColumn<bool>("reopened");
        QTest::newRow("stored file") << false;
        QTest::newRow("screen opened again") << true;
    }

    void sendOutlivesItsScreen()
    {
        QFETCH(bool, reopened);
        // The server handles the upload normally but replies 300 ms late, which is the gap in
        // which the screen is closed.
        fx.server.script(QJsonObject{{"method", "POST"}, {"path", fileRoute()}, {"action", "pass"}, {"delayMs", 300}});
        std::optional<FileSendOutcome> outcome;
        keep(sender->sendFileMessage(to(), file(QStringLiteral("late.txt"), 64), QStringLiteral("late.txt")), outcome);
        // The record must be on the screen, and so in storage, before the screen closes; otherwise
        // there would be nothing for the late outcome to update.
        QTRY_COMPARE_WITH_TIMEOUT(screen->messages.size(), 1, 10000);
        // Detach comes before the screen is destroyed, since the sender was given a plain pointer
        // to it.
        sender->detach(conversationId, screen.get());
        screen.reset();
        FakeScreen again(*storage, conversationId);
        if (reopened) {
            // Loaded before attaching, so that the record under its temporary id is there to be
            // found when the outcome arrives. In the other row this screen stays unattached and
            // the outcome has to go to the stored file.
            again.messages = storage->loadChatMessages(conversationId);
            sender->attach(conversationId, &again);
        }
        QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 10000);
        QCOMPARE(*outcome, FileSendOutcome::sent);
        const QJsonObject server = fx.lastRequest(fileRoute());
        QCOMPARE(server.value("status").toInt(), 201);
        const QList<QJsonObject> stored = storage->loadChatMessages(conversationId);
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first().value("status").toString(), QStringLiteral("sent"));
        QVERIFY(!stored.first().value("id").toString().startsWith(QStringLiteral("temp_file_")));
        if (reopened) {
            QCOMPARE(again.messages, stored);
            // The server id appears here only if the outcome went through applyOutcome() on the
            // new screen, not just into storage.
            QCOMPARE(again.handled, QStringList{stored.first().value("id").toString()});
        }
        // The screen is local to this function while the sender lives until cleanup(), so the
        // pointer must be withdrawn. The row that never attached makes the same call.
        sender->detach(conversationId, &again);
    }

    // A confirmed cancel stops the upload: aborted at the server, the record stays cancelled, no failure notice.
    void cancelStopsTheUpload()
    {
        // The reply is held for 8 s, longer than the 7 s allowed for progress to show, so the
        // upload is still open when it is cancelled.
        fx.server.script(QJsonObject{{"method", "POST"}, {"path", fileRoute()}, {"action", "pass"}, {"delayMs", 8000}});
        std::optional<FileSendOutcome> outcome;
        // 20 << 20 is 20 MiB: below the size limit, so it is not refused, yet large enough to show
        // progress before it ends.
        keep(sender->sendFileMessage(to(), file(QStringLiteral("big.bin"), 20 << 20), QStringLiteral("big.bin")),
             outcome);
        // The emptiness test comes first because first() needs an element, and the record may not
        // have been appended yet.
        QTRY_VERIFY_WITH_TIMEOUT(!screen->messages.isEmpty()
                                     && screen->messages.first().value("uploadProgress").toDouble() > 0,
                                 7000);
        const QJsonObject running = screen->only();
        QVERIFY(running.value("transferSpeed").toDouble() >= 0);
        QVERIFY(running.contains("eta"));
        const QString id = running.value("id").toString();
        QVERIFY(sender->isUploading(id));
        // Must run while isUploading() holds, with the id the record has now. The send then ends
        // by itself and reports cancelled through outcome.
        QVERIFY(sender->performCancelTransfer(conversationId, id, true));
        QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 10000);
        QCOMPARE(*outcome, FileSendOutcome::cancelled);
        const QJsonObject record = screen->only();
        QCOMPARE(record.value("status").toString(), QStringLiteral("cancelled"));
        // Progress goes back to zero, so the cancelled record does not keep the part that was
        // already uploaded.
        QCOMPARE(record.value("uploadProgress").toDouble(), 0.0);
        // Exactly one notice: the ended request must not add a failure text of its own.
        QCOMPARE(screen->noticeTexts(), QStringList{QStringLiteral("Upload cancelled")});
        QCOMPARE(storage->loadChatMessages(conversationId).first().value("status").toString(),
                 QStringLiteral("cancelled"));
        // The server learns of the broken connection later than the client ends its send, so its
        // log is polled for up to 20 s.
        QVERIFY(TestServer::waitFor(
            [&] {
                const QJsonArray r = fx.requests(fileRoute());
                return !r.isEmpty() && r.last().toObject().value("aborted").toBool();
            },
            20000));
        // No record of that id any more: nothing changes, nothing is said.
        QVERIFY(!sender->performCancelTransfer(conversationId, QStringLiteral("temp_file_0"), true));
        QCOMPARE(screen->notices.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestChatSender)
#include "test_chat_sender.moc"
