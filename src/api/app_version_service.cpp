/*
 * Checks the running version against the server's latest and opens a download or store page
 * through the system. A check sends one request, tests the types of the reply's fields, then
 * derives its two flags from compareVersions; a status other than 200 or an AppError ends in the
 * no-update result. Opening starts at openUpdatePage, which takes the download address or turns to
 * openAppStore, and both finish in openAddress. The service keeps nothing from a check, so the
 * caller passes the result's address and store configuration back in.
 */
#include "api/app_version_service.h"

#include <QRegularExpression>

#include "config/debug_config.h"
#include "models/record_fields.h"
#include "net/api_client.h"
#include "platform/platform_profile.h"
#include "platform/url_opener.h"
#include "utils/json_text.h"

namespace {
// Every line of the version check goes through the debug channel.
void debug(const QString &line)
{
    DebugConfig::globalPrint(line);
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// A key of the reply that must be a text when present.
QString replyText(const QJsonObject &reply, const QString &key)
{
    // A key that is not present gives a null text and the check goes on. A value of another type,
    // such as a number, throws, which makes checkForUpdate drop the whole reply.
    const QJsonValue value = reply.value(key);
    if (!RecordField::present(value))
        return QString();
    if (!value.isString())
        throw AppError(key + QStringLiteral(" 不是文本"));
    return value.toString();
}

QString mapText(const QJsonObject &map)
{
    return QString::fromUtf8(JsonText::value(map));
}

} // namespace

// The client, platform and opener are held by reference, so they must outlive the service and any
// check still waiting for its reply.
AppVersionService::AppVersionService(Settings settings, ApiClient &http, PlatformProfile &platform, UrlOpener &opener)
    : m_settings(std::move(settings)), m_http(http), m_platform(platform), m_opener(opener)
{
}

bool AppVersionService::openAddress(const QString &address, const QString &cannotOpenLine,
                                    const QString &failureLine)
{
    const QUrl url(address);
    // Asked first so that an address the system cannot handle gets its own log line. The caller
    // sees false for both failures; only the log tells them apart.
    if (!m_opener.canOpen(url)) {
        debug(cannotOpenLine);
        return false;
    }
    if (!m_opener.open(url)) {
        debug(failureLine + QStringLiteral("系统未能打开链接"));
        return false;
    }
    return true;
}

VersionCheckResult VersionCheckResult::noUpdate(const QString &currentVersion)
{
    // The flags keep their false defaults and the other fields stay empty, so a failed check can
    // neither announce nor force an update.
    VersionCheckResult result;
    result.currentVersion = currentVersion;
    result.latestVersion = currentVersion;
    return result;
}

QString VersionCheckResult::toString() const
{
    return QStringLiteral("VersionCheckResult(needsUpdate: ") + boolText(needsUpdate)
        + QStringLiteral(", isForceUpdate: ") + boolText(isForceUpdate) + QStringLiteral(", currentVersion: ")
        + currentVersion + QStringLiteral(", latestVersion: ") + latestVersion + QLatin1Char(')');
}

QCoro::Task<VersionCheckResult> AppVersionService::checkForUpdate()
{
    // Read outside the try block because the handler needs the version too.
    const QString version = m_settings.appVersion;
    const QString build = m_settings.buildNumber;
    try {
        debug(QStringLiteral("🔍 [VERSION] 开始检查应用版本..."));
        HttpRequest request;
        request.url = QUrl(m_settings.apiBase + QStringLiteral("/app/version-check?")
                               + ApiClient::query({{QStringLiteral("platform"), m_platform.family()},
                                                   {QStringLiteral("current_version"), version},
                                                   {QStringLiteral("current_build"), build}}),
                           QUrl::StrictMode);
        request.headers = {{"Content-Type", "application/json"}, {"User-Agent", "Parvela/" + version.toUtf8()}};
        request.limits = HttpLimits::total(kCheckLimit);
        const HttpResponse response = co_await m_http.send(request);
        // Only 200 counts: any other status, even another success code, skips the body and reports
        // no update.
        if (response.status != 200) {
            debug(QStringLiteral("❌ [VERSION] 版本检查失败: ") + QString::number(response.status));
            co_return VersionCheckResult::noUpdate(version);
        }

        const QJsonObject reply = response.jsonObject();
        const QString latest = replyText(reply, QStringLiteral("latest_version"));
        // Used for the log line alone. A higher build number with the same version does not set
        // needsUpdate.
        const QJsonValue latestBuild = reply.value(QStringLiteral("latest_build_number"));
        const QJsonValue force = reply.value(QStringLiteral("force_update"));
        // Tested before toBool is used, because toBool(false) would quietly read a text such as
        // "true" as false and lose a forced update.
        if (RecordField::present(force) && !force.isBool())
            throw AppError(QStringLiteral("force_update 不是布尔值"));
        const QString message = replyText(reply, QStringLiteral("update_message"));
        const QString download = replyText(reply, QStringLiteral("download_url"));
        const QString minimum = replyText(reply, QStringLiteral("min_supported_version"));
        const QJsonValue store = reply.value(QStringLiteral("app_store_config"));
        // toObject would turn a wrong type into an empty object, so the type is tested first.
        if (RecordField::present(store) && !store.isObject())
            throw AppError(QStringLiteral("app_store_config 不是对象"));
        const QJsonObject storeConfig = store.toObject();

        debug(QStringLiteral("📱 [VERSION] 当前版本: ") + version + QStringLiteral(" (") + build + QLatin1Char(')'));
        debug(QStringLiteral("🌐 [VERSION] 服务器最新版本: ") + latest + QStringLiteral(" (")
              + RecordField::presentTextForm(latestBuild).value_or(QString()) + QLatin1Char(')'));
        debug(QStringLiteral("🔒 [VERSION] 强制升级: ") + boolText(force.toBool(false)));
        debug(QStringLiteral("📱 [VERSION] 最低支持版本: ") + minimum);
        debug(QStringLiteral("🏪 [VERSION] 应用商店配置: ") + mapText(storeConfig));

        // Without latest_version the empty text fails to parse, the comparison gives 0 and
        // needsUpdate stays false.
        const int comparison = compareVersions(version, latest);
        const bool tooOld = isVersionTooOld(version, minimum);
        VersionCheckResult result;
        result.needsUpdate = comparison == -1;
        // Independent of needsUpdate: version 1.2.0 with a minimum of 1.3.0 is forced even when
        // the server sends force_update as false.
        result.isForceUpdate = force.toBool(false) || tooOld;
        result.currentVersion = version;
        result.latestVersion = latest;
        result.updateMessage = message;
        result.downloadUrl = download;
        result.appStoreConfig = storeConfig;

        debug(QStringLiteral("🔄 [VERSION] 需要更新: ") + boolText(result.needsUpdate));
        debug(QStringLiteral("🔒 [VERSION] 强制升级: ") + boolText(result.isForceUpdate));
        debug(QStringLiteral("📊 [VERSION] 版本比较结果: ") + QString::number(comparison));
        debug(QStringLiteral("📊 [VERSION] 版本过旧检查: ") + boolText(tooOld));
        co_return result;
    } catch (const AppError &e) {
        // The result is built only after every field has passed its test, so one bad field
        // discards the reply as a whole.
        debug(QStringLiteral("❌ [VERSION] 版本检查异常: ") + e.text());
        co_return VersionCheckResult::noUpdate(version);
    }
}

int AppVersionService::compareVersions(const QString &a, const QString &b)
{
    // toLongLong alone would accept a sign, as in "+2", so the pattern demands digits; ok then
    // catches numbers too large for 64 bits.
    static const QRegularExpression number(QStringLiteral("^[0-9]+$"));
    // Returns the error text, empty on success. A suffix such as "3-beta" or an empty part, as in
    // "1..2", makes the whole version unreadable.
    const auto parse = [](const QString &version, QList<qint64> &parts) {
        for (const QString &part : version.split(QLatin1Char('.'))) {
            bool ok = false;
            const qint64 value = part.toLongLong(&ok);
            if (!number.match(part).hasMatch() || !ok)
                return QStringLiteral("无效的版本号部分: \"") + part + QStringLiteral("\" (") + version
                    + QLatin1Char(')');
            parts << value;
        }
        return QString();
    };
    QList<qint64> left;
    QList<qint64> right;
    QString error = parse(a, left);
    if (error.isEmpty())
        error = parse(b, right);
    if (!error.isEmpty()) {
        debug(QStringLiteral("❌ [VERSION] 版本号比较失败: ") + error);
        // Callers act on -1 only, so an unreadable version leads to neither an update nor a forced
        // one.
        return 0;
    }
    // Missing parts count as zero: 1.2 becomes 1, 2, 0 and equals 1.2.0.
    while (left.size() < right.size())
        left << 0;
    while (right.size() < left.size())
        right << 0;
    // The first differing part decides, as a number: 1.10.0 against 1.9.5 compares 10 with 9 and
    // gives 1, where a text comparison would say older.
    for (qsizetype i = 0; i < left.size(); ++i) {
        if (left.at(i) != right.at(i))
            return left.at(i) < right.at(i) ? -1 : 1;
    }
    return 0;
}

bool AppVersionService::isVersionTooOld(const QString &current, const QString &minimum)
{
    // The empty test comes first so that a server without a minimum does not cause a comparison
    // failure in the log.
    return !minimum.isEmpty() && compareVersions(current, minimum) == -1;
}

QCoro::Task<bool> AppVersionService::openUpdatePage(QString downloadUrl, QJsonObject appStoreConfig)
{
    debug(QStringLiteral("🔗 [VERSION] 打开更新页面: ") + downloadUrl);
    debug(QStringLiteral("🏪 [VERSION] 应用商店配置: ") + mapText(appStoreConfig));
    // The store is the choice only when there is no download address; a download page that fails
    // to open does not lead to the store.
    if (downloadUrl.isEmpty())
        co_return co_await openAppStore(appStoreConfig);
    co_return openAddress(downloadUrl, QStringLiteral("❌ [VERSION] 无法打开下载链接"),
                          QStringLiteral("❌ [VERSION] 打开更新页面失败: "));
}

QCoro::Task<bool> AppVersionService::openAppStore(QJsonObject appStoreConfig)
{
    const QJsonValue configured = appStoreConfig.value(QStringLiteral("store_url"));
    // A store_url of the wrong type ends the attempt instead of falling back to the default page.
    if (RecordField::present(configured) && !configured.isString()) {
        debug(QStringLiteral("❌ [VERSION] 打开应用商店失败: store_url 不是文本"));
        co_return false;
    }
    // Past that test the value is a text or not present, and the default page serves the second
    // case.
    const QString address = configured.isString() ? configured.toString() : m_settings.defaultStorePageUrl;
    debug(QStringLiteral("🏪 [VERSION] 打开应用商店: ") + address);
    co_return openAddress(address, QStringLiteral("❌ [VERSION] 无法打开应用商店"),
                          QStringLiteral("❌ [VERSION] 打开应用商店失败: "));
}
