// The actions on messages and files as the open conversation offers them: the
// sheet of a held bubble, the text's own menu, links and long texts,
// multi-select with its toolbar, the file menu, and opening files.
#include <QtTest>

#include <QAbstractButton>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QWindow>

#include "api/chat_service.h"
#include "chat/chat_actions.h"
#include "chat/chat_composer.h"
#include "chat/chat_screen_state.h"
#include "chat/download_queue.h"
#include "chat/file_action_controller.h"
#include "chat/message_action_controller.h"
#include "chat/multi_select_controller.h"
#include "chat_screen/chat_composer_widget.h"
#include "chat_screen/chat_screen.h"
#include "chat_screen/message_action_sheet.h"
#include "chat_screen/message_bubble.h"
#include "chat_screen/message_clickable_text.h"
#include "chat_screen/message_list_view.h"
#include "chat_screen/multi_select_toolbar.h"
#include "l10n/app_localizations.h"
#include "media_viewer/media_viewer.h"
#include "rest/rest_fixture.h"
#include "storage/local_storage_service.h"
#include "support/fake_clipboard.h"
#include "support/fake_file_revealer.h"
#include "support/fake_share_sheet.h"
#include "support/fake_url_opener.h"
#include "utils/console.h"
#include "utils/time_scale.h"
#include "widgets/modern_dialog.h"
#include "widgets/navigator.h"
#include "widgets/snack_bar_host.h"

using namespace Qt::StringLiterals;

namespace {

// The minute sets the place in the conversation and is padded to two digits, so 1 gives "08:01".
// The sender is another device unless a test overrides isMe.
QJsonObject textAt(const QString &id, int minute, const QString &text)
{
    return QJsonObject{{"id", id},
                       {"text", text},
                       {"timestamp", u"2024-05-01T08:%1:00.000Z"_s.arg(minute, 2, 10, QChar(u'0'))},
                       {"isMe", false},
                       {"status", "sent"}};
}

// The name comes from the path but the URL from the id, so a file with id "d" has the URL
// "/api/files/d" whatever it is called. The path is not checked, so it may name a file that does
// not exist.
QJsonObject fileAt(const QString &id, int minute, const QString &type, const QString &path, const QString &text = {})
{
    QJsonObject m = textAt(id, minute, text);
    m.insert("fileType", type);
    m.insert("fileName", QFileInfo(path).fileName());
    m.insert("filePath", path);
    m.insert("fileUrl", u"/api/files/"_s + id);
    return m;
}

// The texts are taken raw, so a mnemonic keeps its ampersand, as in "&Copy", and a separator would
// show up as an empty string.
QStringList actionTexts(const QMenu *menu)
{
    QStringList out;
    for (const QAction *a : menu->actions())
        out << a->text();
    return out;
}

// Null when no entry has this text. The callers trigger the result directly, so they compare or
// know the entries first.
QAction *actionNamed(const QMenu *menu, const QString &text)
{
    for (QAction *a : menu->actions()) {
        if (a->text() == text)
            return a;
    }
    return nullptr;
}

// The ways pressOn can press: tap and hold use the left button, and hold also waits for something
// to open.
enum class Press { tap, rightClick, hold };

} // namespace

// Has to stand outside the anonymous namespace, since the macro specialises a Qt template at
// global scope. The data tables use Press as a column type.
Q_DECLARE_METATYPE(Press)

class TestChatWiring : public QObject
{
    Q_OBJECT
    RestFixture fx;
    // The screens get the addresses of these fakes, so they stay in place for the whole run and
    // are only reset between tests.
    FakeClipboard clipboard;
    FakeFileRevealer revealer;
    FakeUrlOpener opener;
    FakeShareSheet sheet;
    std::unique_ptr<LocalStorageService> storage;
    std::unique_ptr<Navigator> navigator;
    std::unique_ptr<QTemporaryDir> files;
    // The screen opened last. A QPointer, because tests and the navigator may delete the page, and
    // it then turns null by itself.
    QPointer<ChatScreen> screen;
    QString groupId;
    QStringList notices;

    QString conversationId() const { return u"group_"_s + groupId; }
    // Follows screen, so after a second openChat this and the helpers built on it speak of the
    // newer screen. A test that needs the older one has to keep its own pointer.
    ChatScreenState *state() const { return screen->state(); }
    ChatActions *actions() const { return state()->actions(); }
    UrlPathCache &urlCache() const { return state()->downloads()->pathCache(); }

    // A message the server knows, so that it can be deleted there.
    QString sendAtServer(const QString &text)
    {
        // A service of its own that bypasses the screen, so the message exists at the server
        // before the conversation is opened with its id.
        ChatService chat(fx.apiBase(), *fx.preferences, fx.http);
        return await(chat.sendGroupMessage(text, groupId)).value("id").toString();
    }

    // A .png gets a real picture so that it can be decoded and shown; any other name, .pdf
    // included, gets a few bytes of text, which is enough for files that are only handed on.
    QString makeFile(const QString &name)
    {
        const QString path = files->filePath(name);
        if (name.endsWith(u".png"_s)) {
            QImage image(8, 8, QImage::Format_RGB32);
            image.fill(Qt::red);
            image.save(path);
        } else {
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            f.write("content of " + name.toUtf8());
        }
        return path;
    }

