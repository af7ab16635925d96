// The chat service: the conditional device id, failures and their console
// lines, history and memory queries, and uploads streamed from disk.
#include <QtTest>

#include <QCryptographicHash>
#include <QTemporaryDir>

#include "api/chat_service.h"
#include "api/memory_service.h"
#include "rest_fixture.h"

namespace {
// A file of that size that takes no disk space.
void writeSparse(const QString &path, qint64 size)
{
    // Setting the length without writing leaves a hole that reads as zeros, so uploads of 6 and 20
    // MiB cost hardly any time to prepare.
    QFile file(path);
    // QVERIFY returns from the function it stands in. A failure here marks the test as failed but
    // lets the calling test go on to its next line.
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(size));
}
} // namespace

class TestChatService : public QObject
{
    Q_OBJECT
    RestFixture fx;
    // Rebuilt for each test after the fixture's reset, so it works on the current preferences and
    // server.
    std::unique_ptr<ChatService> chat;
    QString groupId;
    QString serverId;

    // Looks at the latest request for the path, so earlier ones from the setup do not disturb the
    // answer.
    QJsonObject headersOf(const QString &path) { return fx.lastRequest(path).value("headers").toObject(); }

private Q_SLOTS:
    // The order matters: the reset comes first, then the service, then the login, which stores the
    // token and device record that the service needs and yields both ids.
    void init()
    {
        fx.reset();
        chat = std::make_unique<ChatService>(fx.apiBase(), *fx.preferences, fx.http);
        const QJsonObject me = fx.loginLocally();
        groupId = me.value("group").toObject().value("id").toString();
        serverId = me.value("device").toObject().value("id").toString();
    }

