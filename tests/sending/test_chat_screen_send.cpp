// Sending through the whole chat screen against the test server: keys typed
// into the composer, files dropped on the screen, the bubbles that follow the
// records, the server's copy, and a refused send with its way back.
#include <QtTest>

#include <QClipboard>
#include <QCryptographicHash>
#include <QBuffer>
#include <QDropEvent>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>

#include "../rest/rest_fixture.h"
#include "api/chat_service.h"
#include "chat/chat_message_list_model.h"
#include "chat/chat_screen_state.h"
#include "chat/chat_sender.h"
#include "chat_screen/chat_composer_widget.h"
#include "chat_screen/chat_screen.h"
#include "chat_screen/message_bubble.h"
#include "chat_screen/file_preview_cards.h"
#include "chat_screen/message_list_view.h"
#include "l10n/app_localizations.h"
#include "platform/clipboard.h"
#include "realtime/realtime_credentials.h"
#include "realtime/websocket_manager.h"
#include "realtime/websocket_service.h"
#include "storage/local_storage_service.h"
#include "storage/thumbnail_cache.h"
#include "widgets/snack_bar_host.h"

namespace {
using Icon = MessageBubble::StatusIcon;

// A window holding one chat screen of the logged-in device's group, built
// from the same collaborators the messages tab hands down.
struct ScreenRig
{
    QTemporaryDir dir;
    QTcpServer reachable;
    std::unique_ptr<LocalStorageService> storage;
    std::unique_ptr<WebSocketManager> connection;
    std::unique_ptr<WebSocketService> socket;
    std::shared_ptr<ChatService> chat;
    std::shared_ptr<ChatSender> sender;
    // The desktop's own: the pastes below go through it.
    SystemClipboard clipboard;
    ThumbnailCache thumbnails;
    QWidget window;
    SnackBarHost *snacks = nullptr;
    ChatScreen *screen = nullptr;
    QString groupId;

    ScreenRig(RestFixture &fx, const QString &group) : groupId(group)
    {
        reachable.listen(QHostAddress::LocalHost, 0);
        storage = std::make_unique<LocalStorageService>(*fx.preferences, dir.path() + QStringLiteral("/store"));
        connection = std::make_unique<WebSocketManager>(WebSocketManager::Settings{
            fx.origin(), {QStringLiteral("127.0.0.1:%1").arg(reachable.serverPort())}});
        socket = std::make_unique<WebSocketService>(connection.get(),
                                                    RealtimeCredentials::fromPreferences(fx.preferences.get()));
        chat = std::make_shared<ChatService>(fx.apiBase(), *fx.preferences, fx.http);
        sender = std::make_shared<ChatSender>(chat, *storage, *fx.preferences, ChatSender::Options{fx.origin()});
        ChatScreen::Services services;
        services.socket = socket.get();
        services.connection = connection.get();
        services.storage = storage.get();
        services.preferences = fx.preferences.get();
        services.chat = chat;
        services.serverBaseUrl = fx.origin();
        services.sender = sender;
        services.clipboard = &clipboard;
        services.thumbnails = &thumbnails;
        const ConversationRecord conversation{{"id", conversationId()},
                                              {"type", "group"},
                                              {"groupData", QJsonObject{{"id", groupId}}}};
        window.resize(900, 700);
        snacks = new SnackBarHost(&window);
        screen = new ChatScreen(services, conversation, false, std::nullopt, {}, {}, &window);
        screen->resize(window.size());
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
    }
    ~ScreenRig()
    {
        delete screen;
        screen = nullptr;
    }

    QString conversationId() const { return QStringLiteral("group_") + groupId; }
    ChatScreenState *state() const { return screen->state(); }
    ChatComposerWidget *composer() const { return screen->composerArea()->findChild<ChatComposerWidget *>(); }
    ComposerTextField *field() const { return composer()->field(); }

