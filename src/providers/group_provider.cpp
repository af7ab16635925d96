/*
 * Keeps the profile's groups and the currently selected one in step with the server and raises
 * `changed` for the screens. Requests go through the group service, and the operations with a
 * true-or-false result share runOperation, which reloads the list after a success. Realtime events
 * arrive over two streams and patch the held records between reloads. The selected group is a
 * separate copy of its entry in the list, so handlers treat the two individually and a reload
 * alone does not renew an existing selection. initialize loads before it subscribes; after dispose
 * the state may still change, but nothing is announced.
 */
#include "providers/group_provider.h"

#include <QHash>
#include <QTimer>
#include <functional>

#include "api/device_auth_service.h"
#include "api/group_service.h"
#include "models/chat_message.h"
#include "models/device_record.h"
#include "models/realtime_event.h"
#include "models/record_fields.h"
#include "platform/preference_keys.h"
#include "platform/preferences_store.h"
#include "realtime/socket_events.h"
#include "realtime/websocket_manager.h"
#include "realtime/websocket_service.h"
#include "utils/app_error.h"
#include "utils/console.h"
#include "utils/json_text.h"
#include "utils/time_scale.h"
#include "utils/time_utils.h"

using namespace std::chrono_literals;

namespace {


// Compares an optional with a plain string, so a group without an id matches nothing, not even an
// empty id.
bool sameId(const QJsonObject &group, const QString &id)
{
    return RecordField::idOf(group) == id;
}

// Online under either spelling of the flag.
bool flaggedOnline(const QJsonObject &device)
{
    return RecordField::isTrue(device, DeviceKey::isOnline) || RecordField::isTrue(device, DeviceKey::isOnlineWire);
}

// The objects of a list, each copied.
QJsonArray objectsOf(const QJsonArray &list)
{
    // Entries of other kinds are dropped: a list of one object, a null and a number yields a list
    // of length one. Later size comparisons and flag changes therefore work on objects alone.
    QJsonArray out;
    for (const QJsonValue &v : list) {
        if (v.isObject())
            out.append(v.toObject());
    }
    return out;
}

// A joined device is listed once, whichever key an entry carries its id under.
bool listsDevice(const QJsonArray &devices, const QJsonValue &deviceId)
{
    // The comparison is between JSON values, not their text, so the number 7 and the string "7"
    // count as two different devices.
    for (const QJsonValue &v : devices) {
        const QJsonObject entry = v.toObject();
        if (entry.value(DeviceKey::deviceId) == deviceId || entry.value(DeviceKey::id) == deviceId)
            return true;
    }
    return false;
}

} // namespace

// One operation with a truth-value result.
struct GroupProvider::Operation {
    // Shown alone when a refused reply has no text message, and used as the prefix before the
    // error's own text when the call throws.
    QString defaultText;
    // Asks for a reload of the groups before the call, in addition to the one that follows a
    // success.
    bool loadFirst = false;
    // Held as a function rather than a started task, so the request begins inside runOperation's
    // try block and after any preliminary reload.
    std::function<QCoro::Task<QJsonObject>()> call;
    // Runs after the groups were reloaded on success.
    std::function<void(const QJsonObject &reply)> followUp;
    // Sees every reply, success or not.
    std::function<void(const QJsonObject &reply)> trace;
};

