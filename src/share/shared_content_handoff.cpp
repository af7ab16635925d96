/*
 * Takes content from the system share service and sends it to the current group through the chat
 * service. install() registers the callback, and receive() passes each item to a custom handler if
 * one is set, else to handleSharedContent. That one requires a login, finds a group, asks the user
 * about content from a link and only then calls sendSharedContent. The window can close during any
 * wait, so the coroutines check after waiting that this object and its window still exist before
 * they use members or notify the user.
 */
#include "share/shared_content_handoff.h"

#include <QStringList>

#include "api/chat_service.h"
#include "l10n/app_localizations.h"
#include "models/record_fields.h"
#include "platform/image_types.h"
#include "providers/auth_provider.h"
#include "providers/group_provider.h"
#include "share/system_share_service.h"
#include "utils/app_error.h"
#include "utils/console.h"
#include "utils/time_scale.h"

using namespace std::chrono_literals;

SharedContentHandoff::SharedContentHandoff(Services services, Notice notice, Alive alive, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_notice(std::move(notice)), m_alive(std::move(alive))
{
}

void SharedContentHandoff::install()
{
    try {
        if (!m_services.share)
            return;
        // The service and this object can be destroyed in either order while the callback is still
        // registered, so it holds guarded pointers to both.
        QPointer<SharedContentHandoff> self(this);
        QPointer<SystemShareService> share = m_services.share;
        m_services.share->setOnSharedContent([self, share](const SharedContent &content) {
            if (!self || !self->alive()) {
                // Nobody to send it now: it waits for the next window's hand-off.
                Console::print(QStringLiteral("📥 处理分享内容: ") + typeName(content.type));
                if (share)
                    share->keepForNextHandler(content);
                return;
            }
            self->receive(content);
        });
        Console::print(QStringLiteral("✅ 系统分享监听器设置完成"));
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("❌ 设置系统分享监听器失败: ") + AppError::textOf(e));
    }
}

void SharedContentHandoff::setContentHandler(ContentHandler handler)
{
    // An empty handler restores the default route through handleSharedContent.
    m_handler = std::move(handler);
}

void SharedContentHandoff::receive(const SharedContent &content)
{
    if (m_handler) {
        // Runs a copy, so a handler that calls setContentHandler does not destroy the function
        // being executed.
        const ContentHandler handler = m_handler;
        handler(content);
        return;
    }
    // Nobody awaits the task. The content is copied into the coroutine, so it outlives the
    // caller's reference.
    handleSharedContent(content);
}

bool SharedContentHandoff::alive() const
{
    // Without a liveness function the window counts as open.
    return !m_alive || m_alive();
}

void SharedContentHandoff::notify(const QString &text) const
{
    if (m_notice && alive())
        m_notice(text);
}

QCoro::Task<> SharedContentHandoff::handleSharedContent(SharedContent content)
{
    QPointer<SharedContentHandoff> self(this);
    // The object pointer is tested first, since alive() may only be called on an existing object.
    const auto gone = [&self] { return !self || !self->alive(); };
    Console::print(QStringLiteral("📥 处理分享内容: ") + typeName(content.type));
    // Guarded, because the providers may be destroyed while the groups are loading.
    QPointer<AuthProvider> auth = m_services.auth;
    QPointer<GroupProvider> groups = m_services.groups;
    try {
        if (!auth || !auth->isLoggedIn()) {
            notify(QStringLiteral("请先登录应用"));
            co_return;
        }
        // This is a copy, so the group whose name the user confirms stays the target even if
        // another group becomes current while the question is open.
        std::optional<QJsonObject> group = groups ? groups->currentGroup() : std::nullopt;
        if (!group && groups) {
            Console::print(QStringLiteral("📥 当前没有选择群组，尝试加载群组列表..."));
            // Loading may bring a current group. If it does not, one more attempt follows after 2
            // s; an exception skips the retry and goes to the catch below.
            co_await groups->loadGroups();
            if (gone() || !groups)
                co_return;
            group = groups->currentGroup();
            if (!group) {
                Console::print(QStringLiteral("📥 第一次加载失败，等待2秒后重试..."));
                co_await TimeScale::sleep(2s);
                if (gone() || !groups)
                    co_return;
                co_await groups->loadGroups();
                if (gone() || !groups)
                    co_return;
                group = groups->currentGroup();
            }
        }
        if (!group) {
            notify(QStringLiteral("请先创建或加入一个群组"));
            co_return;
        }
        if (content.fromLink) {
            // Content from a link is refused when there is no way to ask the user.
            if (!m_confirmLink) {
                Console::print(QStringLiteral("🚫 无法确认链接内容，不发送"));
                co_return;
            }
            const QString message =
                linkConfirmationMessage(group->value(DeviceKey::name).toString(), content.text.value_or(QString()));
            // The copy keeps the function alive while the question is open, even if this object is
            // destroyed meanwhile.
            const LinkConfirmation confirm = m_confirmLink;
            QCoro::Task<bool> asking = confirm(message);
            const bool confirmed = co_await asking;
            // Tested before the answer: once the window is gone, even a confirmed link is not
            // sent.
            if (gone())
                co_return;
            if (!confirmed) {
                Console::print(QStringLiteral("🚫 用户取消发送链接内容"));
                co_return;
            }
        }
        Console::print(QStringLiteral("🚀 自动发送分享内容到群组: ") + group->value(DeviceKey::name).toString());
        QCoro::Task<> sending = sendSharedContent(std::move(content), *group);
        co_await sending;
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("❌ 处理分享内容失败: ") + AppError::textOf(e));
        // The log line needs no object, but the notice does.
        if (self)
            self->notify(QStringLiteral("处理分享内容失败: ") + AppError::textOf(e));
    }
}