    // Stores the conversation, opens a screen on it and waits until it has loaded. With store
    // false, a further screen is opened on what is already stored. The result is false when the
    // expected number of messages does not turn up in time.
    bool openChat(const QList<QJsonObject> &conversation, bool store = true)
    {
        if (store)
            storage->saveChatMessages(conversationId(), conversation);
        ChatScreen::Services s;
        s.storage = storage.get();
        s.preferences = fx.preferences.get();
        // The fixture's own origin, so relative file URLs resolve to the test server and keys for
        // the URL cache have to start with it.
        s.serverBaseUrl = fx.origin();
        s.chat = std::make_shared<ChatService>(fx.apiBase(), *fx.preferences, fx.http);
        s.clipboard = &clipboard;
        s.revealer = &revealer;
        s.opener = &opener;
        s.shareSheet = &sheet;
        const ConversationRecord record{
            {"id", conversationId()}, {"type", "group"}, {"groupData", QJsonObject{{"id", groupId}}}};
        // Replaces the pointer only; a screen opened earlier stays with the navigator.
        screen = new ChatScreen(s, record, false, std::nullopt, {}, {});
        navigator->push(screen);
        // Each opened screen adds to the same list, so a check that a notice is absent covers all
        // screens of the test.
        connect(screen->state(), &ChatScreenState::noticeRequested, this,
                [this](const ChatNotice &n) { notices << n.text; });
        // Loading finishes only while events are processed, so the count is polled instead of
        // being compared at once.
        return QTest::qWaitFor([&] { return state()->messages().size() == conversation.size(); }, 10000);
    }

    // The bubble the list shows for the message, or null.
    MessageBubble *bubble(const QString &id) const
    {
        // Rows and bubbles are brought up to date first, so a message added or removed just before
        // is reflected. The list recycles its bubbles, so ask again after a change instead of
        // keeping the pointer.
        MessageListView *list = screen->messageList();
        list->relayout();
        const int row = state()->model()->rowOfId(id);
        return row < 0 ? nullptr : qobject_cast<MessageBubble *>(list->itemForRow(row));
    }

    // A point on the body beside its text and file area.
    static QPoint onBody(MessageBubble *b) { return b->body()->mapTo(b, QPoint(3, 3)); }

    // Presses the bubble and holds it until the sheet is up.
    MessageActionSheet *holdForSheet(MessageBubble *b)
    {
        // The press is released only after a dialog is up, because an early release would end the
        // hold. Any dialog ends the wait, so the previous one should be gone before the next hold.
        QTest::mousePress(b, Qt::LeftButton, {}, onBody(b));
        const bool shown = QTest::qWaitFor([&] { return !navigator->dialogs().isEmpty(); }, 10000);
        QTest::mouseRelease(b, Qt::LeftButton, {}, onBody(b));
        // Null when nothing opened or when the top dialog is something other than the sheet.
        return shown ? qobject_cast<MessageActionSheet *>(navigator->dialogs().last()->content()) : nullptr;
    }

    // Null also while the action sheet is still the top dialog. Polling this therefore waits
    // through the change from the sheet to the question.
    ModernDialogWidget *confirmDialog() const
    {
        if (navigator->dialogs().isEmpty())
            return nullptr;
        return qobject_cast<ModernDialogWidget *>(navigator->dialogs().last()->content());
    }

    // Null when no popup is open or when the popup is not a menu; qobject_cast accepts a null
    // pointer.
    QMenu *popup() const { return qobject_cast<QMenu *>(QApplication::activePopupWidget()); }

    // A press as the window system hands it over: found under the pointer
    // from the window down and grabbed by the widget that takes it. A hold
    // lasts until a menu or a sheet is up.
    bool pressOn(QWidget *target, QPoint local, Press press)
    {
        // Events go to the window and not to the target, so Qt itself finds the widget under the
        // point. An overlay or a child that takes the press is thus noticed, which an event sent
        // straight to the target would hide.
        QWindow *window = navigator->windowHandle();
        // The target has to be a descendant of the navigator, as mapTo requires an ancestor.
        const QPoint at = target->mapTo(navigator.get(), local);
        const Qt::MouseButton button = press == Press::rightClick ? Qt::RightButton : Qt::LeftButton;
        QTest::mousePress(window, button, {}, at);
        // A tap or right click needs no wait and counts as done at once. Only a hold polls, and it
        // gives false when neither a menu nor a dialog appears.
        const bool held = press != Press::hold
                          || QTest::qWaitFor([&] { return popup() || !navigator->dialogs().isEmpty(); }, 10000);
        QTest::mouseRelease(window, button, {}, at);
        return held;
    }
    // Null for a dialog with other content, so it tells the sheet from a confirmation.
    MessageActionSheet *sheetShown() const
    {
        return navigator->dialogs().isEmpty()
                   ? nullptr
                   : qobject_cast<MessageActionSheet *>(navigator->dialogs().last()->content());
    }
    // The file's own view in its area: what a tap opens.
    static QWidget *filePreview(MessageBubble *b)
    {
        // Taken at the centre, where the preview lies; if no child covers that point, the area
        // itself is the target.
        QWidget *area = b->fileWidget();
        QWidget *shown = area->childAt(area->rect().center());
        return shown ? shown : area;
    }

    // Reads what is on disk, not what the screen holds. The two can differ for a moment, since
    // saving follows the change in the list.
    QStringList storedIds()
    {
        QStringList ids;
        for (const QJsonObject &m : storage->loadChatMessages(conversationId()))
            ids << m.value("id").toString();
        return ids;
    }

    int requestsTo(const QString &path, const QString &method)
    {
        // Each comparison adds 0 or 1. Looking at the method keeps a DELETE apart from other
        // requests to the same path.
        int n = 0;
        for (const QJsonValue &r : fx.requests(path))
            n += r.toObject().value("method").toString() == method;
        return n;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // These are static settings, valid for the whole run. The sink is swapped in one test
        // only, which puts this silent one back.
        Console::setSinkForTesting([](const QString &) {});
        AppLocalizations::setCurrent(AppLocalizations::load(u"en"_s));
        TimeScale::setScaleForTesting(0.01);
    }