GroupProvider::GroupProvider(Services services, QObject *parent)
    : QObject(parent),
      m_preferences(services.preferences),
      m_socket(services.socket),
      m_connection(services.connection)
{
    // A supplied group service is borrowed and must outlive this object. Without one, platform and
    // http become necessary as well, because the service is then built here.
    Q_ASSERT(m_preferences && m_socket && m_connection);
    if (services.groups) {
        m_groupService = services.groups;
    } else {
        Q_ASSERT(services.platform && services.http);
        // The group service is constructed with a reference to this authentication service, so the
        // authentication service has to exist first and is kept as a member next to it.
        m_ownAuth = std::make_shared<DeviceAuthService>(services.apiBase, *m_preferences, *services.platform,
                                                        *services.http);
        m_ownGroupService =
            std::make_shared<GroupService>(services.apiBase, *m_ownAuth, *m_preferences, *services.http);
        m_groupService = m_ownGroupService.get();
    }
    // A timeout announces something only while a change is pending. Clearing the flag before
    // notifying lets a listener that triggers another change set it again without that being lost.
    m_debounceTimer = TimeScale::makeTimer(100ms, this, [this] {
        if (!m_pendingNotify)
            return;
        m_pendingNotify = false;
        notifyListeners();
    });
}

GroupProvider::~GroupProvider() = default;

int GroupProvider::totalDevicesCount() const
{
    // No selection, a missing device list and a value that is not an array all count as zero.
    if (!m_currentGroup)
        return 0;
    const QJsonValue devices = m_currentGroup->value(DeviceKey::devices);
    return devices.isArray() ? static_cast<int>(devices.toArray().size()) : 0;
}

void GroupProvider::notifyListeners()
{
    // Coroutines and timers begun before dispose can still end up here; the check keeps them
    // silent.
    if (!m_disposed)
        Q_EMIT changed();
}

// ---------------------------------------------------------------- loading

QCoro::Task<> GroupProvider::initialize()
{
    // The object can be destroyed while a coroutine is suspended. The guarded pointer lives in the
    // coroutine's frame and turns null in that case, so it must be tested after an await before
    // any member is touched.
    QPointer<GroupProvider> self(this);
    co_await loadGroups();
    if (!self)
        co_return;
    // Needs the list that was just loaded, since it looks the stored id up in it. Subscribing
    // comes last, so the events handled from then on find whatever the first load brought.
    loadCurrentGroup();
    subscribeToGroupChanges();
}

QCoro::Task<> GroupProvider::loadGroups()
{
    QPointer<GroupProvider> self(this);
    // Announced before the request starts, so that an old error disappears from the screen while
    // the new attempt is running.
    m_errorMessage.reset();
    notifyListeners();
    try {
        const QJsonObject reply = co_await m_groupService->getGroups();
        if (!self)
            co_return;
        // Only a successful reply replaces the list; a refusal or an exception leaves the previous
        // groups in place and sets the message.
        if (RecordField::isTrue(reply, ResultKey::success)) {
            m_groups = reply.value(DeviceKey::groups).toArray();
            // An existing selection is left as it is, even if its entry in the new list differs;
            // refreshCurrentGroup is the method that copies the new entry over.
            if (!m_currentGroup && !m_groups->isEmpty()) {
                loadCurrentGroup();
                // Still empty when no id is stored, as loadCurrentGroup then returns early. The
                // first group is chosen here and, unlike the fallback inside loadCurrentGroup,
                // also written to the preferences.
                if (!m_currentGroup)
                    setCurrentGroup(m_groups->first().toObject());
            }
        } else {
            const QJsonValue message = reply.value(ResultKey::message);
            m_errorMessage = message.isString() ? message.toString() : QStringLiteral("加载群组失败");
        }
    } catch (const std::exception &e) {
        // A failure can also arrive after destruction, so the guard is repeated here before the
        // message is stored.
        if (!self)
            co_return;
        m_errorMessage = QStringLiteral("加载群组失败: ") + AppError::textOf(e);
        Console::print(*m_errorMessage);
    }
    notifyListeners();
}

void GroupProvider::loadCurrentGroup()
{
    try {
        // With "b" stored and groups a, b, c the selection becomes b. If the list holds only a and
        // c, it becomes a while the preference keeps "b", so a later lookup tries b again. With
        // nothing stored or no list loaded, the selection does not change.
        const std::optional<QString> stored = m_preferences->getString(PreferenceKey::currentGroupId);
        if (!stored || !m_groups)
            return;
        for (const QJsonValue &g : std::as_const(*m_groups)) {
            if (sameId(g.toObject(), *stored)) {
                m_currentGroup = g.toObject();
                return;
            }
        }
        if (!m_groups->isEmpty())
            m_currentGroup = m_groups->first().toObject();
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("加载当前群组失败: ") + AppError::textOf(e));
    }
}

