/*
 * Turns clipboard data, dropped paths, picked files and photos into either previews in the
 * composer or immediate sends. Pastes are first reduced to a list of paths and then join the drops
 * in handleDroppedFiles, which applies the size limit; pasted text that names no file goes into
 * the composer instead. Picks and photos pass the same limit and then go through the m_send
 * callback. Coroutines that wait for something outside hold a QPointer to this object and test it
 * before touching members again, because the screen may close meanwhile.
 */
#include "chat/attachment_intake.h"

#include <QFileInfo>
#include <QMimeData>
#include <QPointer>
#include <QUrl>

#include "chat/chat_composer.h"
#include "config/debug_config.h"
#include "l10n/app_localizations.h"
#include "platform/clipboard.h"
#include "utils/app_error.h"
#include "utils/console.h"

namespace {
QString megabytes(qint64 bytes)
{
    // One unit is 1024 * 1024 bytes, shown with one decimal: 1572864 bytes gives "1.5".
    return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 1);
}

QString nameOf(const QString &path)
{
    // Without a slash lastIndexOf gives -1, so mid(0) returns the whole string; "/tmp/a.txt" gives
    // "a.txt".
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The existing local files among the URLs, in order.
QStringList localFiles(const QList<QUrl> &urls)
{
    QStringList files;
    for (const QUrl &url : urls) {
        if (url.isLocalFile() && AttachmentIntake::isValidFilePath(url.toLocalFile()))
            files << url.toLocalFile();
    }
    return files;
}

// Tries the whole text as one path before splitting it, so a single path that contains a line
// break can still match. Text that names no existing file gives an empty list, which lets filesOf
// move on to its next strategy.
QStringList fromText(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {};
    if (trimmed.startsWith(QLatin1Char('/')) || trimmed.startsWith(QLatin1String("file://"))) {
        const QString path = trimmed.startsWith(QLatin1String("file://")) ? trimmed.mid(7) : trimmed;
        if (AttachmentIntake::isValidFilePath(path))
            return {path};
    }
    QStringList files;
    for (const QString &raw : trimmed.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('/')) && AttachmentIntake::isValidFilePath(line))
            files << line;
    }
    return files;
}

// "copy" or "cut", then one URL per line.
QStringList fromCopiedFiles(const QByteArray &list)
{
    QList<QUrl> urls;
    const QList<QByteArray> lines = list.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        if (!line.isEmpty())
            urls << QUrl::fromEncoded(line);
    }
    return localFiles(urls);
}
} // namespace

AttachmentIntake::AttachmentIntake(ChatComposer &composer, Clipboard *clipboard, ChatNoticeSink notice, QObject *parent)
    : QObject(parent),
      m_composer(composer),
      m_clipboard(clipboard),
      m_notice(std::move(notice))
{
}

std::unique_ptr<QMimeData> AttachmentIntake::clipboardData() const
{
    // Each call asks the clipboard again and hands the result to the caller, who must check for
    // null.
    return m_clipboard ? m_clipboard->mimeData() : nullptr;
}

void AttachmentIntake::notice(const ChatNotice &notice) const
{
    if (m_notice)
        m_notice(notice);
}

void AttachmentIntake::tooLarge(const QString &name, qint64 size, bool floating) const
{
    ChatNotice n;
    n.text = AppLocalizations::of().fileTooLarge(name, megabytes(size));
    n.kind = ChatNotice::Kind::warning;
    // Only floating notices get the 3 seconds; the others keep ChatNotice's own default duration.
    if (floating)
        n.duration = std::chrono::seconds(3);
    notice(n);
}

bool AttachmentIntake::isValidFilePath(const QString &path)
{
    // QFileInfo follows symbolic links, so a link to a regular file passes, while a broken link or
    // a folder doesn't.
    return !path.isEmpty() && QFileInfo(path).isFile();
}

