/*
 * Builds log texts for shared content, with absent values written as the word null.
 */
#include "share/shared_content.h"

namespace {
QString orNull(const std::optional<QString> &value)
{
    return value ? *value : QStringLiteral("null");
}
} // namespace

QString sharedContentTypeText(SharedContentType type)
{
    // Indexed by the enum's value, so names and enumerators must keep the same order and number.
    static const char *const names[] = {"text", "image", "video", "audio", "file", "files"};
    return QStringLiteral("SharedContentType.") + QString::fromLatin1(names[static_cast<int>(type)]);
}

QString SharedFile::toString() const
{
    // The multi-argument arg() fills all markers in one pass, so a "%1" inside a file name stays
    // untouched.
    return QStringLiteral("SharedFile{path: %1, name: %2, mimeType: %3}")
        .arg(path, name, mimeType.isNull() ? QStringLiteral("null") : mimeType);
}

QString SharedContent::toString() const
{
    const QString count = type == SharedContentType::files ? QString::number(files.size()) : QStringLiteral("null");
    return QStringLiteral("SharedContent{type: %1, text: %2, filePath: %3, fileName: %4, mimeType: %5, files: %6}")
        .arg(sharedContentTypeText(type), orNull(text), orNull(filePath), orNull(fileName), orNull(mimeType), count);
}
