/*
 * Makes what the viewer's tests feed on and read back: paths of committed media, JSON records that
 * describe media, small files written on the spot, and captured console lines. The writers create
 * the folder first and return the path, which can go straight into a record as its local path.
 */
#pragma once

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "utils/console.h"

// The committed media files: a 1.5 s H.264/AAC clip (320x180), a zero-byte
// file and one of random bytes.
inline QString fixture(const QString &name)
{
    return QStringLiteral(PARVELA_VIEWER_FIXTURES "/") + name;
}

// A null argument leaves its key out, while an empty but non-null string is still written. The id
// falls back to localFilePath when fileName is empty.
inline QJsonObject mediaRecord(const QString &fileType, const QString &localFilePath, const QString &fileName = {},
                               const QString &filePath = {})
{
    QJsonObject record{{"id", fileName.isEmpty() ? localFilePath : fileName}, {"fileType", fileType}};
    if (!localFilePath.isNull())
        record.insert("localFilePath", localFilePath);
    if (!filePath.isNull())
        record.insert("filePath", filePath);
    if (!fileName.isNull())
        record.insert("fileName", fileName);
    return record;
}

// A small picture written into folder; returns its path.
inline QString writePicture(const QString &folder, const QString &name, QSize size = QSize(400, 300),
                            QColor colour = QColor(0x3B, 0x82, 0xF6))
{
    QDir().mkpath(folder);
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    // White lines every 20 rows, 15 of them at the default height of 300.
    for (int y = 0; y < size.height(); y += 20)
        for (int x = 0; x < size.width(); ++x)
            image.setPixelColor(x, y, Qt::white);
    const QString path = folder + QLatin1Char('/') + name;
    image.save(path);
    return path;
}

inline QString writeBytes(const QString &folder, const QString &name, const QByteArray &bytes)
{
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

// Empty both for an empty file and for one that can't be opened.
inline QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The console lines printed while it lives.
struct ConsoleLog
{
    // The sink holds this object's address, so the destructor must take it back before lines is
    // gone.
    ConsoleLog()
    {
        Console::setSinkForTesting([this](const QString &line) { lines.append(line); });
    }
    ~ConsoleLog() { Console::setSinkForTesting({}); }
    bool contains(const QString &start) const
    {
        for (const QString &line : lines)
            if (line.startsWith(start))
                return true;
        return false;
    }
    QStringList lines;
};
