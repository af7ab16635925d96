/*
 * Turns application links and share-channel payloads into SharedContent and hands each piece to
 * one callback. Links go through handleAppLink() and payloads through processSharedData(); both
 * end in notifySharedContent(), which calls the callback or queues the piece until
 * setOnSharedContent() installs one. Shared files are first stored through a FileHashMap, and the
 * content carries the path of that copy. initialize(), handleAndroidIntent() and
 * processSharedData() hold a QPointer to the service and check it after awaiting, because the
 * object can be destroyed while they are suspended.
 */
#include "share/system_share_service.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QUrlQuery>

#include "config/debug_config.h"
#include "models/record_fields.h"
#include "platform/app_link_source.h"
#include "platform/app_paths.h"
#include "platform/share_channel.h"
#include "storage/file_hash_map.h"
#include "utils/app_error.h"
#include "utils/console.h"
#include "utils/json_text.h"
#include "utils/time_scale.h"

using namespace std::chrono_literals;

namespace {

// An empty name falls back to the last part of the path, so "/tmp/a/photo.jpg" gives "photo.jpg".
QString orBaseName(const QString &name, const QString &path)
{
    return name.isEmpty() ? QFileInfo(path).fileName() : name;
}

} // namespace

SystemShareService::SystemShareService(QObject *parent) : SystemShareService(Services{}, parent) {}

SystemShareService::SystemShareService(Services services, QObject *parent)
    : QObject(parent), m_services(std::move(services))
{
}

SystemShareService::~SystemShareService() = default;

QString SystemShareService::sharedFilesFolder() const
{
    return m_services.sharedFilesFolder.isEmpty() ? AppPaths::dataDir() + QStringLiteral("/shared_files")
                                                  : m_services.sharedFilesFolder;
}

FileHashMap &SystemShareService::hashMap()
{
    // Built on first use, so the folder is resolved then and not in the constructor. Later calls
    // share the same map and what it has already read of its index.
    if (!m_hashMap)
        m_hashMap = std::make_unique<FileHashMap>(sharedFilesFolder());
    return *m_hashMap;
}

QCoro::Task<> SystemShareService::initialize()
{
    try {
        Console::print(QStringLiteral("🔗 初始化系统分享服务..."));
        AppLinkSource *links = m_services.links;
        // Guarded by m_initialized so that a repeated call does not register the two handlers a
        // second time.
        if (links && !m_initialized) {
            links->listen(
                this,
                [this](const QUrl &link) {
                    Console::print(QStringLiteral("📥 收到app链接: ") + link.toString());
                    handleAppLink(link);
                },
                [](const QString &error) { Console::print(QStringLiteral("❌ App链接错误: ") + error); });
        }
        // The old value is kept because the initial link below is handled on the first call only.
        // The flag itself is set before the pause, so a call made during the pause already counts
        // as a later one.
        const bool first = !m_initialized;
        m_initialized = true;
        QPointer<SystemShareService> self(this);
        co_await TimeScale::sleep(300ms);
        if (!self)
            co_return;
        if (links && first) {
            if (const std::optional<QUrl> initial = links->initialLink()) {
                Console::print(QStringLiteral("📥 收到初始app链接: ") + initial->toString());
                handleAppLink(*initial);
            }
        }
        Console::print(QStringLiteral("✅ 系统分享服务初始化完成"));
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("❌ 系统分享服务初始化失败: ") + AppError::textOf(e));
    }
}