QStringList AttachmentIntake::filesOf(const QMimeData &data)
{
    if (data.hasText()) {
        const QStringList files = fromText(data.text());
        DebugConfig::copyPasteDebug(QStringLiteral("策略1 (剪贴板文本) 找到文件: ") + QString::number(files.size()));
        // An empty result falls through rather than ending the search: ordinary text beside a URL
        // list must not hide the files in that list.
        if (!files.isEmpty())
            return files;
    }
    if (data.hasUrls()) {
        const QStringList files = localFiles(data.urls());
        DebugConfig::copyPasteDebug(QStringLiteral("策略2 (URL列表) 找到文件: ") + QString::number(files.size()));
        if (!files.isEmpty())
            return files;
    }
    const QString copied = QStringLiteral("x-special/gnome-copied-files");
    if (data.hasFormat(copied)) {
        const QStringList files = fromCopiedFiles(data.data(copied));
        DebugConfig::copyPasteDebug(QStringLiteral("策略3 (文件管理器) 找到文件: ") + QString::number(files.size()));
        // The last strategy returns even an empty list, so the "nothing found" line below is
        // logged only when this format is absent.
        return files;
    }
    DebugConfig::copyPasteDebug(QStringLiteral("❌ 所有剪贴板检测策略都未找到文件"));
    return {};
}

QStringList AttachmentIntake::getClipboardFiles() const
{
    const std::unique_ptr<QMimeData> data = clipboardData();
    return data ? filesOf(*data) : QStringList();
}

void AttachmentIntake::debugClipboardContent() const
{
    const AppLocalizations l10n = AppLocalizations::of();
    const std::unique_ptr<QMimeData> data = clipboardData();
    const QString text = data && data->hasText() ? data->text() : QString();
    DebugConfig::copyPasteDebug(l10n.clipboardContent(text.isEmpty() ? l10n.empty() : text));
    DebugConfig::copyPasteDebug(QStringLiteral("文本长度: ") + QString::number(text.size()));
    const QStringList formats = data ? data->formats() : QStringList();
    DebugConfig::copyPasteDebug(QStringLiteral("剪贴板数据类型: \"") + formats.join(QStringLiteral(", "))
                                + QLatin1Char('"'));
}

// Nothing in the body suspends, so the whole list is handled before the call returns and no
// QPointer is needed. Paths that aren't regular files are skipped silently, and an oversized file
// gets its notice without stopping the rest. An exception ends the loop, but previews already
// added remain.
QCoro::Task<> AttachmentIntake::handleDroppedFiles(QStringList paths)
{
    try {
        for (const QString &path : std::as_const(paths)) {
            if (!isValidFilePath(path))
                continue;
            const qint64 size = QFileInfo(path).size();
            const QString name = nameOf(path);
            // The limit itself is still accepted; one byte more is refused.
            if (size <= ChatSender::kMaxFileBytes)
                m_composer.addFileToPreview(path, name, size);
            else
                tooLarge(name, size, false);
        }
    } catch (const std::exception &e) {
        ChatNotice n;
        n.text = AppLocalizations::of().fileProcessingFailed(AppError::textOf(e));
        n.kind = ChatNotice::Kind::error;
        notice(n);
    }
    co_return;
}

QCoro::Task<> AttachmentIntake::handlePasteFiles()
{
    QPointer<AttachmentIntake> self(this);
    DebugConfig::copyPasteDebug(QStringLiteral("开始处理粘贴功能..."));
    try {
        const QStringList files = getClipboardFiles();
        if (!files.isEmpty()) {
            DebugConfig::copyPasteDebug(QStringLiteral("从剪贴板获取到 ") + QString::number(files.size())
                                        + QStringLiteral(" 个文件"));
            co_await handleDroppedFiles(files);
            co_return;
        }
        // No strategy found a file, so the clipboard is read again, this time for its text.
        const std::unique_ptr<QMimeData> data = clipboardData();
        if (data && data->hasText()) {
            const QString text = data->text().trimmed();
            // Unlike fromText, this asks for no leading slash, so a file name relative to the
            // working directory also counts as a file.
            if (isValidFilePath(text)) {
                const QStringList one{text};
                co_await handleDroppedFiles(one);
                co_return;
            }
            m_composer.appendText(text);
            co_return;
        }
        // Reached only when the clipboard offers neither files nor text, such as a bare image; the
        // formats are logged to show what was there.
        debugClipboardContent();
        Console::print(QStringLiteral("❌ 剪贴板中没有找到可用内容"));
        if (self)
            notice(ChatNotice{QStringLiteral("剪贴板中没有可粘贴的内容")});
    } catch (const std::exception &e) {
        const QString error = AppError::textOf(e);
        Console::print(QStringLiteral("粘贴文件失败: ") + error);
        if (self)
            notice(ChatNotice{QStringLiteral("粘贴失败: ") + error});
    }
}