    void init()
    {
        fx.reset();
        clipboard = FakeClipboard();
        revealer = FakeFileRevealer();
        // Emptied in place: the screens refer to these objects by address.
        sheet.shared.clear();
        opener.openedLinks.clear();
        opener.openedFiles.clear();
        notices.clear();
        // A new directory for each test, so names such as pic.png can be used again without
        // finding an older file.
        files = std::make_unique<QTemporaryDir>();
        // The group comes from the login and changes the conversation's id, so this has to run
        // before anything is stored or sent.
        groupId = fx.loginLocally().value("group").toObject().value("id").toString();
        storage = std::make_unique<LocalStorageService>(*fx.preferences, fx.home->path() + u"/store"_s);
        navigator = std::make_unique<Navigator>();
        // Handed to the navigator as its parent, which deletes it, so no pointer is kept here.
        new SnackBarHost(navigator.get());
        navigator->resize(1000, 800);
        navigator->show();
        // pressOn needs the native window, and that exists only after the navigator has been
        // shown.
        QVERIFY(QTest::qWaitForWindowExposed(navigator.get()));
    }

    void cleanup()
    {
        // The navigator goes first because its screens use the storage through a plain pointer.
        navigator.reset();
        storage.reset();
    }

    void heldBubbleDeletesAtTheServerOnceItAgrees()
    {
        // The same id is used at the server and in the stored conversation, so one delete can be
        // followed through both.
        const QString id = sendAtServer(u"bye"_s);
        QVERIFY(openChat({textAt(id, 1, u"bye"_s), textAt(u"keep"_s, 2, u"stay"_s)}));
        MessageBubble *b = bubble(id);
        QVERIFY(b);
        MessageActionSheet *menu = holdForSheet(b);
        QVERIFY(menu);
        QTest::mouseClick(menu->row(MessageAction::delete_), Qt::LeftButton);
        // Choosing the entry only opens the question, which takes the place of the sheet after
        // some events have run.
        QTRY_VERIFY(confirmDialog());
        // Until confirmed, nothing is asked of the server.
        QCOMPARE(requestsTo(u"/api/messages/"_s + id, u"DELETE"_s), 0);
        QTest::mouseClick(confirmDialog()->confirmButton(), Qt::LeftButton);
        // The message leaves the list after the server's answer, so one request must have been
        // counted by the time this holds.
        QTRY_VERIFY(!state()->containsMessage(id));
        QCOMPARE(requestsTo(u"/api/messages/"_s + id, u"DELETE"_s), 1);
        QTRY_COMPARE(storedIds(), QStringList{u"keep"_s});
        QVERIFY(notices.contains(u"Message deleted"_s));
        // The view follows the list a little later; the neighbour keeps its bubble.
        QTRY_VERIFY(!bubble(id));
        QVERIFY(bubble(u"keep"_s));
    }

    // The server agrees only after the chat closed: the stored conversation
    // loses the message, and so does another screen of it that is open then
    // (its own saves would otherwise bring the message back).
    void deleteAgreedAfterTheChatClosed_data()
    {
        QTest::addColumn<bool>("otherScreen");
        QTest::newRow("closed") << false;
        QTest::newRow("another screen open") << true;
    }
    void deleteAgreedAfterTheChatClosed()
    {
        QFETCH(bool, otherScreen);
        const QString id = sendAtServer(u"bye"_s);
        const QString path = u"/api/messages/"_s + id;
        // The server is scripted to answer this DELETE late, which leaves room to close the screen
        // between the request and its answer.
        fx.server.script(u"DELETE"_s, path, 200, QJsonObject{{"success", true}}, 1500);
        const QList<QJsonObject> conversation{textAt(id, 1, u"bye"_s), textAt(u"keep"_s, 2, u"stay"_s)};
        QVERIFY(openChat(conversation));
        // Kept apart, since opening another screen below moves the member on to the newer one.
        const QPointer<ChatScreen> closing = screen;
        // The conversation is stored already, so the second screen only loads it.
        if (otherScreen)
            QVERIFY(openChat(conversation, false));
        // Asked of the closing screen's own controller; actions() would reach the other screen in
        // the second row.
        auto running = closing->state()->actions()->messages().deleteMessage(id);
        QTRY_VERIFY(confirmDialog());
        bool asked = false;
        // The console line with this text shows that the request is on its way. Closing before it
        // would test a delete that was never sent.
        Console::setSinkForTesting([&](const QString &line) { asked = asked || line.contains(u"请求URL"_s); });
        QTest::mouseClick(confirmDialog()->confirmButton(), Qt::LeftButton);
        QTRY_VERIFY(asked);
        // The sink above refers to a local variable, so it is replaced as soon as it has done its
        // work.
        Console::setSinkForTesting([](const QString &) {});
        // Closed at once, while the server holds its answer back.
        navigator->removePage(closing);
        // Deletes the page itself, not just its place in the navigator, so the pending delete has
        // to finish without its screen.
        delete closing.data();
        QTRY_COMPARE(requestsTo(path, u"DELETE"_s), 1);
        QTRY_COMPARE(storedIds(), QStringList{u"keep"_s});
        if (otherScreen) {
            // The open screen must drop the message from its own list too. The forced save after
            // it writes that list out, and the message would return if it were still there.
            QTRY_VERIFY(!state()->containsMessage(id));
            state()->saveMessages();
            QCOMPARE(storedIds(), QStringList{u"keep"_s});
        }
        // The success notice belonged to the closed screen and must not appear on the other one
        // either.
        QVERIFY(!notices.contains(u"Message deleted"_s));
    }

