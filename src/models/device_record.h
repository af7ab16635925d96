#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <functional>

// Helpers for a device as the server returns it (a JSON object with `id`,
// `name`, `type`, `platform`, `model`, `lastActivity`, `joinedAt`, `isOwner`,
// `canRemove`, `is_online`, `is_logged_out`, ...) and the two keys the client
// adds: `isOnline` and `isCurrentDevice`.
class DeviceRecord
{
public:
    // Last activity less than 15 whole minutes before now (a time in the future
    // counts). A time without zone designator is local time. Missing or
    // unreadable: offline.
    static bool isOnline(const QJsonValue &lastActivity, const QDateTime &now = QDateTime::currentDateTime());

    // Sets `isOnline` by the rule above and `isCurrentDevice` by comparing the
    // record's `id` with currentDeviceId (false when that is null or undefined).
    static void mark(QJsonObject &device, const QJsonValue &currentDeviceId,
                     const QDateTime &now = QDateTime::currentDateTime());
    // mark() for every record of a list; other values stay as they are.
    static QJsonArray markAll(QJsonArray devices, const QJsonValue &currentDeviceId,
                              const QDateTime &now = QDateTime::currentDateTime());

    // Writes an online state reported by the realtime channel into both
    // `isOnline` and `is_online`.
    static void setOnline(QJsonObject &device, bool online);
    // This device is always shown online: sets both keys when `isOnline` is
    // not true and gives whether that changed the record.
    static bool keepOnline(QJsonObject &device);
    // Runs fn over each device record of the group's `devices` list, in
    // place; fn gives whether it changed the device. Gives whether any did.
    static bool updateDevicesOf(QJsonObject &group, const std::function<bool(QJsonObject &)> &fn);
};
