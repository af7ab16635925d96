#include "models/device_record.h"

bool DeviceRecord::isOnline(const QJsonValue &lastActivity, const QDateTime &now)
{
    if (!lastActivity.isString())
        return false;
    const QDateTime at = QDateTime::fromString(lastActivity.toString(), Qt::ISODateWithMs);
    if (!at.isValid())
        return false;
    // Whole minutes, truncated towards zero.
    const qint64 minutes = at.secsTo(now) / 60;
    return minutes < 15;
}

void DeviceRecord::mark(QJsonObject &device, const QJsonValue &currentDeviceId, const QDateTime &now)
{
    device.insert(QStringLiteral("isOnline"), isOnline(device.value(QStringLiteral("lastActivity")), now));
    const bool known = !currentDeviceId.isNull() && !currentDeviceId.isUndefined();
    device.insert(QStringLiteral("isCurrentDevice"), known && device.value(QStringLiteral("id")) == currentDeviceId);
}

QJsonArray DeviceRecord::markAll(QJsonArray devices, const QJsonValue &currentDeviceId, const QDateTime &now)
{
    for (qsizetype i = 0; i < devices.size(); ++i) {
        if (!devices.at(i).isObject())
            continue;
        QJsonObject device = devices.at(i).toObject();
        mark(device, currentDeviceId, now);
        devices.replace(i, device);
    }
    return devices;
}

void DeviceRecord::setOnline(QJsonObject &device, bool online)
{
    device.insert(QStringLiteral("isOnline"), online);
    device.insert(QStringLiteral("is_online"), online);
}

bool DeviceRecord::keepOnline(QJsonObject &device)
{
    if (device.value(QStringLiteral("isOnline")).toBool() == true)
        return false;
    setOnline(device, true);
    return true;
}

bool DeviceRecord::updateDevicesOf(QJsonObject &group, const std::function<bool(QJsonObject &)> &fn)
{
    const QJsonValue list = group.value(QStringLiteral("devices"));
    if (!list.isArray())
        return false;
    QJsonArray devices = list.toArray();
    bool changed = false;
    for (qsizetype i = 0; i < devices.size(); ++i) {
        if (!devices.at(i).isObject())
            continue;
        QJsonObject device = devices.at(i).toObject();
        if (fn(device)) {
            devices.replace(i, device);
            changed = true;
        }
    }
    if (changed)
        group.insert(QStringLiteral("devices"), devices);
    return changed;
}
