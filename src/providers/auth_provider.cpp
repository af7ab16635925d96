/*
 * Keeps the device's login state, its own record and the groups with their devices, and announces
 * changes through changed(). The constructor starts two coroutines: one waits for the preferences,
 * then reads the login and the profile, the other opens the socket. Status records from the socket
 * arrive queued and are merged into m_groups by one of three update methods, chosen by record
 * type, which announce only a real change. Registration, logout and a profile refresh replace or
 * clear the same members. Coroutines that go on to use members after an await check a QPointer
 * first, because the object may be destroyed while they are suspended.
 */
#include "providers/auth_provider.h"

#include <QHash>
#include <QJsonDocument>

#include "api/device_auth_service.h"
#include "config/debug_config.h"
#include "models/device_record.h"
#include "models/realtime_event.h"
#include "models/record_fields.h"
#include "platform/preferences_store.h"
#include "platform/signal_wait.h"
#include "realtime/socket_events.h"
#include "realtime/status_refresh_manager.h"
#include "realtime/websocket_manager.h"
#include "realtime/websocket_service.h"
#include "utils/app_error.h"
#include "utils/console.h"
#include "utils/json_text.h"
#include "utils/time_scale.h"

using namespace std::chrono_literals;

namespace {

// Beyond the secret store's own limit for a read.
constexpr auto kSecretsWait = 61s;

// The id in JsonText::textForm form, by which status entries and devices are
// matched; "" when there is none.
QString idTextForm(const QJsonObject &o)
{
    return RecordField::presentTextForm(o.value(DeviceKey::id)).value_or(QString());
}

// A status entry is online when the server says so and the device has not
// logged out.
bool entryOnline(const QJsonObject &entry)
{
    // The logout flag wins: an entry with both flags true counts as offline.
    return !RecordField::isTrue(entry, DeviceKey::isLoggedOutWire)
           && RecordField::isTrue(entry, DeviceKey::isOnlineWire);
}

// Runs fn over every device of every group, in place; fn gives true when it
// changed the device.
bool forEachDevice(QJsonArray &groups, const std::function<bool(QJsonObject &)> &fn)
{
    bool changed = false;
    for (qsizetype g = 0; g < groups.size(); ++g) {
        // toObject() gives a copy, so a changed group must be put back with replace(); an
        // unchanged one is not written.
        QJsonObject group = groups.at(g).toObject();
        if (DeviceRecord::updateDevicesOf(group, fn)) {
            groups.replace(g, group);
            changed = true;
        }
    }
    return changed;
}

} // namespace

// Works with the auth service it is given, or builds one from the API base, platform and HTTP
// client when there is none.
AuthProvider::AuthProvider(Services services, QObject *parent)
    : QObject(parent),
      m_preferences(services.preferences),
      m_socket(services.socket),
      m_refresh(services.refresh),
      m_lifecycle(services.lifecycle)
{
    Q_ASSERT(m_preferences && m_socket && m_refresh && m_lifecycle);
    if (services.auth) {
        m_auth = services.auth;
    } else {
        Q_ASSERT(services.platform && services.http);
        // m_ownAuth only keeps the built service alive; the rest of the class goes through m_auth.
        // A service passed in must be kept alive by whoever passed it.
        m_ownAuth = std::make_shared<DeviceAuthService>(std::move(services.apiBase), *m_preferences,
                                                        *services.platform, *services.http);
        m_auth = m_ownAuth.get();
    }
    // Both tasks run at once up to their first suspension and carry on after the returned task is
    // dropped. The first changed(), from setLoading(true), is therefore emitted inside the
    // constructor, before anyone can have connected to it.
    initialize();
    initWebSocket();
    // Queued, so that a server event reaches the group holder's handling of
    // the connection's own stream first.
    connect(m_socket, &WebSocketService::onDeviceStatusChange, this, &AuthProvider::handleDeviceStatusChange,
            Qt::QueuedConnection);
    // The assertion above is gone in a release build, so a missing lifecycle is simply not
    // listened to there.
    if (m_lifecycle)
        connect(m_lifecycle, &AppLifecycle::stateChanged, this, &AuthProvider::didChangeAppLifecycleState,
                Qt::QueuedConnection);
}

