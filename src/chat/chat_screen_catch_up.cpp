// Catching up after a lost connection or a long silence: REST pages of the
// newest messages merged by id, and requests that make the server send its
// sync answers on the chat stream.
#include <QJsonArray>
#include <QPointer>
#include <QTimer>

#include "api/chat_service.h"
#include "chat/chat_screen_state.h"
#include "l10n/app_localizations.h"
#include "models/chat_message.h"
#include "models/record_fields.h"
#include "realtime/socket_events.h"
#include "realtime/websocket_manager.h"
#include "realtime/websocket_service.h"
#include "utils/app_error.h"
#include "utils/console.h"
#include "utils/time_scale.h"
#include "utils/time_utils.h"

using namespace std::chrono_literals;

// Turns the manager's state reports into two events: a step from unconnected to connected starts
// the catch-up, and the opposite step records the time of the loss. Two unconnected states in a
// row keep the first time, since wasConnected is already false at the second.
void ChatScreenState::setupWebSocketConnectionStateListener()
{
    if (!m_services.connection)
        return;
    // The stream reports changes only: a screen opened while connected starts
    // from that, so its first loss is recorded.
    wasConnected = m_services.connection->connectionState() == ConnectionState::connected;
    connectionStateSubscription = connect(m_services.connection, &WebSocketManager::onConnectionStateChanged, this,
                                          [this](ConnectionState state) {
                                              if (!m_mounted)
                                                  return;
                                              const bool connected = state == ConnectionState::connected;
                                              if (!wasConnected && connected)
                                                  handleWebSocketReconnected();
                                              else if (wasConnected && !connected)
                                                  lastDisconnectTime = now();
                                              // Updated after the comparison above, which needs
                                              // the previous value. The catch-up has only reached
                                              // its opening sleep by then.
                                              wasConnected = connected;
                                              Q_EMIT stateChanged();
                                          });
}

// The listener drops the returned task, so errors have to be handled in here.
QCoro::Task<> ChatScreenState::handleWebSocketReconnected()
{
    QPointer<ChatScreenState> self(this);
    co_await TimeScale::sleep(1s);
    // The object may be destroyed during a suspension, so self is tested before any member is
    // touched. The other coroutines here follow the same rule after each co_await.
    if (!self || !m_mounted)
        co_return;
    // syncLatestMessages and forceRefreshCurrentConversation swallow their own standard
    // exceptions. The notice therefore reports a failure of the local load or of the socket
    // requests.
    try {
        co_await performReconnectMessageSync();
    } catch (const std::exception &error) {
        if (self && self->m_mounted)
            showNotice({.text = AppLocalizations::of().messageSyncFailed(AppError::textOf(error)),
                        .kind = ChatNotice::Kind::error, .duration = 3000ms, .icon = ChatNotice::Icon::error});
    }
}

// The steps run strictly in turn: stored messages first, so that the pages fetched next can be
// compared with them, then the server. The two request calls only send events and return; their
// answers come later on the stream and are not awaited here.
QCoro::Task<> ChatScreenState::performReconnectMessageSync()
{
    QPointer<ChatScreenState> self(this);
    co_await loadLocalMessages();
    if (!self)
        co_return;
    co_await syncLatestMessages();
    if (!self)
        co_return;
    requestOfflineMessageSync();
    co_await forceRefreshCurrentConversation();
    if (!self)
        co_return;
    requestMissedMessages();
}

QString ChatScreenState::catchUpSince() const
{
    // With no recorded loss the window is the last hour: at 14:30 it starts at 13:30.
    const QDateTime since = lastDisconnectTime ? *lastDisconnectTime : now().addSecs(-3600);
    return TimeUtils::toLocalIso(since);
}