    void type(const QString &text)
    {
        QTest::keyClicks(field(), text);
        QTest::keyClick(field(), Qt::Key_Return);
    }
    void drop(const QStringList &paths)
    {
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString &p : paths)
            urls << QUrl::fromLocalFile(p);
        mime.setUrls(urls);
        const QPoint at = screen->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(screen, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent dropped(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(screen, &dropped);
    }
    QString file(const QString &name, const QByteArray &content)
    {
        QFile f(dir.path() + QLatin1Char('/') + name);
        if (!f.open(QIODevice::WriteOnly))
            return {};
        f.write(content);
        return f.fileName();
    }

    const QList<QJsonObject> &messages() const { return state()->messages(); }
    // The bubble the list has built for the record of that id, or null.
    MessageBubble *bubbleOf(const QString &id) const
    {
        const int row = screen->messageList()->model()->rowOfId(id);
        return row < 0 ? nullptr : qobject_cast<MessageBubble *>(screen->messageList()->itemForRow(row));
    }
    // What the bubble of that record shows as its status, once it is built.
    Icon shownStatus(const QString &id) const
    {
        const MessageBubble *bubble = bubbleOf(id);
        if (!bubble || bubble->message().value("id").toString() != id)
            return Icon::none;
        return MessageBubble::statusOf(bubble->message()).icon;
    }
    std::optional<QJsonObject> stored(const QString &id) const
    {
        for (const QJsonObject &m : storage->loadChatMessages(conversationId())) {
            if (m.value("id").toString() == id)
                return m;
        }
        return std::nullopt;
    }
    QPushButton *snackAction() const
    {
        QFrame *bar = snacks->barWidget();
        return bar ? bar->findChild<QPushButton *>() : nullptr;
    }
};

// The server's messages of the group, oldest first.
QJsonArray serverMessages(RestFixture &fx)
{
    return fx.server.state().value("messages").toArray();
}
} // namespace

class TestChatScreenSend : public QObject
{
    Q_OBJECT
    RestFixture fx;
    QString groupId;

