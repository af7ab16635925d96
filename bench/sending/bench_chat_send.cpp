// The time from Enter in the chat screen's composer to the tick of the text
// (its bubble in the list shows it "sent"), against the bare
// ChatService::sendGroupMessage round trip in the same run, one of each in
// turn; the sends fall into six pairs of blocks, each block's median gives a
// pair ratio, and their median and spread are printed. The screen holds a
// lived-in conversation.
#include <QApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <algorithm>

#include "api/chat_service.h"
#include "bench_pairs.h"
#include "chat/chat_message_list_model.h"
#include "chat/chat_screen_state.h"
#include "chat/chat_sender.h"
#include "chat_screen/chat_composer_widget.h"
#include "chat_screen/chat_screen.h"
#include "chat_screen/message_bubble.h"
#include "chat_screen/message_list_view.h"
#include "l10n/app_localizations.h"
#include "platform/preferences_store.h"
#include "platform/video_thumbnailer.h"
#include "realtime/realtime_credentials.h"
#include "realtime/websocket_manager.h"
#include "realtime/websocket_service.h"
#include "storage/local_storage_service.h"
#include "storage/thumbnail_cache.h"
#include "support/test_server.h"
#include "theme/app_theme.h"
#include "utils/console.h"

namespace {
// Runs the event loop until done() or the time is up.
bool spinUntil(const std::function<bool()> &done, qint64 limitMs)
{
    QElapsedTimer clock;
    clock.start();
    // Wakes the blocking wait now and then, so that the limit is seen.
    QTimer wake;
    wake.start(50);
    // The condition is tested before the clock, so one that already holds returns true without
    // handling any event. The limit is only looked at between waits: with 200 ms it is noticed at
    // the first wake-up after that, up to about 50 ms late, or later if a handler runs long.
    while (!done()) {
        if (clock.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// The condition never holds, so spinUntil runs to its limit and its false result is expected.
// Unlike a sleep, this lets timers, replies and paints go on meanwhile.
void spinFor(qint64 ms)
{
    spinUntil([] { return false; }, ms);
}

// sendEvent delivers at once and does not take ownership, so the events can live on the stack, and
// the field's key handling has run by the time this returns.
void pressEnter(QWidget *field)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QCoreApplication::sendEvent(field, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QCoreApplication::sendEvent(field, &release);
}
} // namespace

int main(int argc, char **argv)
{
    // Has to come before the QApplication, which picks its platform plugin while being
    // constructed. A value set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int sends = argc > 1 ? QByteArray(argv[1]).toInt() : 60;
    QTextStream out(stdout);
    Console::setSinkForTesting([](const QString &) {});
    AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en")));
    // The look the application runs with: its style sheet costs in every paint.
    AppTheme::applyLightTheme(app);
    QTemporaryDir dir;
    TestServer server;
    if (!server.start()) {
        out << "test server did not start\n";
        return 1;
    }
    const QJsonObject registered = server
                                       .call(QStringLiteral("POST"), QStringLiteral("/api/device-auth/register"),
                                             QJsonObject{{"deviceId", "bench-device"}, {"name", "bench"}})
                                       .toObject();
    const QString groupId = registered.value("group").toObject().value("id").toString();
    // The stored messages and the screen's record share this key; with different ones the wait for
    // the 500 messages below would time out.
    const QString conversation = QStringLiteral("group_") + groupId;
    PreferencesStore preferences(dir.path() + QStringLiteral("/preferences.json"));
    preferences.setString(QStringLiteral("auth_token"), registered.value("token").toString());
    preferences.setString(QStringLiteral("server_device_data"),
                          QString::fromUtf8(QJsonDocument(registered.value("device").toObject()).toJson()));
    LocalStorageService storage(preferences, dir.path() + QStringLiteral("/store"));
    QList<QJsonObject> earlier;
    for (int i = 0; i < 500; ++i) // a lived-in conversation
        earlier.append(QJsonObject{{"id", QStringLiteral("old_%1").arg(i)},
                                   {"text", QStringLiteral("earlier message %1").arg(i)},
                                   {"timestamp", QStringLiteral("2026-01-01T00:%1:00.000Z").arg(i % 60, 2, 10, QChar('0'))},
                                   {"isMe", i % 2 == 0},
                                   {"status", "sent"}});
    storage.saveChatMessages(conversation, earlier, QStringLiteral("bench"));

    // A local listener on a port the system picks (port 0). Its address goes into the manager's
    // settings, so the host named there accepts connections without any outside network.
    QTcpServer reachable;
    reachable.listen(QHostAddress::LocalHost, 0);
    WebSocketManager connection(
        WebSocketManager::Settings{server.baseUrl(), {QStringLiteral("127.0.0.1:%1").arg(reachable.serverPort())}});
    WebSocketService socket(&connection, RealtimeCredentials::fromPreferences(&preferences));
    ApiClient http;
    // The screen's sender and the bare sends share this one service and its HTTP client, so the
    // ratio shows what the screen adds and not a difference in connections.
    auto chat = std::make_shared<ChatService>(server.baseUrl() + QStringLiteral("/api"), preferences, http);
    ThumbnailCache thumbnails;
    VideoThumbnailer thumbnailer;
    // Most of these are plain pointers to locals of main, which therefore have to outlive the
    // screen.
    ChatScreen::Services services;
    services.socket = &socket;
    services.connection = &connection;
    services.storage = &storage;
    services.preferences = &preferences;
    services.chat = chat;
    services.serverBaseUrl = server.baseUrl();
    services.sender = std::make_shared<ChatSender>(chat, storage, preferences, ChatSender::Options{server.baseUrl()});
    services.thumbnails = &thumbnails;
    services.thumbnailer = &thumbnailer;
    QWidget window;
    window.resize(900, 700);
    auto *screen = new ChatScreen(services, ConversationRecord{{"id", conversation},
                                                               {"type", "group"},
                                                               {"groupData", QJsonObject{{"id", groupId}}}},
                                  false, std::nullopt, {}, {}, &window);
    // No layout manages the screen, so it is given the window's size by hand. Showing the window
    // then shows it as a child.
    screen->resize(window.size());
    window.show();
    ChatScreenState *state = screen->state();
    MessageListView *list = screen->messageList();
    ComposerTextField *field = screen->composerArea()->findChild<ChatComposerWidget *>()->field();
    // Sending waits until all stored messages are loaded and the first scroll is done; otherwise
    // rows still arriving would upset the row count each send is judged by.
    if (!spinUntil([&] { return state->messages().size() == earlier.size() && state->hasInitiallyScrolled; }, 10000)) {
        out << "conversation did not open\n";
        return 1;
    }
    spinFor(800); // the screen's start-up work settles
    field->setFocus();

    // The newest row's bubble, as the list shows it.
    const auto shownStatus = [&]() -> QString {
        const int row = list->model()->rowCount() - 1;
        // The cast gives null when the row has no bubble yet. The empty status returned then
        // differs from "sent", so the caller just keeps waiting.
        const auto *bubble = qobject_cast<const MessageBubble *>(list->itemForRow(row));
        return bubble ? bubble->message().value("status").toString() : QString();
    };

    constexpr int pairs = 6;
    int i = 0;
    bool failed = false;
    const auto figure = BenchPairs::alternate(
        pairs, std::max(1, sends / pairs),
        [&] {
            // The row count and the text are set up before the timer starts, so filling in the
            // field is not timed.
            const int before = list->model()->rowCount();
            field->setPlainText(QStringLiteral("chat %1").arg(i));
            QElapsedTimer timer;
            timer.start();
            pressEnter(field);
            // Both tests are needed: the status alone would match the previous message, which is
            // already "sent". With 500 rows before, it waits for row 501 to exist and to show its
            // tick.
            const bool ticked = spinUntil(
                [&] { return list->model()->rowCount() == before + 1 && shownStatus() == QLatin1String("sent"); }, 10000);
            const double us = double(timer.nsecsElapsed()) / 1000.0;
            // Stays set once a send has timed out. The timing is still returned, but main then
            // ends before any figure is printed.
            failed = failed || !ticked;
            spinFor(200); // the background save after the send
            return us;
        },
        [&] {
            QElapsedTimer timer;
            timer.start();
            // The number moves on only here, so the bare texts all differ, while the chat text
            // keeps its number through a block. That does no harm, as a sent row is recognised by
            // the row count and not by its text.
            QCoro::waitFor(chat->sendGroupMessage(QStringLiteral("bare %1").arg(i++), groupId));
            return double(timer.nsecsElapsed()) / 1000.0;
        });
    if (failed) {
        out << "send did not reach its tick\n";
        return 1;
    }
    BenchPairs::report("chat_send_text_p50", figure);
    QTextStream(stderr) << "chat_send_text_p50: ours " << figure.ours << " us, bare " << figure.baseline << " us\n";
    // Deleted while the services it points to still exist. Its parent window drops it from its
    // children, so it is not deleted a second time.
    delete screen;
    return 0;
}