QCoro::Task<> AttachmentIntake::handleClipboardPaste()
{
    QPointer<AttachmentIntake> self(this);
    try {
        co_await handlePasteFiles();
    } catch (const std::exception &e) {
        DebugConfig::copyPasteDebug(QStringLiteral("剪贴板粘贴失败: ") + AppError::textOf(e));
        if (self) {
            ChatNotice n;
            n.text = AppLocalizations::of().pasteFailed(AppError::textOf(e));
            n.kind = ChatNotice::Kind::error;
            n.duration = std::chrono::seconds(2);
            notice(n);
        }
    }
}

QCoro::Task<> AttachmentIntake::selectFile(FilePicker::Kind kind)
{
    QPointer<AttachmentIntake> self(this);
    try {
        // Thrown inside the try block so that a missing picker ends in the same error notice as a
        // failed pick.
        if (!m_picker)
            throw AppError(QStringLiteral("没有可用的文件选择器"));
        const std::optional<FilePicker::PickedFile> picked = co_await m_picker->pickFile(kind);
        // The picker may stay open longer than the screen, so self is tested before any member is
        // used. A cancelled pick ends here too, without a notice.
        if (!self || !picked)
            co_return;
        const QFileInfo info(picked->path);
        if (!info.isFile())
            throw AppError(QStringLiteral("文件不存在: ") + picked->path);
        if (info.size() > ChatSender::kMaxFileBytes) {
            tooLarge(picked->name, info.size(), true);
            co_return;
        }
        // A local copy keeps the callable alive while its task is awaited, even if this object and
        // its m_send are destroyed meanwhile.
        const SendFile send = m_send;
        if (send)
            co_await send(picked->path, picked->name);
    } catch (const std::exception &e) {
        // With the object gone there is no notice sink left to report to.
        if (!self)
            co_return;
        ChatNotice n;
        n.text = AppLocalizations::of().selectFileFailed(AppError::textOf(e));
        n.kind = ChatNotice::Kind::error;
        notice(n);
    }
}

QCoro::Task<> AttachmentIntake::takePhoto()
{
    QPointer<AttachmentIntake> self(this);
    try {
        if (!m_camera)
            throw AppError(QStringLiteral("没有可用的相机"));
        const std::optional<QString> photo = co_await m_camera->takePhoto();
        if (!self || !photo)
            co_return;
        const QFileInfo info(*photo);
        const QString name = info.fileName();
        if (info.size() > ChatSender::kMaxFileBytes) {
            tooLarge(name, info.size(), true);
            co_return;
        }
        const SendFile send = m_send;
        // Starts as failed so that without a send callback no success notice appears.
        FileSendOutcome outcome = FileSendOutcome::failed;
        if (send)
            outcome = co_await send(*photo, name);
        // Sending is a second wait during which the screen may close, so self is tested again.
        if (self && outcome == FileSendOutcome::sent) {
            ChatNotice n;
            n.text = AppLocalizations::of().photoSent();
            n.kind = ChatNotice::Kind::success;
            n.duration = std::chrono::seconds(2);
            notice(n);
        }
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        ChatNotice n;
        n.text = AppLocalizations::of().takePhotoFailed(AppError::textOf(e));
        n.kind = ChatNotice::Kind::error;
        notice(n);
    }
}
