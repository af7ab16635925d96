/*
 * Maps a kind of file to its extensions, from which nameFilter builds the pattern list in
 * brackets.
 */
#include "platform/file_picker.h"

#include "platform/image_types.h"

QStringList FilePicker::extensions(Kind kind)
{
    switch (kind) {
    case Kind::image: return ImageTypes::pictureTypes();
    case Kind::video: return {"mp4", "avi", "mov", "wmv", "flv", "webm"};
    case Kind::audio: return {"mp3", "wav", "aac", "m4a", "flac", "ogg", "wma"};
    // Covers documents and archives; pictures, videos and audio are not in it.
    case Kind::any:
        return {"pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "txt", "rtf", "csv", "zip", "rar", "7z"};
    }
    // Reached just by a value outside the enumerators.
    return {};
}

QString FilePicker::nameFilter(Kind kind, const QString &title)
{
    QStringList patterns;
    for (const QString &ext : extensions(kind))
        patterns << QStringLiteral("*.") + ext;
    return title + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}
