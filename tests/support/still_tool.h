#pragma once

#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "support/png_bytes.h"

// Stands in for the video still tool (arguments: -i video -o out ...). A run
// reads its video, then notes it and waits while "<video>.hold" exists; a
// video whose bytes held "broken" makes it fail, one whose bytes held "hangs"
// makes every run hang until it is killed, one whose bytes held "slow" only
// its first run; any other gets a 16 by 9 red PNG.
class StillTool
{
public:
    StillTool()
    {
        const QString still = m_dir.filePath(QStringLiteral("still.png"));
        QFile png(still);
        if (png.open(QIODevice::WriteOnly))
            png.write(pngOf(QSize(16, 9), Qt::red));
        png.close();
        QFile script(program());
        if (!script.open(QIODevice::WriteOnly))
            return;
        script.write(QStringLiteral("#!/bin/sh\n"
                                    "grep -q broken \"$2\"; broken=$?\n"
                                    "grep -q hangs \"$2\"; hangs=$?\n"
                                    "grep -q slow \"$2\"; slow=$?\n"
                                    "earlier=$(grep -cxF -- \"$2\" '%1' 2>/dev/null)\n"
                                    "echo \"$2\" >> '%1'\n"
                                    "while [ -e \"$2.hold\" ]; do sleep 0.02; done\n"
                                    "[ $broken = 0 ] && exit 1\n"
                                    "[ $hangs = 0 ] && exec sleep 600\n"
                                    "[ $slow = 0 ] && [ \"${earlier:-0}\" = 0 ] && exec sleep 600\n"
                                    "cp '%2' \"$4\"\n")
                         .arg(m_dir.filePath(QStringLiteral("runs.log")), still)
                         .toUtf8());
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QString program() const { return m_dir.filePath(QStringLiteral("still-tool")); }

    // The video of every run so far, in order.
    QStringList runs() const
    {
        QFile log(m_dir.filePath(QStringLiteral("runs.log")));
        if (!log.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QTemporaryDir m_dir;
};