void GroupProvider::setCurrentGroup(const QJsonObject &group)
{
    // Assigned before saving, because saveCurrentGroup reads the id from this member.
    m_currentGroup = group;
    saveCurrentGroup();
    notifyListeners();
}

void GroupProvider::saveCurrentGroup()
{
    // Without a selection nothing is written, and the id stored earlier remains.
    if (m_currentGroup)
        m_preferences->setString(PreferenceKey::currentGroupId,
                                 JsonText::textForm(m_currentGroup->value(DeviceKey::id)));
}

QCoro::Task<> GroupProvider::refreshCurrentGroup()
{
    // Replaces the selected copy with its entry from a new load. If the load fails or the group is
    // no longer listed, the old copy stays selected.
    if (!m_currentGroup)
        co_return;
    QPointer<GroupProvider> self(this);
    co_await loadGroups();
    // The selection is tested again because other code can run during the await and may have
    // cleared it.
    if (!self || !m_currentGroup)
        co_return;
    if (m_groups) {
        const std::optional<QString> currentId = RecordField::idOf(*m_currentGroup);
        for (const QJsonValue &g : std::as_const(*m_groups)) {
            if (currentId && sameId(g.toObject(), *currentId)) {
                m_currentGroup = g.toObject();
                break;
            }
        }
    }
    notifyListeners();
}

// ---------------------------------------------------------------- operations

QCoro::Task<bool> GroupProvider::runOperation(const Operation &op)
{
    // The operation is taken by reference, which stays valid across the suspensions because the
    // callers keep it in their own coroutine frame and await this task to its end.
    QPointer<GroupProvider> self(this);
    m_errorMessage.reset();
    notifyListeners();
    try {
        if (op.loadFirst) {
            // A failed preliminary load does not stop the operation: loadGroups handles the
            // exception itself and returns normally.
            co_await loadGroups();
            if (!self)
                co_return false;
        }
        const QJsonObject reply = co_await op.call();
        if (!self)
            co_return false;
        // Placed before the success test so that refusals are traced too.
        if (op.trace)
            op.trace(reply);
        if (RecordField::isTrue(reply, ResultKey::success)) {
            // The reload precedes the follow-up, which may pick a group from the list or override
            // a selection that the reload has made.
            co_await loadGroups();
            // The server has already accepted the operation, so the result is true even if this
            // object is gone; only the local follow-up is skipped.
            if (!self)
                co_return true;
            if (op.followUp)
                op.followUp(reply);
            notifyListeners();
            co_return true;
        }
        // The server's own wording takes precedence; the default text stands in when the message
        // is absent or not a string.
        const QJsonValue message = reply.value(ResultKey::message);
        m_errorMessage = message.isString() ? message.toString() : op.defaultText;
    } catch (const std::exception &e) {
        if (!self)
            co_return false;
        // With the default text 创建群组失败 and an error reading "timeout", the message becomes
        // "创建群组失败: timeout".
        m_errorMessage = op.defaultText + QStringLiteral(": ") + AppError::textOf(e);
        Console::print(*m_errorMessage);
    }
    notifyListeners();
    co_return false;
}

void GroupProvider::adoptReplyGroup(const QJsonObject &reply)
{
    // A reply without a group object leaves the selection alone. Otherwise the group is selected,
    // its id is stored and listeners are notified.
    if (reply.value(DeviceKey::group).isObject())
        setCurrentGroup(reply.value(DeviceKey::group).toObject());
}

