#pragma once

#include <QMimeData>
#include <QString>
#include <memory>

// A file on the clipboard, as file managers paste it: its URL as
// "text/uri-list", "x-special/gnome-copied-files" ("copy" and the URL) and
// its path as text. The path is data in every format, never code.
namespace FileClipboard {

std::unique_ptr<QMimeData> mimeDataFor(const QString &path);
// True when the data names exactly this file as a URL.
bool holdsFile(const QMimeData &data, const QString &path);

} // namespace FileClipboard
