/*
 * Gives the device a UUID, registers it with the server under that UUID, and makes the later
 * profile, group and logout calls with the bearer token that registration returned. The UUID is
 * recomputed from hardware facts on each request for it and compared with the stored one; a
 * difference is written to a short history and may be reported to the server. State is shared
 * through the preferences store, so separate service objects over one store see the same token and
 * ids. bindCredentialsToServer has to run before anything reads the token, because the readers
 * here do not check which server it belongs to.
 */
#include "api/device_auth_service.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QUrl>
#include <QUuid>

#include "models/device_record.h"
#include "models/record_fields.h"
#include "net/api_client.h"
#include "platform/platform_profile.h"
#include "platform/preference_keys.h"
#include "platform/preferences_store.h"
#include "utils/console.h"
#include "utils/json_text.h"
#include "utils/time_utils.h"

namespace {
const QString kStoreFailed = QStringLiteral("无法写入偏好设置");
// The order in which the device description is written, both on the console and in the
// registration body. QJsonObject keeps its keys sorted, so the order has to be given separately.
const QStringList kInfoOrder = {DeviceKey::deviceId, DeviceKey::name, DeviceKey::type,
                                DeviceKey::platform, DeviceKey::model, DeviceKey::language};
const QStringList kEntryOrder = {QStringLiteral("oldId"), QStringLiteral("newId"), QStringLiteral("reason"),
                                 QStringLiteral("timestamp"), QStringLiteral("platform")};
// Upper bound on the stored id changes; handleDeviceIdChange drops the oldest ones beyond it.
constexpr int kHistorySize = 10;

void print(const QString &line)
{
    Console::print(line);
}

QByteArray arrayText(const QJsonArray &entries, const QStringList &order)
{
    // Writes the brackets and commas itself because each object needs its own key order: no
    // entries give "[]", two give "[a,b]". An entry that is not an object is written as it stands,
    // so odd items in an older history survive a rewrite.
    QByteArray out("[");
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (i > 0)
            out += ',';
        out += entries.at(i).isObject() ? JsonText::inOrder(entries.at(i).toObject(), order)
                                        : JsonText::value(entries.at(i));
    }
    return out + ']';
}

// The reply for a console line: the token's value never shows, and a body that
// is not a JSON object is not shown at all.
QString redactedReply(const HttpResponse &response)
{
    QString error;
    const auto parsed = JsonText::parse(response.body, &error);
    if (!parsed || !parsed->isObject())
        return QStringLiteral("<非JSON对象响应，%1 字节>").arg(response.body.size());
    // Works on a copy, so the response keeps the real token for registerDevice to store. The key
    // is replaced only when present; a reply without a token does not appear to have one.
    QJsonObject object = parsed->toObject();
    if (object.contains(QStringLiteral("token")))
        object.insert(QStringLiteral("token"), QStringLiteral("***"));
    return QString::fromUtf8(JsonText::value(object));
}
} // namespace

// Keeps the addresses of the three collaborators and does not own them. They must outlive this
// object and any of its tasks still waiting for the network.
DeviceAuthService::DeviceAuthService(QString apiBase, PreferencesStore &preferences, PlatformProfile &platform,
                                     ApiClient &http)
    : m_apiBase(std::move(apiBase)), m_preferences(&preferences), m_platform(&platform), m_http(&http)
{
}

// ---------------------------------------------------------------- identity

QString DeviceAuthService::deviceIdFor(const QString &source)
{
    // The namespace and the UTF-8 form of the source both go into the hash. Changing either gives
    // every device a new id, which getOrCreateDeviceId then treats as a change.
    static const QUuid oidNamespace(QStringLiteral("6ba7b812-9dad-11d1-80b4-00c04fd430c8"));
    return QUuid::createUuidV5(oidNamespace, source.toUtf8()).toString(QUuid::WithoutBraces);
}

QString DeviceAuthService::stableSource(const PlatformFacts &facts, const QString &family)
{
    // The first fact available decides the form. With family "linux", machine id "abc" gives
    // "linux_abc"; without one, computer name "pc" and model "m1" give "linux_pc_m1".
    const QString prefix = family + QLatin1Char('_');
    if (!facts.machineId.isEmpty())
        return prefix + facts.machineId;
    if (!facts.computerName.isEmpty())
        return prefix + facts.computerName + QLatin1Char('_') + facts.model;
    // With neither a machine id nor a computer name, the clock in milliseconds is added, so the
    // text differs from one call to the next and so does the UUID made from it.
    return prefix + facts.model + QLatin1Char('_') + QString::number(QDateTime::currentMSecsSinceEpoch());
}