// Coroutines may still be suspended when the object goes; their QPointer then reads null and they
// return without using a member.
AuthProvider::~AuthProvider() = default;

// ---------------------------------------------------------------- start

QCoro::Task<> AuthProvider::initialize()
{
    // Lives in the coroutine frame, not in the object, so it can still be read after the object is
    // destroyed.
    QPointer<AuthProvider> self(this);
    setLoading(true);
    // The login state is read in a later turn, after the first frame, so
    // that the router starts on the splash page.
    co_await TimeScale::sleep(0ms);
    if (!self)
        co_return;
    // The token is not known before the secret store has answered (or given
    // up); until then the splash stays.
    if (QPointer<PreferencesStore> prefs = m_preferences; prefs && !prefs->isInitialized()) {
        // The wait's result is not looked at: after the time limit the start goes on as if the
        // store had answered. isInitialized() is asked first because a signal emitted earlier
        // would not come again.
        auto answered = signalWait(prefs.data(), &PreferencesStore::initialized, TimeScale::scaled(kSecretsWait));
        co_await std::move(answered);
        if (!self)
            co_return;
    }
    try {
        // Each answer goes into a local and reaches its member only after the check on self;
        // assigning the awaited value directly would write into an object that may be gone.
        const bool loggedIn = co_await m_auth->isLoggedIn();
        if (!self)
            co_return;
        m_isLoggedIn = loggedIn;
        if (m_isLoggedIn) {
            const QJsonObject info = co_await m_auth->getDeviceInfo();
            if (!self)
                co_return;
            m_deviceInfo = info;
            const QJsonObject profile = co_await m_auth->getProfile();
            if (!self)
                co_return;
            // A profile without success leaves the groups unset but does not undo the login; the
            // socket is still connected.
            if (RecordField::isTrue(profile, ResultKey::success)) {
                m_serverDevice = profile.value(DeviceKey::device).toObject();
                m_groups = profile.value(DeviceKey::groups).toArray();
            }
            co_await m_socket->connect();
            if (!self)
                co_return;
            // Reached only when connect() did not throw. A failed connection skips both refreshes
            // and lands in the handler below, with the login and profile already stored.
            m_refresh->onAppStart();
            TimeScale::singleShot(3s, this,
                                  [this] { m_refresh->manualRefresh(QStringLiteral("应用启动后设备状态初始化")); });
            Console::print(QStringLiteral("✅ 应用初始化完成，已触发状态刷新"));
        }
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        Console::print(QStringLiteral("初始化失败: ") + AppError::textOf(e));
    }
    // Success, no login and a caught error all end here, so loading ends in each case. The
    // announcement it makes also publishes the members set above.
    setLoading(false);
}

// Touches no member after its await, so it needs no QPointer. A failure is only logged;
// initialize() calls connect() again once it has found a login.
QCoro::Task<> AuthProvider::initWebSocket()
{
    try {
        co_await m_socket->connect();
    } catch (const std::exception &e) {
        DebugConfig::errorPrint(QStringLiteral("WebSocket初始化失败: ") + AppError::textOf(e));
    }
}

// ---------------------------------------------------------------- registration

