// Deleting, revoking and batch-deleting messages (results, never errors),
// favourites on this device, the clipboard and the forward text.
#include <QtTest>

#include "api/chat_service.h"
#include "api/message_actions_service.h"
#include "rest_fixture.h"
#include "support/fake_clipboard.h"

// Runs a MessageActionsService against the fixture's test server, with the fixture's preferences
// and a fake clipboard. Before each test init() logs in and sends one message, so messageId names
// something that can really be deleted or revoked. Server actions answer with a JSON object whose
// success flag and error text are compared. Favourites, copying and forwarding are checked through
// the preferences, the fake clipboard and the returned text.
class TestMessageActions : public QObject
{
    Q_OBJECT
    RestFixture fx;
    // Declared before actions, which is given its address, so it is destroyed after the service.
    FakeClipboard clipboard;
    std::unique_ptr<MessageActionsService> actions;
    QString messageId;
    QString token;

    // QCOMPARE against this compares whole objects, so a result with one more key than success and
    // error would fail too.
    static QJsonObject failed(const QString &error) { return QJsonObject{{"success", false}, {"error", error}}; }

    // Not a piece of the token, nor its header, on any console line.
    void noLineHoldsTheToken() const
    {
        // An empty token would let the loop below pass without comparing anything. The macros
        // return from this helper only: after a failure the calling test still runs on, though it
        // is marked as failed.
        QVERIFY(token.size() >= 32);
        for (const QString &line : fx.console) {
            QVERIFY2(!line.contains(QStringLiteral("Authorization"), Qt::CaseInsensitive), qPrintable(line));
            QVERIFY2(!line.contains(QStringLiteral("Bearer")), qPrintable(line));
            // Slides a window of 8 characters over the token, so that a shortened or cut token is
            // found as well. A token of 32 characters gives 25 windows, starting at 0 to 24.
            for (qsizetype at = 0; at + 8 <= token.size(); ++at)
                QVERIFY2(!line.contains(token.mid(at, 8)), qPrintable(line));
        }
    }

private Q_SLOTS:
    void init()
    {
        // QtTest runs init() before every test function and again before each data row, so no row
        // sees the message or the scripts of the one before.
        fx.reset();
        clipboard = FakeClipboard();
        // Built before the login below, so the service can't take the token at construction; it
        // has to find it in the preferences when a call is made.
        actions = std::make_unique<MessageActionsService>(&clipboard, *fx.preferences, fx.origin());
        const QJsonObject me = fx.loginLocally();
        token = me.value("token").toString();
        // Can be a local object because await() gets the reply before init() returns.
        ChatService chat(fx.apiBase(), *fx.preferences, fx.http);
        messageId
            = await(chat.sendGroupMessage(QStringLiteral("hi"), me.value("group").toObject().value("id").toString()))
                  .value("id")
                  .toString();
    }

    void deleteAgainstTheServer()
    {
        const QJsonObject result = await(actions->deleteMessage(messageId));
        QCOMPARE(result.value("success").toBool(), true);
        QCOMPARE(result.value("data").toObject().value("message").toString(), QStringLiteral("消息已删除"));
        // The message is gone by now, so the same call takes the path for an unknown id and
        // reports it as a result.
        QCOMPARE(await(actions->deleteMessage(messageId)), failed(QStringLiteral("消息不存在或已被删除")));
        QVERIFY(fx.consoleContains(QStringLiteral("🗑️ 请求URL: ") + fx.origin()
                                   + QStringLiteral("/api/messages/") + messageId));
        // The call above passes no force argument, so this also pins the default.
        QVERIFY(fx.consoleContains(QStringLiteral("🗑️ 查询参数: force=false")));
        // The headers reach the console without the Authorization header.
        QVERIFY(fx.consoleContains(QStringLiteral("🗑️ 请求头: {Content-Type: application/json}")));
        noLineHoldsTheToken();
    }

