#include "providers/auth_provider.h"

#include <QCoro/QCoroSignal>
#include <QHash>
#include <QJsonDocument>

#include "api/device_auth_service.h"
#include "config/debug_config.h"
#include "models/device_record.h"
#include "platform/preferences_store.h"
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

const QString kIsOnline = QStringLiteral("isOnline");
const QString kIsOnlineWire = QStringLiteral("is_online");
const QString kIsCurrent = QStringLiteral("isCurrentDevice");

// An id as text; "" when there is none.
QString idOf(const QJsonObject &o)
{
    const QJsonValue id = o.value(QStringLiteral("id"));
    return id.isUndefined() || id.isNull() ? QString() : JsonText::textForm(id);
}

// A status entry is online when the server says so and the device has not
// logged out.
bool entryOnline(const QJsonObject &entry)
{
    return entry.value(QStringLiteral("is_logged_out")).toBool() != true && entry.value(kIsOnlineWire).toBool() == true;
}

// Runs fn over every device of every group, in place; fn gives true when it
// changed the device.
bool forEachDevice(QJsonArray &groups, const std::function<bool(QJsonObject &)> &fn)
{
    bool changed = false;
    for (qsizetype g = 0; g < groups.size(); ++g) {
        QJsonObject group = groups.at(g).toObject();
        if (DeviceRecord::updateDevicesOf(group, fn)) {
            groups.replace(g, group);
            changed = true;
        }
    }
    return changed;
}

} // namespace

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
        m_ownAuth = std::make_shared<DeviceAuthService>(std::move(services.apiBase), *m_preferences,
                                                        *services.platform, *services.http);
        m_auth = m_ownAuth.get();
    }
    initialize();
    initWebSocket();
    // Queued, so that a server event reaches the group holder's handling of
    // the connection's own stream first.
    connect(m_socket, &WebSocketService::onDeviceStatusChange, this, &AuthProvider::handleDeviceStatusChange,
            Qt::QueuedConnection);
    if (m_lifecycle)
        connect(m_lifecycle, &AppLifecycle::stateChanged, this, &AuthProvider::didChangeAppLifecycleState,
                Qt::QueuedConnection);
}

AuthProvider::~AuthProvider() = default;

// ---------------------------------------------------------------- start

