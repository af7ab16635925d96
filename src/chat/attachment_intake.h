#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "chat/chat_notice.h"
#include "chat/chat_sender.h"
#include "platform/file_picker.h"

class ChatComposer;
class Clipboard;
class QMimeData;

// Files and text that reach the composer besides typing: drops and pastes go
// into the attachment area, picked files and photos are sent at once.
// Belongs to one chat screen and dies with it.
class AttachmentIntake : public QObject
{
    Q_OBJECT
public:
    using SendFile = std::function<QCoro::Task<FileSendOutcome>(QString path, QString name)>;

    // clipboard: null when there is none; then nothing is pasted.
    AttachmentIntake(ChatComposer &composer, Clipboard *clipboard, ChatNoticeSink notice, QObject *parent = nullptr);

    // Not owned; null means the source is not offered.
    void setFilePicker(FilePicker *picker) { m_picker = picker; }
    void setPhotoCapture(PhotoCapture *camera) { m_camera = camera; }
    void setSendFile(SendFile send) { m_send = std::move(send); }

    QCoro::Task<> handleDroppedFiles(QStringList paths);
    // The composer's paste key: clipboard files, a path held as text, or the text itself.
    QCoro::Task<> handlePasteFiles();
    // The screen's own paste key; reports what handlePasteFiles raises.
    QCoro::Task<> handleClipboardPaste();
    QCoro::Task<> selectFile(FilePicker::Kind kind);
    QCoro::Task<> takePhoto();

    // The files the clipboard holds, by the first strategy that finds any:
    // its text as a path ("/" or "file://", nothing decoded) or as lines of
    // paths, its URL list, the file manager's copied-files list.
    QStringList getClipboardFiles() const;
    static QStringList filesOf(const QMimeData &data);
    // A regular file is there (a folder is not).
    static bool isValidFilePath(const QString &path);
    void debugClipboardContent() const;

private:
    void notice(const ChatNotice &notice) const;
    // What the clipboard holds; null without a clipboard.
    std::unique_ptr<QMimeData> clipboardData() const;
    void tooLarge(const QString &name, qint64 size, bool floating) const;

    ChatComposer &m_composer;
    Clipboard *m_clipboard;
    ChatNoticeSink m_notice;
    FilePicker *m_picker = nullptr;
    PhotoCapture *m_camera = nullptr;
    SendFile m_send;
};