    // This device's own message is recalled at the server and says so in
    // its bubble and its file; a forward fills the composer and sends nothing.
    void sheetRecallsAndForwards()
    {
        const QString id = sendAtServer(u"sent by mistake"_s);
        // Made this device's own by isMe. The status "sent" from textAt is the other condition for
        // offering a recall.
        QJsonObject mine = textAt(id, 1, u"sent by mistake"_s);
        mine.insert("isMe", true);
        QVERIFY(openChat({mine, textAt(u"theirs"_s, 2, u"pass it on"_s)}));
        // row() gives null for an entry the sheet does not have.
        QVERIFY(!holdForSheet(bubble(u"theirs"_s))->row(MessageAction::revoke));
        // The sheet has to be gone before the next hold, since holdForSheet takes any open dialog
        // for the result of its own press.
        navigator->dialogs().last()->close();
        QTRY_VERIFY(navigator->dialogs().isEmpty());

        QTest::mouseClick(holdForSheet(bubble(id))->row(MessageAction::revoke), Qt::LeftButton);
        QTRY_VERIFY(confirmDialog());
        QTest::mouseClick(confirmDialog()->confirmButton(), Qt::LeftButton);
        const QString recalled = u"[You recalled a message]"_s;
        // Replaced only after the server agreed, hence the wait; the message itself stays in the
        // list.
        QTRY_COMPARE(state()->messageById(id)->value("text").toString(), recalled);
        QCOMPARE(requestsTo(u"/api/messages/"_s + id + u"/revoke"_s, u"POST"_s), 1);
        QVERIFY(notices.contains(u"Message recalled"_s));
        // The bubble is asked for anew at each try, as the list may bind the message to another
        // one when it changes.
        QTRY_COMPARE(qobject_cast<MessageClickableText *>(bubble(id)->textWidget())->textView()->text(), recalled);
        // The lambda is called again at each try, so the storage is read afresh until both the
        // text and the flag have been saved.
        QTRY_VERIFY([&] {
            for (const QJsonObject &m : storage->loadChatMessages(conversationId()))
                if (m.value("id") == id)
                    return m.value("text") == recalled && m.value("isRevoked").toBool();
            return false;
        }());
        // Recalled once: not offered again.
        QVERIFY(!holdForSheet(bubble(id))->row(MessageAction::revoke));
        navigator->dialogs().last()->close();
        QTRY_VERIFY(navigator->dialogs().isEmpty());

        // The path that sending a text to the group uses. The message at the top of this test was
        // sent already, so the count is compared with its value before the forward and not with
        // zero.
        const QString sendPath = u"/api/messages/group/"_s + groupId + u"/text"_s;
        const int sends = requestsTo(sendPath, u"POST"_s);
        QTest::mouseClick(holdForSheet(bubble(u"theirs"_s))->row(MessageAction::forward), Qt::LeftButton);
        auto *field = screen->composerArea()->findChild<ComposerTextField *>();
        QVERIFY(field);
        // Only the start is compared: the forwarded text, a blank line and the beginning of the
        // line that marks the forward.
        QTRY_VERIFY(field->toPlainText().startsWith(u"pass it on\n\n--- 转发于 "_s));
        // The visible field and the composer's state have to agree, or the next send would use a
        // different text from the one shown.
        QCOMPARE(state()->composer()->text(), field->toPlainText());
        QVERIFY(notices.contains(u"Message content added to input"_s));
        QCOMPARE(requestsTo(sendPath, u"POST"_s), sends);
    }

    void sheetCopiesAndShares()
    {
        // Exists on disk, so sharing it needs no fall-back to the text or to a download.
        const QString doc = makeFile(u"report.pdf"_s);
        QVERIFY(openChat({textAt(u"t"_s, 1, u"hello there"_s), fileAt(u"f"_s, 2, u"document"_s, doc)}));

        QTest::mouseClick(holdForSheet(bubble(u"t"_s))->row(MessageAction::copy), Qt::LeftButton);
        QTRY_COMPARE(clipboard.text, u"hello there"_s);
        QTRY_VERIFY(notices.contains(u"Copied to clipboard"_s));

        // A text alone goes onto the clipboard; a file to the chooser.
        clipboard.text.clear();
        // The clipboard was emptied just before, so the same text can only be there again because
        // of the share.
        QTest::mouseClick(holdForSheet(bubble(u"t"_s))->row(MessageAction::shareToSystem), Qt::LeftButton);
        QTRY_COMPARE(clipboard.text, u"hello there"_s);
        QTest::mouseClick(holdForSheet(bubble(u"f"_s))->row(MessageAction::shareToSystem), Qt::LeftButton);
        // The chooser gets the file's own path, not a copy's.
        QTRY_COMPARE(sheet.shared, QStringList{doc});
        QTRY_VERIFY(notices.contains(u"文件 report.pdf 已分享"_s));

        QTest::mouseClick(holdForSheet(bubble(u"f"_s))->row(MessageAction::openFileLocation), Qt::LeftButton);
        QTRY_COMPARE(revealer.revealed, QStringList{doc});
    }

    void textMenu_data()
    {
        QTest::addColumn<QJsonObject>("message");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("text") << textAt(u"m"_s, 1, u"only words"_s)
                              << QStringList{u"&Copy"_s, u"Select All"_s, u"Delete"_s};
        // The path does not exist, yet the entry for the file's location is there: this menu goes
        // by the message and not by the disk.
        QTest::newRow("file with text")
            << fileAt(u"m"_s, 1, u"document"_s, u"/nowhere/a.pdf"_s, u"with a file"_s)
            << QStringList{u"&Copy"_s, u"Select All"_s, u"Open File Location"_s, u"Delete"_s};
    }
    void textMenu()
    {
        QFETCH(QJsonObject, message);
        QFETCH(QStringList, entries);
        QVERIFY(openChat({message, textAt(u"other"_s, 2, u"stays"_s)}));
        MessageBubble *b = bubble(u"m"_s);
        auto *text = qobject_cast<MessageClickableText *>(b->textWidget());
        QVERIFY(text);
        // A text view takes its mouse events on its viewport, so presses sent to the view itself
        // would miss the handling.
        QWidget *viewport = text->textView()->viewport();
        // A right click on the text opens the text's menu, not the sheet as well.
        QTest::mousePress(viewport, Qt::RightButton, {}, QPoint(5, 5));
        QTest::mouseRelease(viewport, Qt::RightButton, {}, QPoint(5, 5));
        // QTest's presses on a widget bring no context menu event with them, so it is sent by
        // hand, with the global position that a menu is placed by.
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), viewport->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(viewport, &event);
        QTRY_VERIFY(popup());
        QVERIFY(navigator->dialogs().isEmpty());
        QCOMPARE(actionTexts(popup()), entries);

