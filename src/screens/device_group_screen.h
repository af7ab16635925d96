#pragma once

#include <QString>
#include <QWidget>

// The devices of one group, at "/home/device-group/:groupId".
class DeviceGroupScreen : public QWidget
{
    Q_OBJECT
public:
    explicit DeviceGroupScreen(QString groupId, QWidget *parent = nullptr);

    const QString &groupId() const { return m_groupId; }

private:
    QString m_groupId;
};
