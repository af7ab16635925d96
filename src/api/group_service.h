#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>
#include <chrono>

#include "net/api_client.h"

class DeviceAuthService;
class PreferencesStore;
struct GroupCall;
struct GroupEndpoint;

// The server calls for device groups. Every request carries the bearer token
// and this machine's local device UUID as "X-Device-Id", and must complete
// within the time limit. Replies come back parsed; failures raise AppError with
// the texts the group screens show.
class GroupService
{
public:
    GroupService(QString apiBase, DeviceAuthService &auth, PreferencesStore &preferences, ApiClient &http,
                 std::chrono::milliseconds timeLimit = std::chrono::seconds(30));

    QCoro::Task<QJsonObject> getGroups();
    QCoro::Task<QJsonObject> createGroup(QString groupName);
    // input: a bare invite code or the JSON text of an invitation {joinCode, groupId?}.
    QCoro::Task<QJsonObject> joinGroup(QString input);
    QCoro::Task<QJsonObject> leaveGroup(QString groupId);
    QCoro::Task<QJsonObject> getGroupDetails(QString groupId);
    QCoro::Task<QJsonObject> getGroupMembers(QString groupId);
    QCoro::Task<QJsonObject> renameGroup(QString groupId, QString newName);
    QCoro::Task<QJsonObject> renameDevice(QString newName);
    QCoro::Task<QJsonObject> removeDevice(QString groupId, QString targetDeviceId);

    // Authorization, X-Device-Id, Content-Type. Raises without a token.
    QCoro::Task<HttpHeaders> getAuthHeaders();

    // The texts for a failed join, leave or rename whose reply names none.
    static QString joinStatusText(int status);
    static QString leaveStatusText(int status);
    static QString renameStatusText(int status);

private:
    // Runs one endpoint as its row describes: the checks, the headers, the
    // body, the request and its console lines, then the reply or the raised
    // text. The rows live as long as the program.
    QCoro::Task<QJsonObject> call(const GroupEndpoint &endpoint, GroupCall request);

    QString m_apiBase;
    std::chrono::milliseconds m_timeLimit;
    DeviceAuthService *m_auth;
    PreferencesStore *m_preferences;
    ApiClient *m_http;
};