void SystemShareService::handleAppLink(const QUrl &link)
{
    try {
        Console::print(QStringLiteral("🔍 解析app链接: ") + link.toString());
        if (link.scheme().compare(QLatin1String("parvela"), Qt::CaseInsensitive) != 0)
            return;
        // In a link's query "+" stands for a space; QUrlQuery would keep it a
        // "+" and decode "%2B" to "+" too, so it is replaced while still encoded.
        QString encoded = link.query(QUrl::FullyEncoded);
        // For example, "text=a+b%2Bc" becomes "text=a%20b%2Bc" here and is decoded to "a b+c"
        // below.
        encoded.replace(QLatin1Char('+'), QLatin1String("%20"));
        const QUrlQuery query(encoded);
        // An optional tells a missing item from an empty one. "text" wins when both items are
        // present, even if it is empty, and a link with neither is ignored.
        std::optional<QString> text;
        if (query.hasQueryItem(QStringLiteral("text")))
            text = query.queryItemValue(QStringLiteral("text"), QUrl::FullyDecoded);
        else if (query.hasQueryItem(QStringLiteral("url")))
            text = query.queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded);
        if (!text)
            return;
        SharedContent content;
        content.type = SharedContentType::text;
        content.text = *text;
        // Lets the receiver tell link text from a channel payload and ask the user before sending
        // it.
        content.fromLink = true;
        notifySharedContent(content);
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("❌ 处理app链接失败: ") + AppError::textOf(e));
    }
}

QCoro::Task<> SystemShareService::handleAndroidIntent()
{
    ShareChannel *channel = m_services.channel;
    if (!channel)
        co_return;
    QPointer<SystemShareService> self(this);
    try {
        const QJsonValue payload = co_await channel->invokeMethod(QStringLiteral("getSharedData"));
        if (!self || !RecordField::present(payload))
            co_return;
        Console::print(QStringLiteral("📥 收到Android分享数据: ") + JsonText::textForm(payload));
        // A payload that is not an object becomes an empty one in toObject(); it then has no
        // "type" and is dropped by processSharedData().
        co_await processSharedData(payload.toObject());
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("❌ 处理Android Intent失败: ") + AppError::textOf(e));
    }
}

QCoro::Task<> SystemShareService::processSharedData(QJsonObject payload)
{
    QPointer<SystemShareService> self(this);
    try {
        const QString type = payloadText(payload, QStringLiteral("type"));
        if (!payload.contains(QStringLiteral("type")) || payload.value(QStringLiteral("type")).isNull())
            co_return;
        // The type selects one of three payload shapes: "text/" reads the text field, the one-file
        // types read path and name, and any other type falls through to the "files" array.
        if (type.startsWith(QLatin1String("text/"))) {
            const QString text = payloadText(payload, QStringLiteral("text"));
            if (!text.isEmpty()) {
                SharedContent content;
                content.type = SharedContentType::text;
                content.text = text;
                notifySharedContent(content);
            }
            co_return;
        }
        if (isOneFileType(type)) {
            const QString path = payloadText(payload, QStringLiteral("path"));
            const QString name = payloadText(payload, QStringLiteral("name"));
            // Checked before copying, so a missing path, a vanished file or a directory ends the
            // payload without an error.
            if (path.isEmpty() || !QFileInfo(path).isFile())
                co_return;
            const std::optional<QString> given = name.isEmpty() ? std::nullopt : std::optional<QString>(name);
            // copySharedFile() rethrows its failures, so a failed copy goes straight to the catch
            // below and nothing is announced.
            const QString copy = co_await copySharedFile(path, given);
            if (!self)
                co_return;
            SharedContent content;
            content.type = getContentTypeFromMime(type);
            content.filePath = copy;
            // The name shown is the one given with the payload, or the source's own, and not that
            // of the copy, which has key characters added after its base.
            content.fileName = orBaseName(name, path);
            content.mimeType = type;
            notifySharedContent(content);
            co_return;
        }
        const QJsonValue list = payload.value(QStringLiteral("files"));
        if (!list.isArray())
            co_return;
        QList<SharedFile> files;
        for (const QJsonValue &item : list.toArray()) {
            // An unusable item is skipped and the rest still go out. A failed copy further down is
            // different: it throws and discards the list, though copies already made stay in the
            // folder.
            if (!item.isObject())
                continue;
            const QJsonObject element = item.toObject();
            const QString path = payloadText(element, QStringLiteral("path"));
            if (path.isEmpty() || !QFileInfo(path).isFile())
                continue;
            const QString name = payloadText(element, QStringLiteral("name"));
            const std::optional<QString> given = name.isEmpty() ? std::nullopt : std::optional<QString>(name);
            const QString copy = co_await copySharedFile(path, given);
            // Checked after every copy, because the next round calls a member of this object
            // again.
            if (!self)
                co_return;
            files.append(SharedFile{copy, orBaseName(name, path), payloadText(element, QStringLiteral("type"))});
        }
        if (files.isEmpty())
            co_return;
        SharedContent content;
        content.type = SharedContentType::files;
        content.files = files;
        notifySharedContent(content);
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("❌ 处理分享数据失败: ") + AppError::textOf(e));
    }
}

