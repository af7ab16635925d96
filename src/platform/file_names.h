#pragma once

#include <QString>

// Names that come from outside (a sending device, a shared file) before they
// touch a path or are shown.
namespace FileNames {

// name without the bidirectional controls (U+061C, U+200E, U+200F,
// U+202A-U+202E, U+2066-U+2069), which reorder how a name shows:
// "photo\u202Egpj.desktop" shows as "photopotksed.jpg".
QString withoutBidiControls(const QString &name);

// The last path component of name ("/" and "\" both cut), without
// bidirectional controls, other control characters and "|" replaced by "_";
// fallback when nothing usable is left ("", ".", "..").
QString bareName(const QString &name, const QString &fallback);

// name with "_" and ms before its extension (the text after the last ".",
// when that is not empty), otherwise at its end: clip_17.mp4, README_17, notes._17.
QString withTimeSuffix(const QString &name, qint64 ms);

// A stored name's base and extension: the extension is the text from the
// last "." on when that dot does not begin the name (a hidden file) and the
// extension has at most 16 characters; otherwise all is base.
struct Parts {
    QString base;
    QString extension;
};
Parts split(const QString &name);

// The longest start of text whose UTF-8 form has at most maxBytes bytes,
// never half a character.
QString cutToUtf8(const QString &text, qsizetype maxBytes);

// name within maxBytes of UTF-8 (file systems count bytes): its base is cut,
// its extension kept.
QString shortened(const QString &name, qsizetype maxBytes);

} // namespace FileNames