// Fetches up to 200 messages of the group and inserts those not met before. Without a group the
// record list stays empty and the method ends without inserting or saving.
QCoro::Task<> ChatScreenState::syncLatestMessages()
{
    QPointer<ChatScreenState> self(this);
    try {
        // Used for the log line only; the merge below is the same for a first sync.
        const bool firstSync = m_messages.isEmpty() && knownMessageIds().isEmpty();
        const auto group = groupId();
        QJsonArray records;
        if (group) {
            const QString groupValue = *group;
            const QJsonObject reply = co_await m_chatService->getGroupMessages(groupValue, 200);
            if (!self)
                co_return;
            records = reply.value(MessageKey::messages).toArray();
        }
        Console::print(QStringLiteral("🔄 同步最新消息 会话: %1, 首次同步: %2, 当前消息数: %3")
                           .arg(conversationId(), firstSync ? QStringLiteral("true") : QStringLiteral("false"))
                           .arg(m_messages.size()));
        ChatMessage::ConversionOptions options{std::nullopt};
        options.neverMine = true;
        // Known ids are dropped before converting: after a short outage that is nearly the whole page.
        QList<QJsonObject> fresh;
        QSet<QString> seen;
        for (const QJsonValue &value : std::as_const(records)) {
            const QJsonObject record = value.toObject();
            const auto id = RecordField::idOf(record);
            // Each test covers a different case: no id, a repeat within this page, an id already
            // known or processed, a message already in the list, and one deleted here that the
            // server still returns.
            if (!id || seen.contains(*id) || knownMessageIds().contains(*id) || processedMessageIds.contains(*id)
                || containsMessage(*id) || wasDeleted(*id))
                continue;
            if (const auto m = ChatMessage::fromServerRecord(record, options)) {
                // Noted only after a successful conversion, so a record that could not be
                // converted is not taken for a known one at the next sync.
                seen.insert(*id);
                fresh << *m;
            }
        }
        ChatMessage::sortByTimestamp(fresh);
        for (const QJsonObject &m : std::as_const(fresh)) {
            const QString id = m.value(MessageKey::id).toString();
            // Marked before the save suspends, so another sync that runs meanwhile drops these ids
            // in the filter above.
            processedMessageIds.insert(id);
            processedMessageTimes.insert(id, now());
            knownMessageIds().insert(id);
        }
        if (fresh.isEmpty() || !m_mounted)
            co_return;
        // Converted as never mine: every file among them is another device's.
        downloadReceivedFiles(insertMessages(fresh));
        co_await saveMessages();
    } catch (const std::exception &) {
        // A catch-up step that fails ends quietly; the next one tries again.
    }
}

// Asks over the socket for what was missed since the loss, and does nothing while it is down. Both
// events carry the same timestamp and the same start of the window, so they describe one period.
void ChatScreenState::requestOfflineMessageSync()
{
    WebSocketService *socket = m_services.socket;
    if (!socket || !socket->isConnected())
        return;
    const QString nowText = TimeUtils::toLocalIso(now());
    const QString since = catchUpSince();
    socket->emitEvent(SocketEvent::getOfflineMessages,
                      QJsonObject{{QStringLiteral("timestamp"), nowText},
                                  {QStringLiteral("reason"), QStringLiteral("reconnect_sync")},
                                  {QStringLiteral("since"), since},
                                  {QStringLiteral("include_files"), true},
                                  {QStringLiteral("include_deleted"), false},
                                  {QStringLiteral("limit"), 200}});
    // The group's own history is requested in addition, and only when this conversation has a
    // group.
    if (const auto group = groupId()) {
        socket->emitEvent(SocketEvent::syncGroupMessages,
                          QJsonObject{{QStringLiteral("groupId"), *group},
                                      {QStringLiteral("timestamp"), nowText},
                                      {QStringLiteral("reason"), QStringLiteral("reconnect_sync")},
                                      {QStringLiteral("since"), since},
                                      {QStringLiteral("limit"), 100},
                                      {QStringLiteral("include_offline"), true}});
    }
}

