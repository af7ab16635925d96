#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <optional>

#include "chat/chat_actions.h"

// What a file preview in the chat does: open the file (images and videos in
// the media viewer over all of the conversation's media, other files in
// their default application), copy the file itself to the clipboard, or its
// path. It belongs to its ChatActions and dies with it.
class FileActionController : public QObject
{
    Q_OBJECT
public:
    static constexpr int kCopyAttempts = 3;

    explicit FileActionController(ChatActions &actions, QObject *parent = nullptr);

    QCoro::Task<> copyFileToClipboard(QString path);
    void copyFilePath(const QString &path);
    // Images and videos open at once, in the viewer at the message with
    // messageId when it is given; another file once its application has
    // answered (its refusal shows as a notice).
    QCoro::Task<> openFile(std::optional<QString> filePath, std::optional<QString> fileUrl, QString fileType,
                           std::optional<QString> messageId = std::nullopt);
    void openMediaViewer(const QString &path, const std::optional<QString> &messageId = std::nullopt);

    // The last path segment of filePath, else of fileUrl cut at its "?".
    static std::optional<QString> getFileName(const std::optional<QString> &filePath,
                                              const std::optional<QString> &fileUrl);
    // The conversation's image and video messages, in list order.
    static QList<QJsonObject> mediaList(const QList<QJsonObject> &messages);
    // Where the viewer starts: the record with messageId when it is given and
    // listed (several messages may hold one cached copy of the same bytes);
    // else the first record at the path (its localFilePath, else filePath) or
    // with its base name; 0 when none.
    static int startIndex(const QList<QJsonObject> &mediaList, const QString &path,
                          const std::optional<QString> &messageId = std::nullopt);
    // Paths need no repair on this platform.
    static QString fixIOSContainerPath(const QString &path) { return path; }

private:
    void notify(const ChatNotice &notice);

    ChatActions &m_actions;
};
