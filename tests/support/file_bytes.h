#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// A file's bytes; empty when it is missing or cannot be read.
inline QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
