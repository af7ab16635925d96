#pragma once

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

#include "widgets/app_icons.h"

class AuthProvider;
class DialogRoute;
class PageBar;
class QMenu;
class QStackedWidget;
class QVBoxLayout;

// The devices of one group, taken from the device's login state holder, at
// "/home/device-group/:groupId"; from here this device can leave the group.
class DeviceGroupScreen : public QWidget
{
    Q_OBJECT
public:
    DeviceGroupScreen(QString groupId, AuthProvider *auth, QWidget *parent = nullptr);

    const QString &groupId() const { return m_groupId; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<QJsonArray> &devices() const { return m_devices; }
    PageBar *pageBar() const { return m_bar; }
    QMenu *menu() const { return m_menu; }

    static AppIcon getDeviceIcon(const QJsonValue &type);
    // "yyyy-MM-dd" in local time; a time without zone designator is UTC.
    static QString formatDate(const QJsonValue &value);
    // Only another device that the server lets this one remove.
    static bool showsRemoveButton(const QJsonObject &device);

    QCoro::Task<> loadDevices();
    QCoro::Task<> refreshGroup();
    QCoro::Task<> showLeaveGroupDialog();
    QCoro::Task<> showRemoveDeviceDialog(QJsonObject device);

Q_SIGNALS:
    void devicesLoaded();

private:
    std::optional<QJsonObject> group() const;
    QCoro::Task<> leaveGroup();
    void build();
    QWidget *buildGroupCard(const QJsonObject &group, qsizetype count);
    QWidget *buildDeviceCard(const QJsonObject &device);

    QString m_groupId;
    QPointer<AuthProvider> m_auth;
    bool m_isLoading = false;
    std::optional<QJsonArray> m_devices;

    PageBar *m_bar = nullptr;
    QMenu *m_menu = nullptr;
    QStackedWidget *m_stack = nullptr;
    QWidget *m_content = nullptr;
};
