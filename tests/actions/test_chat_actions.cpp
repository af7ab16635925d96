// The chat's actions on messages: the menu's entries, copy, share with its
// fall-backs, reveal, delete at the server and here, and multi-select.
#include <QtTest>

#include "action_rig.h"
#include "api/chat_service.h"
#include "api/message_actions_service.h"
#include "chat/chat_actions.h"
#include "chat/message_action_controller.h"
#include "chat/multi_select_controller.h"
#include "l10n/app_localizations.h"
#include "rest/rest_fixture.h"
#include "storage/local_storage_service.h"
#include "support/fake_clipboard.h"
#include "support/fake_file_revealer.h"

using namespace Qt::StringLiterals;
using Actions = QList<MessageAction>;
// The data table of menuEntries stores lists of these values, and QTest handles a column by its
// meta-type, so the element type is made known to Qt's type system here.
Q_DECLARE_METATYPE(MessageAction)

class TestChatActions : public QObject
{
    Q_OBJECT
    RestFixture fx;
    // Both fakes live as long as the test object. The services hold their addresses, so init()
    // assigns fresh values to them in place and the pointers stay valid.
    FakeClipboard clipboard;
    FakeFileRevealer revealer;
    // Members are destroyed in reverse order, so at the end chat goes first, then host, service
    // and storage. ChatActions is given a plain pointer to storage, so keep storage declared
    // before it.
    std::unique_ptr<LocalStorageService> storage;
    std::shared_ptr<MessageActionsService> service;
    const QString kConversation = u"group_g1"_s;
    std::unique_ptr<FakeChatHost> host;
    std::unique_ptr<ChatActions> chat;
    // These two point into the current ChatActions and own nothing. init() has to set them again
    // whenever it replaces chat.
    MultiSelectController *multi = nullptr;
    MessageActionController *actions = nullptr;
    // One directory serves the whole run, unlike the storage, which is built anew for each row. A
    // file made by one test is still there for the next, so a name meant to be missing, such as
    // gone.txt, must not be passed to makeFile.
    QTemporaryDir files;

