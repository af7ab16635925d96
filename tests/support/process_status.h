#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// A figure of /proc/PROCESS/status in KiB (VmRSS, VmHWM, ...); -1 when the
// process is gone or has no such line.
inline qint64 processStatusKib(const char *key, const QString &process = QStringLiteral("self"))
{
    QFile status(QStringLiteral("/proc/%1/status").arg(process));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}
