#pragma once

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <optional>

class PreferencesStore;

// The application-wide holder of this device's login state. For now it knows
// only whether a bearer token is stored; the profile, the groups and the
// registration arrive with the device service.
class AuthProvider : public QObject
{
    Q_OBJECT
public:
    // preferences: null means the application's store.
    explicit AuthProvider(PreferencesStore *preferences = nullptr, QObject *parent = nullptr);
    ~AuthProvider() override;

    bool isLoading() const { return m_isLoading; }
    bool isLoggedIn() const { return m_isLoggedIn; }
    const std::optional<QJsonObject> &deviceInfo() const { return m_deviceInfo; }
    const std::optional<QJsonObject> &serverDevice() const { return m_serverDevice; }
    const std::optional<QJsonArray> &groups() const { return m_groups; }

    void dispose();

Q_SIGNALS:
    // Every change of the state above.
    void changed();

protected:
    void setLoading(bool loading);
    void setLoggedIn(bool loggedIn);
    void notifyListeners();

private:
    QCoro::Task<> initialize();

    PreferencesStore *m_preferences;
    bool m_isLoading = false;
    bool m_isLoggedIn = false;
    bool m_disposed = false;
    std::optional<QJsonObject> m_deviceInfo;
    std::optional<QJsonObject> m_serverDevice;
    std::optional<QJsonArray> m_groups;
};