    // WriteOnly truncates, so making the same name twice yields the same content. The file is
    // closed by the destructor on return, so the bytes are on disk once the caller has the path.
    QString makeFile(const QString &name)
    {
        QFile f(files.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write("content of " + name.toUtf8());
        return f.fileName();
    }

    // Counts what the test server received on exactly this path, whatever the method. Zero is how
    // the tests show that a cancelled or refused action sent nothing.
    int requestsTo(const QString &path) { return int(fx.requests(path).size()); }

private Q_SLOTS:
    // The expected notices are English wherever the text comes from the localisations, so the
    // language is fixed once before the first test.
    void initTestCase() { AppLocalizations::setCurrent(AppLocalizations::load(u"en"_s)); }
    // Runs before each test and again before each data row, so no row sees the notices, queued
    // answers or selection of the one before.
    void init()
    {
        fx.reset();
        clipboard = FakeClipboard();
        revealer = FakeFileRevealer();
        storage = std::make_unique<LocalStorageService>(*fx.preferences, fx.home->path() + u"/store"_s);
        // The service talks to the fixture's server, so deletes and revokes are real requests that
        // requestsTo can count. Its clipboard is the same fake that the services below get.
        service = std::make_shared<MessageActionsService>(&clipboard, *fx.preferences, fx.origin());
        host = std::make_unique<FakeChatHost>();
        ChatActions::Services services;
        services.messageActions = service;
        services.storage = storage.get();
        services.conversationId = kConversation;
        services.revealer = &revealer;
        services.clipboard = &clipboard;
        services.serverBaseUrl = u"http://server.test"_s;
        // The host puts its own part into the services, so this has to come before ChatActions is
        // built from them.
        host->handOverTo(services);
        chat = std::make_unique<ChatActions>(host->conversation(), services);
        chat->setScreen(host->screen());
        multi = &chat->multiSelect();
        actions = &chat->messages();
    }

    // Across the rows, copy needs a text, openFileLocation needs both a file type and a non-empty
    // name, and forward and share need either of the two. Multi-select and delete are in each row,
    // and revoke sits between them when it is offered.
    void menuEntries_data()
    {
        QTest::addColumn<QJsonObject>("message");
        QTest::addColumn<Actions>("entries");
        using A = MessageAction;
        QTest::newRow("text") << QJsonObject{{"id", "1"}, {"text", "hi"}}
                              << Actions{A::copy, A::forward, A::shareToSystem, A::multiSelect, A::delete_};
        QTest::newRow("file without text")
            << QJsonObject{{"id", "2"}, {"fileType", "image"}, {"fileName", "a.png"}}
            << Actions{A::forward, A::shareToSystem, A::openFileLocation, A::multiSelect, A::delete_};
        QTest::newRow("file with text")
            << QJsonObject{{"id", "3"}, {"text", "t"}, {"fileType", "document"}, {"fileName", "a.pdf"}}
            << Actions{A::copy, A::forward, A::shareToSystem, A::openFileLocation, A::multiSelect, A::delete_};
        // An empty name cancels the file: the row gets the entries of a plain text, without
        // openFileLocation.
        QTest::newRow("file type, empty name, text")
            << QJsonObject{{"id", "4"}, {"text", "t"}, {"fileType", "image"}, {"fileName", ""}}
            << Actions{A::copy, A::forward, A::shareToSystem, A::multiSelect, A::delete_};
        // With the name and the text both empty there is nothing to copy, forward or share, so
        // only the two entries that need no content remain.
        QTest::newRow("file type, empty name, no text")
            << QJsonObject{{"id", "5"}, {"fileType", "image"}, {"fileName", ""}, {"text", ""}}
            << Actions{A::multiSelect, A::delete_};
        // The name alone does not make a file; without fileType the message counts as empty.
        QTest::newRow("name without type") << QJsonObject{{"id", "6"}, {"fileName", "a.txt"}}
                                           << Actions{A::multiSelect, A::delete_};
        // Only this device's own messages that the server has can be recalled.
        const Actions recallable{A::copy, A::forward, A::shareToSystem, A::multiSelect, A::revoke, A::delete_};
        const Actions notRecallable{A::copy, A::forward, A::shareToSystem, A::multiSelect, A::delete_};
        // The rows built from this differ in the status alone, so a change in the entries can only
        // come from it.
        const auto own = [](const QString &status) {
            return QJsonObject{{"id", "7"}, {"text", "mine"}, {"isMe", true}, {"status", status}};
        };
        // "read" is a later state of a message the server already has, so it is treated like
        // "sent"; "sending" and "failed" are not.
        QTest::newRow("own, sent") << own(u"sent"_s) << recallable;
        QTest::newRow("own, read") << own(u"read"_s) << recallable;
        QTest::newRow("own, still sending") << own(u"sending"_s) << notRecallable;
        QTest::newRow("own, failed") << own(u"failed"_s) << notRecallable;
        // Starts from a message that could be recalled, so isRevoked is the one reason the entry
        // goes away.
        QJsonObject recalled = own(u"sent"_s);
        recalled.insert("isRevoked", true);
        QTest::newRow("own, recalled already") << recalled << notRecallable;
        // insert replaces the value under an existing key, so this is the sent message again with
        // only the owner changed.
        QJsonObject theirs = own(u"sent"_s);
        theirs.insert("isMe", false);
        QTest::newRow("another device's") << theirs << notRecallable;
    }
    void menuEntries()
    {
        QFETCH(QJsonObject, message);
        QFETCH(Actions, entries);
        // Lists compare element by element, so the order of the menu is checked along with its
        // content.
        QCOMPARE(MessageActionMenu::entriesFor(message), entries);
    }

    void copyPutsTheTextOnTheClipboard()
    {
        // Goes in by handleMessageAction, the way the menu does; the calls below use copyMessage
        // directly, which needs no id.
        await(actions->handleMessageAction(MessageAction::copy, QJsonObject{{"id", "1"}, {"text", "hello"}}));
        QCOMPARE(clipboard.text, u"hello"_s);
        QCOMPARE(host->noticeTexts(), QStringList{u"Copied to clipboard"_s});

        // A clipboard that refuses keeps "hello", and no second notice appears: success is
        // announced only after the text was taken. An empty text adds no notice either.
        clipboard.refuse = true;
        await(actions->copyMessage(QJsonObject{{"text", "other"}}));
        QCOMPARE(clipboard.text, u"hello"_s);
        QCOMPARE(host->notices.size(), 1);
        await(actions->copyMessage(QJsonObject{{"text", ""}}));
        QCOMPARE(host->notices.size(), 1);
    }

    // A null sharedText together with a null subject means that no share is expected at all. A
    // null text with a subject, as in the cache row, means a share that carries the file and no
    // words.
    void shareFallbacks_data()
    {
        QTest::addColumn<QString>("where"); // present, cachedAbsolute, missing
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("notices");
        QTest::addColumn<bool>("fileShared");
        QTest::addColumn<QString>("sharedText");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<bool>("downloadQueued");

        // With the file at hand, the message's own text goes along unchanged and the subject names
        // the file.
        QTest::newRow("file present") << u"present"_s << u"look"_s << QStringList{u"文件 a.txt 已分享"_s} << true
                                      << u"look"_s << u"Parvela - a.txt"_s << false;
        // The message's own path leads nowhere here, so the file can only be found by its absolute
        // URL in the file cache.
        QTest::newRow("received file in the cache") << u"cachedAbsolute"_s << QString()
                                                    << QStringList{u"文件 a.txt 已分享"_s} << true << QString()
                                                    << u"Parvela - a.txt"_s << false;
        // The order of the notices is part of the check: first the file is being prepared and a
        // download is queued, then the text goes out alone with a line naming the file. "look"
        // becomes "look", a blank line and "[文件] a.txt".
        QTest::newRow("missing, with text")
            << u"missing"_s << u"look"_s << QStringList{u"正在准备文件..."_s, u"文件不可用，已分享文字内容"_s} << false
            << u"look\n\n[文件] a.txt"_s << u"Parvela - 消息分享"_s << true;
        // The download is queued even though the share itself fails, so the file may be there for
        // another try.
        QTest::newRow("missing, no text")
            << u"missing"_s << QString()
            << QStringList{u"正在准备文件..."_s, u"分享失败: 文件不可用且无文字内容可分享"_s} << false << QString()
            << QString() << true;
    }
    void shareFallbacks()
    {
        QFETCH(QString, where);
        QFETCH(QString, text);
        QFETCH(QStringList, notices);
        QFETCH(bool, fileShared);
        QFETCH(QString, sharedText);
        QFETCH(QString, subject);
        QFETCH(bool, downloadQueued);

        // Relative, as the message carries it. The cache below is filled under the absolute form,
        // while the queued download must keep this one.
        const QString url = u"/api/files/a.txt"_s;
        QJsonObject message{{"id", "9"}, {"fileType", "document"}, {"fileName", "a.txt"}, {"fileUrl", url}};
        // Without text the key is left out altogether instead of being set to an empty string.
        if (!text.isEmpty())
            message.insert("text", text);
        QString expectedPath;
        if (where == u"present") {
            expectedPath = makeFile(u"a.txt"_s);
            message.insert("filePath", expectedPath);
        } else {
            // A path is given but no such file exists, so sharing has to notice that and go on to
            // the caches.
            message.insert("filePath", files.filePath(u"gone.txt"_s));
            // The path is taken from what the cache returns instead of being worked out here,
            // since the storage chooses where the file lies.
            if (where == u"cachedAbsolute")
                expectedPath = *await(storage->saveFileToCache(u"http://server.test"_s + url, "bytes", u"a.txt"_s));
        }

        await(actions->handleMessageAction(MessageAction::shareToSystem, message));
        QCOMPARE(host->noticeTexts(), notices);
        // Tells the "no share" row from the cache row, whose text is null but whose subject is
        // set. QCOMPARE treats null and empty QStrings as equal, so the text check below works for
        // both.
        if (sharedText.isNull() && subject.isNull()) {
            QVERIFY(host->shares.isEmpty());
        } else {
            QCOMPARE(host->shares.size(), 1);
            QCOMPARE(host->shares[0].files, fileShared ? QStringList{expectedPath} : QStringList());
            QCOMPARE(host->shares[0].text, sharedText);
            QCOMPARE(host->shares[0].subject, subject);
        }
        // The download is queued as a message of its own: it keeps the file's URL but gets a
        // temporary id instead of "9".
        QCOMPARE(host->downloads.size(), downloadQueued ? 1 : 0);
        if (downloadQueued) {
            QCOMPARE(host->downloads[0].value("fileUrl").toString(), url);
            QVERIFY(host->downloads[0].value("id").toString().startsWith(u"temp_"_s));
        }
    }

    void shareOutcomes_data()
    {
        // The status travels as an int and is cast back in the test, so the enum needs no
        // meta-type declaration here.
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("notices");
        QTest::newRow("shared") << int(ShareOutcome::Status::shared) << QStringList{u"Text shared"_s};
        QTest::newRow("on the clipboard") << int(ShareOutcome::Status::copiedToClipboard)
                                          << QStringList{u"Copied to clipboard"_s};
        // Closing the chooser is the user's choice and not an error, so it passes without a
        // notice.
        QTest::newRow("chooser closed") << int(ShareOutcome::Status::dismissed) << QStringList();
        QTest::newRow("failed") << int(ShareOutcome::Status::failed) << QStringList{u"分享失败: no portal"_s};
    }
    void shareOutcomes()
    {
        QFETCH(int, status);
        QFETCH(QStringList, notices);
        // The error text is set in each row but must show up only in the notice of the failed one.
        host->shareOutcome = ShareOutcome{ShareOutcome::Status(status), u"no portal"_s};
        await(actions->shareMessageToSystem(QJsonObject{{"id", "1"}, {"text", "words"}}));
        QCOMPARE(host->shares.size(), 1);
        QCOMPARE(host->shares[0].text, u"words"_s);
        QCOMPARE(host->shares[0].subject, u"Message Share"_s);
        QCOMPARE(host->noticeTexts(), notices);
    }

    // Each of the first three rows gets one step further: no name, then a name without path or
    // URL, then a URL whose file is in neither cache. The last two rows find the file in one cache
    // each.
    void revealFallbacks_data()
    {
        QTest::addColumn<QJsonObject>("message");
        QTest::addColumn<QString>("cache"); // "", "url", "storage"
        QTest::addColumn<QString>("notice");
        QTest::addColumn<bool>("revealed");

        QTest::newRow("no file name") << QJsonObject{{"fileType", "image"}, {"fileName", ""}} << QString()
                                      << u"文件信息不完整"_s << false;
        QTest::newRow("no path and no url") << QJsonObject{{"fileType", "image"}, {"fileName", "p.png"}} << QString()
                                            << u"文件URL不存在"_s << false;
        QTest::newRow("nowhere local")
            << QJsonObject{{"fileType", "image"}, {"fileName", "p.png"}, {"fileUrl", "/api/files/p.png"}} << QString()
            << u"文件不存在本地，请先下载文件"_s << false;
        QTest::newRow("the URL cache knows it")
            << QJsonObject{{"fileType", "image"}, {"fileName", "p.png"}, {"fileUrl", "/api/files/p.png"}} << u"url"_s
            << u"已打开文件位置"_s << true;
        QTest::newRow("the file cache knows it")
            << QJsonObject{{"fileType", "image"}, {"fileName", "p.png"}, {"fileUrl", "/api/files/p.png"}}
            << u"storage"_s << u"已打开文件位置"_s << true;
    }
    void revealFallbacks()
    {
        QFETCH(QJsonObject, message);
        QFETCH(QString, cache);
        QFETCH(QString, notice);
        QFETCH(bool, revealed);
        // The key of both caches: the server base set in init() followed by the relative URL of
        // the rows.
        const QString absolute = u"http://server.test/api/files/p.png"_s;
        QString path;
        // The two caches are filled one at a time, so each row shows that its own cache is enough.
        if (cache == u"url") {
            path = makeFile(u"p.png"_s);
            host->urlCache.insert(absolute, path);
        } else if (cache == u"storage") {
            path = *await(storage->saveFileToCache(absolute, "png", u"p.png"_s));
        }
        await(actions->handleMessageAction(MessageAction::openFileLocation, message));
        // Compares the whole list, so a fall-back that succeeds must not leave a notice about the
        // step that failed before it.
        QCOMPARE(host->noticeTexts(), QStringList{notice});
        QCOMPARE(revealer.revealed, revealed ? QStringList{path} : QStringList());
        // Found in the file cache only, the path is then also entered in the URL cache under the
        // same absolute key.
        if (cache == u"storage")
            QCOMPARE(host->urlCache.value(absolute), path); // the URL cache learns it
        if (!cache.isEmpty())
            QCOMPARE(host->cacheUses, QStringList{absolute});
    }

    void revealThatFails()
    {
        // The file itself exists, so the error can only come from the revealer, after the look-up
        // has succeeded.
        revealer.fails = true;
        await(actions->openFileLocation(makeFile(u"x.txt"_s)));
        QCOMPARE(host->noticeTexts(), QStringList{u"无法打开文件位置"_s});
        QCOMPARE(host->notices[0].kind, ChatNotice::Kind::error);
    }

    // Three rounds on one message: cancelled, agreed and deleted, then refused because the server
    // has it no more.
    void deleteAtTheServer()
    {
        const QJsonObject me = fx.loginLocally();
        // Hides the member of the same name within this test. It sends a real message, so that the
        // server has an id to delete.
        ChatService chat(fx.apiBase(), *fx.preferences, fx.http);
        const QString id = await(chat.sendGroupMessage(u"bye"_s, me.value("group").toObject().value("id").toString()))
                               .value("id")
                               .toString();
        host->messages = {QJsonObject{{"id", id}, {"text", "bye"}}, QJsonObject{{"id", "other"}, {"text", "stay"}}};
        const QString path = u"/api/messages/"_s + id;

        // Cancelled: nothing reaches the server.
        await(actions->handleMessageAction(MessageAction::delete_, host->messages[0]));
        // No answer is queued in confirmAnswers yet, and the host then counts as having declined.
        QCOMPARE(requestsTo(path), 0);
        QCOMPARE(host->ids(), (QStringList{id, u"other"_s}));

        // One answer for the delete that succeeds and one for the deleteMessage call further down,
        // which asks again.
        host->confirmAnswers = {true, true};
        await(actions->handleMessageAction(MessageAction::delete_, host->messages[0]));
        QCOMPARE(requestsTo(path), 1);
        QCOMPARE(host->noticeTexts(), QStringList{u"Message deleted"_s});
        QCOMPARE(host->ids(), QStringList{u"other"_s});
        // The list is saved once, for the delete that worked; the cancelled round saved nothing.
        QCOMPARE(host->saves, 1);

        // The server no longer knows it: the list stays as it is.
        host->messages.prepend(QJsonObject{{"id", id}});
        // The id was put back into the list first, so a delete that dropped the message in spite
        // of the refusal would be seen.
        await(actions->deleteMessage(id));
        QCOMPARE(host->noticeTexts().last(), u"Delete failed with error: 消息不存在或已被删除"_s);
        QCOMPARE(host->ids(), (QStringList{id, u"other"_s}));
        // Three titles for three rounds: the question comes before each request, also for
        // deleteMessage called by id.
        QCOMPARE(host->confirmTitles, QStringList(3, u"Delete Message"_s));
    }

    // The answer lands after the screen closed: the notice is dropped, the
    // stored conversation still loses what the server deleted (and only that).
    void deleteAnswerAfterTheScreenClosed_data()
    {
        QTest::addColumn<bool>("batch");
        QTest::addColumn<bool>("known"); // the server has the message
        QTest::newRow("one, deleted") << false << true;
        QTest::newRow("one, refused") << false << false;
        QTest::newRow("batch, deleted") << true << true;
    }
    void deleteAnswerAfterTheScreenClosed()
    {
        QFETCH(bool, batch);
        QFETCH(bool, known);
        const QJsonObject me = fx.loginLocally();
        ChatService chat(fx.apiBase(), *fx.preferences, fx.http);
        // A known id comes from a message really sent; "unknown" makes the server refuse, and then
        // the stored list has to stay whole.
        const QString id = known ? await(chat.sendGroupMessage(u"x"_s, me.value("group").toObject().value("id").toString()))
                                       .value("id")
                                       .toString()
                                 : u"unknown"_s;
        host->messages = {QJsonObject{{"id", id}}, QJsonObject{{"id", "keep"}}};
        // Stored beforehand, since after closing only the stored copy can change and the check at
        // the end needs something to lose.
        storage->saveChatMessages(kConversation, host->messages);
        host->confirmAnswers = {true};
        if (batch)
            multi->enterMultiSelectMode();
        // Started but not awaited yet. The screen is closed between the start and the await, so
        // the answer finds it closed; awaiting first would test the ordinary delete again.
        auto running = batch ? actions->batchDeleteMessages({id}) : actions->deleteMessage(id);
        host->open = false;
        await(std::move(running));
        QCOMPARE(requestsTo(batch ? u"/api/messages/batch/delete"_s : u"/api/messages/"_s + id), 1);
        QVERIFY(host->notices.isEmpty());
        // The closed screen's own list is left alone, the deleted message included; only the
        // stored conversation below differs.
        QCOMPARE(host->ids(), (QStringList{id, u"keep"_s}));
        QStringList stored;
        for (const QJsonObject &m : storage->loadChatMessages(kConversation))
            stored << m.value("id").toString();
        // Accepted, the stored list shrinks to "keep"; refused, it still has both in the old
        // order.
        QCOMPARE(stored, known ? QStringList{u"keep"_s} : (QStringList{id, u"keep"_s}));
    }

    void deleteHereOnly()
    {
        // The id "a" appears twice on purpose: a local delete goes by id and takes both entries,
        // so the three become just "b".
        host->messages = {QJsonObject{{"id", "a"}}, QJsonObject{{"id", "b"}}, QJsonObject{{"id", "a"}}};
        await(actions->deleteSingleMessage(host->messages[0]));
        QCOMPARE(host->ids().size(), 3); // cancelled

        host->confirmAnswers = {true};
        await(actions->deleteSingleMessage(host->messages[0]));
        QCOMPARE(host->ids(), QStringList{u"b"_s});
        QCOMPARE(host->saves, 1);
        QCOMPARE(host->notices.size(), 1);
        QCOMPARE(host->notices[0].text, u"Message deleted"_s);
        QVERIFY(host->notices[0].floating);
        // Counts requests to any path, since this delete must not touch the server at all.
        QCOMPARE(fx.requests().size(), 0);
    }

    void revokeAtTheServer()
    {
        const QJsonObject me = fx.loginLocally();
        const QString group = me.value("group").toObject().value("id").toString();
        ChatService chat(fx.apiBase(), *fx.preferences, fx.http);
        const QString id = await(chat.sendGroupMessage(u"oops"_s, group)).value("id").toString();
        // Own and sent, so the menu would offer revoke. That makes the last check of this test
        // depend on isRevoked alone.
        const QJsonObject mine{{"id", id}, {"text", "oops"}, {"isMe", true}, {"status", "sent"}};
        // The neighbour stands first, so the recalled message is at index 1 and index 0 shows that
        // no other text was replaced.
        host->messages = {QJsonObject{{"id", "before"}, {"text", "stays"}}, mine};
        const QString path = u"/api/messages/"_s + id + u"/revoke"_s;

        // Cancelled: nothing reaches the server.
        await(actions->handleMessageAction(MessageAction::revoke, mine));
        QCOMPARE(requestsTo(path), 0);
        QCOMPARE(host->confirmTitles, QStringList{u"Recall Message"_s});

        host->confirmAnswers = {true};
        // Unlike a delete, the message keeps its place in the list; its text is replaced and
        // isRevoked is set.
        await(actions->handleMessageAction(MessageAction::revoke, mine));
        QCOMPARE(requestsTo(path), 1);
        QCOMPARE(host->noticeTexts(), QStringList{u"Message recalled"_s});
        QCOMPARE(host->messages[1].value("text").toString(), u"[You recalled a message]"_s);
        QVERIFY(host->messages[1].value("isRevoked").toBool());
        QCOMPARE(host->messages[0].value("text").toString(), u"stays"_s);
        QCOMPARE(host->saves, 1);
        QVERIFY(!MessageActionMenu::entriesFor(host->messages[1]).contains(MessageAction::revoke));
    }

    void revokeTheServerRefuses()
    {
        fx.loginLocally();
        // Not this device's message at the server: refused, and the text stays.
        const QJsonObject message{{"id", "unknown"}, {"text", "kept"}, {"isMe", true}, {"status", "sent"}};
        host->messages = {message};
        host->confirmAnswers = {true};
        await(actions->revokeMessage(u"unknown"_s));
        QCOMPARE(host->noticeTexts(), QStringList{u"撤回失败: 消息不存在或已被删除"_s});
        // Compares the whole object, so neither the text nor a flag may change before the server
        // has agreed.
        QCOMPARE(host->messages[0], message);
        QCOMPARE(host->saves, 0);

        // The answer after the screen closed changes nothing.
        host->confirmAnswers = {true};
        // The same refusal again, with the screen closed before the answer. The count stays at the
        // one notice of the first try.
        auto running = actions->revokeMessage(u"unknown"_s);
        host->open = false;
        await(std::move(running));
        QCOMPARE(host->notices.size(), 1);
    }

    void forwardFillsTheComposer()
    {
        const QJsonObject message{{"id", "f"}, {"text", "look"}, {"fileType", "document"}, {"fileName", "a.pdf"},
                                  {"timestamp", "2024-05-01T08:00:00.000Z"}};
        await(actions->handleMessageAction(MessageAction::forward, message));
        // The composer gets exactly what the service formats. The check after it fixes the start
        // of that format, with the file line above the text.
        QCOMPARE(host->composerText, service->formatMessageForForward(message));
        QVERIFY(host->composerText.startsWith(u"📎 文件: a.pdf\nlook"_s));
        QCOMPARE(host->noticeTexts(), QStringList{u"Message content added to input"_s});
        QCOMPARE(fx.requests().size(), 0);
    }

    // Favourites are kept on this device; saving elsewhere is for phones only.
    void favouritesAndSaveToLocal()
    {
        // The id is a JSON number, not a string, so the look-up below passes a number as well.
        const QJsonObject numeric{{"id", 42}, {"text", "keep"}};
        await(actions->handleMessageAction(MessageAction::favorite, numeric));
        QVERIFY(await(service->isMessageFavorited(QJsonValue(42))));
        await(actions->handleMessageAction(MessageAction::unfavorite, numeric));
        QVERIFY(!await(service->isMessageFavorited(QJsonValue(42))));
        // A list that is not a list of texts cannot take one.
        fx.preferences->setString(u"favorite_messages"_s, u"broken"_s);
        await(actions->handleMessageAction(MessageAction::favorite, numeric));
        await(actions->handleMessageAction(MessageAction::unfavorite, numeric));

        // A file message is told that saving works on phones only, while a message without a file
        // is told that its file information is incomplete.
        await(actions->handleMessageAction(MessageAction::saveToLocal,
                                           QJsonObject{{"id", "s"}, {"fileType", "image"}, {"fileName", "a.png"}}));
        await(actions->handleMessageAction(MessageAction::saveToLocal, QJsonObject{{"id", "s"}, {"text", "t"}}));
        // Six actions give six notices, in the order of the calls.
        QCOMPARE(host->noticeTexts(), (QStringList{u"已添加到收藏"_s, u"已从收藏中移除"_s, u"收藏失败"_s,
                                                   u"取消收藏失败"_s, u"此功能仅在移动端可用"_s,
                                                   u"文件信息不完整"_s}));
        QCOMPARE(fx.requests().size(), 0);
    }

    void multiSelectMode()
    {
        QSignalSpy changes(multi, &MultiSelectController::changed);
        // The numeric id 7 becomes the string "7" in the selection, which is why the toggles below
        // use strings.
        await(actions->handleMessageAction(MessageAction::multiSelect, QJsonObject{{"id", 7}}));
        QVERIFY(multi->isMultiSelectMode());
        QCOMPARE(multi->selectedMessages(), QStringList{u"7"_s});
        // From {7} the toggles lead to {7, 8}, then {8}, then nothing. Emptying the selection by a
        // toggle also leaves the mode.
        multi->toggleMessage(u"8"_s);
        multi->toggleMessage(u"7"_s);
        QCOMPARE(multi->selectedMessages(), QStringList{u"8"_s});
        QVERIFY(multi->isMultiSelectMode());
        multi->toggleMessage(u"8"_s);
        QVERIFY(!multi->isMultiSelectMode());
        QCOMPARE(multi->selectedCount(), 0);
        // A lower bound, not an exact count: the four calls above give at least five signals, so
        // one call may emit more than once.
        QVERIFY(changes.size() >= 5);
    }

    void batchDeleteRefusesMoreThanAHundred()
    {
        QStringList ids;
        // Runs from 0 to 100, which makes 101 ids, one more than a batch may hold.
        for (int i = 0; i < 101; ++i)
            ids << QString::number(i);
        multi->enterMultiSelectMode();
        for (const QString &id : ids)
            multi->selectMessage(id);
        // The question would be answered with yes, so it is the limit and not a cancel that keeps
        // the request from being sent.
        host->confirmAnswers = {true};
        await(actions->batchDeleteMessages(ids));
        QCOMPARE(host->noticeTexts(), QStringList{u"Batch delete failed: 一次最多只能删除100条消息"_s});
        QCOMPARE(requestsTo(u"/api/messages/batch/delete"_s), 0);
        // The refusal still ends the selection, unlike a cancel, which keeps it.
        QVERIFY(!multi->isMultiSelectMode());
    }

    void batchDeleteAtTheServer()
    {
        const QJsonObject me = fx.loginLocally();
        ChatService chat(fx.apiBase(), *fx.preferences, fx.http);
        const QString group = me.value("group").toObject().value("id").toString();
        const QString a = await(chat.sendGroupMessage(u"a"_s, group)).value("id").toString();
        const QString b = await(chat.sendGroupMessage(u"b"_s, group)).value("id").toString();
        host->messages = {QJsonObject{{"id", a}}, QJsonObject{{"id", "keep"}}, QJsonObject{{"id", b}}};
        multi->enterMultiSelectMode();
        // b is chosen before a although a comes first in the list; the request below must carry
        // the ids in the order of selection.
        multi->selectMessage(b);
        multi->selectMessage(a);

        await(actions->batchDeleteMessages(multi->selectedMessages()));
        QVERIFY(multi->isMultiSelectMode()); // cancelled: the mode stays
        host->confirmAnswers = {true};
        // The selection survived the cancel, so the same ids can be read from it a second time.
        await(actions->batchDeleteMessages(multi->selectedMessages()));
        const QJsonObject request = fx.lastRequest(u"/api/messages/batch/delete"_s);
        QCOMPARE(request.value("body").toObject().value("messageIds").toArray(), (QJsonArray{b, a}));
        QCOMPARE(request.value("body").toObject().value("reason").toString(), u"Delete messages"_s);
        QCOMPARE(host->noticeTexts(), QStringList{u"Successfully deleted 2 messages"_s});
        QCOMPARE(host->ids(), QStringList{u"keep"_s});
        QVERIFY(!multi->isMultiSelectMode());
    }

    // Expected counts take in only what can really be shared: files that are present and messages
    // with a text.
    void batchShareCounts_data()
    {
        QTest::addColumn<QList<QJsonObject>>("records");
        QTest::addColumn<QString>("count"); // empty: nothing to share
        QTest::addColumn<int>("files");
        QTest::addColumn<QString>("text");

        const QJsonObject t1{{"id", "1"}, {"text", "one"}};
        const QJsonObject t2{{"id", "2"}, {"text", "two"}};
        // "@p.png" stands for a path known only once the file is made; the test swaps it in.
        const QJsonObject present{{"id", "3"}, {"fileType", "image"}, {"fileName", "p.png"}, {"filePath", "@p.png"}};
        const QJsonObject missing{{"id", "4"}, {"fileType", "image"}, {"fileName", "m.png"}};
        // The file lies between the two texts and leaves no gap: the texts are joined by one blank
        // line, "one" and then "two".
        QTest::newRow("files and texts") << QList<QJsonObject>{t1, present, t2} << u"1个文件和2条消息"_s << 1
                                         << u"one\n\ntwo"_s;
        // Two files are chosen but only the present one is counted, so the subject speaks of one
        // file.
        QTest::newRow("files only") << QList<QJsonObject>{present, missing} << u"1个文件"_s << 1 << QString();
        QTest::newRow("texts only") << QList<QJsonObject>{t2} << u"1条消息"_s << 0 << u"two"_s;
        QTest::newRow("nothing") << QList<QJsonObject>{missing} << QString() << 0 << QString();
    }
    void batchShareCounts()
    {
        QFETCH(QList<QJsonObject>, records);
        QFETCH(QString, count);
        QFETCH(int, files);
        QFETCH(QString, text);
        const QString png = makeFile(u"p.png"_s);
        // By reference, so the swapped path lands in the fetched list that is shared below.
        for (QJsonObject &r : records) {
            if (r.value("filePath") == u"@p.png"_s)
                r.insert("filePath", png);
        }
        multi->enterMultiSelectMode();
        multi->selectMessage(u"1"_s);
        await(actions->batchShareToSystem(records));
        // Checked before the branch, because the mode has to end whether or not there was anything
        // to share.
        QVERIFY(!multi->isMultiSelectMode());
        if (count.isEmpty()) {
            QVERIFY(host->shares.isEmpty());
            QCOMPARE(host->noticeTexts(), QStringList{u"No content to share"_s});
            return;
        }
        QCOMPARE(host->shares.size(), 1);
        QCOMPARE(host->shares[0].files.size(), files);
        QCOMPARE(host->shares[0].text, text);
        // The same count text ends the subject and the notice, so for the first row both say one
        // file and two messages.
        QCOMPARE(host->shares[0].subject, u"Parvela - "_s + count);
        QCOMPARE(host->noticeTexts(), QStringList{u"已分享"_s + count});
    }

    void batchShareFailure()
    {
        host->shareOutcome = ShareOutcome{ShareOutcome::Status::failed, u"broken"_s};
        multi->enterMultiSelectMode();
        await(actions->batchShareToSystem({QJsonObject{{"id", "1"}, {"text", "a"}}}));
        // The error's own text is not shown here, unlike in the share of a single message.
        QCOMPARE(host->noticeTexts(), QStringList{u"Share Failed"_s});
        QVERIFY(!multi->isMultiSelectMode());
    }

    void selectedRecordsInListOrder()
    {
        host->messages = {QJsonObject{{"id", "a"}}, QJsonObject{{"id", "b"}}, QJsonObject{{"id", "c"}}};
        multi->enterMultiSelectMode();
        // Chosen in reverse, c then a, while the records must come back in the order of the
        // conversation.
        multi->selectMessage(u"c"_s);
        multi->selectMessage(u"a"_s);
        const QList<QJsonObject> records = actions->selectedRecords();
        QCOMPARE(records.size(), 2);
        QCOMPARE(records[0].value("id").toString(), u"a"_s);
        QCOMPARE(records[1].value("id").toString(), u"c"_s);
    }
};

// No GUI application is needed: the clipboard, the revealer and the screen are all fakes.
QTEST_GUILESS_MAIN(TestChatActions)
#include "test_chat_actions.moc"
