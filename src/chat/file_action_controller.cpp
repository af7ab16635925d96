/*
 * Opens or copies a message's file on request and reports failures as notices through the
 * ChatActions it was built with. openFile settles on a file that exists, from the given path or
 * the cache, then sends images and videos to openMediaViewer and other types to the system opener.
 * copyFileToClipboard retries and ends in copyFilePath when the file can't be placed. Both are
 * coroutines that the controller may not outlive, so they look at a QPointer to it after a wait,
 * before they touch a member.
 */
#include "chat/file_action_controller.h"

#include <QFileInfo>
#include <QMimeData>
#include <QPointer>
#include <chrono>
#include <exception>

#include "l10n/app_localizations.h"
#include "l10n/opening_texts.h"
#include "models/record_fields.h"
#include "platform/clipboard.h"
#include "platform/file_clipboard.h"
#include "platform/url_opener.h"
#include "utils/console.h"
#include "utils/time_scale.h"

using namespace std::chrono_literals;

namespace {

bool isFile(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

// Only "/" separates: "/a/b.png" gives "b.png", a text without a slash comes back whole, and one
// ending in a slash gives an empty text.
QString lastSegment(const QString &path)
{
    return path.section(u'/', -1);
}

// The type of the value decides: filePath is read only when localFilePath is not a string. With
// neither, the result is empty.
QString mediaPathOf(const QJsonObject &record)
{
    const QJsonValue local = record.value(MessageKey::localFilePath);
    if (local.isString())
        return local.toString();
    const QJsonValue stored = record.value(MessageKey::filePath);
    return stored.isString() ? stored.toString() : QString();
}

void copyLine(const QString &text)
{
    Console::print(QStringLiteral("[COPY/PASTE] ") + text);
}

} // namespace

FileActionController::FileActionController(ChatActions &actions, QObject *parent)
    : QObject(parent), m_actions(actions)
{
}

void FileActionController::notify(const ChatNotice &notice)
{
    m_actions.showNotice(notice);
}

QCoro::Task<> FileActionController::copyFileToClipboard(QString path)
{
    QPointer<FileActionController> self(this);
    try {
        if (!isFile(path)) {
            notify(ChatActions::notice(QStringLiteral("文件不存在，无法复制")));
            co_return;
        }
        Clipboard *clipboard = m_actions.services().clipboard;
        // An attempt counts only once the file is read back. After failed attempt n the loop waits
        // n * 200 ms, so 200 ms after the first and 400 ms after the second; the third has no wait
        // and falls through to copying the path as text.
        for (int attempt = 1; attempt <= kCopyAttempts; ++attempt) {
            QString error;
            if (clipboard && clipboard->setMimeData(FileClipboard::mimeDataFor(path), &error)) {
                co_await TimeScale::sleep(100ms);
                if (!self)
                    co_return;
                // A successful write doesn't prove that the file is still there 100 ms later, as
                // another program can have taken the clipboard over, so its content is checked
                // before success is announced.
                const std::unique_ptr<QMimeData> held = clipboard->mimeData();
                if (held && FileClipboard::holdsFile(*held, path)) {
                    copyLine(QStringLiteral("文件已复制到剪贴板 (第%1次尝试): %2").arg(attempt).arg(path));
                    notify(ChatActions::notice(QStringLiteral("文件已复制，可在文件管理器中粘贴")));
                    co_return;
                }
                error = QStringLiteral("剪贴板中没有该文件");
            }
            copyLine(QStringLiteral("第%1次复制文件失败: %2").arg(attempt).arg(error));
            if (attempt < kCopyAttempts) {
                co_await TimeScale::sleep(std::chrono::milliseconds(attempt * 200));
                if (!self)
                    co_return;
            }
        }
        copyLine(QStringLiteral("复制文件失败，改为复制文件路径"));
        copyFilePath(path);
    } catch (const std::exception &e) {
        if (self)
            notify(ChatActions::notice(QStringLiteral("复制文件失败: ") + QString::fromUtf8(e.what())));
    }
}

void FileActionController::copyFilePath(const QString &path)
{
    Clipboard *clipboard = m_actions.services().clipboard;
    QString error;
    if (clipboard && clipboard->setText(path, &error)) {
        notify(ChatActions::notice(AppLocalizations::of().filePathCopied()));
        return;
    }
    copyLine(QStringLiteral("复制文件路径失败: ") + error);
    notify(ChatActions::notice(AppLocalizations::of().copyFilePathFailed(), ChatNotice::Kind::error, 2000ms));
}

std::optional<QString> FileActionController::getFileName(const std::optional<QString> &filePath,
                                                         const std::optional<QString> &fileUrl)
{
    if (filePath)
        return lastSegment(*filePath);
    // The query is cut first because it may hold slashes itself: "/f/a.png?from=/b" gives "a.png",
    // where the last segment of the uncut URL would be "b".
    if (fileUrl)
        return lastSegment(fileUrl->section(u'?', 0, 0));
    return std::nullopt;
}

QList<QJsonObject> FileActionController::mediaList(const QList<QJsonObject> &messages)
{
    QList<QJsonObject> media;
    for (const QJsonObject &message : messages) {
        const QString type = message.value(MessageKey::fileType).toString();
        if (type == QLatin1String("image") || type == QLatin1String("video"))
            media.append(message);
    }
    return media;
}

int FileActionController::startIndex(const QList<QJsonObject> &mediaList, const QString &path,
                                     const std::optional<QString> &messageId)
{
    if (messageId && !messageId->isEmpty()) {
        for (int i = 0; i < mediaList.size(); ++i) {
            if (RecordField::idOf(mediaList.at(i)) == messageId)
                return i;
        }
    }
    const QString name = lastSegment(path);
    for (int i = 0; i < mediaList.size(); ++i) {
        const QString recordPath = mediaPathOf(mediaList.at(i));
        // Both tests run on one record before the next is looked at, so for "/b/x.png" a list
        // holding "/a/x.png" and then "/b/x.png" gives 0. The base name lets a copy kept in
        // another folder match.
        if (recordPath == path || lastSegment(recordPath) == name)
            return i;
    }
    return 0;
}

QCoro::Task<> FileActionController::openFile(std::optional<QString> filePath, std::optional<QString> fileUrl,
                                             QString fileType, std::optional<QString> messageId)
{
    QPointer<FileActionController> self(this);
    QString failure;
    try {
        std::optional<QString> path = filePath ? std::optional<QString>(fixIOSContainerPath(*filePath)) : std::nullopt;
        // A path that names no file is dropped, so whatever path holds after this block has passed
        // isFile, whether it was given or came from the cache.
        if (!path || !isFile(*path)) {
            path.reset();
            if (fileUrl) {
                const std::optional<QString> cached = m_actions.peekCache(m_actions.services().absoluteUrl(*fileUrl));
                if (cached && isFile(*cached))
                    path = cached;
            }
        }
        if (!path) {
            notify(ChatActions::notice(AppLocalizations::of().fileNotExistsOrDownloading(), ChatNotice::Kind::error,
                                       2000ms));
            co_return;
        }
        // Nothing has suspended up to here, so the members are used without looking at self.
        if (fileType == QLatin1String("image") || fileType == QLatin1String("video")) {
            openMediaViewer(*path, messageId);
            co_return;
        }
        UrlOpener *opener = m_actions.services().opener;
        // Starting from a refusal makes a null opener end in the same notice as a file that no
        // application takes.
        std::optional<UrlOpener::FileRefusal> refused = UrlOpener::FileRefusal::noApplication;
        if (opener) {
            auto opening = opener->openLocalFile(*path);
            refused = co_await opening;
        }
        if (!self)
            co_return;
        if (refused)
            notify(ChatActions::notice(AppLocalizations::of().cannotOpenFile(OpeningTexts::fileRefusalReason(*refused)),
                                       ChatNotice::Kind::error, 2000ms));
        co_return;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (self)
        notify(ChatActions::notice(AppLocalizations::of().openFileFailed() + QStringLiteral(": ") + failure,
                                   ChatNotice::Kind::error, 2000ms));
}

void FileActionController::openMediaViewer(const QString &path, const std::optional<QString> &messageId)
{
    const QString fixed = fixIOSContainerPath(path);
    const QList<QJsonObject> media = mediaList(m_actions.conversationMessages());
    if (media.isEmpty()) {
        notify(ChatActions::notice(AppLocalizations::of().noMediaFilesFound(), ChatNotice::Kind::error, 2000ms));
        return;
    }
    // The index counts in the filtered list, not in the conversation: with text, image, text,
    // video the video is 1. The viewer must therefore get the very list that startIndex searched.
    m_actions.openMediaViewer(media, startIndex(media, fixed, messageId));
}