QCoro::Task<> AuthProvider::registerDevice()
{
    // Registers the device and takes over the server's record of it. An exception reaches the
    // caller, but a reply without success does not throw: the task then ends normally with the
    // login state unchanged.
    QPointer<AuthProvider> self(this);
    setLoading(true);
    // Holds the error until loading has ended; rethrowing inside the handler would skip
    // setLoading(false).
    std::exception_ptr failure;
    try {
        const QJsonObject reply = co_await m_auth->registerDevice();
        if (!self)
            co_return;
        if (RecordField::isTrue(reply, ResultKey::success)) {
            m_isLoggedIn = true;
            const QJsonObject info = co_await m_auth->getDeviceInfo();
            if (!self)
                co_return;
            m_deviceInfo = info;
            m_serverDevice = reply.value(DeviceKey::device).toObject();
            // The reply carries a single group, while m_groups is a list as in the profile. A
            // group object becomes a list of one; without one the list is empty but set, so the
            // status updates find nothing to change instead of returning early.
            QJsonArray groups;
            if (reply.value(DeviceKey::group).isObject())
                groups.append(reply.value(DeviceKey::group));
            m_groups = groups;
            // The device is registered whatever the socket does now; a
            // connection that is slow to come up is the manager's to retry.
            try {
                co_await m_socket->connect();
            } catch (const std::exception &e) {
                if (!self)
                    co_return;
                Console::print(QStringLiteral("⚠️ 注册成功，WebSocket暂未连接，将自动重连: ") + AppError::textOf(e));
            }
            if (!self)
                co_return;
            // Runs even when the connection attempt just failed, since the inner handler swallowed
            // that error.
            m_refresh->onLogin();
            TimeScale::singleShot(2s, this, [this] { m_refresh->manualRefresh(QStringLiteral("首次登录后延迟刷新")); });
            Console::print(QStringLiteral("✅ 首次登录成功，已触发状态刷新"));
        }
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        Console::print(QStringLiteral("注册失败: ") + AppError::textOf(e));
        failure = std::current_exception();
    }
    setLoading(false);
    if (failure)
        std::rethrow_exception(failure);
}

// ---------------------------------------------------------------- logout

QCoro::Task<bool> AuthProvider::logout()
{
    // The result says whether the server call came back without an exception, not whether the
    // server agreed: a reply without success still gives true, a thrown error gives false. The
    // local cleanup runs in both cases.
    QPointer<AuthProvider> self(this);
    Console::print(QStringLiteral("开始执行登出流程..."));
    bool completed = false;
    try {
        const QJsonObject reply = co_await m_auth->logout();
        if (!self)
            co_return true;
        const QString message = JsonText::textForm(reply.value(ResultKey::message));
        if (RecordField::isTrue(reply, ResultKey::success))
            Console::print(QStringLiteral("登出API调用成功: ") + message);
        else
            Console::print(QStringLiteral("登出API调用失败: ") + message);
        completed = true;
    } catch (const std::exception &e) {
        if (!self)
            co_return false;
        Console::print(QStringLiteral("登出过程中发生错误: ") + AppError::textOf(e));
    }
    co_await performLogoutCleanup();
    // The refresh manager hears of the logout only when the server call came back; after an error
    // only the cleanup has run.
    if (completed && self)
        m_refresh->onLogout();
    co_return completed;
}

QCoro::Task<> AuthProvider::performLogoutCleanup()
{
    QPointer<AuthProvider> self(this);
    try {
        Console::print(QStringLiteral("开始执行登出清理..."));
        // Also makes the connection forget the credentials it was opened
        // with, so nothing brings a logged-out device back online.
        m_socket->disconnect();
        m_socket->manager()->forgetCredentials();
        // Cleared before the await below, so an error in the service's cleanup cannot leave the
        // old login and groups in memory.
        m_isLoggedIn = false;
        m_serverDevice.reset();
        m_groups.reset();
        m_deviceInfo.reset();
        co_await m_auth->performLogoutCleanup();
        if (!self)
            co_return;
        Console::print(QStringLiteral("登出清理完成"));
        notifyListeners();
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("登出清理失败: ") + AppError::textOf(e));
    }
}

// ---------------------------------------------------------------- profile and groups

