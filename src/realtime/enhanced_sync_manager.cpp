/*
 * Pulls missed messages from the server, asks the realtime channel for more, and merges what
 * arrives either way into the stored conversations. The start-up pull, the restore after a connect
 * and incoming socket events all end in processMessagesWithEnhancedDeduplication, which filters by
 * message id, groups by conversation and saves. initialize should run before the rest, as it loads
 * the processed ids and the device id the merge uses and subscribes to the connection. Socket
 * requests are sent without waiting; their answers come back as separate events. Coroutines that
 * touch members after a wait hold a QPointer, as the manager may be destroyed meanwhile.
 */
#include "realtime/enhanced_sync_manager.h"

#include <QTimer>
#include <algorithm>
#include <vector>

#include "config/debug_config.h"
#include "models/chat_message.h"
#include "models/conversation_id.h"
#include "models/realtime_event.h"
#include "models/record_fields.h"
#include "net/api_client.h"
#include "platform/preference_keys.h"
#include "platform/preferences_store.h"
#include "realtime/offline_sync_service.h"
#include "realtime/socket_events.h"
#include "realtime/websocket_manager.h"
#include "storage/local_storage_service.h"
#include "utils/app_error.h"
#include "utils/json_text.h"
#include "utils/time_scale.h"
#include "utils/time_utils.h"

using namespace std::chrono_literals;

namespace {

// The debug-print channel: its filter lets none of these lines through.
void log(const QString &line)
{
    DebugConfig::globalPrint(line);
}

QJsonArray arrayOf(const QList<QJsonObject> &records)
{
    QJsonArray array;
    for (const QJsonObject &r : records)
        array.append(r);
    return array;
}

// Reported as a whole by each successful run, even when the group phase had no group to ask about
// or the socket was not connected.
const QStringList kPhases{QStringLiteral("offline_sync"), QStringLiteral("group_history"),
                          QStringLiteral("websocket_request")};

} // namespace

QString SyncUIUpdateEvent::toString() const
{
    return QStringLiteral("SyncUIUpdateEvent(type: ") + type + QStringLiteral(", conversationId: ")
           + conversationId.value_or(QStringLiteral("null")) + QStringLiteral(", messageCount: ")
           + QString::number(messageCount) + QStringLiteral(", syncType: ") + syncType + QStringLiteral(")");
}

EnhancedSyncResult EnhancedSyncResult::success(QStringList phases, int totalFetched, int totalProcessed)
{
    return {true, std::nullopt, totalFetched, totalProcessed, std::move(phases)};
}

EnhancedSyncResult EnhancedSyncResult::error(const QString &text)
{
    return {false, text, 0, 0, {}};
}

// A skip counts as a success with zero totals. Only the message and the empty phase list tell it
// from a run that found nothing.
EnhancedSyncResult EnhancedSyncResult::skip()
{
    return {true, QStringLiteral("同步已在进行中"), 0, 0, {}};
}

EnhancedSyncManager::EnhancedSyncManager(Services services, QObject *parent)
    : QObject(parent),
      m_offlineSync(services.offlineSync),
      m_storage(services.storage),
      m_connection(services.connection),
      m_preferences(services.preferences),
      m_http(services.http),
      m_apiBase(std::move(services.apiBase)),
      m_clock(std::move(services.clock))
{
    // Q_ASSERT does nothing in a release build, so a null collaborator would show there only when
    // it is first used.
    Q_ASSERT(m_offlineSync && m_storage && m_connection && m_preferences && m_http);
}

