/*
 * Derives the client's marks on device records and edits those records inside JSON lists. Qt's
 * JSON containers hand out copies, so each change is made on a copy and then written back into the
 * list or group.
 */
#include "models/device_record.h"

#include "models/record_fields.h"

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
    device.insert(DeviceKey::isOnline, isOnline(device.value(DeviceKey::lastActivity), now));
    // A missing id and an undefined currentDeviceId would compare equal, so the current id must be
    // present first. The comparison is by JSON value: the number 7 does not match the text "7".
    const bool known = RecordField::present(currentDeviceId);
    device.insert(DeviceKey::isCurrentDevice, known && device.value(DeviceKey::id) == currentDeviceId);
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
    device.insert(DeviceKey::isOnline, online);
    device.insert(DeviceKey::isOnlineWire, online);
}

// Looks at isOnline alone; when that is already true, is_online is left as it is.
bool DeviceRecord::keepOnline(QJsonObject &device)
{
    if (RecordField::isTrue(device, DeviceKey::isOnline))
        return false;
    setOnline(device, true);
    return true;
}

bool DeviceRecord::updateDevicesOf(QJsonObject &group, const std::function<bool(QJsonObject &)> &fn)
{
    const QJsonValue list = group.value(DeviceKey::devices);
    if (!list.isArray())
        return false;
    QJsonArray devices = list.toArray();
    bool changed = false;
    for (qsizetype i = 0; i < devices.size(); ++i) {
        if (!devices.at(i).isObject())
            continue;
        QJsonObject device = devices.at(i).toObject();
        // fn works on a copy, so whatever it alters while returning false is dropped.
        if (fn(device)) {
            devices.replace(i, device);
            changed = true;
        }
    }
    // The group is written only after a change; otherwise it stays untouched, as it does when it
    // has no devices list.
    if (changed)
        group.insert(DeviceKey::devices, devices);
    return changed;
}
