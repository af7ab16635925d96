#include "platform/opener_process.h"

#include <QCoro/QCoroSignal>
#include <QDeadlineTimer>
#include <QProcess>
#include <algorithm>

QCoro::Task<bool> runOpener(QString program, QStringList arguments, std::chrono::milliseconds limit)
{
    // Deletes itself when it ends, also after the caller stopped waiting.
    auto *process = new QProcess();
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    process->setProgram(program);
    process->setArguments(arguments);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start(QIODevice::ReadOnly);
    const QDeadlineTimer deadline(limit);
    while (process->state() != QProcess::NotRunning) {
        const auto left = std::chrono::milliseconds(std::max<qint64>(1, deadline.remainingTime()));
        const auto changed = co_await qCoro(process, &QProcess::stateChanged, left);
        if (!changed && process->state() != QProcess::NotRunning)
            co_return true;
    }
    if (process->error() == QProcess::FailedToStart) {
        process->deleteLater();
        co_return false;
    }
    co_return process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
}