QString SystemShareService::payloadText(const QJsonObject &payload, const QString &key)
{
    return RecordField::presentTextForm(payload.value(key)).value_or(QString());
}

bool SystemShareService::isOneFileType(const QString &type)
{
    return type.startsWith(QLatin1String("image/")) || type.startsWith(QLatin1String("video/"))
           || type.startsWith(QLatin1String("audio/")) || type.startsWith(QLatin1String("application/"));
}

SharedContentType SystemShareService::getContentTypeFromMime(const QString &mimeType)
{
    if (mimeType.startsWith(QLatin1String("text/")))
        return SharedContentType::text;
    if (mimeType.startsWith(QLatin1String("image/")))
        return SharedContentType::image;
    if (mimeType.startsWith(QLatin1String("video/")))
        return SharedContentType::video;
    if (mimeType.startsWith(QLatin1String("audio/")))
        return SharedContentType::audio;
    // Whatever matches none of the prefixes ends here, "application/pdf" for instance.
    return SharedContentType::file;
}

// The parameters are taken by value because the coroutine outlives the call expression once it
// suspends, and references could then dangle.
QCoro::Task<QString> SystemShareService::copySharedFile(QString sourceFile, std::optional<QString> displayName)
{
    try {
        const QString folder = sharedFilesFolder();
        // Must come before storeCopy(), which puts both the copy and the index into this folder.
        if (!AppPaths::makePrivateDir(folder))
            throw AppError(QStringLiteral("cannot create ") + folder);
        const QString name = displayName && !displayName->isEmpty() ? *displayName : QFileInfo(sourceFile).fileName();
        const FileHashMap::Stored stored = co_await hashMap().storeCopy(sourceFile, name);
        // The path may be that of a copy stored earlier, since equal content is kept once; in a
        // set, entering it again changes nothing.
        m_handedOut.insert(stored.path);
        co_return stored.path;
    } catch (const std::exception &e) {
        DebugConfig::errorPrint(QStringLiteral("复制分享文件失败: ") + AppError::textOf(e));
        // Logged here and passed on, so the caller decides what is given up: processSharedData()
        // abandons the whole payload.
        throw;
    }
}

void SystemShareService::notifySharedContent(const SharedContent &content)
{
    Console::print(QStringLiteral("📢 通知分享内容: ") + sharedContentTypeText(content.type));
    // Content arriving before a callback is set, such as a link handled early during start-up, is
    // queued in order of arrival.
    if (m_onSharedContent)
        m_onSharedContent(content);
    else
        m_waiting.append(content);
    clearNativeSharedData();
}

void SystemShareService::setOnSharedContent(SharedContentCallback callback)
{
    m_onSharedContent = std::move(callback);
    // An empty callback only unregisters the old one; queued content stays for the next.
    if (!m_onSharedContent)
        return;
    // The queue is emptied before the calls. A callback that answers with keepForNextHandler()
    // then appends to the fresh list, and that piece waits for the next callback instead of coming
    // round again in this loop.
    const QList<SharedContent> waiting = std::exchange(m_waiting, {});
    for (const SharedContent &content : waiting)
        m_onSharedContent(content);
}
