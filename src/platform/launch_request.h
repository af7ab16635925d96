#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

// What one start of the application was handed on its command line:
// "parvela:" links, files to share (absolute paths) and a text to share.
struct LaunchRequest
{
    QStringList links;
    QStringList files;
    std::optional<QString> text;

    bool isEmpty() const { return links.isEmpty() && files.isEmpty() && !text; }
    // Started to take a share (files or text, not links alone).
    bool isShare() const { return !files.isEmpty() || text.has_value(); }

    // One line of compact JSON ({"links", "files", "text"}), ended by "\n".
    QByteArray toMessage() const;
    // The message another start sent; nothing (with *error) for anything that
    // is not such an object. Files that are not absolute paths of existing
    // regular files are left out: the message comes from outside.
    static std::optional<LaunchRequest> fromMessage(const QByteArray &message, QString *error = nullptr);

    // Reads the share arguments of a command line: "parvela:" URIs are links,
    // "--share-text TEXT" a text, paths and file:// URIs files (made absolute
    // against workingDir). Options it does not know (and their values, for
    // --server) are skipped.
    static LaunchRequest fromArguments(const QStringList &arguments, const QString &workingDir);
};