QDateTime EnhancedSyncManager::now() const
{
    // Calling an empty std::function throws, hence the test before the call.
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

// ---------------------------------------------------------------- start

QCoro::Task<> EnhancedSyncManager::initialize()
{
    // Both loads come before the subscriptions and the restore sync, because the merge reads the
    // processed ids and hands the device id to the record conversion.
    loadProcessedMessageIds();
    loadCachedDeviceId();
    // A second run follows the connection once, not twice.
    for (const auto &c : std::as_const(m_subscriptions))
        disconnect(c);
    // Queued connections run the handlers from the event loop, not inside the emitter's call.
    // Several connects can therefore be announced before the first handler runs, which
    // restoreAfterConnect allows for.
    m_subscriptions = {
        connect(m_connection, &WebSocketManager::onConnectionStateChanged, this,
                &EnhancedSyncManager::onConnectionStateChanged, Qt::QueuedConnection),
        connect(m_connection, &WebSocketManager::onMessageReceived, this, &EnhancedSyncManager::onMessageReceived,
                Qt::QueuedConnection),
    };
    // The start opens the connection before this runs and keeps it: a connect
    // announced before the subscription is a change to connected all the same.
    if (isConnected() && m_connection->announcedState() == ConnectionState::connected)
        restoreAfterConnect();
    startPeriodicSync();
    // Nothing above waits, and a QCoro task starts as soon as it is called, so the whole set-up is
    // done when the call returns.
    co_return;
}

void EnhancedSyncManager::loadProcessedMessageIds()
{
    // Nothing stored is the normal first start and leaves the set as it is, without a log line.
    const std::optional<QString> stored = m_preferences->getString(PreferenceKey::processedMessageIds);
    if (!stored)
        return;
    QString error;
    const auto parsed = JsonText::parse(stored->toUtf8(), &error);
    if (!parsed || !parsed->isArray()) {
        log(QStringLiteral("⚠️ 加载已处理消息ID失败: ") + (parsed ? QStringLiteral("不是列表") : error));
        return;
    }
    QSet<QString> ids;
    for (const QJsonValue &v : parsed->toArray()) {
        if (!v.isString()) {
            log(QStringLiteral("⚠️ 加载已处理消息ID失败: 列表中有非文本项"));
            return;
        }
        ids.insert(v.toString());
    }
    // Assigned only after the whole list has passed, so a single entry that is not text leaves the
    // earlier set untouched.
    m_processedMessageIds = ids;
    log(QStringLiteral("📥 加载了 ") + QString::number(ids.size()) + QStringLiteral(" 个已处理消息ID"));
}

void EnhancedSyncManager::loadCachedDeviceId()
{
    // Assigned even when nothing is found, so a second initialize also clears an id that is no
    // longer stored. Requests then carry a null device id.
    m_cachedDeviceId = ChatMessage::serverDeviceIdOf(*m_preferences);
    if (m_cachedDeviceId)
        log(QStringLiteral("📱 加载缓存设备ID: ") + *m_cachedDeviceId);
    else if (m_preferences->contains(PreferenceKey::serverDeviceData))
        log(QStringLiteral("⚠️ 加载设备ID失败: ") + AppError(QStringLiteral("记录中没有设备ID")).text());
}

void EnhancedSyncManager::startPeriodicSync()
{
    // A second initialize replaces the timer, so two never run side by side; deleting the initial
    // null pointer has no effect.
    delete m_periodicSyncTimer;
    // A tick that finds a start-up sync running or no connection is dropped, not made up for
    // later; the next chance is the following tick.
    m_periodicSyncTimer = TimeScale::startPeriodic(600s, this, [this] {
        if (m_isSyncing || !isConnected())
            return;
        log(QStringLiteral("⏰ 执行定期同步检查"));
        requestQuickSync();
    });
}

void EnhancedSyncManager::requestQuickSync()
{
    sendWebSocketMessage(SocketEvent::quickSync,
                         {{QStringLiteral("timestamp"), TimeUtils::toLocalIso(now())},
                          {QStringLiteral("device_id"), deviceIdValue()}});
}

// ---------------------------------------------------------------- start-up sync

QCoro::Task<EnhancedSyncResult> EnhancedSyncManager::performAppStartupSync()
{
    // The check and the set have no wait between them, so two calls on the manager's thread cannot
    // both get past this point.
    if (m_isSyncing) {
        log(QStringLiteral("⏳ 同步已在进行中，跳过重复同步"));
        co_return EnhancedSyncResult::skip();
    }
    m_isSyncing = true;
    // Becomes null when the manager is destroyed. After each co_await it must be tested before a
    // member is touched.
    QPointer<EnhancedSyncManager> self(this);
    try {
        const std::optional<QString> closeText = m_preferences->getString(PreferenceKey::lastAppCloseTime);
        const std::optional<QString> fullText = m_preferences->getString(PreferenceKey::lastFullSyncTime);
        std::optional<QDateTime> lastClose;
        if (closeText)
            lastClose = OfflineSyncService::parseTime(*closeText);
        if (fullText)
            m_lastFullSyncTime = OfflineSyncService::parseTime(*fullText);

        // The start reaches back before the remembered time, and the id check drops what the
        // overlap fetches again. A close at 10:00 gives 09:30; without one, a full sync at 10:00
        // gives 09:45; with neither, the last 24 hours are asked for. The close time wins even
        // when the full sync is the later of the two.
        QDateTime start;
        if (lastClose)
            start = lastClose->addSecs(-30 * 60);
        else if (m_lastFullSyncTime)
            start = m_lastFullSyncTime->addSecs(-15 * 60);
        else
            start = now().addSecs(-24 * 3600);
        log(QStringLiteral("📅 同步起始时间: ") + TimeUtils::toLocalIso(start));

        EnhancedSyncResult result = co_await performMultiPhaseSync(start);
        if (!self)
            co_return result;
        // The window moves on only past a pull that succeeded, so that the
        // next start asks again for what a failed one missed.
        if (result.isSuccess) {
            const QDateTime done = now();
            // A failed write turns the run into an error although its messages are already stored.
            // m_lastFullSyncTime then keeps its value, so memory does not run ahead of the
            // preferences.
            if (!m_preferences->setString(PreferenceKey::lastFullSyncTime, TimeUtils::toLocalIso(done)))
                throw AppError(QStringLiteral("无法保存同步时间"));
            m_lastFullSyncTime = done;
        }
        log(QStringLiteral("✅ 增强应用启动同步完成"));
        // Cleared here and in the catch. A path that left it set would make later start-up syncs
        // skip and silence the periodic quick sync as well.
        m_isSyncing = false;
        co_return result;
    } catch (const std::exception &e) {
        log(QStringLiteral("❌ 增强应用启动同步失败: ") + AppError::textOf(e));
        if (self)
            m_isSyncing = false;
        co_return EnhancedSyncResult::error(AppError::textOf(e));
    }
}

// The start time is taken by value because the coroutine still needs it after its waits, when a
// caller's temporary would be gone. An exception in the first phase fails the whole run, while one
// in a group's pull is logged and costs only that group.
QCoro::Task<EnhancedSyncResult> EnhancedSyncManager::performMultiPhaseSync(QDateTime start)
{
    QPointer<EnhancedSyncManager> self(this);
    try {
        log(QStringLiteral("📱 阶段1: 基础离线消息同步"));
        const OfflineMessagesResult offline = co_await m_offlineSync->syncOfflineMessages(start);
        if (!self)
            co_return EnhancedSyncResult::error(QStringLiteral("同步已取消"));
        // Fetched counts what the server sent, processed what the merge accepted. With 10 messages
        // of which 4 ids were already processed, and no failed save, the totals are 10 and 6.
        int totalFetched = static_cast<int>(offline.messages.size());
        int totalProcessed = 0;
        if (!offline.messages.isEmpty())
            totalProcessed = processMessagesWithEnhancedDeduplication(arrayOf(offline.messages));
        log(QStringLiteral("✅ 阶段1完成: ") + QString::number(totalProcessed) + QStringLiteral(" 条消息"));

        log(QStringLiteral("📱 阶段2: 群组历史消息补充同步"));
        for (const QString &groupId : getActiveGroupIds()) {
            try {
                // The inner try keeps one group's failure from ending the loop or discarding the
                // totals gathered so far.
                const GroupHistoryResult history = co_await m_offlineSync->syncGroupHistory(start, groupId);
                if (!self)
                    co_return EnhancedSyncResult::error(QStringLiteral("同步已取消"));
                int processed = 0;
                if (!history.messages.isEmpty()) {
                    processed = processMessagesWithEnhancedDeduplication(arrayOf(history.messages));
                    totalFetched += static_cast<int>(history.messages.size());
                    totalProcessed += processed;
                }
                log(QStringLiteral("✅ 群组 ") + groupId + QStringLiteral(": ") + QString::number(processed)
                    + QStringLiteral(" 条消息"));
            } catch (const std::exception &e) {
                log(QStringLiteral("⚠️ 群组 ") + groupId + QStringLiteral(" 同步失败: ") + AppError::textOf(e));
            }
        }

        log(QStringLiteral("📱 阶段3: WebSocket实时同步请求"));
        // This only sends the request. Its answers reach onMessageReceived later and are not part
        // of the totals; without a connection nothing is sent and the run still succeeds.
        requestWebSocketSync(start);
        co_return EnhancedSyncResult::success(kPhases, totalFetched, totalProcessed);
    } catch (const std::exception &e) {
        log(QStringLiteral("❌ 多阶段同步失败: ") + AppError::textOf(e));
        co_return EnhancedSyncResult::error(AppError::textOf(e));
    }
}

QStringList EnhancedSyncManager::getActiveGroupIds() const
{
    // No group is followed apart from the start-up pull; the offline pull
    // already covers every group of the device.
    return {};
}

std::optional<QDateTime> EnhancedSyncManager::getLastOnlineTime() const
{
    return m_offlineSync->getLastOnlineTime();
}

// Gives at most the 20 messages asked for, provided the server keeps to the limit. Each failure
// ends in an empty list, so a caller cannot tell it from a group without messages. No member is
// used after the wait, which is why no QPointer is held here.
QCoro::Task<QList<QJsonObject>> EnhancedSyncManager::fetchGroupMessagesWithNewAPI(QString groupId)
{
    try {
        const std::optional<QString> token = m_preferences->getString(PreferenceKey::authToken);
        if (!token || token->isEmpty())
            throw AppError(QStringLiteral("无认证令牌"));
        HttpRequest request;
        // The group id is escaped as one path segment, so a slash or question mark in it cannot
        // change the address.
        request.url = QUrl(m_apiBase + QStringLiteral("/messages/group/") + ApiClient::segment(groupId)
                               + QLatin1Char('?') + ApiClient::query({{QStringLiteral("limit"), QStringLiteral("20")}}),
                           QUrl::StrictMode);
        request.headers = {ApiClient::authorization(*token), {"Content-Type", "application/json"}};
        request.limits = HttpLimits::none();
        log(QStringLiteral("📡 请求群组消息: ") + request.url.toString());
        const HttpResponse response = co_await m_http->send(request);
        log(QStringLiteral("📡 群组消息API响应状态: ") + QString::number(response.status));
        if (response.status != 200) {
            log(QStringLiteral("❌ 群组消息API失败: ") + QString::number(response.status) + QStringLiteral(" - ")
                + response.text());
            co_return {};
        }
        const QJsonValue body = response.json();
        if (!body.isArray())
            throw AppError(QStringLiteral("响应不是列表"));
        QList<QJsonObject> records;
        // One item that is not an object discards the whole answer, unlike the merge, which skips
        // such an item and keeps the rest.
        for (const QJsonValue &v : body.toArray()) {
            if (!v.isObject())
                throw AppError(QStringLiteral("列表中有非对象项"));
            records.append(v.toObject());
        }
        log(QStringLiteral("📥 获取到 ") + QString::number(records.size()) + QStringLiteral(" 条群组消息"));
        co_return records;
    } catch (const std::exception &e) {
        log(QStringLiteral("❌ 获取群组消息失败: ") + AppError::textOf(e));
        co_return {};
    }
}

// ---------------------------------------------------------------- connection

bool EnhancedSyncManager::isConnected() const
{
    // This is the connection's present state. The announced state, which restoreStillWanted reads,
    // can differ from it for a moment.
    return m_connection->connectionState() == ConnectionState::connected;
}

QJsonValue EnhancedSyncManager::deviceIdValue() const
{
    // An explicit null keeps the device_id key in the payload; an undefined value would make
    // QJsonObject leave the key out.
    return m_cachedDeviceId ? QJsonValue(*m_cachedDeviceId) : QJsonValue(QJsonValue::Null);
}

void EnhancedSyncManager::onConnectionStateChanged(ConnectionState state)
{
    // Only a connect starts work. A drop needs no cancelling here, because a restore sync that is
    // under way checks restoreStillWanted after its waits and ends itself.
    switch (state) {
    case ConnectionState::connected:
        restoreAfterConnect();
        break;
    case ConnectionState::disconnected:
    case ConnectionState::failed:
        log(QStringLiteral("⚠️ WebSocket连接断开，停止同步"));
        break;
    default:
        break;
    }
}

// Once for each announced connect, whichever comes last of its announcement
// and initialize. Connects announced in quick succession before this ran get
// one restore sync, which starts after the last of them.
void EnhancedSyncManager::restoreAfterConnect()
{
    // The running number identifies a connect. If initialize handles connect 1, the queued signal
    // for it finds 1 already recorded and returns. If connects 1 and 2 are announced before the
    // first handler runs, that handler records 2 and the second one returns.
    const quint64 connect = m_connection->announcedConnects();
    if (connect == m_restoredConnect)
        return;
    m_restoredConnect = connect;
    log(QStringLiteral("🔄 WebSocket已连接，开始恢复同步..."));
    // Started without being awaited; the coroutine goes on by itself, and its own catch keeps
    // exceptions from being lost in the dropped task.
    performConnectionRestoreSync(connect);
}

// A newer connect announced during a restore sync's waits has a restore sync
// of its own, and a connection that has gone wants none: this one gives way.
bool EnhancedSyncManager::restoreStillWanted(quint64 connect) const
{
    // Both tests are needed: after a drop without a new connect the number is still the same, and
    // only the state shows that the connection has gone.
    if (m_connection->announcedConnects() == connect
        && m_connection->announcedState() == ConnectionState::connected)
        return true;
    log(QStringLiteral("⏭️ 连接恢复同步让位于新的连接"));
    return false;
}

QCoro::Task<> EnhancedSyncManager::performConnectionRestoreSync(quint64 connect)
{
    QPointer<EnhancedSyncManager> self(this);
    try {
        log(QStringLiteral("🔄 连接恢复同步..."));
        // The manager may be gone or the connection replaced by the end of this wait, so both are
        // checked before anything is sent.
        co_await TimeScale::sleep(2s);
        if (!self || !restoreStillWanted(connect))
            co_return;
        // Without a known last online time there is no start to ask from, so this request is left
        // out and the global state request still follows.
        if (const std::optional<QDateTime> lastOnline = getLastOnlineTime())
            requestWebSocketSync(*lastOnline);
        // At most three groups are pulled after a connect; mid gives the whole list when it is
        // shorter.
        const QStringList groups = getActiveGroupIds().mid(0, 3);
        for (const QString &groupId : groups) {
            try {
                log(QStringLiteral("📱 连接恢复 - 同步群组: ") + groupId);
                const QList<QJsonObject> records = co_await fetchGroupMessagesWithNewAPI(groupId);
                if (!self || !restoreStillWanted(connect))
                    co_return;
                if (!records.isEmpty()) {
                    const int n = processMessagesWithEnhancedDeduplication(arrayOf(records));
                    log(QStringLiteral("✅ 群组 ") + groupId + QStringLiteral(" 同步了 ") + QString::number(n)
                        + QStringLiteral(" 条消息"));
                }
            } catch (const std::exception &e) {
                log(QStringLiteral("⚠️ 群组 ") + groupId + QStringLiteral(" 同步失败: ") + AppError::textOf(e));
            }
        }
        requestGlobalStateSync();
    } catch (const std::exception &e) {
        log(QStringLiteral("❌ 连接恢复同步失败: ") + AppError::textOf(e));
    }
}

void EnhancedSyncManager::requestGlobalStateSync()
{
    if (!isConnected())
        return;
    log(QStringLiteral("📡 请求全局状态同步"));
    sendWebSocketMessage(SocketEvent::syncGlobalState,
                         {{QStringLiteral("timestamp"), TimeUtils::toLocalIso(now())},
                          {QStringLiteral("device_id"), deviceIdValue()}});
}

void EnhancedSyncManager::requestWebSocketSync(const QDateTime &since)
{
    if (!isConnected())
        return;
    log(QStringLiteral("📡 请求WebSocket同步: ") + TimeUtils::toLocalIso(since));
    sendWebSocketMessage(SocketEvent::syncMessagesSince,
                         {{QStringLiteral("since"), TimeUtils::toLocalIso(since)},
                          {QStringLiteral("timestamp"), TimeUtils::toLocalIso(now())},
                          {QStringLiteral("device_id"), deviceIdValue()}});
}

// Without a connection the message is dropped, not queued. The restore sync after the next connect
// sends fresh requests of its own, and the try keeps a failed send from ending the caller's work.
void EnhancedSyncManager::sendWebSocketMessage(const QString &event, const QJsonObject &payload)
{
    try {
        log(QStringLiteral("🔗 尝试发送WebSocket消息: ") + event);
        log(QStringLiteral("📤 消息数据: ") + QString::fromUtf8(JsonText::value(payload)));
        if (isConnected()) {
            m_connection->emitEvent(event, payload);
            log(QStringLiteral("✅ WebSocket已连接，发送消息: ") + event);
        } else {
            log(QStringLiteral("⚠️ WebSocket未连接，消息丢弃: ") + event + QStringLiteral(" (让WebSocketManager处理重连)"));
        }
    } catch (const std::exception &e) {
        log(QStringLiteral("❌ 发送WebSocket消息失败: ") + AppError::textOf(e));
    }
}

// ---------------------------------------------------------------- sync answers

void EnhancedSyncManager::onMessageReceived(const QJsonObject &record)
{
    // The three list events carry their messages under data, while a live message is itself the
    // record and is wrapped as a list of one. Other types are ignored here.
    const QString type = RealtimeEvent::type(record);
    if (type == SocketEvent::offlineMessages)
        handleMessageList(record, QStringLiteral("✅ 处理了 %1 条离线消息"));
    else if (type == SocketEvent::groupMessagesSynced)
        handleMessageList(record, QStringLiteral("✅ 处理了 %1 条群组消息"));
    else if (type == SocketEvent::privateMessagesSynced)
        handleMessageList(record, QStringLiteral("✅ 处理了 %1 条私聊消息"));
    else if (type == SocketEvent::message)
        processMessagesWithEnhancedDeduplication(QJsonArray{record});
}

void EnhancedSyncManager::handleMessageList(const QJsonObject &record, const QString &doneLine)
{
    const QJsonValue data = record.value(EventKey::data);
    if (!data.isObject())
        return;
    const QJsonValue messages = data.toObject().value(MessageKey::messages);
    if (!messages.isArray())
        return;
    const QJsonArray list = messages.toArray();
    processMessagesWithEnhancedDeduplication(list);
    // The logged number is the length of the received list, duplicates included, not the number
    // stored.
    log(doneLine.arg(list.size()));
}

// ---------------------------------------------------------------- merge

int EnhancedSyncManager::processMessagesWithEnhancedDeduplication(const QJsonArray &records)
{
    // Works in two passes. The first filters the records and groups them by conversation; the
    // second loads, merges and saves each conversation once, however many of its messages are in
    // the list.
    log(QStringLiteral("📥 开始处理消息，统一使用消息ID去重机制"));
    struct Pending {
        QList<QJsonObject> records;
        QStringList ids;
    };
    // QHash has no defined iteration order, so this list keeps the conversations in the order in
    // which they first appear.
    QStringList order;
    QHash<QString, Pending> byConversation;
    // Ids are marked as processed only after the save, so a repeat within the same list needs a
    // set of its own. For the ids a, a, b the second a is dropped here.
    QSet<QString> inBatch;

    for (const QJsonValue &value : records) {
        // One malformed element costs only itself.
        if (!value.isObject()) {
            log(QStringLiteral("⚠️ 跳过无效消息"));
            continue;
        }
        const QJsonObject record = value.toObject();
        const std::optional<QString> id = RecordField::idOf(record);
        if (!id) {
            log(QStringLiteral("⚠️ 跳过无ID消息"));
            continue;
        }
        if (m_processedMessageIds.contains(*id) || inBatch.contains(*id)) {
            log(QStringLiteral("⏭️ 跳过重复消息ID: ") + *id);
            continue;
        }
        // A record that gives no conversation is passed over without being marked, so a later
        // delivery of it is examined again.
        const std::optional<QString> conversationId = ConversationId::ofServerRecord(record);
        if (!conversationId)
            continue;
        // An answer on its way while the message was deleted still lists it.
        if (m_storage->messageRemoved(*conversationId, *id)) {
            log(QStringLiteral("⏭️ 跳过已删除消息ID: ") + *id);
            continue;
        }
        inBatch.insert(*id);
        if (!byConversation.contains(*conversationId))
            order.append(*conversationId);
        Pending &pending = byConversation[*conversationId];
        pending.records.append(record);
        pending.ids.append(*id);
        log(QStringLiteral("✅ 消息ID通过去重检查: ") + *id + QStringLiteral(" -> ") + *conversationId);
    }

    int count = 0;
    // One time for the whole batch, so messages without a readable time get the same sort key in
    // each conversation.
    const QDateTime batchNow = now();
    for (const QString &conversationId : std::as_const(order)) {
        const Pending &pending = byConversation[conversationId];
        // Load, merge and save with no wait in between, so no other writer's
        // save of this conversation can fall between them.
        QList<QJsonObject> converted;
        for (const QJsonObject &record : pending.records) {
            if (auto message = ChatMessage::fromServerRecord(record, m_cachedDeviceId, false))
                converted.append(*message);
        }
        const QList<QJsonObject> merged =
            mergeMessagesByIdOnly(m_storage->loadChatMessages(conversationId), converted, batchNow);
        // An id counts as processed only once its message is stored, so a
        // re-delivery after a failed save is stored then.
        if (!m_storage->saveChatMessages(conversationId, merged, QStringLiteral("sync"))) {
            log(QStringLiteral("❌ 处理对话消息失败: ") + conversationId + QStringLiteral(", ")
                + AppError(QStringLiteral("保存失败")).text());
            // A failed save costs only this conversation; the others are still merged, and its ids
            // stay unmarked.
            continue;
        }
        for (const QString &id : pending.ids)
            markMessageIdProcessed(id);
        // This counts accepted records, not the growth of the file. With 3 records of which 1 is
        // already in the file, the count rises by 3 and the file by 2.
        count += static_cast<int>(pending.records.size());
        log(QStringLiteral("💾 对话 ") + conversationId + QStringLiteral(": 新增 ")
            + QString::number(pending.records.size()) + QStringLiteral(" 条消息"));
    }

    cleanupMessageIdCache();
    // No conversation is named, because one batch can touch several. A batch that stored nothing
    // sends no notice.
    if (count > 0)
        notifyUIUpdate({QStringLiteral("sync_completed"), std::nullopt, count, QStringLiteral("id_based_deduplication")});
    log(QStringLiteral("✅ 消息处理完成，共处理 ") + QString::number(count) + QStringLiteral(" 条消息"));
    return count;
}

void EnhancedSyncManager::markMessageIdProcessed(const QString &id)
{
    m_processedMessageIds.insert(id);
    // The time kept is that of processing, not the message's own; cleanupMessageIdCache measures
    // an id's age from it.
    m_messageFirstSeen.insert(id, now());
}

QList<QJsonObject> EnhancedSyncManager::mergeMessagesByIdOnly(const QList<QJsonObject> &stored,
                                                              const QList<QJsonObject> &incoming, const QDateTime &now)
{
    // Holds the stored ids only and does not grow as new messages are added. The incoming list
    // must therefore be free of repeats itself, which the batch filter sees to.
    QSet<QString> storedIds;
    for (const QJsonObject &m : stored) {
        if (const auto id = RecordField::idOf(m))
            storedIds.insert(*id);
    }
    // Stored messages are all kept, even those without an id; only incoming ones are filtered.
    QList<QJsonObject> result = stored;
    for (const QJsonObject &m : incoming) {
        const auto id = RecordField::idOf(m);
        if (!id || storedIds.contains(*id)) {
            log(QStringLiteral("🔄 跳过已存在消息ID: ") + id.value_or(QStringLiteral("null")));
            continue;
        }
        log(QStringLiteral("🆕 添加新消息: ") + *id);
        result.append(m);
    }

    // Each time is read once; a missing or unreadable one counts as the one
    // "now" of this merge, which keeps the order a strict weak one.
    const qint64 nowMs = now.toMSecsSinceEpoch();
    // Sorts pairs of time and index instead of the JSON records, so each timestamp is parsed once
    // and not at every comparison.
    std::vector<std::pair<qint64, qsizetype>> keys;
    keys.reserve(static_cast<size_t>(result.size()));
    for (qsizetype i = 0; i < result.size(); ++i) {
        const QJsonValue ts = result.at(i).value(MessageKey::timestamp);
        qint64 instant = nowMs;
        // With a now of 12:00, messages at 10:00, without a time and at 09:00 come out as 09:00,
        // 10:00 and the one without a time last.
        if (RecordField::present(ts)) {
            if (const auto parsed = ts.isString() ? TimeUtils::parseToLocal(ts.toString()) : std::nullopt)
                instant = parsed->toMSecsSinceEpoch();
            else
                log(QStringLiteral("⚠️ 消息时间排序失败: ") + AppError(QStringLiteral("无效的时间: ")
                                                                 + JsonText::textForm(ts)).text());
        }
        keys.emplace_back(instant, i);
    }
    // The stable sort keeps messages with equal times in their earlier order, the stored ones
    // ahead of the new ones.
    std::stable_sort(keys.begin(), keys.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<QJsonObject> sorted;
    sorted.reserve(result.size());
    for (const auto &key : keys)
        sorted.append(result.at(key.second));
    return sorted;
}

void EnhancedSyncManager::cleanupMessageIdCache()
{
    const QDateTime current = now();
    QStringList removal;
    for (auto it = m_messageFirstSeen.cbegin(); it != m_messageFirstSeen.cend(); ++it) {
        // The division drops the remainder, so an id goes at two full hours: 7199 s gives 1 and
        // stays, 7200 s gives 2 and is removed.
        if (it.value().secsTo(current) / 3600 >= 2)
            removal.append(it.key());
    }
    // Trimming well below the limit avoids a sort at each further message. At 1001 ids the excess
    // is 201, and the 201 seen longest ago go; at exactly 1000 nothing is trimmed.
    if (m_processedMessageIds.size() > kMaxCacheSize) {
        std::vector<std::pair<QDateTime, QString>> bySeen;
        bySeen.reserve(static_cast<size_t>(m_messageFirstSeen.size()));
        for (auto it = m_messageFirstSeen.cbegin(); it != m_messageFirstSeen.cend(); ++it)
            bySeen.emplace_back(it.value(), it.key());
        std::stable_sort(bySeen.begin(), bySeen.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        const size_t excess = static_cast<size_t>(m_processedMessageIds.size() - kCacheTrimTo);
        // The smaller bound keeps the index in range, since ids loaded from the preferences have
        // no first-seen time and are missing from bySeen.
        for (size_t i = 0; i < std::min(excess, bySeen.size()); ++i)
            removal.append(bySeen[i].second);
    }
    for (const QString &id : std::as_const(removal)) {
        // An id that is both expired and among the oldest is listed twice, and its second removal
        // finds nothing. A forgotten id that is delivered again is still caught by the merge as
        // long as its message is in the file.
        m_processedMessageIds.remove(id);
        m_messageFirstSeen.remove(id);
    }
    if (!removal.isEmpty())
        log(QStringLiteral("🧹 清理了 ") + QString::number(removal.size()) + QStringLiteral(" 个过期消息ID"));
}

void EnhancedSyncManager::notifyUIUpdate(const SyncUIUpdateEvent &event)
{
    log(QStringLiteral("📢 发送UI更新通知: ") + event.toString());
    Q_EMIT uiUpdates(event);
    // Each notice is followed by a second one with the same count. The count is copied into the
    // lambda because the event reference may no longer be valid when it runs.
    TimeScale::singleShot(500ms, this, [this, count = event.messageCount] {
        Q_EMIT uiUpdates({QStringLiteral("force_refresh_all"), std::nullopt, count,
                          QStringLiteral("delayed_force_refresh")});
    });
}