QCoro::Task<bool> GroupProvider::createGroup(QString name)
{
    Operation op;
    op.defaultText = QStringLiteral("创建群组失败");
    op.loadFirst = true;
    op.call = [this, name] { return m_groupService->createGroup(name); };
    // Runs after the reload, so the group named in the reply wins over one that loadGroups
    // selected when there was no selection before.
    op.followUp = [this](const QJsonObject &reply) { adoptReplyGroup(reply); };
    co_return co_await runOperation(op);
}

QCoro::Task<bool> GroupProvider::joinGroup(QString code)
{
    Operation op;
    op.defaultText = QStringLiteral("加入群组失败");
    op.loadFirst = true;
    op.call = [this, code] { return m_groupService->joinGroup(code); };
    // Logs the whole reply in either case and adds a second line with the message when joining was
    // refused.
    op.trace = [](const QJsonObject &reply) {
        Console::print(QStringLiteral("加入群组响应: ") + QString::fromUtf8(JsonText::value(reply)));
        if (!RecordField::isTrue(reply, ResultKey::success))
            Console::print(QStringLiteral("加入群组失败: ") + JsonText::textForm(reply.value(ResultKey::message)));
    };
    op.followUp = [this](const QJsonObject &reply) { adoptReplyGroup(reply); };
    co_return co_await runOperation(op);
}

QCoro::Task<bool> GroupProvider::leaveGroup(QString groupId)
{
    Operation op;
    op.defaultText = QStringLiteral("退出群组失败");
    op.call = [this, groupId] { return m_groupService->leaveGroup(groupId); };
    op.followUp = [this, groupId](const QJsonObject &) {
        // Leaving a group other than the selected one does not move the selection.
        if (!m_currentGroup || !sameId(*m_currentGroup, groupId))
            return;
        // The first group of the reloaded list takes over and is stored. With no group left, the
        // selection is just cleared: the stored id stays, and the notification comes from
        // runOperation.
        if (m_groups && !m_groups->isEmpty())
            setCurrentGroup(m_groups->first().toObject());
        else
            m_currentGroup.reset();
    };
    co_return co_await runOperation(op);
}

QCoro::Task<bool> GroupProvider::removeDevice(QString groupId, QString deviceId)
{
    Operation op;
    op.defaultText = QStringLiteral("移除设备失败");
    op.call = [this, groupId, deviceId] { return m_groupService->removeDevice(groupId, deviceId); };
    co_return co_await runOperation(op);
}

QCoro::Task<bool> GroupProvider::renameDevice(QString newName)
{
    Operation op;
    op.defaultText = QStringLiteral("设备重命名失败");
    op.call = [this, newName] { return m_groupService->renameDevice(newName); };
    co_return co_await runOperation(op);
}

QCoro::Task<bool> GroupProvider::renameGroup(QString groupId, QString newName)
{
    Operation op;
    op.defaultText = QStringLiteral("重命名群组失败");
    op.call = [this, groupId, newName] { return m_groupService->renameGroup(groupId, newName); };
    // The reload leaves an existing selection untouched, so the new name is put into that copy by
    // hand. The id is unchanged and needs no saving; runOperation notifies afterwards.
    op.followUp = [this, groupId, newName](const QJsonObject &) {
        if (m_currentGroup && sameId(*m_currentGroup, groupId))
            m_currentGroup->insert(DeviceKey::name, newName);
    };
    co_return co_await runOperation(op);
}

