#pragma once

#include <QString>

// Names that come from outside (a sending device, a shared file) before they
// touch a path.
namespace FileNames {

// The last path component of name ("/" and "\" both cut), control characters
// and "|" replaced by "_"; fallback when nothing usable is left ("", ".", "..").
QString bareName(const QString &name, const QString &fallback);

// name with "_" and ms before its extension (the text after the last ".",
// when that is not empty), otherwise at its end: clip_17.mp4, README_17, notes._17.
QString withTimeSuffix(const QString &name, qint64 ms);

} // namespace FileNames
