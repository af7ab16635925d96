#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <chrono>
#include <optional>

#include "net/api_client.h"

class PreferencesStore;

// The summary the server puts beside an offline pull.
struct OfflineSyncInfo {
    qint64 total = 0;
    qint64 returned = 0;
    QDateTime fromTime;
    QDateTime syncedAt;

    // Raises AppError for a value of the wrong type or a time that does not parse.
    static OfflineSyncInfo fromJson(const QJsonObject &json);
};

struct OfflineMessagesResult {
    QString deviceId;
    QList<QJsonObject> messages;   // server message records as sent
    OfflineSyncInfo syncInfo;

    // Raises AppError for a value of the wrong type.
    static OfflineMessagesResult fromJson(const QJsonObject &data);
};

struct PaginationInfo {
    qint64 total = 0;
    bool hasMore = false;
    std::optional<QString> nextCursor;
};

struct SyncInfo {
    QDateTime syncedAt;   // local time of the pull
};

struct GroupHistoryResult {
    QString groupName;
    QList<QJsonObject> messages;
    PaginationInfo pagination;
    SyncInfo syncInfo;
};

// The REST side of catching up: the messages this device missed since a time,
// one group's history since a time, and the stored last-online time. It talks
// to the server itself, with the token and the server device id from the
// preferences. Failures raise; the caller decides what they mean.
class OfflineSyncService
{
public:
    OfflineSyncService(QString apiBase, PreferencesStore &preferences, ApiClient &http);

    QString apiBase() const { return m_apiBase; }

    QCoro::Task<OfflineMessagesResult> syncOfflineMessages(QDateTime since);
    QCoro::Task<GroupHistoryResult> syncGroupHistory(QDateTime since, QString groupId);
    // The preference "last_online_time"; raises AppError when it does not parse.
    std::optional<QDateTime> getLastOnlineTime() const;

    HttpHeaders getAuthHeaders() const;
    // An ISO-8601 time; without zone designator it is local time. Raises
    // AppError when it does not parse.
    static QDateTime parseTime(const QString &text);
    std::optional<QString> getServerDeviceId() const;

    // A pull that has not answered by then fails like any other error.
    static constexpr std::chrono::milliseconds kOfflineLimit{30'000};
    static constexpr std::chrono::milliseconds kGroupLimit{30'000};

private:
    std::optional<QString> storedServerId(const QString &failureLine) const;

    PreferencesStore *m_preferences;
    QString m_apiBase;
    ApiClient *m_http;
};
