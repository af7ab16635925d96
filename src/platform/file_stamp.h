#pragma once

#include <QDateTime>
#include <QFileInfo>
#include <QString>

// One version of a file: its absolute path, size and modification time.
// What is remembered of a file under it (a still made, a failed decode)
// does not hold for another file put at the same path.
inline QString fileStamp(const QFileInfo &file)
{
    return QStringLiteral("%1\n%2\n%3")
        .arg(file.absoluteFilePath())
        .arg(file.size())
        .arg(file.lastModified().toMSecsSinceEpoch());
}
