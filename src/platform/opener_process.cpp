#include "platform/opener_process.h"

#include <QPointer>
#include <QProcess>

#include "platform/child_environment.h"
#include "platform/signal_wait.h"

QCoro::Task<bool> runOpener(QString program, QStringList arguments, std::chrono::milliseconds limit)
{
    struct Outcome {
        bool ended = false;
        bool opened = false;
    } outcome;
    // Both lie in this frame: a process that outlives the wait reaches neither.
    SignalRelay ended;
    // Deletes itself when it ends, also after the caller stopped waiting.
    auto *process = new QProcess();
    QPointer<QProcess> alive(process);
    QObject::connect(process, &QProcess::finished, &ended, [&](int code, QProcess::ExitStatus status) {
        outcome = Outcome{true, status == QProcess::NormalExit && code == 0};
        ended.fire();
    });
    QObject::connect(process, &QProcess::errorOccurred, &ended, [&](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        outcome = Outcome{true, false};
        if (alive)
            alive->deleteLater(); // a process that never started never finishes
        ended.fire();
    });
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    process->setProgram(program);
    process->setArguments(arguments);
    useChildEnvironment(*process);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start(QIODevice::ReadOnly);
    if (!outcome.ended) {
        auto ending = signalWait(&ended, &SignalRelay::fired, limit);
        co_await std::move(ending);
        // Still running: it shows what it opened in the foreground.
        if (!outcome.ended)
            co_return true;
    }
    co_return outcome.opened;
}