QCoro::Task<> AuthProvider::initialize()
{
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
        co_await qCoro(prefs.data(), &PreferencesStore::initialized, TimeScale::scaled(kSecretsWait));
        if (!self)
            co_return;
    }
    try {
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
            if (profile.value(QStringLiteral("success")).toBool() == true) {
                m_serverDevice = profile.value(QStringLiteral("device")).toObject();
                m_groups = profile.value(QStringLiteral("groups")).toArray();
            }
            co_await m_socket->connect();
            if (!self)
                co_return;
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
    setLoading(false);
}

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
    QPointer<AuthProvider> self(this);
    setLoading(true);
    std::exception_ptr failure;
    try {
        const QJsonObject reply = co_await m_auth->registerDevice();
        if (!self)
            co_return;
        if (reply.value(QStringLiteral("success")).toBool() == true) {
            m_isLoggedIn = true;
            const QJsonObject info = co_await m_auth->getDeviceInfo();
            if (!self)
                co_return;
            m_deviceInfo = info;
            m_serverDevice = reply.value(QStringLiteral("device")).toObject();
            QJsonArray groups;
            if (reply.value(QStringLiteral("group")).isObject())
                groups.append(reply.value(QStringLiteral("group")));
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
    QPointer<AuthProvider> self(this);
    Console::print(QStringLiteral("开始执行登出流程..."));
    bool completed = false;
    try {
        const QJsonObject reply = co_await m_auth->logout();
        if (!self)
            co_return true;
        const QString message = JsonText::textForm(reply.value(QStringLiteral("message")));
        if (reply.value(QStringLiteral("success")).toBool() == true)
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
    QPointer<AuthProvider> self(this);
    Console::print(QStringLiteral("========== 开始刷新设备资料 =========="));
    try {
        const QJsonObject profile = co_await m_auth->getProfile();
        if (!self)
            co_return;
        const QJsonValue device = profile.value(QStringLiteral("device"));
        m_deviceInfo = device.isObject() ? std::optional<QJsonObject>(device.toObject()) : std::nullopt;
        QJsonArray groups = profile.value(QStringLiteral("groups")).toArray();
        Console::print(QStringLiteral("获取到") + QString::number(groups.size()) + QStringLiteral("个群组"));
        const QJsonValue myId = m_deviceInfo ? m_deviceInfo->value(QStringLiteral("id")) : QJsonValue();
        for (qsizetype g = 0; g < groups.size(); ++g) {
            QJsonObject group = groups.at(g).toObject();
            if (!group.value(QStringLiteral("devices")).isArray())
                continue;
            QJsonArray devices = group.value(QStringLiteral("devices")).toArray();
            Console::print(QStringLiteral("群组") + JsonText::textForm(group.value(QStringLiteral("name")))
                           + QStringLiteral("有") + QString::number(devices.size()) + QStringLiteral("个设备"));
            for (qsizetype d = 0; d < devices.size(); ++d) {
                QJsonObject dev = devices.at(d).toObject();
                const bool current = !myId.isUndefined() && !myId.isNull() && dev.value(QStringLiteral("id")) == myId;
                dev.insert(kIsCurrent, current);
                Console::print(QStringLiteral("🔍 处理设备: ") + JsonText::textForm(dev.value(QStringLiteral("name")))
                               + QStringLiteral("(") + idOf(dev) + QStringLiteral(")"));
                Console::print(QStringLiteral("  - 是否为当前设备: ") + (current ? QStringLiteral("true") : QStringLiteral("false")));
                Console::print(QStringLiteral("  - 原始 is_online: ") + JsonText::textForm(dev.value(kIsOnlineWire)));
                Console::print(QStringLiteral("  - 原始 is_logged_out: ")
                               + JsonText::textForm(dev.value(QStringLiteral("is_logged_out"))));
                if (current) {
                    DeviceRecord::setOnline(dev, true);
                    Console::print(QStringLiteral("  - 当前设备设置为在线"));
                } else if (dev.value(QStringLiteral("is_logged_out")).toBool() == true) {
                    DeviceRecord::setOnline(dev, false);
                    Console::print(QStringLiteral("  - 设备已登出，设置为离线"));
                } else {
                    const bool online = dev.value(kIsOnlineWire).toBool() == true;
                    DeviceRecord::setOnline(dev, online);
                    Console::print(online ? QStringLiteral("  - 根据服务器状态设置为在线")
                                          : QStringLiteral("  - 根据服务器状态设置为离线"));
                }
                devices.replace(d, dev);
            }
            group.insert(QStringLiteral("devices"), devices);
            groups.replace(g, group);
        }
        m_groups = groups;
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
    QPointer<AuthProvider> self(this);
    setLoading(true);
    bool result = false;
    try {
        const QJsonObject reply = co_await m_auth->leaveGroup(groupId);
        if (!self)
            co_return false;
        if (reply.value(QStringLiteral("success")).toBool() == true) {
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
    try {
        const QJsonObject reply = co_await m_auth->getGroupDevices(groupId);
        if (reply.value(QStringLiteral("success")).toBool() != true)
            co_return QJsonArray();
        const QJsonValue devices = reply.value(QStringLiteral("devices"));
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
    const QString type = record.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("online_devices")) {
        if (record.value(QStringLiteral("devices")).isArray())
            updateOnlineDevices(record.value(QStringLiteral("devices")).toArray());
    } else if (type == QLatin1String("device_status_update")) {
        const QJsonValue statuses = record.value(QStringLiteral("data")).toObject().value(QStringLiteral("device_statuses"));
        if (statuses.isArray())
            updateDeviceStatuses(statuses.toArray());
    } else if (type == QLatin1String("group_devices_status")) {
        const QJsonValue groupId = record.value(QStringLiteral("groupId"));
        if (record.value(QStringLiteral("devices")).isArray() && groupId.isString())
            updateGroupDevices(groupId.toString(), record.value(QStringLiteral("devices")).toArray());
    }
}

void AuthProvider::updateGroupDevices(const QString &groupId, const QJsonArray &statuses)
{
    if (!m_groups)
        return;
    for (qsizetype g = 0; g < m_groups->size(); ++g) {
        const QJsonObject group = m_groups->at(g).toObject();
        if (group.value(QStringLiteral("id")).toString() != groupId || !group.contains(QStringLiteral("devices")))
            continue;
        // Only the first matching group is updated.
        QJsonArray one{group};
        const bool changed = forEachDevice(one, [&statuses](QJsonObject &device) {
            if (device.value(kIsCurrent).toBool() == true)
                return DeviceRecord::keepOnline(device);
            for (const QJsonValue &s : statuses) {
                const QJsonObject entry = s.toObject();
                if (s.isObject() && entry.value(QStringLiteral("id")) == device.value(QStringLiteral("id"))) {
                    const bool online = entryOnline(entry);
                    if (online == (device.value(kIsOnline).toBool() == true))
                        return false;
                    DeviceRecord::setOnline(device, online);
                    return true;
                }
            }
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
    QHash<QString, bool> online;
    for (const QJsonValue &s : statuses) {
        const QJsonObject entry = s.toObject();
        if (s.isObject() && entry.contains(QStringLiteral("id")))
            online.insert(idOf(entry), entryOnline(entry));
    }
    const bool changed = forEachDevice(*m_groups, [&online](QJsonObject &device) {
        if (device.value(kIsCurrent).toBool() == true)
            return DeviceRecord::keepOnline(device);
        const auto it = online.constFind(idOf(device));
        if (it == online.cend() || *it == (device.value(kIsOnline).toBool() == true))
            return false;
        DeviceRecord::setOnline(device, *it);
        return true;
    });
    if (changed)
        notifyListeners();
}

void AuthProvider::updateOnlineDevices(const QJsonArray &entries)
{
    if (!m_groups)
        return;
    QSet<QString> onlineIds;
    for (const QJsonValue &e : entries)
        onlineIds.insert(idOf(e.toObject()));
    const bool changed = forEachDevice(*m_groups, [&onlineIds](QJsonObject &device) {
        if (device.value(kIsCurrent).toBool() == true)
            return DeviceRecord::keepOnline(device);
        const bool online = onlineIds.contains(idOf(device));
        if (online == (device.value(kIsOnline).toBool() == true))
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
    if (m_disposed)
        return;
    switch (state) {
    case AppLifecycleState::resumed:
        m_socket->notifyDeviceActivityChange();
        m_socket->forceSyncDeviceStatus();
        m_refresh->onAppResume();
        break;
    case AppLifecycleState::paused:
        m_socket->notifyDeviceActivityChange();
        break;
    default:
        break;
    }
}

void AuthProvider::setLoading(bool loading)
{
    m_isLoading = loading;
    notifyListeners();
}

void AuthProvider::setLoggedIn(bool loggedIn)
{
    m_isLoggedIn = loggedIn;
    notifyListeners();
}

void AuthProvider::notifyListeners()
{
    if (!m_disposed)
        Q_EMIT changed();
}

void AuthProvider::dispose()
{
    if (m_disposed)
        return;
    if (m_lifecycle)
        disconnect(m_lifecycle, nullptr, this, nullptr);
    if (m_socket)
        m_socket->dispose();
    m_disposed = true;
}