QCoro::Task<std::optional<QJsonArray>> GroupProvider::getGroupMembers(QString groupId)
{
    QPointer<GroupProvider> self(this);
    try {
        const QJsonObject reply = co_await m_groupService->getGroupMembers(groupId);
        // A refusal gives no value and leaves the error message as it was; only an exception sets
        // one. A successful reply without a device array gives an empty list, which callers can
        // tell apart from failure.
        if (!RecordField::isTrue(reply, ResultKey::success))
            co_return std::nullopt;
        co_return reply.value(DeviceKey::devices).toArray();
    } catch (const std::exception &e) {
        // Only the error path touches members after the await, so the guard is needed here and not
        // before the normal return.
        if (self) {
            m_errorMessage = QStringLiteral("获取群组成员失败: ") + AppError::textOf(e);
            Console::print(*m_errorMessage);
            notifyListeners();
        }
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<QJsonObject>> GroupProvider::getGroupDetails(QString groupId)
{
    QPointer<GroupProvider> self(this);
    try {
        const QJsonObject reply = co_await m_groupService->getGroupDetails(groupId);
        // As with the members, a refusal is silent. Success without a group object yields an empty
        // object rather than no value.
        if (!RecordField::isTrue(reply, ResultKey::success))
            co_return std::nullopt;
        co_return reply.value(DeviceKey::group).toObject();
    } catch (const std::exception &e) {
        if (self) {
            m_errorMessage = QStringLiteral("获取群组详情失败: ") + AppError::textOf(e);
            Console::print(*m_errorMessage);
            notifyListeners();
        }
        co_return std::nullopt;
    }
}

// ---------------------------------------------------------------- streams

void GroupProvider::subscribeToGroupChanges()
{
    // Dropping the earlier connections first keeps a repeated subscription from handling the same
    // event twice.
    for (const auto &c : std::as_const(m_subscriptions))
        disconnect(c);
    // All queued: a server event that arrives on the connection's own stream
    // and, through the bridge, on the device stream is handled in that order.
    m_subscriptions = {
        connect(m_socket, &WebSocketService::onGroupChange, this, &GroupProvider::handleGroupChangeNotification,
                Qt::QueuedConnection),
        connect(m_socket, &WebSocketService::onDeviceStatusChange, this, &GroupProvider::handleDeviceStatusUpdate,
                Qt::QueuedConnection),
        connect(m_connection, &WebSocketManager::onMessageReceived, this,
                &GroupProvider::handleWebSocketManagerMessage, Qt::QueuedConnection),
    };
}

void GroupProvider::handleGroupChangeNotification(const QJsonObject &record)
{
    // Joining and leaving are the two types acted on; other records on this stream are ignored.
    const QString type = RealtimeEvent::type(record);
    if (type == SocketEvent::deviceJoinedGroup)
        handleDeviceJoinedGroup(record);
    else if (type == SocketEvent::deviceLeftGroup)
        handleDeviceLeftGroup();
}

void GroupProvider::handleDeviceJoinedGroup(const QJsonObject &record)
{
    // The event is applied to the local copies at once and the server's list is fetched a second
    // later. A payload that is not an object reads as an empty one, so a malformed event skips the
    // patch but still leads to the reload.
    const QJsonObject payload = RealtimeEvent::payload(record).toObject();
    const QJsonValue groupValue = payload.value(DeviceKey::group);
    const QJsonValue deviceValue = payload.value(DeviceKey::device);
    if (groupValue.isObject() && deviceValue.isObject()) {
        const QJsonObject group = groupValue.toObject();
        const QJsonObject device = deviceValue.toObject();
        const std::optional<QString> groupId = RecordField::idOf(group);
        const QJsonValue deviceId = device.value(DeviceKey::id);
        const QJsonValue joinedAt = payload.value(DeviceKey::joinedAt);
        // The new entry carries the id under both keys, so both kinds of
        // record match it later.
        const QJsonObject entry{
            {DeviceKey::deviceId, deviceId},
            {DeviceKey::id, deviceId},
            {DeviceKey::name, device.value(DeviceKey::name)},
            {DeviceKey::type, device.value(DeviceKey::type)},
            {DeviceKey::platform, device.value(DeviceKey::platform)},
            {DeviceKey::model, device.value(DeviceKey::model)},
            {DeviceKey::isOnline, true},
            {DeviceKey::joinedAt,
             RecordField::present(joinedAt) ? joinedAt : QJsonValue(TimeUtils::nowLocalIso())},
        };
        bool currentChanged = false;
        if (groupId && m_currentGroup && sameId(*m_currentGroup, *groupId)) {
            QJsonArray devices = m_currentGroup->value(DeviceKey::devices).toArray();
            // Makes the step repeatable: a second event for a device already listed adds no
            // duplicate and causes no notification here.
            if (!listsDevice(devices, deviceId)) {
                devices.append(entry);
                m_currentGroup->insert(DeviceKey::devices, devices);
                currentChanged = true;
            }
        }
        // The listed group first: the sidebar counts its devices when notified.
        if (groupId && m_groups) {
            for (qsizetype i = 0; i < m_groups->size(); ++i) {
                QJsonObject g = m_groups->at(i).toObject();
                if (!sameId(g, *groupId))
                    continue;
                // The count comes from the event, not from the length of the local list, and is
                // updated even when the device is already listed or the group holds no device
                // array.
                g.insert(DeviceKey::deviceCount, group.value(DeviceKey::deviceCount));
                if (g.value(DeviceKey::devices).isArray()) {
                    QJsonArray devices = g.value(DeviceKey::devices).toArray();
                    if (!listsDevice(devices, deviceId)) {
                        devices.append(entry);
                        g.insert(DeviceKey::devices, devices);
                    }
                }
                // The array hands out copies of its elements, so the edited group has to be
                // written back.
                m_groups->replace(i, g);
                break;
            }
        }
        // Immediate notification is tied to the selected group. A change to the list alone is
        // announced by the reload below, since loadGroups notifies.
        if (currentChanged)
            notifyListeners();
    }
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without
    // being awaited.
    TimeScale::singleShot(1s, this, [this] { loadGroups(); });
}

void GroupProvider::handleDeviceLeftGroup()
{
    // Nothing is patched from the event; the list is simply requested again.
    loadGroups();
}

void GroupProvider::handleDeviceStatusUpdate(const QJsonObject &record)
{
    const QString type = RealtimeEvent::type(record);
    // Records on this stream carry the group id and devices at the top level, whereas the
    // connection's own messages keep them inside the payload.
    if (type == SocketEvent::groupDevicesStatus)
        handleGroupDevicesStatusUpdate(record.value(DeviceKey::groupId), record.value(DeviceKey::devices));
    else if (type == SocketEvent::onlineDevices)
        handleOnlineDevicesUpdate(record.value(DeviceKey::devices));
}

void GroupProvider::handleGroupDevicesStatusUpdate(const QJsonValue &groupIdValue, const QJsonValue &devicesValue)
{
    const std::optional<QString> groupId = ChatMessage::idText(groupIdValue);
    if (!groupId || !devicesValue.isArray())
        return;
    QJsonArray list = objectsOf(devicesValue.toArray());
    // Has to come before the comparisons. Otherwise a report that shows this device offline would
    // count as a change and be stored.
    protectCurrentDeviceStatus(list);

    bool currentChanged = false;
    if (m_currentGroup && sameId(*m_currentGroup, *groupId)) {
        const QJsonValue own = m_currentGroup->value(DeviceKey::devices);
        // A group that has no device list yet takes the reported one without comparison.
        if (!RecordField::present(own) || hasDeviceStatusChanged(own.toArray(), list)) {
            m_currentGroup->insert(DeviceKey::devices, list);
            currentChanged = true;
        }
    }
    if (m_groups) {
        for (qsizetype i = 0; i < m_groups->size(); ++i) {
            QJsonObject g = m_groups->at(i).toObject();
            if (!sameId(g, *groupId))
                continue;
            const QJsonValue own = g.value(DeviceKey::devices);
            // Leaves the loop rather than the method: the selected copy may have differed although
            // the listed one did not, and the check after the loop still announces that.
            if (RecordField::present(own) && !hasDeviceStatusChanged(own.toArray(), list))
                break;
            g.insert(DeviceKey::devices, list);
            m_groups->replace(i, g);
            debounceNotifyListeners();
            m_socket->notifyDeviceActivityChange();
            // One announcement covers both copies, so returning here avoids a second one for the
            // selected group.
            return;
        }
    }
    if (currentChanged) {
        debounceNotifyListeners();
        m_socket->notifyDeviceActivityChange();
    }
}

bool GroupProvider::hasDeviceStatusChanged(const QJsonArray &oldDevices, const QJsonArray &newDevices)
{
    // Compares membership and online flags, not order or other fields. Old a on, b off against new
    // b off, a on is unchanged; against a on, b on it is a change. A new name alone does not
    // count.
    if (oldDevices.size() != newDevices.size())
        return true;
    QHash<QString, bool> online;
    for (const QJsonValue &v : oldDevices) {
        const QJsonObject d = v.toObject();
        if (v.isObject() && d.contains(DeviceKey::id))
            online.insert(JsonText::textForm(d.value(DeviceKey::id)), RecordField::isTrue(d, DeviceKey::isOnline));
    }
    for (const QJsonValue &v : newDevices) {
        const QJsonObject d = v.toObject();
        if (!v.isObject() || !d.contains(DeviceKey::id))
            continue;
        // With equal sizes, a replaced device shows up as an id the old list did not have. Entries
        // without an id were passed over on both sides.
        const auto it = online.constFind(JsonText::textForm(d.value(DeviceKey::id)));
        if (it == online.cend() || *it != RecordField::isTrue(d, DeviceKey::isOnline))
            return true;
    }
    return false;
}

void GroupProvider::handleOnlineDevicesUpdate(const QJsonValue &devicesValue)
{
    if (!devicesValue.isArray())
        return;
    // This list is taken as complete: a device missing from it counts as offline. If it names only
    // a as online, while a group holds a off and b on, the result is a on and b off.
    QHash<QString, bool> online;
    for (const QJsonValue &v : devicesValue.toArray()) {
        const QJsonObject d = v.toObject();
        if (v.isObject() && d.contains(DeviceKey::id))
            online.insert(JsonText::textForm(d.value(DeviceKey::id)), RecordField::isTrue(d, DeviceKey::isOnline));
    }
    const auto apply = [&online](QJsonObject &device) {
        if (!device.contains(DeviceKey::id))
            return false;
        // The current device is never set from the list, so its absence there cannot mark it
        // offline.
        if (RecordField::isTrue(device, DeviceKey::isCurrentDevice))
            return DeviceRecord::keepOnline(device);
        const bool value = online.value(JsonText::textForm(device.value(DeviceKey::id)), false);
        // Reporting no change for an equal flag keeps a repeated list from causing another
        // notification.
        if (value == RecordField::isTrue(device, DeviceKey::isOnline))
            return false;
        DeviceRecord::setOnline(device, value);
        return true;
    };
    bool changed = false;
    if (m_groups) {
        for (qsizetype i = 0; i < m_groups->size(); ++i) {
            QJsonObject g = m_groups->at(i).toObject();
            if (DeviceRecord::updateDevicesOf(g, apply)) {
                m_groups->replace(i, g);
                changed = true;
            }
        }
    }
    // Applied whether or not the list changed, because the selected group is its own copy and can
    // differ from the listed one.
    if (m_currentGroup && DeviceRecord::updateDevicesOf(*m_currentGroup, apply))
        changed = true;
    if (changed)
        debounceNotifyListeners();
}

void GroupProvider::debounceNotifyListeners()
{
    // Starting a running timer restarts it, so a burst is announced once. Taking the interval as
    // 100 ms, calls at 0, 40 and 80 ms lead to a single notification at about 180 ms.
    m_pendingNotify = true;
    m_debounceTimer->start();
}

void GroupProvider::handleWebSocketManagerMessage(const QJsonObject &record)
{
    const QString type = RealtimeEvent::type(record);
    const QJsonObject payload = RealtimeEvent::payload(record).toObject();
    if (type == SocketEvent::groupDevicesStatus) {
        const std::optional<QString> groupId = ChatMessage::idText(payload.value(DeviceKey::groupId));
        // An absent list must be told apart from an empty one: converting it would give an empty
        // array and wipe the group's devices.
        if (groupId && payload.contains(DeviceKey::devices))
            handleGroupDevicesStatusFromManager(*groupId, payload.value(DeviceKey::devices).toArray());
    } else if (type == SocketEvent::onlineDevices) {
        if (payload.contains(DeviceKey::devices))
            handleOnlineDevicesFromManager(payload.value(DeviceKey::devices).toArray());
    }
}

void GroupProvider::handleGroupDevicesStatusFromManager(const QString &groupId, const QJsonArray &devices)
{
    // Unlike the handler for the device stream, this one stores the list without comparing it, and
    // notifies at once instead of through the timer when the group is the selected one.
    QJsonArray list = objectsOf(devices);
    protectCurrentDeviceStatus(list);
    // The listed group first: the sidebar counts its devices when notified.
    if (m_groups) {
        for (qsizetype i = 0; i < m_groups->size(); ++i) {
            QJsonObject g = m_groups->at(i).toObject();
            if (!sameId(g, groupId))
                continue;
            g.insert(DeviceKey::devices, list);
            m_groups->replace(i, g);
            break;
        }
    }
    if (m_currentGroup && sameId(*m_currentGroup, groupId)) {
        m_currentGroup->insert(DeviceKey::devices, list);
        notifyListeners();
    }
}

void GroupProvider::handleOnlineDevicesFromManager(const QJsonArray &devices)
{
    QHash<QString, bool> online;
    for (const QJsonValue &v : devices) {
        // Only string ids are recorded here, and either spelling of the online flag is accepted.
        const QJsonObject d = v.toObject();
        if (v.isObject() && d.value(DeviceKey::id).isString())
            online.insert(d.value(DeviceKey::id).toString(), flaggedOnline(d));
    }
    // This path updates the selected group alone; the list of groups is not touched.
    if (!m_currentGroup)
        return;
    const bool changed = DeviceRecord::updateDevicesOf(*m_currentGroup, [&online](QJsonObject &device) {
        if (RecordField::isTrue(device, DeviceKey::isCurrentDevice))
            return DeviceRecord::keepOnline(device);
        // Here the list is treated as partial: a device it does not mention keeps its flag, in
        // contrast to handleOnlineDevicesUpdate, where it would go offline.
        const auto it = online.constFind(JsonText::textForm(device.value(DeviceKey::id)));
        if (it == online.cend())
            return false;
        if (*it == flaggedOnline(device))
            return false;
        DeviceRecord::setOnline(device, *it);
        return true;
    });
    if (changed)
        notifyListeners();
}

void GroupProvider::protectCurrentDeviceStatus(QJsonArray &devices)
{
    // Overrides the report for entries marked as the current device: one that arrives with its
    // online flag false leaves here online. The list keeps its size and order, and callers pass it
    // through objectsOf first, so its entries are objects.
    for (qsizetype i = 0; i < devices.size(); ++i) {
        QJsonObject d = devices.at(i).toObject();
        if (!RecordField::isTrue(d, DeviceKey::isCurrentDevice))
            continue;
        DeviceRecord::setOnline(d, true);
        devices.replace(i, d);
    }
}

void GroupProvider::dispose()
{
    // Ends the event sources and drops a pending notification. Requests already awaited are not
    // cancelled; they may still finish and update the fields, and the flag set last keeps
    // notifyListeners from emitting for them.
    for (const auto &c : std::as_const(m_subscriptions))
        disconnect(c);
    m_subscriptions.clear();
    m_debounceTimer->stop();
    m_pendingNotify = false;
    m_disposed = true;
}
