// A process that takes the quit signals as the application does, for what
// the application itself cannot be made to do on demand:
//   hang   its quit never returns to the event loop: prints "quitting NAME"
//          and blocks the main thread for good;
//   child  starts a child (sleep) as the application starts its tools and
//          prints "child PID", then "child ended SIGNAL" when it is killed;
//          the first quit signal ends it normally ("quit NAME"); also
//          starts one detached (sleep) and prints "detached PID";
//   unread its reader's signalfd is swapped for a folder, so that the
//          reader's next read fails for real; prints "swapped" (a quit it
//          still took would print "quit NAME").
// Each prints "ready" once its worker threads run.
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QThread>
#include <QThreadPool>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "platform/app_lifecycle.h"
#include "platform/child_environment.h"

namespace {

void say(const QByteArray &line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The one signalfd of the process, the reader's, now reads a folder. The
// reader may be waiting in poll() on it: that wait still ends on a signal,
// and the read after it fails.
bool swapSignalFd()
{
    int signalFd = -1;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[64] = {};
        const ssize_t n = ::readlink(qPrintable(fds.filePath(fd)), target, sizeof target - 1);
        if (n > 0 && std::strcmp(target, "anon_inode:[signalfd]") == 0)
            signalFd = fd.toInt();
    }
    if (signalFd < 0)
        return false;
    const int folder = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return false;
    const bool swapped = ::dup3(folder, signalFd, O_CLOEXEC) == signalFd;
    ::close(folder);
    return swapped;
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

    if (std::strcmp(argv[1], "unread") == 0) {
        if (!swapSignalFd())
            return 1;
        say("swapped");
    }
    QProcess child;
    if (std::strcmp(argv[1], "child") == 0) {
        useChildEnvironment(child);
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