    // Builds the same eight rows for delete and for revoke, 16 in all. Only the 403 text differs
    // between the two actions.
    void failureTexts_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QJsonObject>("script");
        QTest::addColumn<QString>("error");
        const QList<std::pair<QString, QString>> forbidden
            = {{"delete", "无权限删除此消息"}, {"revoke", "无权限撤回此消息"}};
        for (const auto &[action, forbiddenText] : forbidden) {
            // Keeps the Latin-1 bytes alive while the addRow() calls of this round read them
            // through constData().
            const QByteArray a = action.toLatin1();
            // The body carries a message of its own, yet the fixed text for 404 wins. Only the 500
            // rows take their text from the body.
            QTest::addRow("%s 404", a.constData())
                << action << QJsonObject{{"status", 404}, {"body", QJsonObject{{"message", "x"}}}}
                << QStringLiteral("消息不存在或已被删除");
            QTest::addRow("%s 401", a.constData())
                << action << QJsonObject{{"status", 401}} << QStringLiteral("未授权，请重新登录");
            QTest::addRow("%s 403", a.constData()) << action << QJsonObject{{"status", 403}} << forbiddenText;
            QTest::addRow("%s 500 with message", a.constData())
                << action << QJsonObject{{"status", 500}, {"body", QJsonObject{{"message", "服务器忙"}}}}
                << QStringLiteral("服务器忙");
            QTest::addRow("%s 500 with text", a.constData())
                << action << QJsonObject{{"status", 500}, {"raw", "plain failure"}} << QStringLiteral("plain failure");
            // JSON without a message is shown whole in compact form. With no body at all, the next
            // row falls back to the status code.
            QTest::addRow("%s 500 with other JSON", a.constData())
                << action << QJsonObject{{"status", 500}, {"body", QJsonObject{{"code", 9}}}}
                << QStringLiteral("{\"code\":9}");
            QTest::addRow("%s 500 without body", a.constData())
                << action << QJsonObject{{"status", 500}} << QStringLiteral("请求失败，状态码: 500");
            // What follows the colon depends on the network layer, so the text ends in ": " and
            // failureTexts() compares only the start.
            QTest::addRow("%s connection cut", a.constData())
                << action << QJsonObject{{"action", "close"}} << QStringLiteral("连接失败: ");
        }
    }

    void failureTexts()
    {
        QFETCH(QString, action);
        QFETCH(QJsonObject, script);
        QFETCH(QString, error);
        // A prefix is enough to catch both addresses, since the revoke path is the message path
        // with /revoke added.
        script.insert("pathPrefix", "/api/messages/");
        fx.server.script(script);
        const QJsonObject result = action == QLatin1String("delete") ? await(actions->deleteMessage(messageId))
                                                                     : await(actions->revokeMessage(messageId));
        QCOMPARE(result.value("success").toBool(), false);
        if (error.endsWith(QStringLiteral(": ")))
            QVERIFY2(result.value("error").toString().startsWith(error), qPrintable(result.value("error").toString()));
        else
            QCOMPARE(result.value("error").toString(), error);
    }

    void emptyIdsSendNothing()
    {
        // The login and the message from init() have already reached the server. Without this
        // reset the final check for no requests would find them.
        fx.server.reset();
        QCOMPARE(await(actions->deleteMessage(QString())), failed(QStringLiteral("消息ID为空")));
        QCOMPARE(await(actions->revokeMessage(QString())), failed(QStringLiteral("消息ID为空")));
        // As a path segment ".." would resolve /api/messages/.. to /api/, a different address. The
        // id is not empty, so it gets the general failure text, and still nothing is sent.
        QCOMPARE(await(actions->deleteMessage(QStringLiteral(".."))), failed(QStringLiteral("删除失败")));
        QVERIFY(fx.requests().isEmpty());
    }

    void revokeSucceedsAndWithoutTokenSendsNoAuthorization()
    {
        QCOMPARE(await(actions->revokeMessage(messageId)).value("success").toBool(), true);
        QVERIFY(fx.consoleContains(QStringLiteral("🔄 请求头: {Content-Type: application/json}")));
        QVERIFY(fx.consoleContains(QStringLiteral("🔄 请求数据: {}")));
        noLineHoldsTheToken();
        // The same service object is used before and after, so the missing header shows that the
        // token is read anew for each request.
        fx.preferences->remove(QStringLiteral("auth_token"));
        QCOMPARE(await(actions->revokeMessage(messageId)), failed(QStringLiteral("未授权，请重新登录")));
        // The request is still sent without a token; the 401 text comes from the server's answer,
        // not from a check made beforehand.
        const QJsonObject headers
            = fx.lastRequest(QStringLiteral("/api/messages/%1/revoke").arg(messageId)).value("headers").toObject();
        QVERIFY(!headers.contains("authorization"));
        QCOMPARE(headers.value("content-type").toString(), QStringLiteral("application/json"));
    }

    void batchLimits()
    {
        QStringList ids;
        // Gives id0 to id100, one more than the limit of 100.
        for (int i = 0; i < 101; ++i)
            ids << QStringLiteral("id%1").arg(i);
        QCOMPARE(await(actions->batchDeleteMessages(ids, QStringLiteral("r"))),
                 failed(QStringLiteral("一次最多只能删除100条消息")));
        // Has to come before the accepted batch below, which does send a request to this path.
        QVERIFY(fx.requests(QStringLiteral("/api/messages/batch/delete")).isEmpty());
        // Down to exactly 100 ids, the largest batch allowed. The first becomes the real message
        // and the other 99 are unknown to the server, hence a deletedCount of 1.
        ids.removeLast();
        ids.first() = messageId;
        const QJsonObject result = await(actions->batchDeleteMessages(ids, QStringLiteral("r")));
        QCOMPARE(result.value("data").toObject().value("data").toObject().value("deletedCount").toInt(), 1);
        // All 100 ids go out; unknown ones are not filtered on this side.
        QCOMPARE(fx.lastRequest(QStringLiteral("/api/messages/batch/delete"))
                     .value("body")
                     .toObject()
                     .value("messageIds")
                     .toArray()
                     .size(),
                 100);

        // Unlike the single delete, a batch has no text of its own for 403: status and raw body
        // are joined behind "Exception: ".
        fx.server.script(QJsonObject{{"path", "/api/messages/batch/delete"}, {"status", 403}, {"raw", "no"}});
        QCOMPARE(await(actions->batchDeleteMessages({messageId}, QStringLiteral("r"))),
                 failed(QStringLiteral("Exception: 请求失败，状态码: 403: no")));
        QVERIFY(fx.consoleContains(QStringLiteral("批量删除消息失败: Exception: 请求失败，状态码: 403: no")));
    }

    void favourites()
    {
        const QJsonObject message{{"id", "m1"},
                                  {"text", "hello"},
                                  {"timestamp", "2030-01-01T00:00:00.000Z"},
                                  {"sourceDeviceId", "d"},
                                  {"isMe", true}};
        QVERIFY(await(actions->favoriteMessage(message)));
        // Adding the same message again succeeds and stores a second entry, so three calls give
        // three entries.
        QVERIFY(await(actions->favoriteMessage(message)));
        QVERIFY(await(actions->favoriteMessage(QJsonObject{{"id", 5}, {"text", "numeric"}})));
        QStringList stored = *fx.preferences->getStringList(QStringLiteral("favorite_messages"));
        QCOMPARE(stored.size(), 3);
        // Each entry is JSON text with a fixed key order, and fields the message lacks are written
        // as null. Only the start is compared because favoriteTime holds the time of the call.
        QVERIFY2(stored.first().startsWith(
                     QStringLiteral("{\"id\":\"m1\",\"text\":\"hello\",\"fileType\":null,\"fileName\":null,"
                                    "\"fileUrl\":null,\"timestamp\":\"2030-01-01T00:00:00.000Z\","
                                    "\"sourceDeviceId\":\"d\",\"favoriteTime\":\"")),
                 qPrintable(stored.first()));
        QVERIFY(!stored.first().contains(QStringLiteral("isMe")));

        QVERIFY(await(actions->isMessageFavorited(QStringLiteral("m1"))));
        // Ids match by type as well as value: the entry was stored with the number 5, so the text
        // "5" does not find it.
        QVERIFY(!await(actions->isMessageFavorited(QStringLiteral("5"))));
        QVERIFY(await(actions->isMessageFavorited(5)));

        // A damaged entry stays and never matches.
        stored.append(QStringLiteral("not json"));
        fx.preferences->setStringList(QStringLiteral("favorite_messages"), stored);
        // Removes both m1 entries at once. The numeric entry, at index 2 of the old list, and the
        // damaged one stay unchanged and in order.
        QVERIFY(await(actions->unfavoriteMessage(QStringLiteral("m1"))));
        QCOMPARE(*fx.preferences->getStringList(QStringLiteral("favorite_messages")),
                 (QStringList{stored.at(2), QStringLiteral("not json")}));
        QVERIFY(!await(actions->isMessageFavorited(QStringLiteral("m1"))));
    }

    // The underscore is needed because a class can't have a method and a field of the same name,
    // and clipboard is already the field.
    void clipboard_()
    {
        QVERIFY(await(actions->copyMessageText(QStringLiteral("复制我"))));
        QCOMPARE(clipboard.text, QStringLiteral("复制我"));
        // Takes effect on the service already built, since it works on this very object.
        clipboard.refuse = true;
        QVERIFY(!await(actions->copyMessageText(QStringLiteral("x"))));
        QVERIFY(fx.consoleContains(QStringLiteral("[COPY/PASTE] 复制文本失败: clipboard refused")));
    }

    void forwardText_data()
    {
        QTest::addColumn<QJsonObject>("message");
        QTest::addColumn<QString>("text");
        const QDateTime utc(QDate(2024, 5, 1), QTime(8, 30, 5), Qt::UTC);
        // The footer shows local time, so the expected text is worked out the same way and holds
        // in any time zone. At UTC+8, for example, 08:30:05 becomes 16:30:05.
        const QString local = utc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        // Three line breaks follow the file name: one ends the file line, then comes the empty
        // text, and two more lead to the footer.
        QTest::newRow("file with empty text")
            << QJsonObject{{"fileName", "报告.pdf"}, {"text", ""}, {"timestamp", "2024-05-01T08:30:05.000Z"}}
            << QStringLiteral("📎 文件: 报告.pdf\n\n\n--- 转发于 ") + local + QStringLiteral(" ---");
        // A time that can't be parsed still gives a footer, just without a time. Only a message
        // with no timestamp, as in the next row, gets none.
        QTest::newRow("text, unreadable time")
            << QJsonObject{{"text", "hi"}, {"timestamp", "soon"}} << QStringLiteral("hi\n\n--- 转发消息 ---");
        QTest::newRow("text without time") << QJsonObject{{"text", "hi"}} << QStringLiteral("hi");
        // 16:30:05 at +08:00 is 08:30:05 UTC, the same instant as above, so the same local time is
        // expected.
        QTest::newRow("text with offset time")
            << QJsonObject{{"text", "hi"}, {"timestamp", "2024-05-01T16:30:05+08:00"}}
            << QStringLiteral("hi\n\n--- 转发于 ") + local + QStringLiteral(" ---");
    }

    void forwardText()
    {
        QFETCH(QJsonObject, message);
        QFETCH(QString, text);
        QCOMPARE(actions->formatMessageForForward(message), text);
    }
};

// Runs with a QCoreApplication and thus without the system clipboard, which belongs to
// QGuiApplication. The moc file is included below because the Q_OBJECT class is defined in this
// source file.
QTEST_GUILESS_MAIN(TestMessageActions)
#include "test_message_actions.moc"