QCoro::Task<> AuthProvider::refreshProfile()
{
    // Fetches the profile, works out each device's online state in a local copy and then swaps the
    // whole list into m_groups. Errors are logged and not passed on, so a caller cannot tell from
    // the await whether it worked.
    QPointer<AuthProvider> self(this);
    Console::print(QStringLiteral("========== 开始刷新设备资料 =========="));
    try {
        const QJsonObject profile = co_await m_auth->getProfile();
        if (!self)
            co_return;
        const QJsonValue device = profile.value(DeviceKey::device);
        // Without a device object the own record is cleared, and then no device in the groups is
        // marked as the current one.
        m_deviceInfo = device.isObject() ? std::optional<QJsonObject>(device.toObject()) : std::nullopt;
        QJsonArray groups = profile.value(DeviceKey::groups).toArray();
        Console::print(QStringLiteral("获取到") + QString::number(groups.size()) + QStringLiteral("个群组"));
        const QJsonValue myId = m_deviceInfo ? m_deviceInfo->value(DeviceKey::id) : QJsonValue();
        for (qsizetype g = 0; g < groups.size(); ++g) {
            QJsonObject group = groups.at(g).toObject();
            // A group without a device array stays in the list just as it was received.
            if (!group.value(DeviceKey::devices).isArray())
                continue;
            QJsonArray devices = group.value(DeviceKey::devices).toArray();
            Console::print(QStringLiteral("群组") + JsonText::textForm(group.value(DeviceKey::name))
                           + QStringLiteral("有") + QString::number(devices.size()) + QStringLiteral("个设备"));
            for (qsizetype d = 0; d < devices.size(); ++d) {
                QJsonObject dev = devices.at(d).toObject();
                // Two missing ids compare equal as JSON values; the presence check keeps a device
                // without an id from being taken for this one.
                const bool current = RecordField::present(myId) && dev.value(DeviceKey::id) == myId;
                // The three status updates later rely on this mark to recognise the own device.
                dev.insert(DeviceKey::isCurrentDevice, current);
                Console::print(QStringLiteral("🔍 处理设备: ") + JsonText::textForm(dev.value(DeviceKey::name))
                               + QStringLiteral("(") + idTextForm(dev) + QStringLiteral(")"));
                Console::print(QStringLiteral("  - 是否为当前设备: ") + (current ? QStringLiteral("true") : QStringLiteral("false")));
                Console::print(QStringLiteral("  - 原始 is_online: ")
                               + JsonText::textForm(dev.value(DeviceKey::isOnlineWire)));
                Console::print(QStringLiteral("  - 原始 is_logged_out: ")
                               + JsonText::textForm(dev.value(DeviceKey::isLoggedOutWire)));
                // The order decides. The own device is online whatever the server says, since it
                // is running this code; for others a logout beats the online flag. With
                // is_logged_out and is_online both true, another device becomes offline and this
                // one online.
                if (current) {
                    DeviceRecord::setOnline(dev, true);
                    Console::print(QStringLiteral("  - 当前设备设置为在线"));
                } else if (RecordField::isTrue(dev, DeviceKey::isLoggedOutWire)) {
                    DeviceRecord::setOnline(dev, false);
                    Console::print(QStringLiteral("  - 设备已登出，设置为离线"));
                } else {
                    const bool online = RecordField::isTrue(dev, DeviceKey::isOnlineWire);
                    DeviceRecord::setOnline(dev, online);
                    Console::print(online ? QStringLiteral("  - 根据服务器状态设置为在线")
                                          : QStringLiteral("  - 根据服务器状态设置为离线"));
                }
                // JSON values are copies, so each change is carried back level by level: device
                // into devices, devices into group, group into groups.
                devices.replace(d, dev);
            }
            group.insert(DeviceKey::devices, devices);
            groups.replace(g, group);
        }
        m_groups = groups;
        // Asked for only after m_groups is replaced, so that incoming statuses are applied to the
        // new list.
        m_socket->forceSyncDeviceStatus();
        m_socket->notifyDeviceActivityChange();
        m_refresh->manualRefresh(QStringLiteral("设备资料刷新完成"));
        TimeScale::singleShot(1s, this, [this] { m_refresh->manualRefresh(QStringLiteral("设备资料刷新后延迟确认")); });
        Console::print(QStringLiteral("设备资料刷新成功，已触发设备状态强制同步"));
        notifyListeners();
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        Console::print(QStringLiteral("刷新设备资料失败: ") + AppError::textOf(e));
    }
    Console::print(QStringLiteral("========== 结束刷新设备资料 =========="));
}