// Unlike requestOfflineMessageSync, this sends no start time: it asks for a fixed number of recent
// messages, so it does not depend on a recorded loss.
void ChatScreenState::requestMissedMessages()
{
    WebSocketService *socket = m_services.socket;
    if (!socket || !socket->isConnected())
        return;
    const QString nowText = TimeUtils::toLocalIso(now());
    socket->emitEvent(SocketEvent::getRecentMessages,
                      QJsonObject{{QStringLiteral("conversationId"), conversationId()},
                                  {QStringLiteral("limit"), 50},
                                  {QStringLiteral("timestamp"), nowText},
                                  {QStringLiteral("reason"), QStringLiteral("check_missed_messages")}});
    socket->emitEvent(SocketEvent::forceSyncAllConversations,
                      QJsonObject{{QStringLiteral("timestamp"), nowText},
                                  {QStringLiteral("reason"), QStringLiteral("reconnect_check_missed")},
                                  {QStringLiteral("sync_limit"), 50}});
}

// The socket part of performWebSocketReconnectSync, run after a long silence. There may have been
// no disconnect to count from, so the events carry limits and no start time.
void ChatScreenState::requestWebSocketCompleteSync()
{
    WebSocketService *socket = m_services.socket;
    if (!socket || !socket->isConnected())
        return;
    const QString nowText = TimeUtils::toLocalIso(now());
    const QString reason = QStringLiteral("login_sync_reconnect");
    if (const auto group = groupId()) {
        socket->emitEvent(SocketEvent::syncGroupMessages,
                          QJsonObject{{QStringLiteral("groupId"), *group},
                                      {QStringLiteral("limit"), 100},
                                      {QStringLiteral("timestamp"), nowText},
                                      {QStringLiteral("reason"), reason},
                                      {QStringLiteral("include_offline"), true}});
    }
    socket->emitEvent(SocketEvent::getOfflineMessages,
                      QJsonObject{{QStringLiteral("timestamp"), nowText},
                                  {QStringLiteral("reason"), reason},
                                  {QStringLiteral("include_files"), true},
                                  {QStringLiteral("include_deleted"), false},
                                  {QStringLiteral("limit"), 200}});
    socket->emitEvent(SocketEvent::forceSyncAllConversations,
                      QJsonObject{{QStringLiteral("timestamp"), nowText},
                                  {QStringLiteral("reason"), reason},
                                  {QStringLiteral("sync_limit"), 100}});
}

// A second look at the group, with up to 100 messages. It passes them to processServerMessages,
// which checks the list itself and not the known or processed ids, so a message that was marked
// but is not shown can still come in.
QCoro::Task<> ChatScreenState::forceRefreshCurrentConversation()
{
    QPointer<ChatScreenState> self(this);
    try {
        const auto group = groupId();
        if (!group)
            co_return;
        const QString groupValue = *group;
        const QJsonObject reply = co_await m_chatService->getGroupMessages(groupValue, 100);
        if (!self)
            co_return;
        const QJsonArray records = reply.value(MessageKey::messages).toArray();
        if (records.isEmpty())
            co_return;
        // Awaited inside the try, so a failed insert or save also ends here.
        co_await processServerMessages(records);
    } catch (const std::exception &) {
        // Ends quietly, as every catch-up step does.
    }
}

// The records are taken by value, so they stay alive in the coroutine's frame whatever the caller
// does with its own copy.
QCoro::Task<> ChatScreenState::processServerMessages(QJsonArray records)
{
    const auto mine = myServerDeviceId();
    ChatMessage::ConversionOptions options{std::nullopt};
    options.neverMine = true;
    options.forceSentStatus = true;
    options.fileTypeOnlyWithName = true;
    QList<QJsonObject> fresh;
    QSet<QString> seen;
    for (const QJsonValue &value : std::as_const(records)) {
        const QJsonObject record = value.toObject();
        const auto id = RecordField::idOf(record);
        if (!id || containsMessage(*id) || seen.contains(*id) || wasDeleted(*id))
            continue;
        // Conversion treats every record as received, so this device's own messages have to be
        // left out here or they would appear as someone else's. While the device's id is unknown,
        // no record is skipped for this reason.
        if (mine && ChatMessage::idText(record.value(MessageKey::sourceDeviceId)) == mine)
            continue;
        if (const auto m = ChatMessage::fromServerRecord(record, options)) {
            seen.insert(*id);
            fresh << *m;
        }
    }
    // Also ends here when the screen has closed meanwhile, before the list or the storage is
    // touched.
    if (fresh.isEmpty() || !m_mounted)
        co_return;
    insertMessages(fresh);
    co_await saveMessages();
}