        // Triggers the entry directly and then closes the menu, which would otherwise stay open as
        // the active popup.
        actionNamed(popup(), u"Delete"_s)->trigger();
        popup()->close();
        QTRY_VERIFY(confirmDialog());
        QTest::mouseClick(confirmDialog()->confirmButton(), Qt::LeftButton);
        // Gone after one confirmation, and below the stored list follows. The id "m" was never
        // sent to the server.
        QTRY_VERIFY(!state()->containsMessage(u"m"_s));
        QTRY_COMPARE(storedIds(), QStringList{u"other"_s});
        // Only here: the server is never asked.
        QCOMPARE(fx.requests(u"/api/messages/m"_s).size(), 0);
    }

    void textHeldStillOpensItsMenu()
    {
        QVERIFY(openChat({textAt(u"m"_s, 1, u"hold me"_s)}));
        auto *text = qobject_cast<MessageClickableText *>(bubble(u"m"_s)->textWidget());
        QWidget *viewport = text->textView()->viewport();
        // Only a press and no release, so the menu has to come from the holding itself.
        QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(5, 5));
        QTRY_VERIFY(popup());
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(5, 5));
        // Ends with the delete entry like the menu of a right click, and no sheet may have opened
        // behind it.
        QCOMPARE(actionTexts(popup()).last(), u"Delete"_s);
        QVERIFY(navigator->dialogs().isEmpty());
        popup()->close();
    }

    void linksOpenAndLongTextsExpandInTheList()
    {
        QString longText;
        // Thirty lines, to be well above the height at which a text is collapsed.
        for (int i = 0; i < 30; ++i)
            longText += u"line %1\n"_s.arg(i);
        QVERIFY(openChat({textAt(u"links"_s, 1, u"see example.org/a and https://example.net/b"_s),
                          textAt(u"long"_s, 2, longText)}));
        auto *links = qobject_cast<MessageClickableText *>(bubble(u"links"_s)->textWidget());
        QVERIFY(links);
        // The address without a scheme counts as a link as well, so the one with https has index
        // 1.
        QCOMPARE(links->textView()->links().size(), 2);
        // The point comes from the view's own layout, so the click hits the link whatever the
        // font.
        QTest::mouseClick(links->textView()->viewport(), Qt::LeftButton, {}, links->textView()->linkRect(1).center());
        QTRY_COMPARE(opener.openedLinks, QList<QUrl>{QUrl(u"https://example.net/b"_s)});

        MessageBubble *b = bubble(u"long"_s);
        auto *text = qobject_cast<MessageClickableText *>(b->textWidget());
        QVERIFY(text->toggleControl()->isVisible());
        QVERIFY(text->fade()->isVisible());
        // Measured before the click; the row is then expected to be higher than this, not to reach
        // a fixed size.
        const int collapsed = b->height();
        QTest::mouseClick(text->toggleControl(), Qt::LeftButton);
        // The row grows in the list, and the same view stays expanded.
        QTRY_VERIFY(bubble(u"long"_s) && bubble(u"long"_s)->height() > collapsed);
        // The same object as before: a rebuilt view would have lost its expanded state.
        QCOMPARE(bubble(u"long"_s)->textWidget(), text);
        QVERIFY(text->isExpanded());
        QVERIFY(!text->fade()->isVisible());

        // Bound to another message, as the list recycles bubbles: the view
        // stays, collapsed; a memory's look needs a view of its own.
        MessageBubble *recycled = bubble(u"long"_s);
        // This text is long as well, so the view could still be expanded; that it is not shows the
        // state belongs to the message and not to the view.
        recycled->setMessage(textAt(u"next"_s, 3, longText + u"more"_s));
        QCOMPARE(recycled->textWidget(), text);
        QVERIFY(!text->isExpanded());
        QJsonObject memory = textAt(u"memo"_s, 4, u"kept"_s);
        // This flag asks for a look that the existing view cannot take on, so here the bubble has
        // to make a new one.
        memory.insert("isMemory", true);
        recycled->setMessage(memory);
        auto *memoryText = qobject_cast<MessageClickableText *>(recycled->textWidget());
        QVERIFY(memoryText && memoryText != text);
        QCOMPARE(memoryText->textColor(), QColor(Qt::white));
    }

    void multiSelectFromTheSheet()
    {
        // The two to be deleted exist at the server; "c" is only local and is never part of the
        // request.
        const QString a = sendAtServer(u"first"_s);
        const QString b = sendAtServer(u"second"_s);
        QVERIFY(openChat({textAt(a, 1, u"first"_s), textAt(b, 2, u"second"_s), textAt(u"c"_s, 3, u"third"_s)}));
        QTest::mouseClick(holdForSheet(bubble(a))->row(MessageAction::multiSelect), Qt::LeftButton);
        QTRY_VERIFY(actions()->multiSelect().isMultiSelectMode());
        // The toolbar takes the composer's place while selecting, and the other way round when the
        // mode ends.
        QTRY_VERIFY(screen->multiSelectToolbar()->isVisible());
        QVERIFY(!screen->composerArea()->isVisible());
        QTRY_VERIFY(bubble(a)->shownSelected());
        // Each bubble gets a box in this mode, but only the chosen one shows as selected.
        QVERIFY(bubble(b)->selectBox() && !bubble(b)->shownSelected());
        // Narrower bodies while selecting.
        QVERIFY(bubble(b)->body()->width() <= int(0.65 * navigator->width()));

        // A tap selects, a sideways drag does nothing.
        QTest::mouseClick(bubble(b), Qt::LeftButton, {}, onBody(bubble(b)));
        QTRY_VERIFY(bubble(b)->shownSelected());
        QCOMPARE(screen->multiSelectToolbar()->countText(), u"2 selected"_s);
        // The same call outside this mode could move the bubble; here the offset has to stay at
        // zero.
        bubble(b)->handleDragUpdate(200);
        QCOMPARE(bubble(b)->dragOffset(), 0.0);

        // Delete the two at the server.
        QTest::mouseClick(screen->multiSelectToolbar()->deleteButton(), Qt::LeftButton);
        QTRY_VERIFY(confirmDialog());
        QTest::mouseClick(confirmDialog()->confirmButton(), Qt::LeftButton);
        // Waits for the server's answer and the removal from the list, so the request can be read
        // right after it.
        QTRY_COMPARE(idsOfState(), QStringList{u"c"_s});
        const QJsonObject request = fx.lastRequest(u"/api/messages/batch/delete"_s);
        // a was chosen by the sheet and b by the tap, and the ids go out in that order.
        QCOMPARE(request.value("body").toObject().value("messageIds").toArray(), (QJsonArray{a, b}));
        QVERIFY(!actions()->multiSelect().isMultiSelectMode());
        QTRY_VERIFY(screen->composerArea()->isVisible());
        QVERIFY(!screen->multiSelectToolbar()->isVisible());
        // Leaving the mode also takes the boxes away from the bubbles that remain.
        QTRY_VERIFY(!bubble(u"c"_s)->selectBox());
    }

    void selectionEndsWhenEmptiedOrOnEscape()
    {
        QVERIFY(openChat({textAt(u"a"_s, 1, u"first"_s), textAt(u"b"_s, 2, u"second"_s)}));
        // Enters directly with one message chosen, which is the state the sheet's entry leads to.
        actions()->messages().enterMultiSelectMode(u"a"_s);
        QTRY_VERIFY(bubble(u"a"_s)->shownSelected());
        // Tapping the last selected message away leaves the mode.
        QTest::mouseClick(bubble(u"a"_s), Qt::LeftButton, {}, onBody(bubble(u"a"_s)));
        QTRY_VERIFY(!actions()->multiSelect().isMultiSelectMode());
        QTRY_VERIFY(screen->composerArea()->isVisible());

        // Sharing the selection hands on its texts in list order, then leaves the mode.
        actions()->messages().enterMultiSelectMode(u"b"_s);
        // b was chosen first and a second, yet the shared text below has "first" before "second".
        QTest::mouseClick(bubble(u"a"_s), Qt::LeftButton, {}, onBody(bubble(u"a"_s)));
        QTRY_COMPARE(screen->multiSelectToolbar()->countText(), u"2 selected"_s);
        QTest::mouseClick(screen->multiSelectToolbar()->shareButton(), Qt::LeftButton);
        // Texts without a file end up on the clipboard, joined by a blank line.
        QTRY_COMPARE(clipboard.text, u"first\n\nsecond"_s);
        QTRY_VERIFY(!actions()->multiSelect().isMultiSelectMode());
        // The notice counts two messages and mentions no files, as none were chosen.
        QVERIFY(notices.contains(u"已分享2条消息"_s));

        actions()->messages().enterMultiSelectMode(u"b"_s);
        QTRY_VERIFY(screen->multiSelectToolbar()->isVisible());
        // In Qt a widget has keyboard focus only within the active window, so the window is
        // activated before the screen asks for focus.
        QApplication::setActiveWindow(navigator.get());
        screen->setFocus();
        QTest::keyClick(screen, Qt::Key_Escape);
        QTRY_VERIFY(!actions()->multiSelect().isMultiSelectMode());
        QVERIFY(!screen->multiSelectToolbar()->isVisible());
    }

    // A tap on a file opens it: images in the viewer, other files in their application.
    void tapOnAFileOpensIt_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("name");
        QTest::newRow("document card") << u"document"_s << u"report.pdf"_s;
        QTest::newRow("image") << u"image"_s << u"pic.png"_s;
    }
    void tapOnAFileOpensIt()
    {
        QFETCH(QString, type);
        QFETCH(QString, name);
        const QString path = makeFile(name);
        // The file has a text with it, so the tap has to be told apart from one on the words.
        QVERIFY(openChat({fileAt(u"f"_s, 1, type, path, u"with words"_s)}));
        MessageBubble *b = bubble(u"f"_s);
        QWidget *preview = filePreview(b);
        // Goes through the window, so whatever lies over the middle of the preview is what gets
        // the tap.
        QVERIFY(pressOn(preview, preview->rect().center(), Press::tap));
        if (type == u"image"_s) {
            // An image opens as a page in the navigator, while a document leaves no page and only
            // reaches the opener.
            QTRY_VERIFY(qobject_cast<MediaViewer *>(navigator->topPage()));
            QCOMPARE(qobject_cast<MediaViewer *>(navigator->topPage())->mediaList().size(), 1);
        } else {
            QTRY_COMPARE(opener.openedFiles, QList<QUrl>{QUrl::fromLocalFile(path)});
        }
        // A tap must not open a menu or the sheet along the way.
        QVERIFY(!popup());
        QVERIFY(navigator->dialogs().isEmpty());
    }

    // A right click or a long press on a file opens the file's menu, and
    // nothing else. Its entries are those of when the preview was built: a
    // file removed since keeps them, and copying it then says it is gone.
    void fileMenuOnRightClickOrHold_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("name");
        QTest::addColumn<Press>("press");
        // True deletes the file after the preview was built, to show that the entries are not
        // worked out again at the press.
        QTest::addColumn<bool>("removed");
        QTest::newRow("document, right click") << u"document"_s << u"report.pdf"_s << Press::rightClick << false;
        QTest::newRow("document, held") << u"document"_s << u"report.pdf"_s << Press::hold << false;
        QTest::newRow("image, right click") << u"image"_s << u"pic.png"_s << Press::rightClick << false;
        QTest::newRow("image, held") << u"image"_s << u"pic.png"_s << Press::hold << false;
        QTest::newRow("document removed since, right click")
            << u"document"_s << u"report.pdf"_s << Press::rightClick << true;
    }
    void fileMenuOnRightClickOrHold()
    {
        QFETCH(QString, type);
        QFETCH(QString, name);
        QFETCH(Press, press);
        QFETCH(bool, removed);
        const QString path = makeFile(name);
        QVERIFY(openChat({fileAt(u"f"_s, 1, type, path, u"with words"_s)}));
        // Fetched before the file is removed, so the preview has seen it.
        QWidget *preview = filePreview(bubble(u"f"_s));
        if (removed)
            QVERIFY(QFile::remove(path));
        QVERIFY(pressOn(preview, preview->rect().center(), press));
        QTRY_VERIFY(popup());
        // The name tells the file's menu from the text's menu, which is a QMenu too.
        QCOMPARE(popup()->objectName(), u"fileContextMenu"_s);
        // The same three entries are expected in the removed row.
        QCOMPARE(actionTexts(popup()), (QStringList{u"复制文件"_s, u"打开文件位置"_s, u"删除"_s}));
        QVERIFY(navigator->dialogs().isEmpty());
        QVERIFY(opener.openedFiles.isEmpty());
        // The release after the press must not count as a tap, which would open the viewer or the
        // opener.
        QCOMPARE(navigator->topPage(), screen.data());
        if (removed) {
            actionNamed(popup(), u"复制文件"_s)->trigger();
            popup()->close();
            QTRY_VERIFY(notices.contains(u"文件不存在，无法复制"_s));
            // Either nothing was copied or something without this file; both are accepted, since
            // only the missing file's URL must not be there.
            const std::unique_ptr<QMimeData> copied = clipboard.mimeData();
            QVERIFY(!copied || !copied->urls().contains(QUrl::fromLocalFile(path)));
            return;
        }
        popup()->close();
    }

    // A right click or a long press on the text opens the text's menu, not the sheet.
    void textMenuOnRightClickOrHold_data()
    {
        QTest::addColumn<bool>("withFile");
        QTest::addColumn<Press>("press");
        QTest::newRow("text, right click") << false << Press::rightClick;
        QTest::newRow("text, held") << false << Press::hold;
        QTest::newRow("file's text, right click") << true << Press::rightClick;
        QTest::newRow("file's text, held") << true << Press::hold;
    }
    void textMenuOnRightClickOrHold()
    {
        QFETCH(bool, withFile);
        QFETCH(Press, press);
        // The same words in both cases, so the rows differ only in whether a file is attached.
        QVERIFY(openChat({withFile ? fileAt(u"m"_s, 1, u"document"_s, makeFile(u"a.pdf"_s), u"some words"_s)
                                   : textAt(u"m"_s, 1, u"some words"_s)}));
        auto *text = qobject_cast<MessageClickableText *>(bubble(u"m"_s)->textWidget());
        QVERIFY(text);
        // Pressed near the corner of the text, through the window, so the bubble around it has the
        // chance to take the press wrongly.
        QVERIFY(pressOn(text->textView()->viewport(), QPoint(5, 5), press));
        QTRY_VERIFY(popup());
        const QStringList entries = actionTexts(popup());
        QCOMPARE(entries.first(), u"&Copy"_s);
        // The entry has to be there exactly when a file is: missing with a file and present
        // without one both fail.
        QCOMPARE(entries.contains(u"Open File Location"_s), withFile);
        QCOMPARE(entries.last(), u"Delete"_s);
        QVERIFY(navigator->dialogs().isEmpty());
        QVERIFY(opener.openedFiles.isEmpty());
        popup()->close();
    }

    // A long press anywhere else on the row opens the action sheet.
    void holdElsewhereOpensTheSheet_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("body's edge") << u"body"_s;
        QTest::newRow("beside the file") << u"beside file"_s;
        QTest::newRow("time") << u"time"_s;
        QTest::newRow("row beside the bubble") << u"row"_s;
    }
    void holdElsewhereOpensTheSheet()
    {
        QFETCH(QString, where);
        // A short image beside a wide text leaves room in the file's area.
        const QString pic = makeFile(u"pic.png"_s);
        // Sixty letters without a space make the body wide, while the picture is shown only 80 by
        // 60. The file's area is then wider than the picture, which gives the second row its free
        // spot.
        QJsonObject m = fileAt(u"m"_s, 1, u"image"_s, pic, QString(60, u'w'));
        m.insert("imageDisplayWidth", 80);
        m.insert("imageDisplayHeight", 60);
        QVERIFY(openChat({m}));
        MessageBubble *b = bubble(u"m"_s);
        // The row itself is the target unless a case below picks a part of it.
        QWidget *target = b;
        QPoint at;
        if (where == u"body"_s) {
            target = b->body();
            // Two pixels in from the left edge, at half height, so on the body's margin and not on
            // its content.
            at = QPoint(2, target->height() / 2);
        } else if (where == u"beside file"_s) {
            target = b->fileWidget();
            // Near the right end of the area. The check after it makes sure that the picture does
            // not reach this far; otherwise the file's menu would be the right answer.
            at = QPoint(target->width() - 3, target->height() / 2);
            QVERIFY(!target->childAt(at));
        } else if (where == u"time"_s) {
            target = b->timeLabel();
            at = target->rect().center();
        } else {
            // At the far right of the row. The check that the body does not cover the point keeps
            // this case from turning into the first one unnoticed.
            at = QPoint(b->width() - 5, b->body()->height() / 2);
            QVERIFY(!b->body()->geometry().contains(at));
        }
        // Ends as soon as a menu or a dialog is up, and the checks below tell which of the two it
        // was.
        QVERIFY(pressOn(target, at, Press::hold));
        QTRY_VERIFY(sheetShown());
        QVERIFY(!popup());
        QVERIFY(sheetShown()->row(MessageAction::delete_));
        QCOMPARE(navigator->topPage(), screen.data());
        QVERIFY(opener.openedFiles.isEmpty());
    }

    void fileMenuEntries()
    {
        const QString pic = makeFile(u"pic.png"_s);
        const QJsonObject message = fileAt(u"img"_s, 1, u"image"_s, pic);
        QVERIFY(openChat({message, textAt(u"other"_s, 2, u"x"_s)}));

        // Calls the menu directly instead of pressing. The flag before the position says whether
        // the file was there when its preview was built.
        screen->showFileContextMenu(pic, message.value("fileUrl").toString(), u"image"_s, message, true,
                                    QPoint(50, 50));
        QTRY_VERIFY(popup());
        QCOMPARE(actionTexts(popup()), (QStringList{u"复制文件"_s, u"打开文件位置"_s, u"删除"_s}));
        actionNamed(popup(), u"复制文件"_s)->trigger();
        popup()->close();
        QTRY_VERIFY(notices.contains(u"文件已复制，可在文件管理器中粘贴"_s));
        // The clipboard holds the file as a local URL, which is what lets a file manager paste it.
        QCOMPARE(clipboard.mimeData()->urls(), QList<QUrl>{QUrl::fromLocalFile(pic)});

        // The old menu has to be gone first, or popup() would return it in place of the next one.
        QTRY_VERIFY(!popup());
        // No URL is passed this time, so the path alone has to be enough to show the location.
        screen->showFileContextMenu(pic, {}, u"image"_s, message, true, QPoint(50, 50));
        QTRY_VERIFY(popup());
        actionNamed(popup(), u"打开文件位置"_s)->trigger();
        popup()->close();
        QTRY_COMPARE(revealer.revealed, QStringList{pic});

        // No file when the preview was built: only the local delete.
        QTRY_VERIFY(!popup());
        screen->showFileContextMenu(files->filePath(u"gone.png"_s), {}, u"image"_s, message, false, QPoint(50, 50));
        QTRY_VERIFY(popup());
        // With the flag false, copy and location are left out and only the delete remains.
        QCOMPARE(actionTexts(popup()), QStringList{u"删除"_s});
        actionNamed(popup(), u"删除"_s)->trigger();
        popup()->close();
        QTRY_VERIFY(confirmDialog());
        QTest::mouseClick(confirmDialog()->confirmButton(), Qt::LeftButton);
        // The delete goes by the message that was passed along, so it works although the path
        // names another file.
        QTRY_VERIFY(!state()->containsMessage(u"img"_s));
    }

    void openingFiles()
    {
        const QString first = makeFile(u"first.png"_s);
        const QString second = makeFile(u"second.png"_s);
        const QString doc = makeFile(u"notes.txt"_s);
        // The document lies between the two pictures, to show that the viewer's list leaves it
        // out.
        QVERIFY(openChat({fileAt(u"i1"_s, 1, u"image"_s, first), fileAt(u"d"_s, 2, u"document"_s, doc),
                          fileAt(u"i2"_s, 3, u"image"_s, second)}));

        // An image opens in the viewer over the conversation's media, at itself.
        actions()->files().openFile(second, {}, u"image"_s);
        // Read without waiting, as the viewer is the top page once openFile has returned.
        auto *viewer = qobject_cast<MediaViewer *>(navigator->topPage());
        QVERIFY(viewer);
        QCOMPARE(viewer->mediaList().size(), 2);
        // Two pictures are in the list and the second was opened, so it starts at index 1; the
        // document would have made it 2.
        QCOMPARE(viewer->initialIndex(), 1);
        viewer->close();
        // Closing brings the conversation back to the top before the next file is opened.
        QTRY_COMPARE(navigator->topPage(), screen.data());

        // A document opens in its application, found through the URL cache
        // when its own path is gone; the cache's order stays as it was.
        const QString docUrl = fx.origin() + u"/api/files/d"_s;
        // Entered under the absolute URL, while openFile below gets the relative one and has to
        // resolve it first.
        urlCache().addToCache(docUrl, doc);
        urlCache().addToCache(u"http://elsewhere/x"_s, first);
        // doc was added before first. If opening it counted as a use, it could change places, so
        // the order is kept for comparison.
        const QStringList order = urlCache().order();
        // The path does not exist, so the document can be reached only by its URL.
        actions()->files().openFile(files->filePath(u"moved.txt"_s), u"/api/files/d"_s, u"document"_s);
        QCOMPARE(opener.openedFiles, QList<QUrl>{QUrl::fromLocalFile(doc)});
        QCOMPARE(urlCache().order(), order);

        // With neither a path nor a URL there is nothing to look up, and the user is told so. The
        // expected text comes from the localisations instead of being written out.
        actions()->files().openFile({}, {}, u"document"_s);
        QTRY_VERIFY(notices.contains(AppLocalizations::of().fileNotExistsOrDownloading()));
    }

private:
    // Outside the slots section on purpose, as QTest runs private slots as tests. It reads the
    // open screen's list, where storedIds reads the storage.
    QStringList idsOfState() const
    {
        QStringList ids;
        for (const QJsonObject &m : state()->messages())
            ids << m.value("id").toString();
        return ids;
    }
};

// Real widgets, menus and windows are used here, so the test needs a full application object.
QTEST_MAIN(TestChatWiring)
#include "test_chat_wiring.moc"
