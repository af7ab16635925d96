#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <functional>
#include <optional>

class ApiClient;
class LocalStorageService;
class OfflineSyncService;
class PreferencesStore;
class QTimer;
class WebSocketManager;
enum class ConnectionState;

// A notice that a merge stored messages.
struct SyncUIUpdateEvent {
    QString type;
    std::optional<QString> conversationId;
    int messageCount = 0;
    QString syncType;

    QString toString() const;
};
Q_DECLARE_METATYPE(SyncUIUpdateEvent)

// The outcome of a start-up synchronisation.
struct EnhancedSyncResult {
    bool isSuccess = false;
    std::optional<QString> message;
    int totalFetched = 0;
    int totalProcessed = 0;
    QStringList phases;

    static EnhancedSyncResult success(QStringList phases, int totalFetched, int totalProcessed);
    static EnhancedSyncResult error(const QString &text);
    static EnhancedSyncResult skip();
};

// Brings the stored conversations up to date with the server: at start-up it
// pulls what arrived while the application was closed and asks the realtime
// channel for everything since then; after every connect it asks for the
// global state; every 600 s it asks for a quick sync; and it merges every list
// of messages the server answers with into the conversation files. Messages
// are de-duplicated by their server id against an in-memory record, so one
// that arrives by REST, by a sync answer and live is stored once.
class EnhancedSyncManager : public QObject
{
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    // The collaborators, none of them null.
    struct Services {
        OfflineSyncService *offlineSync = nullptr;
        LocalStorageService *storage = nullptr;
        WebSocketManager *connection = nullptr;
        PreferencesStore *preferences = nullptr;
        ApiClient *http = nullptr;
        QString apiBase;
        Clock clock;        // local "now"; empty: the system clock
    };

    explicit EnhancedSyncManager(Services services, QObject *parent = nullptr);

    // Loads the remembered state, follows the connection, starts the quick
    // sync. Never raises.
    QCoro::Task<> initialize();
    // Never raises; a second call while one runs is skipped.
    QCoro::Task<EnhancedSyncResult> performAppStartupSync();

    bool isSyncing() const { return m_isSyncing; }
    std::optional<QDateTime> lastFullSyncTime() const { return m_lastFullSyncTime; }
    std::optional<QString> cachedDeviceId() const { return m_cachedDeviceId; }
    qsizetype processedIdCount() const { return m_processedMessageIds.size(); }
    bool isMessageIdProcessed(const QString &id) const { return m_processedMessageIds.contains(id); }

    // Merges server message records into their conversations and gives how
    // many passed the de-duplication and were stored.
    int processMessagesWithEnhancedDeduplication(const QJsonArray &records);
    // stored + the new records whose id is not stored yet, in time order.
    static QList<QJsonObject> mergeMessagesByIdOnly(const QList<QJsonObject> &stored,
                                                    const QList<QJsonObject> &incoming, const QDateTime &now);

    static constexpr int kMaxCacheSize = 1000;
    static constexpr int kCacheTrimTo = 800;

Q_SIGNALS:
    void uiUpdates(const SyncUIUpdateEvent &event);

private:
    void loadProcessedMessageIds();
    void loadCachedDeviceId();
    void startPeriodicSync();
    void requestQuickSync();
    void onConnectionStateChanged(ConnectionState state);
    void restoreAfterConnect();
    // For the announced connect number `connect`.
    QCoro::Task<> performConnectionRestoreSync(quint64 connect);
    bool restoreStillWanted(quint64 connect) const;
    void requestGlobalStateSync();
    void requestWebSocketSync(const QDateTime &since);
    void sendWebSocketMessage(const QString &event, const QJsonObject &payload);
    QCoro::Task<EnhancedSyncResult> performMultiPhaseSync(QDateTime start);
    QStringList getActiveGroupIds() const;
    std::optional<QDateTime> getLastOnlineTime() const;
    QCoro::Task<QList<QJsonObject>> fetchGroupMessagesWithNewAPI(QString groupId);
    void onMessageReceived(const QJsonObject &record);
    void handleMessageList(const QJsonObject &record, const QString &doneLine);
    void markMessageIdProcessed(const QString &id);
    void cleanupMessageIdCache();
    void notifyUIUpdate(const SyncUIUpdateEvent &event);
    bool isConnected() const;
    QJsonValue deviceIdValue() const;
    QDateTime now() const;

    OfflineSyncService *m_offlineSync;
    LocalStorageService *m_storage;
    WebSocketManager *m_connection;
    PreferencesStore *m_preferences;
    ApiClient *m_http;
    QString m_apiBase;
    Clock m_clock;

    bool m_isSyncing = false;
    std::optional<QDateTime> m_lastFullSyncTime;
    QTimer *m_periodicSyncTimer = nullptr;
    std::optional<QString> m_cachedDeviceId;
    QSet<QString> m_processedMessageIds;
    QHash<QString, QDateTime> m_messageFirstSeen;
    QList<QMetaObject::Connection> m_subscriptions;
    // The announced connect (WebSocketManager::announcedConnects) the last
    // restore sync ran for.
    quint64 m_restoredConnect = 0;
};
