#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include "net/api_client.h"

class PreferencesStore;

// The HTTP client of the memory space: on the server's origin, JSON, 30 s to
// connect and 30 s to receive, with the bearer token set when it is made and
// again before every request. It has no operations of its own.
class MemoryService
{
public:
    // origin: the server's base URL.
    MemoryService(PreferencesStore &preferences, QString origin);

    QCoro::Task<> initializeClient();
    ApiClient &client() { return m_client; }

private:
    PreferencesStore *m_preferences;
    QString m_origin;
    ApiClient m_client;
};