QCoro::Task<bool> AuthProvider::leaveGroup(QString groupId)
{
    // True means the server accepted the leave; a refusal and an error both give false. Loading
    // lasts until the profile refresh is over.
    QPointer<AuthProvider> self(this);
    setLoading(true);
    bool result = false;
    try {
        const QJsonObject reply = co_await m_auth->leaveGroup(groupId);
        if (!self)
            co_return false;
        if (RecordField::isTrue(reply, ResultKey::success)) {
            // Logs its own errors instead of throwing them, so a failed refresh does not turn a
            // completed leave into false.
            co_await refreshProfile();
            if (!self)
                co_return true;
            result = true;
        }
    } catch (const std::exception &e) {
        if (!self)
            co_return false;
        Console::print(QStringLiteral("离开群组失败: ") + AppError::textOf(e));
    }
    setLoading(false);
    co_return result;
}

QCoro::Task<QJsonArray> AuthProvider::getGroupDevices(QString groupId)
{
    // Only hands the list to the caller; m_groups stays as it is. Since a refusal or an error
    // gives an empty array too, empty does not prove that the group has no devices.
    try {
        const QJsonObject reply = co_await m_auth->getGroupDevices(groupId);
        if (!RecordField::isTrue(reply, ResultKey::success))
            co_return QJsonArray();
        const QJsonValue devices = reply.value(DeviceKey::devices);
        // Caught by the handler below: the malformed list is logged and the caller gets an empty
        // array.
        if (!devices.isArray())
            throw AppError(QStringLiteral("设备列表格式错误"));
        co_return devices.toArray();
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("获取群组设备失败: ") + AppError::textOf(e));
        co_return QJsonArray();
    }
}

// ---------------------------------------------------------------- device status

void AuthProvider::handleDeviceStatusChange(const QJsonObject &record)
{
    // The payload sits in different places: at the top level for the online list and the group
    // status, under data for the status update. Records of another type or with a wrongly shaped
    // payload are ignored.
    const QString type = RealtimeEvent::type(record);
    if (type == SocketEvent::onlineDevices) {
        if (record.value(DeviceKey::devices).isArray())
            updateOnlineDevices(record.value(DeviceKey::devices).toArray());
    } else if (type == SocketEvent::deviceStatusUpdate) {
        const QJsonValue statuses = record.value(EventKey::data).toObject().value(DeviceKey::deviceStatuses);
        if (statuses.isArray())
            updateDeviceStatuses(statuses.toArray());
    } else if (type == SocketEvent::groupDevicesStatus) {
        const QJsonValue groupId = record.value(DeviceKey::groupId);
        if (record.value(DeviceKey::devices).isArray() && groupId.isString())
            updateGroupDevices(groupId.toString(), record.value(DeviceKey::devices).toArray());
    }
}

void AuthProvider::updateGroupDevices(const QString &groupId, const QJsonArray &statuses)
{
    // Before a profile or registration has set the groups, and after a logout, there is nothing to
    // update.
    if (!m_groups)
        return;
    for (qsizetype g = 0; g < m_groups->size(); ++g) {
        const QJsonObject group = m_groups->at(g).toObject();
        if (group.value(DeviceKey::id).toString() != groupId || !group.contains(DeviceKey::devices))
            continue;
        // Only the first matching group is updated.
        QJsonArray one{group};
        // The group is wrapped in a list of one so that forEachDevice() can do the walk. It works
        // on a copy, which is written back only when a device changed.
        const bool changed = forEachDevice(one, [&statuses](QJsonObject &device) {
            if (RecordField::isTrue(device, DeviceKey::isCurrentDevice))
                return DeviceRecord::keepOnline(device);
            for (const QJsonValue &s : statuses) {
                const QJsonObject entry = s.toObject();
                // The first entry with the device's id settles its state; later duplicates are not
                // looked at. Ids are compared as JSON values, so the number 7 and the string "7"
                // differ here.
                if (s.isObject() && entry.value(DeviceKey::id) == device.value(DeviceKey::id)) {
                    const bool online = entryOnline(entry);
                    if (online == RecordField::isTrue(device, DeviceKey::isOnline))
                        return false;
                    DeviceRecord::setOnline(device, online);
                    return true;
                }
            }
            // A device the list does not mention keeps its state.
            return false;
        });
        if (changed) {
            m_groups->replace(g, one.at(0));
            notifyListeners();
        }
        return;
    }
}