// For callers that do not wait for the result: it also stops exceptions not derived from
// std::exception, which the inner method lets through.
QCoro::Task<> ChatScreenState::forceRefreshCurrentConversationInBackground()
{
    try {
        co_await forceRefreshCurrentConversation();
    } catch (...) {
    }
}

void ChatScreenState::startConnectionHealthCheck()
{
    // One timer per screen: a repeated call keeps the running one and does not restart its period.
    if (healthCheckTimer)
        return;
    healthCheckTimer = TimeScale::startPeriodic(120s, this, [this] {
        if (m_mounted)
            checkWebSocketHealth();
    });
}

void ChatScreenState::checkWebSocketHealth()
{
    if (lastMessageReceivedAt) {
        // Whole minutes, rounded down: 299000 ms gives 4 and still counts as alive, 300000 ms
        // gives 5 and counts as stale. Until a first message time is set, the flag is left as it
        // is.
        const qint64 minutes = lastMessageReceivedAt->msecsTo(now()) / 60000;
        if (minutes < 5) {
            connectionStale = false;
        } else {
            connectionStale = true;
            attemptWebSocketRecovery();
        }
    }
    if (m_services.socket && m_services.socket->isConnected() && connectionStale) {
        connectionStale = false;
        performWebSocketReconnectSync();
    }
}

void ChatScreenState::attemptWebSocketRecovery()
{
    // The old connection goes first; if it stayed, subscribing again could deliver each message
    // twice.
    if (chatMessageSubscription)
        disconnect(chatMessageSubscription);
    chatMessageSubscription = {};
    subscribeToChatMessages();
    if (m_services.socket && m_services.socket->isConnected())
        performWebSocketReconnectSync();
}

// Reloads the stored messages, merges the group's page, sends the socket requests and reads the
// storage again, with pauses of 500 ms and 1 s between the steps. An exception from the local load
// ends the whole chain, while a failed page fetch is swallowed inside syncLatestMessages and the
// chain goes on.
QCoro::Task<> ChatScreenState::performWebSocketReconnectSync()
{
    QPointer<ChatScreenState> self(this);
    try {
        co_await loadLocalMessages();
        if (!self)
            co_return;
        co_await TimeScale::sleep(500ms);
        if (!self || !m_mounted)
            co_return;
        co_await syncLatestMessages();
        if (!self)
            co_return;
        co_await TimeScale::sleep(1s);
        // The screen may have closed during the pause; without this test, requests would go out
        // for a conversation no longer open.
        if (!self || !m_mounted)
            co_return;
        requestWebSocketCompleteSync();
        if (m_services.socket)
            m_services.socket->refreshDeviceStatus();
        // Does not wait for the stream's answers to the requests above; it shows what the storage
        // holds at this moment.
        co_await forceRefreshChatMessages();
    } catch (const std::exception &) {
    }
}

QCoro::Task<> ChatScreenState::forceRefreshChatMessages()
{
    QPointer<ChatScreenState> self(this);
    try {
        co_await refreshMessagesFromStorage();
        // The order matters: m_mounted is a member and may be read only once self has shown that
        // the object still exists.
        if (self && m_mounted)
            Q_EMIT stateChanged();
    } catch (const std::exception &) {
    }
}