QCoro::Task<> SharedContentHandoff::sendSharedContent(SharedContent content, QJsonObject group)
{
    QPointer<SharedContentHandoff> self(this);
    const auto gone = [&self] { return !self || !self->alive(); };
    // Shared ownership keeps the chat service alive through the sends below, even if this object
    // goes away.
    const std::shared_ptr<ChatService> chat = m_services.chat;
    const QString groupId = RecordField::idOf(group).value_or(QString());
    if (!chat)
        co_return;
    notify(QStringLiteral("正在发送..."));
    try {
        switch (content.type) {
        case SharedContentType::text:
            // Absent or empty text sends nothing and reports no success.
            if (content.text && !content.text->isEmpty()) {
                co_await chat->sendGroupMessage(*content.text, groupId);
                // The message has already been sent here; a closed window only drops the notice.
                if (gone())
                    co_return;
                notify(AppLocalizations::of().textSent());
            }
            break;
        case SharedContentType::image:
        case SharedContentType::video:
        case SharedContentType::audio:
        case SharedContentType::file:
            // The four single-file kinds share this path. The type given to the chat comes from
            // the path's extension, not from the content's kind: "clip.mp4" shared as a plain file
            // is sent as "video".
            if (content.filePath) {
                const QString name = content.fileName && !content.fileName->isEmpty() ? *content.fileName
                                                                                      : QStringLiteral("shared_file");
                const QString type = getFileTypeFromPath(*content.filePath);
                co_await chat->sendGroupFile(*content.filePath, name, type, groupId);
                if (gone())
                    co_return;
                notify(QStringLiteral("文件已发送"));
            }
            break;
        case SharedContentType::files:
            if (!content.files.isEmpty()) {
                // One after the other; a failure leaves the rest unsent.
                for (const SharedFile &file : content.files) {
                    // Worked out per file, so one share can mix pictures, videos and documents.
                    const QString type = getFileTypeFromPath(file.path);
                    co_await chat->sendGroupFile(file.path, file.name, type, groupId);
                    // A window closed between two files also leaves the remaining ones unsent.
                    if (gone())
                        co_return;
                }
                notify(AppLocalizations::of().filesSentSuccessfully(content.files.size()));
            }
            break;
        }
    } catch (const std::exception &e) {
        // The error ends here, so handleSharedContent does not report it a second time.
        Console::print(QStringLiteral("❌ 发送分享内容失败: ") + AppError::textOf(e));
        if (!gone())
            self->notify(QStringLiteral("发送失败: ") + AppError::textOf(e));
    }
}

QString SharedContentHandoff::linkConfirmationMessage(const QString &groupName, const QString &text)
{
    // The limit counts UTF-16 units, and an emoji takes two. If one straddles the limit, its first
    // half is removed below and the text shows one unit less than the limit before the ellipsis.
    QString shown = text.left(kConfirmTextChars);
    // Never cut a character in half.
    if (shown.size() < text.size() && !shown.isEmpty() && shown.back().isHighSurrogate())
        shown.chop(1);
    // Compared with the full text, so a text of exactly the limit gets no ellipsis.
    if (shown.size() < text.size())
        shown += QStringLiteral("…");
    return groupName + QStringLiteral("\n\n") + shown;
}

QString SharedContentHandoff::getFileTypeFromPath(const QString &path)
{
    // "/a/Clip.MP4" gives "mp4". Without a dot lastIndexOf returns -1, so the whole path is taken;
    // "/a/readme" matches no list and ends as "file".
    const QString extension = path.mid(path.lastIndexOf(QLatin1Char('.')) + 1).toLower();
    static const QStringList videos{"mp4", "avi", "mov", "wmv", "flv", "webm"};
    static const QStringList audio{"mp3", "wav", "flac", "aac", "m4a"};
    static const QStringList documents{"pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "txt", "rtf"};
    if (ImageTypes::pictureTypes().contains(extension))
        return QStringLiteral("image");
    if (videos.contains(extension))
        return QStringLiteral("video");
    if (audio.contains(extension))
        return QStringLiteral("audio");
    if (documents.contains(extension))
        return QStringLiteral("document");
    return QStringLiteral("file");
}

QString SharedContentHandoff::typeName(SharedContentType type)
{
    switch (type) {
    case SharedContentType::text:
        return QStringLiteral("text");
    case SharedContentType::image:
        return QStringLiteral("image");
    case SharedContentType::video:
        return QStringLiteral("video");
    case SharedContentType::audio:
        return QStringLiteral("audio");
    case SharedContentType::file:
        return QStringLiteral("file");
    case SharedContentType::files:
        return QStringLiteral("files");
    }
    // Reached only by a value outside the enum. With no default case, compilers can warn when a
    // new kind is not handled above.
    return QString();
}