void AuthProvider::updateDeviceStatuses(const QJsonArray &statuses)
{
    if (!m_groups)
        return;
    // Built once, so each device needs one lookup instead of a walk over the entries. For a
    // repeated id the last entry wins, because insert() replaces the earlier value.
    QHash<QString, bool> online;
    for (const QJsonValue &s : statuses) {
        const QJsonObject entry = s.toObject();
        if (s.isObject() && entry.contains(DeviceKey::id))
            online.insert(idTextForm(entry), entryOnline(entry));
    }
    const bool changed = forEachDevice(*m_groups, [&online](QJsonObject &device) {
        if (RecordField::isTrue(device, DeviceKey::isCurrentDevice))
            return DeviceRecord::keepOnline(device);
        const auto it = online.constFind(idTextForm(device));
        // No entry means no news: the device keeps its state, and an equal state counts as no
        // change.
        if (it == online.cend() || *it == RecordField::isTrue(device, DeviceKey::isOnline))
            return false;
        DeviceRecord::setOnline(device, *it);
        return true;
    });
    if (changed)
        notifyListeners();
}

// Treats the list as complete: being listed means online, being absent means offline. With B
// online, C offline and only C listed, B goes offline and C online, followed by a single
// announcement; the current device is handled apart.
void AuthProvider::updateOnlineDevices(const QJsonArray &entries)
{
    if (!m_groups)
        return;
    QSet<QString> onlineIds;
    // Only the id is read; an online flag inside the entry plays no part.
    for (const QJsonValue &e : entries)
        onlineIds.insert(idTextForm(e.toObject()));
    const bool changed = forEachDevice(*m_groups, [&onlineIds](QJsonObject &device) {
        if (RecordField::isTrue(device, DeviceKey::isCurrentDevice))
            return DeviceRecord::keepOnline(device);
        const bool online = onlineIds.contains(idTextForm(device));
        if (online == RecordField::isTrue(device, DeviceKey::isOnline))
            return false;
        DeviceRecord::setOnline(device, online);
        return true;
    });
    if (changed)
        notifyListeners();
}

// ---------------------------------------------------------------- lifecycle

void AuthProvider::didChangeAppLifecycleState(AppLifecycleState state)
{
    // The signal is delivered queued, so a call posted before dispose() disconnected it can still
    // arrive afterwards.
    if (m_disposed)
        return;
    switch (state) {
    case AppLifecycleState::resumed:
        m_socket->notifyDeviceActivityChange();
        m_socket->forceSyncDeviceStatus();
        m_refresh->onAppResume();
        break;
    // Going to the background only reports the activity change; the sync and the refresh wait for
    // the return.
    case AppLifecycleState::paused:
        m_socket->notifyDeviceActivityChange();
        break;
    default:
        break;
    }
}

void AuthProvider::setLoading(bool loading)
{
    // Announces even an unchanged value. initialize() and registerDevice() depend on that: their
    // final call is what tells listeners about the login, device and groups they stored.
    m_isLoading = loading;
    notifyListeners();
}

void AuthProvider::setLoggedIn(bool loggedIn)
{
    // Changes the flag alone; the socket, the groups and the stored device records are left as
    // they are.
    m_isLoggedIn = loggedIn;
    notifyListeners();
}

void AuthProvider::notifyListeners()
{
    // Coroutines still under way can finish and set members after dispose(), but listeners no
    // longer hear of it.
    if (!m_disposed)
        Q_EMIT changed();
}

void AuthProvider::dispose()
{
    // A second call does nothing. The object itself lives on, so a QPointer to it stays valid and
    // m_disposed is what silences later work.
    if (m_disposed)
        return;
    if (m_lifecycle)
        disconnect(m_lifecycle, nullptr, this, nullptr);
    if (m_socket)
        m_socket->dispose();
    m_disposed = true;
}