    // "<id>" is a marker that means leaving the record as the login stored it. The four rows
    // separate a silent omission of the header from one that is reported on the console.
    void deviceIdOnlyWhenTheRecordIsReadable_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<bool>("complaint");
        QTest::newRow("stored") << QStringLiteral("<id>") << true << false;
        // A null string, not an empty one: the test tells this case apart with isNull and removes
        // the key.
        QTest::newRow("none") << QString() << false << false;
        QTest::newRow("not JSON") << QStringLiteral("{oops") << false << true;
        // The record parses, but its id is a number. The header is left out as if there were no
        // record, and no console line is expected.
        QTest::newRow("id not text") << QStringLiteral("{\"id\":5}") << false << false;
    }

    void deviceIdOnlyWhenTheRecordIsReadable()
    {
        QFETCH(QString, record);
        QFETCH(bool, sent);
        QFETCH(bool, complaint);
        if (record.isNull())
            fx.preferences->remove(QStringLiteral("server_device_data"));
        else if (record != QLatin1String("<id>"))
            fx.preferences->setString(QStringLiteral("server_device_data"), record);
        // The send has to succeed in all four cases, so a damaged record may cost the header but
        // not the message.
        const QJsonObject reply = await(chat->sendGroupMessage(QStringLiteral("hi"), groupId));
        QVERIFY(!reply.value("id").toString().isEmpty());
        const QJsonObject headers = headersOf(QStringLiteral("/api/messages/group/%1/text").arg(groupId));
        QCOMPARE(headers.contains("x-device-id"), sent);
        // The value can be compared just when the header is there; the other rows end with its
        // absence.
        if (sent)
            QCOMPARE(headers.value("x-device-id").toString(), serverId);
        QCOMPARE(fx.consoleContains(QStringLiteral("解析设备ID失败: ")), complaint);
    }

    void textSendLinesAndFailure()
    {
        // A second device is registered to have a recipient that exists, since the status line
        // below expects a 201 from the server.
        await(chat->sendPrivateMessage(QStringLiteral("你好"),
                                       fx.registerAtServer("x").value("device").toObject().value("id").toString()));
        QVERIFY(fx.consoleContains(QStringLiteral("发送1v1消息到: ")));
        QVERIFY(fx.consoleContains(QStringLiteral("消息内容: 你好")));
        QVERIFY(fx.consoleContains(QStringLiteral("发送1v1消息响应状态码: 201")));

        // The prefix covers group and private paths alike, so this one script answers both failing
        // sends. The raw body "boom" must reappear unchanged behind each call's own prefix.
        fx.server.script(
            QJsonObject{{"method", "POST"}, {"pathPrefix", "/api/messages/"}, {"status", 500}, {"raw", "boom"}});
        QCOMPARE(raisedBy(chat->sendGroupMessage(QStringLiteral("hi"), groupId)),
                 QStringLiteral("发送群组消息失败: boom"));
        QVERIFY(fx.consoleContains(QStringLiteral("发送群组消息失败: Exception: 发送群组消息失败: boom")));
        // The recipient "d" was never registered, which does not matter because the scripted
        // answer comes back in its place.
        QCOMPARE(raisedBy(chat->sendPrivateMessage(QStringLiteral("hi"), QStringLiteral("d"))),
                 QStringLiteral("发送私聊消息失败: boom"));
    }

    void withoutTokenNothingIsSent()
    {
        // The login in init stored a token, so it has to go before the calls can show what happens
        // without one.
        fx.preferences->remove(QStringLiteral("auth_token"));
        // Clears the record, so the final check on an empty list speaks of the calls below and not
        // of the setup.
        fx.server.reset();
        QCOMPARE(raisedBy(chat->sendGroupMessage(QStringLiteral("hi"), QStringLiteral("g"))),
                 QStringLiteral("未找到认证令牌"));
        // The token has to be checked before the file, or this call could end in a different
        // error.
        QCOMPARE(raisedBy(chat->sendGroupFile(QStringLiteral("/etc/hostname"), QStringLiteral("a"),
                                              QStringLiteral("document"), QStringLiteral("g"))),
                 QStringLiteral("未找到认证令牌"));
        QCOMPARE(raisedBy(chat->getMemoryMessages({}, {}, 10)), QStringLiteral("未找到认证令牌"));
        QVERIFY(fx.requests().isEmpty());
    }

    // Walks back through history in two pages. Of m0, m1 and m2, a limit of 2 gives m1 and m2;
    // asking for what lies before m1 then gives m0 alone.
    void historyPages()
    {
        for (int i = 0; i < 3; ++i)
            await(chat->sendGroupMessage(QStringLiteral("m%1").arg(i), groupId));
        const QJsonObject page = await(chat->getGroupMessages(groupId, 2));
        QCOMPARE(page.value("messages").toArray().size(), 2);
        QCOMPARE(fx.lastRequest(QStringLiteral("/api/messages/group/") + groupId).value("query").toObject(),
                 (QJsonObject{{"limit", "2"}}));
        QVERIFY(fx.consoleContains(QStringLiteral("获取群组消息历史: ") + groupId));

        // The first entry is taken as the oldest of the page, which holds as long as pages are
        // ordered from old to new.
        const QString before = page.value("messages").toArray().first().toObject().value("createdAt").toString();
        // The limit of 100 is far above what exists, so the single result shows that the time
        // bound is exclusive: m1 itself does not come back.
        const QJsonObject older = await(chat->getGroupMessages(groupId, 100, before));
        QCOMPARE(older.value("messages").toArray().size(), 1);
        QCOMPARE(older.value("messages").toArray().first().toObject().value("content").toString(),
                 QStringLiteral("m0"));
    }

    void historyFailures()
    {
        fx.server.script(
            QJsonObject{{"method", "GET"}, {"pathPrefix", "/api/messages/"}, {"status", 500}, {"raw", "e"}});
        // The comparison two lines down takes the console as a whole, so lines from the setup must
        // be gone.
        fx.console.clear();
        QCOMPARE(raisedBy(chat->getGroupMessages(groupId, 100)), QStringLiteral("获取群组消息历史失败: e"));
        // A failed group history leaves just the line written at its start and no error line,
        // whereas the private history below does log its failure.
        QCOMPARE(fx.console, QStringList{QStringLiteral("获取群组消息历史: ") + groupId});
        // The raised text and the console line use different words for a private chat, so both are
        // pinned separately.
        QCOMPARE(raisedBy(chat->getPrivateMessages(QStringLiteral("d"), 100)),
                 QStringLiteral("获取私聊消息历史失败: e"));
        QVERIFY(fx.consoleContains(QStringLiteral("[ERROR] 获取1v1消息历史失败: Exception: 获取私聊消息历史失败: e")));
    }

    void memoryCalls()
    {
        const QString id = await(chat->sendGroupMessage(QStringLiteral("记住"), groupId)).value("id").toString();
        // The flag and the order are set in two calls and then read back through the list, which
        // shows that they reached the server and not merely that it replied.
        QCOMPARE(await(chat->toggleMessageMemory(id, true)).value("success").toBool(), true);
        await(chat->updateMemoryOrder(id, 7));
        const QJsonObject list = await(chat->getMemoryMessages(groupId, {}, 500));
        const QJsonObject memory = list.value("data").toObject().value("messages").toArray().first().toObject();
        QCOMPARE(memory.value("id").toString(), id);
        QCOMPARE(memory.value("memoryOrder").toInt(), 7);
        QCOMPARE(memory.value("isMemory").toBool(), true);

        // With neither group nor device given, both keys must be missing from the query and not be
        // sent empty. The offset is sent as 0 although the caller did not pass one.
        await(chat->getMemoryMessages({}, {}, 1000));
        QCOMPARE(fx.lastRequest(QStringLiteral("/api/messages/memory")).value("query").toObject(),
                 (QJsonObject{{"limit", "1000"}, {"offset", "0"}}));

        // The script names no method, so it answers the flag, the order and the list call alike,
        // each of which puts its own prefix before "gone".
        fx.server.script(QJsonObject{{"pathPrefix", "/api/messages/"}, {"status", 404}, {"raw", "gone"}});
        QCOMPARE(raisedBy(chat->toggleMessageMemory(id, false)), QStringLiteral("标记消息记忆失败: gone"));
        QCOMPARE(raisedBy(chat->updateMemoryOrder(id, 1)), QStringLiteral("更新消息记忆排序位置失败: gone"));
        QCOMPARE(raisedBy(chat->getMemoryMessages(groupId, serverId, 10)),
                 QStringLiteral("获取记忆消息列表失败: gone"));
        QVERIFY(fx.consoleContains(QStringLiteral("[ERROR] 标记消息记忆状态失败: ")));
        QVERIFY(fx.consoleContains(QStringLiteral("[ERROR] 更新消息记忆排序位置失败: ")));
        QVERIFY(fx.consoleContains(QStringLiteral("[ERROR] 获取记忆消息列表失败: ")));
    }

    // Several megabytes cross intact, named by the local file; the display name travels in its field.
    void uploadStreamsTheFileIntact()
    {
        // The quotation marks in the file name have to be escaped in the form's header; unescaped
        // they would end the name early.
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/照片 \"原图\".jpg");
        // That is 5243003 bytes, 123 more than a multiple of 4096, so the last block is a partial
        // one. The buffer may start uninitialized because the loop writes each byte.
        QByteArray data(5 * 1024 * 1024 + 123, Qt::Uninitialized);
        // The first term repeats every 256 bytes and the second moves on by one every 4096, so
        // neighbouring blocks differ: byte 0 is 0, byte 4096 is 1. A lost block or two swapped
        // neighbours would change the checksum.
        for (qsizetype i = 0; i < data.size(); ++i)
            data[i] = static_cast<char>((i * 31 + i / 4096) & 0xff);
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(data);
        }
        const QJsonObject reply
            = await(chat->sendGroupFile(path, QStringLiteral("假期.jpg"), QStringLiteral("image"), groupId));
        QCOMPARE(reply.value("fileName").toString(), QStringLiteral("假期.jpg"));
        QCOMPARE(reply.value("fileSize").toInteger(), data.size());
        QVERIFY(reply.value("fileUrl").toString().startsWith(QStringLiteral("/api/files/")));
        const QJsonObject request = fx.lastRequest(QStringLiteral("/api/messages/group/%1/file").arg(groupId));
        const QJsonObject file = request.value("files").toArray().first().toObject();
        QCOMPARE(file.value("name").toString(), QStringLiteral("照片 \"原图\".jpg"));
        QCOMPARE(request.value("body").toObject().value("fileType").toString(), QStringLiteral("image"));
        // Taking the first entry is enough, because init reset the server and this test has
        // uploaded one file.
        const QJsonObject stored = fx.server.state().value("uploads").toObject().begin()->toObject();
        // Comparing the checksum the server computed avoids carrying five megabytes through the
        // JSON state.
        QCOMPARE(stored.value("md5").toString(),
                 QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex()));
        QVERIFY(fx.consoleContains(QStringLiteral("文件名: 假期.jpg")));
    }

    void uploadFailures()
    {
        // The first eight characters are the fixed part of the message: six Chinese characters,
        // the colon and the space. What follows is left open.
        QCOMPARE(raisedBy(chat->sendPrivateFile(QStringLiteral("/nonexistent/a.bin"), QStringLiteral("a"),
                                                QStringLiteral("document"), QStringLiteral("d")))
                     .left(8),
                 QStringLiteral("无法读取文件: "));
        QVERIFY(fx.consoleContains(QStringLiteral("发送1v1文件失败: Exception: 无法读取文件: ")));
        QTemporaryDir dir;
        // This file can be read, so the failure comes from the server, which does not know the
        // group. Its JSON reply stands unparsed behind the prefix.
        QFile file(dir.path() + QStringLiteral("/a.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("x");
        // Closing writes the buffered byte out before the upload opens the file by name.
        file.close();
        QCOMPARE(raisedBy(chat->sendGroupFile(file.fileName(), QStringLiteral("a"), QStringLiteral("document"),
                                              QStringLiteral("grp_missing"))),
                 QStringLiteral("发送群组文件失败: {\"success\":false,\"message\":\"群组不存在\"}"));
    }

    // Progress follows the written bytes up to the body's size, and the reply stands.
    void uploadReportsItsProgress()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/big.bin");
        writeSparse(path, 6 << 20);
        // The callback appends to this list by reference, so it must outlive the upload; the await
        // below sees to that.
        QList<std::pair<qint64, qint64>> reports;
        auto transfer = std::make_shared<HttpTransfer>([&](qint64 written, qint64 total) { reports.append({written, total}); });
        const QJsonObject reply = await(chat->sendGroupFile(path, QStringLiteral("big.bin"), QStringLiteral("other"),
                                                            groupId, SendControl{transfer, {}}));
        QCOMPARE(reply.value("fileSize").toInteger(), 6 << 20);
        // More than two reports rule out a callback that fires just at the start and the end.
        QVERIFY(reports.size() > 2);
        // The total is taken from the first report, so it has to count the whole form from the
        // beginning for the last report to reach it.
        const qint64 total = reports.first().second;
        QVERIFY(total > 6 << 20); // the form's own parts besides the file
        QCOMPARE(reports.last().first, total);
        // Equal neighbours are allowed, as a report may repeat a count; a step backwards is not.
        for (qsizetype i = 1; i < reports.size(); ++i)
            QVERIFY(reports.at(i).first >= reports.at(i - 1).first);
    }

    // A cancel mid-upload stops the request: the server sees it aborted, the call raises HttpCancelled.
    void cancelledUploadIsAbortedAtTheServer()
    {
        const QString route = QStringLiteral("/api/messages/group/%1/file").arg(groupId);
        // The request is still handled normally but held back by three seconds, which leaves time
        // for the cancel to arrive before a reply.
        fx.server.script(QJsonObject{{"method", "POST"}, {"path", route}, {"action", "pass"}, {"delayMs", 3000}});
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/big.bin");
        // At 20 MiB the body is meant to be still under way when the first report comes in.
        writeSparse(path, 20 << 20);
        // Declared before it is assigned because the callback needs the handle it belongs to. It
        // captures the variable by reference; a captured copy would be empty at that moment.
        std::shared_ptr<HttpTransfer> transfer;
        transfer = std::make_shared<HttpTransfer>([&](qint64 written, qint64) {
            // Waits until bytes have been written, so the cancel hits a running upload and not one
            // that has yet to begin. Later reports may cancel again.
            if (written > 0)
                transfer->cancel();
        });
        bool cancelled = false;
        try {
            await(chat->sendGroupFile(path, QStringLiteral("big.bin"), QStringLiteral("other"), groupId,
                                      SendControl{transfer, {}}));
        } catch (const HttpCancelled &) {
            cancelled = true;
        }
        QVERIFY(cancelled);
        // The client raises at once, but the server notices the broken connection in its own time,
        // so the record is polled for up to 20 seconds.
        QVERIFY(TestServer::waitFor(
            [&] {
                const QJsonArray requests = fx.requests(route);
                return !requests.isEmpty() && requests.last().toObject().value("aborted").toBool();
            },
            20000));
        // A handle cancelled before the start sends nothing.
        fx.server.reset();
        // No callback is given, so the handle serves purely to cancel.
        auto early = std::make_shared<HttpTransfer>();
        early->cancel();
        QVERIFY_THROWS_EXCEPTION(HttpCancelled, await(chat->sendGroupMessage(QStringLiteral("x"), groupId,
                                                                               SendControl{early, {}})));
        QVERIFY(fx.requests().isEmpty());
    }

    // A refused reply names its status; the text stays the prefix and the body.
    void refusedReplyCarriesItsStatus()
    {
        const QString route = QStringLiteral("/api/messages/group/%1/text").arg(groupId);
        fx.server.script(QStringLiteral("POST"), route, 413, QJsonObject{{"error", "too large"}});
        // If nothing is raised, the status stays 0 and the comparison below fails, so no separate
        // check is needed.
        int status = 0;
        QString message;
        try {
            await(chat->sendGroupMessage(QStringLiteral("x"), groupId));
        } catch (const HttpStatusError &e) {
            // Both values are copied out here because the exception ends with the handler.
            status = e.status();
            message = e.message();
        }
        QCOMPARE(status, 413);
        QCOMPARE(message, QStringLiteral("发送群组消息失败: {\"error\":\"too large\"}"));
    }

    // The memory client: origin, JSON, 30 s limits and the token of each moment.
    void memoryServiceClient()
    {
        MemoryService memory(*fx.preferences, fx.origin());
        // The token is stored after the client was built. A client that had read it in its
        // constructor would not send "later-token".
        fx.preferences->setString(QStringLiteral("auth_token"), QStringLiteral("later-token"));
        HttpRequest request;
        // Built through the client's own url function, so the test also covers how it joins its
        // origin and a path.
        request.url = memory.client().url(QStringLiteral("/api/health"));
        await(memory.client().send(request));
        const QJsonObject headers = headersOf(QStringLiteral("/api/health"));
        QCOMPARE(headers.value("authorization").toString(), QStringLiteral("Bearer later-token"));
        QCOMPARE(headers.value("content-type").toString(), QStringLiteral("application/json"));
        QCOMPARE(memory.client().options().defaultLimits.connect, std::chrono::milliseconds(30000));
        QCOMPARE(memory.client().options().defaultLimits.receive, std::chrono::milliseconds(30000));
    }
};

// No window system is needed for these tests; the moc file follows because the class is declared
// in this source.
QTEST_GUILESS_MAIN(TestChatService)
#include "test_chat_service.moc"
