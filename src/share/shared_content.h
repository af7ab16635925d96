#pragma once

#include <QList>
#include <QString>
#include <optional>

// The kind of content shared into the application, in this order.
enum class SharedContentType { text, image, video, audio, file, files };

// "SharedContentType.text" and so on.
QString sharedContentTypeText(SharedContentType type);

// One file of a multi-file share.
struct SharedFile
{
    QString path;     // the application's copy
    QString name;     // display name
    QString mimeType;

    // "SharedFile{path: ..., name: ..., mimeType: ...}", for log lines.
    QString toString() const;
};

// One piece of content handed over by the share channel or an app link.
struct SharedContent
{
    SharedContentType type = SharedContentType::text;
    std::optional<QString> text;      // for text
    std::optional<QString> filePath;  // the application's copy of a single file
    std::optional<QString> fileName;  // display name, else the base name of filePath
    std::optional<QString> mimeType;  // as the sender gave it
    QList<SharedFile> files;          // for several files
    // Came from a link, which any web page or program can open: the user
    // confirms before it is sent.
    bool fromLink = false;

    // "SharedContent{type: ..., text: ..., ...}", for log lines.
    QString toString() const;
};