    QString textRoute() const { return QStringLiteral("/api/messages/group/%1/text").arg(groupId); }
    QString fileRoute() const { return QStringLiteral("/api/messages/group/%1/file").arg(groupId); }

private Q_SLOTS:
    void initTestCase() { AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en"))); }

    void init()
    {
        fx.reset();
        groupId = fx.loginLocally().value("group").toObject().value("id").toString();
    }

    // Enter in the composer: the record stands in the list at once, waiting;
    // the reply turns the same bubble into the server's message with its tick.
    void enterSendsTextToTheTick()
    {
        ScreenRig rig(fx, groupId);
        // The reply is held back, so that the waiting bubble can be seen.
        fx.server.script(QJsonObject{{"method", "POST"}, {"path", textRoute()}, {"action", "pass"},
                                     {"delayMs", 600}, {"times", 1}});
        rig.field()->setFocus();
        rig.type(QStringLiteral("  hello from the screen "));

        QCOMPARE(rig.field()->toPlainText(), QString());
        QCOMPARE(rig.messages().size(), 1);
        const QJsonObject waiting = rig.messages().first();
        const QString localId = waiting.value("id").toString();
        QVERIFY(localId.startsWith("local_"));
        QCOMPARE(waiting.value("text").toString(), QStringLiteral("hello from the screen"));
        QCOMPARE(waiting.value("status").toString(), QStringLiteral("sending"));
        QTRY_VERIFY(rig.bubbleOf(localId));
        QVERIFY(serverMessages(fx).isEmpty());

        QTRY_VERIFY_WITH_TIMEOUT(serverMessages(fx).size() == 1, 10000);
        const QJsonObject held = serverMessages(fx).first().toObject();
        QCOMPARE(held.value("content").toString(), QStringLiteral("hello from the screen"));
        const QString serverId = held.value("id").toString();
        QTRY_COMPARE_WITH_TIMEOUT(rig.shownStatus(serverId), Icon::tick, 10000);
        QCOMPARE(rig.messages().size(), 1);
        QCOMPARE(rig.messages().first().value("status").toString(), QStringLiteral("sent"));
        QVERIFY(rig.state()->processedMessageIds.contains(serverId));
        QTRY_VERIFY(rig.stored(serverId) && rig.stored(serverId)->value("status") == QStringLiteral("sent"));
        QVERIFY(!rig.stored(localId));

        // Shift+Enter breaks the line and sends nothing.
        QTest::keyClicks(rig.field(), QStringLiteral("two"));
        QTest::keyClick(rig.field(), Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(rig.field(), QStringLiteral("lines"));
        QCOMPARE(rig.messages().size(), 1);
        QTest::keyClick(rig.field(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(serverMessages(fx).size() == 2, 10000);
        QCOMPARE(serverMessages(fx).at(1).toObject().value("content").toString(), QStringLiteral("two\nlines"));
    }

    // A caption typed and a file dropped on the screen wait in the composer;
    // Enter sends the text, then the file, and the file's record takes the
    // server's id and file URL.
    void droppedFileGoesWithTheNextEnter()
    {
        ScreenRig rig(fx, groupId);
        const QByteArray content = QByteArray("report body ").repeated(4000);
        const QString path = rig.file(QStringLiteral("report.pdf"), content);
        rig.drop({path, rig.dir.path()}); // the folder is skipped
        AttachmentArea *area = rig.composer()->attachmentArea();
        QTRY_VERIFY(area->isVisible());
        QCOMPARE(area->header()->text(), QStringLiteral("待发送文件 (1)"));
        QVERIFY(rig.messages().isEmpty());

        rig.type(QStringLiteral("see attached"));
        QVERIFY(!area->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(serverMessages(fx).size() == 2, 15000);
        const QJsonObject text = serverMessages(fx).at(0).toObject();
        const QJsonObject file = serverMessages(fx).at(1).toObject();
        QCOMPARE(text.value("content").toString(), QStringLiteral("see attached"));
        QCOMPARE(file.value("fileName").toString(), QStringLiteral("report.pdf"));
        const QJsonObject uploads = fx.server.state().value("uploads").toObject();
        QCOMPARE(uploads.size(), 1);
        const QJsonObject upload = uploads.begin().value().toObject();
        QCOMPARE(upload.value("size").toInteger(), content.size());
        QCOMPARE(upload.value("md5").toString(),
                 QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex()));

        const QString serverId = file.value("id").toString();
        QTRY_COMPARE_WITH_TIMEOUT(rig.shownStatus(serverId), Icon::tick, 10000);
        QCOMPARE(rig.messages().size(), 2);
        const QJsonObject sent = rig.messages().at(1);
        QCOMPARE(sent.value("fileUrl").toString(), file.value("fileUrl").toString());
        QCOMPARE(sent.value("status").toString(), QStringLiteral("sent"));
        QCOMPARE(sent.value("isLocalSent").toBool(), true);
        QCOMPARE(sent.value("isTemporary").toBool(), false);
        // The record keeps a copy of its own, which the URL finds.
        const QString copy = sent.value("filePath").toString();
        QVERIFY(copy != path);
        QCOMPARE(QFileInfo(copy).size(), content.size());
        QTRY_VERIFY(rig.stored(serverId) && rig.stored(serverId)->value("fileUrl") == file.value("fileUrl"));
    }

    // A sent image is drawn at its final size from its first frame on: the
    // record comes with its preview's size and the preview under its own id,
    // and the server's id changes neither the picture nor its size.
    void sentImageHasItsSizeAtOnce()
    {
        ScreenRig rig(fx, groupId);
        QImage tall(500, 2000, QImage::Format_RGB32);
        tall.fill(QColor(0xFF3B82F6));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        tall.save(&buffer, "PNG");
        const QString path = rig.file(QStringLiteral("tall.png"), png);

        ChatMessageListModel *model = rig.state()->model();
        QList<QJsonObject> appended;
        QList<QSize> drawn; // every image view the row showed
        connect(model, &QAbstractItemModel::rowsInserted, rig.screen,
                [&](const QModelIndex &, int first, int) { appended << model->messageAt(first); });
        const auto sample = [&] {
            for (int row = 0; row < model->rowCount(); ++row) {
                QWidget *item = rig.screen->messageList()->itemForRow(row);
                for (auto *view : item ? item->findChildren<ImagePreviewWidget *>() : QList<ImagePreviewWidget *>())
                    if (drawn.isEmpty() || drawn.last() != view->size() || view->showsPlaceholder())
                        drawn << (view->showsPlaceholder() ? QSize() : view->size());
            }
        };
        connect(model, &QAbstractItemModel::dataChanged, rig.screen, sample);
        connect(model, &QAbstractItemModel::rowsInserted, rig.screen, sample);

        auto sending = rig.state()->sender()->sendFileMessage(SendDestination{rig.conversationId(), groupId}, path,
                                                              QStringLiteral("tall.png"));
        QCOMPARE(QCoro::waitFor(std::move(sending)), FileSendOutcome::sent);
        QCOMPARE(appended.size(), 1);
        const QString tempId = appended.first().value("id").toString();
        QVERIFY(tempId.startsWith("temp_file_"));
        QCOMPARE(appended.first().value("imageDisplayWidth").toDouble(), 90.0);
        QCOMPARE(appended.first().value("imageDisplayHeight").toDouble(), 360.0);
        QCOMPARE(appended.first().value("imageOriginalHeight").toDouble(), 2000.0);
        QVERIFY(rig.thumbnails.contains("image_thumb_" + tempId));

        const QString serverId = rig.messages().first().value("id").toString();
        QVERIFY(serverId != tempId);
        QVERIFY(rig.thumbnails.contains("image_thumb_" + serverId));
        MessageBubble *bubble = nullptr;
        QTRY_VERIFY((bubble = rig.bubbleOf(serverId)) && bubble->findChild<ImagePreviewWidget *>());
        sample();
        // Held 90 by 150 from the first image frame on, never a placeholder.
        QVERIFY(!drawn.isEmpty());
        for (const QSize &size : std::as_const(drawn))
            QCOMPARE(size, QSize(90, 150));
    }

    // Ctrl+V in the field takes the files of a copied URL list once (the
    // screen's own paste key stays out of it); pressed elsewhere on the
    // screen, the screen's key does the same. Both go with the next Enter.
    void pastedFilesWaitForTheNextEnter()
    {
        ScreenRig rig(fx, groupId);
        const QString first = rig.file(QStringLiteral("one.txt"), QByteArray(700, 'a'));
        const QString second = rig.file(QStringLiteral("two.txt"), QByteArray(900, 'b'));
        const auto copy = [](const QString &path) {
            auto *mime = new QMimeData;
            mime->setUrls({QUrl::fromLocalFile(path)});
            QGuiApplication::clipboard()->setMimeData(mime);
        };
        copy(first);
        rig.field()->setFocus();
        // The clipboard is read at once: a second run of the paste would be here too.
        QTest::keyClick(rig.field(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(rig.state()->composer()->attachments().size(), 1);
        QCOMPARE(rig.field()->toPlainText(), QString());

        copy(second);
        rig.screen->messageList()->setFocus();
        QTest::keyClick(rig.screen->messageList(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(rig.state()->composer()->attachments().size(), 2);

        rig.field()->setFocus();
        QTest::keyClick(rig.field(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(serverMessages(fx).size() == 2, 15000);
        QCOMPARE(serverMessages(fx).at(0).toObject().value("fileName").toString(), QStringLiteral("one.txt"));
        QCOMPARE(serverMessages(fx).at(1).toObject().value("fileName").toString(), QStringLiteral("two.txt"));
    }

    // The memory switch: the record is pinned from the start, and the server's
    // copy is pinned after the reply.
    void memoryModeSendsPinned()
    {
        ScreenRig rig(fx, groupId);
        QTest::mouseClick(rig.composer()->memoryButton(), Qt::LeftButton);
        QVERIFY(rig.state()->composer()->memoryMode());
        rig.type(QStringLiteral("keep this"));
        const QJsonObject waiting = rig.messages().first();
        QCOMPARE(waiting.value("isMemory").toBool(), true);
        QCOMPARE(waiting.value("convertedToMemoryAt"), waiting.value("timestamp"));
        QTRY_VERIFY_WITH_TIMEOUT(!serverMessages(fx).isEmpty()
                                     && serverMessages(fx).first().toObject().value("isMemory").toBool(),
                                 10000);
        const QString serverId = serverMessages(fx).first().toObject().value("id").toString();
        QTRY_VERIFY(rig.stored(serverId) && rig.stored(serverId)->value("isMemory").toBool());
        QVERIFY(rig.state()->composer()->memoryMode()); // stays as the user left it
    }

    // A refused text is marked failed and says why; a refused file offers a
    // retry, which sends a second record while the failed one stays.
    void refusedSendsFailVisibly()
    {
        ScreenRig rig(fx, groupId);
        fx.server.script("POST", textRoute(), 500, QJsonObject{{"success", false}, {"message", "服务器忙"}}, 0, 1);
        rig.type(QStringLiteral("will not arrive"));
        const QString localId = rig.messages().first().value("id").toString();
        QTRY_COMPARE_WITH_TIMEOUT(rig.shownStatus(localId), Icon::error, 10000);
        QCOMPARE(rig.messages().first().value("status").toString(), QStringLiteral("failed"));
        QTRY_VERIFY(rig.snacks->currentText().startsWith(QStringLiteral("Send failed")));
        QVERIFY2(rig.snacks->currentText().contains(QStringLiteral("服务器忙")), qPrintable(rig.snacks->currentText()));
        QVERIFY(!rig.snackAction() || !rig.snackAction()->isVisible());
        QTRY_VERIFY(rig.stored(localId) && rig.stored(localId)->value("status") == QStringLiteral("failed"));
        rig.snacks->clear();

        fx.server.script("POST", fileRoute(), 500, QJsonObject{{"success", false}, {"message", "存储已满"}}, 0, 1);
        rig.drop({rig.file(QStringLiteral("photo.png"), QByteArray(5000, 'p'))});
        QTRY_COMPARE(rig.state()->composer()->attachments().size(), 1);
        rig.field()->setFocus();
        QTest::keyClick(rig.field(), Qt::Key_Return);
        QTRY_COMPARE(rig.messages().size(), 2);
        const QString tempId = rig.messages().at(1).value("id").toString();
        QVERIFY(tempId.startsWith("temp_file_"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.shownStatus(tempId), Icon::error, 10000);
        QTRY_VERIFY(rig.snacks->currentText().startsWith(QStringLiteral("发送文件失败: ")));
        QVERIFY(rig.snacks->currentText().contains(QStringLiteral("存储已满")));
        QVERIFY(serverMessages(fx).isEmpty());

        QPushButton *retry = rig.snackAction();
        QVERIFY(retry && retry->isVisible());
        QCOMPARE(retry->text(), QStringLiteral("Retry"));
        retry->click();
        QTRY_VERIFY_WITH_TIMEOUT(serverMessages(fx).size() == 1, 10000);
        const QString serverId = serverMessages(fx).first().toObject().value("id").toString();
        QTRY_COMPARE_WITH_TIMEOUT(rig.shownStatus(serverId), Icon::tick, 10000);
        QCOMPARE(rig.messages().size(), 3);
        QCOMPARE(rig.messages().at(1).value("id").toString(), tempId);
        QCOMPARE(rig.messages().at(1).value("status").toString(), QStringLiteral("failed"));
        QCOMPARE(rig.messages().at(2).value("fileName").toString(), QStringLiteral("photo.png"));
    }

    // With the server gone, a text fails with the transport's reason and the
    // composer stays usable.
    void unreachableServerFailsTheText()
    {
        ScreenRig rig(fx, groupId);
        fx.server.stop();
        rig.type(QStringLiteral("nobody listens"));
        const QString localId = rig.messages().first().value("id").toString();
        QTRY_COMPARE_WITH_TIMEOUT(rig.shownStatus(localId), Icon::error, 15000);
        QTRY_VERIFY(rig.snacks->currentText().startsWith(QStringLiteral("Send failed")));
        QVERIFY(rig.field()->toPlainText().isEmpty());
        QVERIFY(fx.server.start());
    }
};

QTEST_MAIN(TestChatScreenSend)
#include "test_chat_screen_send.moc"