QCoro::Task<QString> DeviceAuthService::generateStableDeviceId()
{
    QString error;
    const auto facts = m_platform->readFacts(&error);
    if (!facts) {
        print(QStringLiteral("获取硬件信息失败: ") + error + QStringLiteral("，使用备选方案"));
        // The random part means this id cannot be computed again: while the facts stay unreadable,
        // each call returns another one.
        co_return deviceIdFor(QStringLiteral("fallback_") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    }
    co_return deviceIdFor(stableSource(*facts, m_platform->family()));
}

QCoro::Task<QString> DeviceAuthService::getOrCreateDeviceId()
{
    // The id is computed even when one is stored. The stored value serves only for the comparison,
    // which is how a change of hardware facts is noticed.
    const std::optional<QString> stored = m_preferences->getString(PreferenceKey::deviceId);
    const QString computed = co_await generateStableDeviceId();
    if (stored && *stored == computed) {
        print(QStringLiteral("使用稳定设备ID: ") + computed);
        co_return computed;
    }
    // Runs before the new id is written, while the store still holds the old one; if the program
    // ends during the server notice, the next call finds the same change again. On a first run
    // nothing is stored and no history entry is made.
    if (stored)
        co_await handleDeviceIdChange(*stored, computed);
    // The && skips the timestamp when the id could not be written, so a new time is not put beside
    // an old id.
    const bool saved = m_preferences->setString(PreferenceKey::deviceId, computed)
        && m_preferences->setString(PreferenceKey::deviceIdTimestamp, TimeUtils::nowLocalIso());
    if (!saved) {
        print(QStringLiteral("设备ID存储失败，使用重新计算的设备ID: ") + kStoreFailed);
        // A failed write does not fail the call; the caller still gets an id, computed afresh from
        // the facts.
        co_return co_await generateStableDeviceId();
    }
    print(QStringLiteral("更新设备ID: ") + computed + QStringLiteral(" (基于硬件信息)"));
    co_return computed;
}

// Records one change and, for a system upgrade, tells the server. Failures here are printed and
// end the method early, so getOrCreateDeviceId goes on to store the new id. The ids are taken by
// value because the coroutine may be suspended during the network call, when a caller's reference
// could be gone.
QCoro::Task<> DeviceAuthService::handleDeviceIdChange(QString oldId, QString newId)
{
    print(QStringLiteral("🔄 检测到设备ID变化: ") + oldId + QStringLiteral(" -> ") + newId);
    const QString reason = analyzeDeviceIdChange(oldId, newId);
    print(QStringLiteral("📊 设备ID变化原因: ") + reason);

    QJsonArray history;
    // No stored history means an empty list. Text that is not a JSON list ends the method: it is
    // left in the store untouched, the change is not recorded and the server is not told.
    if (const auto text = m_preferences->getString(PreferenceKey::deviceIdHistory)) {
        QString error;
        const auto parsed = JsonText::parse(text->toUtf8(), &error);
        if (!parsed || !parsed->isArray()) {
            print(QStringLiteral("处理设备ID变化失败: ") + (parsed ? QStringLiteral("历史记录不是列表") : error));
            co_return;
        }
        history = parsed->toArray();
    }
    history.append(QJsonObject{{QStringLiteral("oldId"), oldId},
                               {QStringLiteral("newId"), newId},
                               {QStringLiteral("reason"), reason},
                               {QStringLiteral("timestamp"), TimeUtils::nowLocalIso()},
                               {QStringLiteral("platform"), m_platform->family()}});
    // Removes from the front, where the oldest entry is. Ten stored entries plus the new one make
    // eleven, so one goes; the loop also shortens a stored list that was longer.
    while (history.size() > kHistorySize)
        history.removeFirst();
    if (!m_preferences->setString(PreferenceKey::deviceIdHistory, QString::fromUtf8(arrayText(history, kEntryOrder)))) {
        print(QStringLiteral("处理设备ID变化失败: ") + kStoreFailed);
        co_return;
    }
    // Reached only after the history was written. The test reads the reason text itself, so
    // rewording the iOS upgrade reason in analyzeDeviceIdChange would silently stop the notice.
    if (reason.contains(QStringLiteral("系统升级")) || reason.contains(QStringLiteral("system upgrade")))
        co_await notifyServerDeviceIdMigration(oldId, newId);
}

// Derives a reason from the two id texts alone, with no look at the hardware. The part before the
// first underscore is taken as the platform; section returns the whole text when it holds no
// underscore.
QString DeviceAuthService::analyzeDeviceIdChange(const QString &oldId, const QString &newId) const
{
    const QString a = oldId.section(QLatin1Char('_'), 0, 0);
    const QString b = newId.section(QLatin1Char('_'), 0, 0);
    if (a != b)
        return QStringLiteral("平台变更: ") + a + QStringLiteral(" -> ") + b;
    if (a == QLatin1String("android"))
        return QStringLiteral("Android设备信息变化");
    if (a == QLatin1String("web"))
        return QStringLiteral("Web环境重新加载");
    if (a == QLatin1String("macos"))
        return QStringLiteral("macOS设备信息变化");
    if (a == QLatin1String("windows"))
        return QStringLiteral("Windows设备信息变化");
    if (a == QLatin1String("linux"))
        return QStringLiteral("Linux设备信息变化");
    if (a != QLatin1String("ios"))
        return QStringLiteral("未知设备ID变化");
    const QString marker = QStringLiteral("systemVersion");
    // Versions are compared only when both ids carry the marker. For "ios_systemVersion_16.5" and
    // "ios_systemVersion_17.0" the parts are 16.5 and 17.0, and the reason becomes "iOS系统升级: 16.5
    // -> 17.0", which handleDeviceIdChange passes on to the server.
    if (oldId.contains(marker) && newId.contains(marker)) {
        // Returns the first underscore-separated part with a dot in it, or an empty text when
        // there is none. A dot in an earlier part would be taken for the version.
        const auto versionPart = [](const QString &id) -> QString {
            for (const QString &part : id.split(QLatin1Char('_'))) {
                if (part.contains(QLatin1Char('.')))
                    return part;
            }
            return QString();
        };
        const QString x = versionPart(oldId);
        const QString y = versionPart(newId);
        if (x.isEmpty() || y.isEmpty())
            return QStringLiteral("设备ID变化分析失败: 未找到系统版本号");
        if (x != y)
            return QStringLiteral("iOS系统升级: ") + x + QStringLiteral(" -> ") + y;
    }
    return QStringLiteral("iOS设备信息变化");
}

QCoro::Task<> DeviceAuthService::notifyServerDeviceIdMigration(QString oldId, QString newId)
{
    // The server call needs the bearer token, so a device that is logged out only keeps the change
    // in its local history.
    const std::optional<QString> token = co_await getAuthToken();
    if (!token) {
        print(QStringLiteral("⚠️ 未找到认证令牌，跳过服务器迁移通知"));
        co_return;
    }
    print(QStringLiteral("📡 通知服务器设备ID迁移: ") + oldId + QStringLiteral(" -> ") + newId);
    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(m_apiBase + QStringLiteral("/device-auth/migrate-device-id"));
    request.headers = {ApiClient::authorization(*token), {"Content-Type", "application/json"}};
    request.body = JsonText::object({{QStringLiteral("oldDeviceId"), oldId},
                                     {QStringLiteral("newDeviceId"), newId},
                                     {QStringLiteral("migrationReason"), analyzeDeviceIdChange(oldId, newId)},
                                     {QStringLiteral("timestamp"), TimeUtils::nowLocalIso()}});
    request.limits = HttpLimits::none();
    // An AppError from the request ends here with a console line, and so does a status other than
    // 200. There is no retry, and the caller is not told the outcome.
    try {
        const HttpResponse response = co_await m_http->send(request);
        if (response.status == 200)
            print(QStringLiteral("✅ 服务器设备ID迁移成功"));
        else
            print(QStringLiteral("⚠️ 服务器设备ID迁移失败: ") + QString::number(response.status));
    } catch (const AppError &e) {
        print(QStringLiteral("❌ 服务器设备ID迁移请求失败: ") + e.text());
    }
}

QCoro::Task<QJsonObject> DeviceAuthService::getDeviceInfo()
{
    // QCoro tasks start at once, so the identity work is already under way when the facts are read
    // below. It is awaited only after that, and unreadable facts raise AppError although an id can
    // still be made without them.
    auto deviceId = getOrCreateDeviceId();
    QString error;
    const auto facts = m_platform->readFacts(&error);
    // The description needs the computer name, model and OS release, for which there is no
    // substitute here, unlike the id with its random fallback.
    if (!facts)
        throw AppError(error);
    const QString id = co_await deviceId;
    const QString language = co_await getDeviceLanguage();
    const QJsonObject info{{DeviceKey::deviceId, id},
                           {DeviceKey::name, facts->computerName},
                           {DeviceKey::type, m_platform->deviceType()},
                           {DeviceKey::platform, m_platform->systemName() + QLatin1Char(' ') + facts->osRelease},
                           {DeviceKey::model, facts->model},
                           {DeviceKey::language, language}};
    print(QStringLiteral("设备信息: ") + QString::fromUtf8(JsonText::inOrder(info, kInfoOrder)));
    co_return info;
}

QCoro::Task<QString> DeviceAuthService::getDeviceLanguage()
{
    // Takes the application's default locale, which is the system's unless the program has set
    // another with QLocale::setDefault.
    const QLocale::Language language = QLocale().language();
    // The POSIX "C" locale is English.
    if (language == QLocale::C)
        co_return QStringLiteral("en");
    const QString code = QLocale::languageToCode(language);
    // With no usable language code the result is "zh" rather than an error, so registerDevice has
    // a value for its Accept-Language header.
    if (language == QLocale::AnyLanguage || code.isEmpty()) {
        print(QStringLiteral("获取设备语言失败: 无法读取系统语言"));
        co_return QStringLiteral("zh");
    }
    co_return code;
}

// ------------------------------------------------------------- credentials

QCoro::Task<std::optional<QString>> DeviceAuthService::getAuthToken()
{
    const std::optional<QString> token = m_preferences->getString(PreferenceKey::authToken);
    // An empty stored token counts as none. Callers therefore need only test whether there is a
    // value, as isLoggedIn does.
    if (!token || token->isEmpty()) {
        print(QStringLiteral("未找到认证令牌"));
        co_return std::nullopt;
    }
    print(QStringLiteral("找到认证令牌"));
    co_return token;
}

QCoro::Task<bool> DeviceAuthService::isLoggedIn()
{
    const std::optional<QString> token = co_await getAuthToken();
    co_return token.has_value();
}

// Reads back the id from the record that saveServerDeviceInfo stored. A missing record, text that
// is not a JSON object and an id that is not text all give nullopt, so callers cannot tell these
// cases apart except by the console line.
QCoro::Task<std::optional<QString>> DeviceAuthService::getServerDeviceId()
{
    const std::optional<QString> stored = m_preferences->getString(PreferenceKey::serverDeviceData);
    if (!stored)
        co_return std::nullopt;
    QString error;
    const auto parsed = JsonText::parse(stored->toUtf8(), &error);
    if (!parsed || !parsed->isObject()) {
        print(QStringLiteral("解析服务器设备ID失败: ") + (parsed ? QStringLiteral("记录不是JSON对象") : error));
        co_return std::nullopt;
    }
    const QJsonValue id = parsed->toObject().value(DeviceKey::id);
    // A record without an id lands here too, since value() returns an undefined value for a
    // missing key. A numeric id is refused, not converted.
    if (!id.isString()) {
        print(QStringLiteral("解析服务器设备ID失败: id不是文本"));
        co_return std::nullopt;
    }
    co_return id.toString();
}

QCoro::Task<> DeviceAuthService::saveServerDeviceInfo(QJsonObject record)
{
    // Stores the whole record, replacing the previous one. A failed write is only printed, so
    // registration and profile calls still succeed without it.
    if (!m_preferences->setString(PreferenceKey::serverDeviceData, QString::fromUtf8(JsonText::value(record)))) {
        print(QStringLiteral("保存服务器设备信息失败: ") + kStoreFailed);
        co_return;
    }
    print(QStringLiteral("已保存服务器设备信息: ID=") + JsonText::textForm(record.value(DeviceKey::id)));
}

QString DeviceAuthService::serverKey(const QString &apiBase)
{
    const QUrl url(apiBase.trimmed());
    const QString scheme = url.scheme().toLower();
    // Fills in the usual port, so that an address with the port written out and one without it
    // give the same key. A scheme other than http or https without a port is written with -1.
    const int port = url.port(scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1);
    QString path = url.path();
    // Removes every trailing slash: "/api" and "/api//" both end as "/api", and "/" ends as
    // nothing. Scheme and host are lowercased, but the path keeps its case, so "/API" is another
    // key. Credentials already put aside are looked up by this text, so changing its form loses
    // them.
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return scheme + QStringLiteral("://") + url.host(QUrl::FullyEncoded).toLower() + QLatin1Char(':')
           + QString::number(port) + path;
}

void DeviceAuthService::bindCredentialsToServer(PreferencesStore &preferences, const QString &apiBase)
{
    const QString server = serverKey(apiBase);
    const std::optional<QString> token = preferences.getString(PreferenceKey::authToken);
    const std::optional<QString> owner = preferences.getString(PreferenceKey::authTokenServer);
    // An empty owner counts as missing. The return leaves out the rest, because the token now
    // belongs to this server and nothing needs to be moved.
    if (token && !token->isEmpty() && (!owner || owner->isEmpty())) {
        preferences.setString(PreferenceKey::authTokenServer, server);
        return;
    }
    const std::optional<QString> othersText = preferences.getString(PreferenceKey::authTokensOfOtherServers);
    // Text that does not parse gives an empty object, the same as having nothing put aside.
    QJsonObject others = othersText ? QJsonDocument::fromJson(othersText->toUtf8()).object() : QJsonObject();
    bool changed = false;
    // owner holds a value whenever the comparison is reached: with a token present, the branch
    // above has already returned for a missing or empty owner.
    if (token && !token->isEmpty() && *owner != server) {
        QJsonObject kept{{QStringLiteral("token"), *token}};
        // The device record moves together with its token, since its id was issued by that same
        // server. It is kept as text inside the entry, not as a nested object.
        if (const std::optional<QString> device = preferences.getString(PreferenceKey::serverDeviceData))
            kept.insert(PreferenceKey::serverDeviceData, *device);
        // Must come before the two removals below, as it holds the only other copy of the token.
        // authTokenServer keeps the old name for now, which has no effect here while no token is
        // stored.
        others.insert(*owner, kept);
        preferences.remove(PreferenceKey::authToken);
        preferences.remove(PreferenceKey::serverDeviceData);
        changed = true;
        print(QStringLiteral("🔐 服务器已更换，原服务器的认证令牌已保留给原服务器"));
    }
    // Asks the store again, because the block above may just have removed the token. Example: with
    // A's token stored and B's put aside, a start against B puts A aside, then restores B and
    // leaves only A in the list.
    if (!preferences.contains(PreferenceKey::authToken) && others.contains(server)) {
        // take() removes the entry from the list while reading it, so a restored token is not also
        // kept among those of other servers.
        const QJsonObject kept = others.take(server).toObject();
        preferences.setString(PreferenceKey::authToken, kept.value(QStringLiteral("token")).toString());
        preferences.setString(PreferenceKey::authTokenServer, server);
        if (kept.value(PreferenceKey::serverDeviceData).isString())
            preferences.setString(PreferenceKey::serverDeviceData,
                                  kept.value(PreferenceKey::serverDeviceData).toString());
        changed = true;
        print(QStringLiteral("🔐 已恢复此服务器的认证令牌"));
    }
    if (!changed)
        return;
    // The last entry's removal drops the key itself, so no empty object is left in the store.
    if (others.isEmpty())
        preferences.remove(PreferenceKey::authTokensOfOtherServers);
    else
        preferences.setString(PreferenceKey::authTokensOfOtherServers,
                              QString::fromUtf8(QJsonDocument(others).toJson(QJsonDocument::Compact)));
}

namespace {
// The Authorization header with the stored token; none when logged out.
QCoro::Task<std::optional<HttpHeader>> authorizationOf(DeviceAuthService &auth)
{
    // Leaves the logged-out case to the caller: the profile and group calls raise AppError, while
    // logout answers with a failure reply.
    const std::optional<QString> token = co_await auth.getAuthToken();
    if (!token)
        co_return std::nullopt;
    co_return ApiClient::authorization(*token);
}
} // namespace

// ------------------------------------------------------------ server calls

QCoro::Task<bool> DeviceAuthService::testNetworkConnection()
{
    print(QStringLiteral("测试网络连接到: ") + m_apiBase);
    HttpRequest request;
    request.url = QUrl(m_apiBase + QStringLiteral("/health"));
    request.headers = {{"Content-Type", "application/json"}};
    request.limits = HttpLimits::total(kHealthLimit);
    try {
        const HttpResponse response = co_await m_http->send(request);
        print(QStringLiteral("网络测试响应: ") + QString::number(response.status));
        // A 404 still shows that a server answered, even one without this path. Other statuses,
        // such as 500, count as unreachable, as does a request that raises AppError.
        co_return response.status == 200 || response.status == 404;
    } catch (const AppError &e) {
        print(QStringLiteral("网络连接测试失败: ") + e.text());
        co_return false;
    }
}

QCoro::Task<QJsonObject> DeviceAuthService::registerDevice()
{
    try {
        print(QStringLiteral("🌐 正在测试网络连接..."));
        // Comes before the old token is removed, so an unreachable server leaves the existing
        // login as it was.
        const bool reachable = co_await testNetworkConnection();
        if (!reachable)
            throw AppError(QStringLiteral("无法连接到服务器，请检查网络连接"));
        print(QStringLiteral("✅ 网络连接正常"));

        // From here until the reply is stored the device has no token. If registration fails
        // later, it stays logged out; and an id change found by getDeviceInfo goes into the
        // history without a notice to the server. A failed removal does not stop the registration.
        if (m_preferences->contains(PreferenceKey::authToken)) {
            print(QStringLiteral("🔄 清除旧的认证令牌..."));
            if (!m_preferences->remove(PreferenceKey::authToken))
                print(QStringLiteral("清除旧令牌失败，忽略此错误: ") + kStoreFailed);
        }

        const QJsonObject info = co_await getDeviceInfo();
        HttpRequest request;
        request.method = "POST";
        request.url = QUrl(m_apiBase + QStringLiteral("/device-auth/register"));
        // The same ordered text goes to the server and to the console line below.
        request.body = JsonText::inOrder(info, kInfoOrder);
        request.headers = {{"Content-Type", "application/json"},
                           {"Accept-Language", info.value(DeviceKey::language).toString().toUtf8()}};
        request.limits = HttpLimits::total(kRegisterLimit);
        print(QStringLiteral("开始注册设备..."));
        print(QStringLiteral("注册设备请求URL: ") + request.url.toString());
        print(QStringLiteral("请求数据: ") + QString::fromUtf8(*request.body));

        const HttpResponse response = co_await m_http->send(request);
        print(QStringLiteral("设备注册响应状态码: ") + QString::number(response.status));
        print(QStringLiteral("设备注册响应内容: ") + redactedReply(response));
        // Only 200 counts as success. The error text uses the redacted reply because it is printed
        // again by the handler below and passed on to the caller.
        if (response.status != 200)
            throw AppError(QStringLiteral("设备注册失败: ") + redactedReply(response));

        const QJsonObject reply = response.jsonObject();
        const QJsonValue token = reply.value(QStringLiteral("token"));
        // A missing or unsaved token does not undo the registration: the reply is returned either
        // way. The caller must check the login itself, for example with isLoggedIn.
        if (!token.isString() || token.toString().isEmpty())
            print(QStringLiteral("保存认证令牌失败，但注册成功: 响应中没有令牌"));
        else if (!m_preferences->setString(PreferenceKey::authToken, token.toString())
                 || !m_preferences->setString(PreferenceKey::authTokenServer, serverKey(m_apiBase)))
            print(QStringLiteral("保存认证令牌失败，但注册成功: ") + kStoreFailed);
        else
            print(QStringLiteral("✅ 认证令牌已保存"));
        // The task is not awaited. It starts at once and has no suspension point of its own, so
        // the record is stored before this method returns.
        if (reply.value(DeviceKey::device).isObject())
            saveServerDeviceInfo(reply.value(DeviceKey::device).toObject());
        co_return reply;
    } catch (const HttpError &e) {
        print(QStringLiteral("注册失败详细信息: ") + e.text());
        print(QStringLiteral("错误类型: ") + e.kindName());
        switch (e.kind()) {
        case HttpError::Kind::Timeout: throw AppError(QStringLiteral("网络请求超时，请检查网络连接"));
        case HttpError::Kind::Connection: throw AppError(QStringLiteral("无法连接到服务器，请检查网络连接"));
        case HttpError::Kind::Format: throw AppError(QStringLiteral("服务器响应格式错误"));
        }
        // Reached for a kind the switch does not name; the original error goes on unchanged.
        throw;
    } catch (const AppError &e) {
        print(QStringLiteral("注册失败详细信息: ") + e.text());
        print(QStringLiteral("错误类型: AppError"));
        throw AppError(QStringLiteral("注册失败: ") + e.text());
    }
}

QCoro::Task<QJsonObject> DeviceAuthService::getProfile()
{
    try {
        const std::optional<HttpHeader> authorization = co_await authorizationOf(*this);
        if (!authorization)
            throw AppError(QStringLiteral("未登录，无法获取设备资料"));
        HttpRequest request;
        request.url = QUrl(m_apiBase + QStringLiteral("/device-auth/profile"));
        request.headers = {*authorization};
        request.limits = HttpLimits::none();
        const HttpResponse response = co_await m_http->send(request);
        if (response.status != 200)
            throw AppError(QStringLiteral("获取资料失败: ") + response.text());

        QJsonObject reply = response.jsonObject();
        // Stays null when the reply has no device object, and markAll below then gets null as the
        // current id.
        QJsonValue currentId;
        if (reply.value(DeviceKey::device).isObject()) {
            QJsonObject device = reply.value(DeviceKey::device).toObject();
            // Saved before the two flags are added, so isCurrentDevice and isOnline never enter
            // the stored record.
            saveServerDeviceInfo(device);
            currentId = device.value(DeviceKey::id);
            print(QStringLiteral("已保存服务器设备信息: ID=") + JsonText::textForm(currentId));
            device.insert(DeviceKey::isCurrentDevice, true);
            device.insert(DeviceKey::isOnline, true);
            reply.insert(DeviceKey::device, device);
        }
        if (reply.value(DeviceKey::groups).isArray()) {
            QJsonArray groups = reply.value(DeviceKey::groups).toArray();
            // Read once, so that the devices of all groups are judged against the same moment.
            const QDateTime now = QDateTime::currentDateTime();
            for (qsizetype g = 0; g < groups.size(); ++g) {
                QJsonObject group = groups.at(g).toObject();
                // An entry that is not an object, or has no device list, stays in the reply as the
                // server sent it.
                if (!groups.at(g).isObject() || !group.value(DeviceKey::devices).isArray())
                    continue;
                group.insert(DeviceKey::devices,
                             DeviceRecord::markAll(group.value(DeviceKey::devices).toArray(), currentId, now));
                // toObject and toArray return copies, so each changed level has to be put back
                // into the one above it, first here and then in the reply.
                groups.replace(g, group);
            }
            reply.insert(DeviceKey::groups, groups);
        }
        co_return reply;
    } catch (const AppError &e) {
        print(QStringLiteral("获取设备资料失败: ") + e.text());
        throw;
    }
}

QCoro::Task<QJsonObject> DeviceAuthService::getGroupDevices(QString groupId)
{
    try {
        const std::optional<HttpHeader> authorization = co_await authorizationOf(*this);
        if (!authorization)
            throw AppError(QStringLiteral("未登录，无法获取群组设备"));
        // This reply is not asked for the current device; the id comes from the record saved at
        // registration or by getProfile. Without one, markAll gets null.
        const std::optional<QString> serverId = co_await getServerDeviceId();
        HttpRequest request;
        // The id is encoded as one path segment, so a slash in it cannot add a level to the path.
        // StrictMode keeps QUrl from repairing the text in its tolerant way.
        request.url = QUrl(m_apiBase + QStringLiteral("/device-auth/group-devices/") + ApiClient::segment(groupId),
                           QUrl::StrictMode);
        request.headers = {*authorization};
        request.limits = HttpLimits::none();
        const HttpResponse response = co_await m_http->send(request);
        if (response.status != 200)
            throw AppError(QStringLiteral("获取群组设备失败: ") + response.text());
        QJsonObject reply = response.jsonObject();
        if (reply.value(DeviceKey::devices).isArray()) {
            reply.insert(DeviceKey::devices,
                         DeviceRecord::markAll(reply.value(DeviceKey::devices).toArray(),
                                               serverId ? QJsonValue(*serverId) : QJsonValue()));
        }
        co_return reply;
    } catch (const AppError &e) {
        print(QStringLiteral("获取群组设备失败: ") + e.text());
        throw;
    }
}

QCoro::Task<QJsonObject> DeviceAuthService::leaveGroup(QString groupId)
{
    try {
        const std::optional<HttpHeader> authorization = co_await authorizationOf(*this);
        if (!authorization)
            throw AppError(QStringLiteral("未登录，无法离开群组"));
        HttpRequest request;
        request.method = "POST";
        request.url = QUrl(m_apiBase + QStringLiteral("/device-auth/leave-group"));
        request.headers = {*authorization, {"Content-Type", "application/json"}};
        request.body = JsonText::object({{QStringLiteral("groupId"), groupId}});
        request.limits = HttpLimits::none();
        const HttpResponse response = co_await m_http->send(request);
        if (response.status != 200)
            throw AppError(QStringLiteral("离开群组失败: ") + response.text());
        co_return response.jsonObject();
    } catch (const AppError &e) {
        print(QStringLiteral("离开群组失败: ") + e.text());
        throw;
    }
}

// Ends the session on the server only and leaves the local store alone; performLogoutCleanup is
// the separate step that removes the token.
QCoro::Task<QJsonObject> DeviceAuthService::logout()
{
    const std::optional<HttpHeader> authorization = co_await authorizationOf(*this);
    // Without a token nothing is sent, and the result has the same shape as a server refusal, so
    // the caller handles one form.
    if (!authorization)
        co_return QJsonObject{{ResultKey::success, false},
                              {ResultKey::message, QStringLiteral("未找到认证令牌")}};
    try {
        print(QStringLiteral("开始调用登出API..."));
        HttpRequest request;
        request.method = "POST";
        request.url = QUrl(m_apiBase + QStringLiteral("/device-auth/logout"));
        request.headers = {*authorization, {"Content-Type", "application/json"}};
        request.limits = HttpLimits::none();
        const HttpResponse response = co_await m_http->send(request);
        print(QStringLiteral("登出API响应状态码: ") + QString::number(response.status));
        print(QStringLiteral("登出API响应内容: ") + response.text());
        if (response.status != 200) {
            print(QStringLiteral("登出API HTTP错误: ") + QString::number(response.status));
            co_return QJsonObject{
                {ResultKey::success, false},
                {ResultKey::message, QStringLiteral("HTTP错误: ") + QString::number(response.status)}};
        }
        const QJsonObject reply = response.jsonObject();
        const QString message = JsonText::textForm(reply.value(ResultKey::message));
        // A missing or non-boolean success is read as false. This only picks the console line; the
        // reply is returned unchanged either way.
        if (reply.value(ResultKey::success).toBool(false))
            print(QStringLiteral("登出API调用成功: ") + message);
        else
            print(QStringLiteral("登出API调用失败: ") + message);
        co_return reply;
    } catch (const AppError &e) {
        print(QStringLiteral("登出API请求异常: ") + e.text());
        co_return QJsonObject{{ResultKey::success, false},
                              {ResultKey::message, QStringLiteral("网络请求失败: ") + e.text()}};
    }
}

QCoro::Task<> DeviceAuthService::performLogoutCleanup()
{
    print(QStringLiteral("开始执行登出清理..."));
    bool stored = true;
    // Goes on after a failed removal so that the remaining keys still get their turn.
    // authTokenServer is not in the list and keeps its value.
    for (const QLatin1String key : {PreferenceKey::authToken, PreferenceKey::serverDeviceId, PreferenceKey::deviceUuid,
                                     PreferenceKey::deviceInfo, PreferenceKey::userProfile}) {
        if (!m_preferences->remove(key))
            stored = false;
    }
    if (stored)
        print(QStringLiteral("本地存储已清理"));
    else
        print(QStringLiteral("清理本地存储失败，继续执行清理: ") + kStoreFailed);
    print(QStringLiteral("登出清理完成"));
    // Makes this function a coroutine, as it has no co_await; without it no Task would be
    // returned.
    co_return;
}
