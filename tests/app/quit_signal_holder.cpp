// A process that takes the quit signals as the application does, for what
// the application itself cannot be made to do on demand:
//   hang   its quit never returns to the event loop: prints "quitting NAME"
//          and blocks the main thread for good;
//   child  starts a child (sleep) as the application starts its tools and
//          prints "child PID", then "child ended SIGNAL" when it is killed;
//          the first quit signal ends it normally ("quit NAME"); also
//          starts one detached (sleep) and prints "detached PID".
// Each prints "ready" once its worker threads run.
#include <QCoreApplication>
#include <QProcess>
#include <QThread>
#include <QThreadPool>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/app_lifecycle.h"

namespace {

void say(const QByteArray &line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QuitSignals::blockInAllThreads();
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const bool hang = std::strcmp(argv[1], "hang") == 0;
    // Threads of the kinds the application has, any of which the process
    // could hand a signal to.
    QThread worker;
    worker.start();
    QThreadPool::globalInstance()->start([] { std::this_thread::sleep_for(std::chrono::hours(1)); });

    new QuitSignals(
        [hang](int signal) {
            if (!hang) {
                say(QByteArray("quit ") + QuitSignals::name(signal));
                QCoreApplication::quit();
                return;
            }
            say(QByteArray("quitting ") + QuitSignals::name(signal));
            for (;;)
                std::this_thread::sleep_for(std::chrono::hours(1));
        },
        &app);

    QProcess child;
    if (!hang) {
        QuitSignals::unblockInChild(child);
        QObject::connect(&child, &QProcess::finished, &app, [](int code, QProcess::ExitStatus status) {
            say(status == QProcess::CrashExit ? QByteArray("child ended ") + QByteArray::number(code)
                                              : QByteArray("child exited ") + QByteArray::number(code));
        });
        child.start(QStringLiteral("sleep"), {QStringLiteral("600")});
        if (!child.waitForStarted())
            return 1;
        say("child " + QByteArray::number(child.processId()));
        qint64 detached = 0;
        if (!QProcess::startDetached(QStringLiteral("sleep"), {QStringLiteral("600")}, QString(), &detached))
            return 1;
        say("detached " + QByteArray::number(detached));
    }
    say("ready");
    const int code = app.exec();
    worker.quit();
    worker.wait();
    if (child.state() != QProcess::NotRunning) {
        child.kill();
        child.waitForFinished();
    }
    // The pool's sleeper is left to the process's end.
    std::_Exit(code);
}
