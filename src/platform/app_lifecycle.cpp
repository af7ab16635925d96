#include "platform/app_lifecycle.h"

#include <QGuiApplication>
#include <QProcess>

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr int kQuitSignals[] = {SIGTERM, SIGINT};

bool ignored(int signal)
{
    struct sigaction action {};
    return ::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

// The quit signals the process takes: those it was not started ignoring (a
// script's background job has SIGINT ignored, and so must what it starts).
// Blocked, an ignored signal would be queued and read all the same, so it
// is left as it came. Written once, before any thread starts.
sigset_t g_taken;
// Of those, the ones the process did not block before it blocked them:
// what its children get back, and the thread that ends the QuitSignals.
sigset_t g_unblockedBefore;
bool g_blocked = false;

// What the process blocked of them before, in this thread. Safe between
// fork and exec.
void unblockInThisThread()
{
    ::pthread_sigmask(SIG_UNBLOCK, &g_unblockedBefore, nullptr);
}

void blockInThisThread()
{
    if (std::exchange(g_blocked, true)) {
        ::pthread_sigmask(SIG_BLOCK, &g_taken, nullptr);
        return;
    }
    sigemptyset(&g_taken);
    for (const int signal : kQuitSignals) {
        if (!ignored(signal))
            sigaddset(&g_taken, signal);
    }
    sigset_t before;
    ::pthread_sigmask(SIG_BLOCK, &g_taken, &before);
    sigemptyset(&g_unblockedBefore);
    for (const int signal : kQuitSignals) {
        if (sigismember(&g_taken, signal) && !sigismember(&before, signal))
            sigaddset(&g_unblockedBefore, signal);
    }
    // A child made by fork() starts with the forking thread's block:
    // QProcess::startDetached and the desktop's opener, which runs through
    // it, fork so. QProcess::start does not run this (unblockInChild).
    ::pthread_atfork(nullptr, nullptr, unblockInThisThread);
}

void restoreDefault(int signal)
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

// On the receiving thread: the signal's default action ends the process
// once the signal reaches a thread that takes it, this one.
[[noreturn]] void endBy(int signal)
{
    restoreDefault(signal);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

} // namespace

AppLifecycle::AppLifecycle(QObject *parent) : QObject(parent) {}

AppLifecycle &AppLifecycle::instance()
{
    static AppLifecycle *lifecycle = [] {
        auto *l = new AppLifecycle(QCoreApplication::instance());
        if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
            QObject::connect(gui, &QGuiApplication::applicationStateChanged, l,
                             [l](Qt::ApplicationState s) { l->setState(fromQt(s)); });
        }
        if (auto *core = QCoreApplication::instance())
            QObject::connect(core, &QCoreApplication::aboutToQuit, l,
                             [l] { l->setState(AppLifecycleState::detached); });
        return l;
    }();
    return *lifecycle;
}

AppLifecycleState AppLifecycle::fromQt(Qt::ApplicationState state)
{
    switch (state) {
    case Qt::ApplicationActive:
        return AppLifecycleState::resumed;
    case Qt::ApplicationInactive:
        return AppLifecycleState::inactive;
    case Qt::ApplicationHidden:
        return AppLifecycleState::hidden;
    case Qt::ApplicationSuspended:
        return AppLifecycleState::paused;
    }
    return AppLifecycleState::inactive;
}

const char *AppLifecycle::name(AppLifecycleState state)
{
    switch (state) {
    case AppLifecycleState::resumed:
        return "resumed";
    case AppLifecycleState::inactive:
        return "inactive";
    case AppLifecycleState::hidden:
        return "hidden";
    case AppLifecycleState::paused:
        return "paused";
    case AppLifecycleState::detached:
        return "detached";
    }
    return "unknown";
}

void AppLifecycle::setState(AppLifecycleState state)
{
    if (state == m_state)
        return;
    m_state = state;
    Q_EMIT stateChanged(state);
}

void QuitSignals::blockInAllThreads()
{
    blockInThisThread();
}

void QuitSignals::unblockInChild(QProcess &process)
{
    // Between fork and exec: only what is safe there.
    process.setChildProcessModifier(unblockInThisThread);
}

sigset_t QuitSignals::childSignalMask()
{
    sigset_t mask;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    for (const int signal : kQuitSignals) {
        if (sigismember(&g_unblockedBefore, signal))
            sigdelset(&mask, signal);
    }
    return mask;
}

QuitSignals::QuitSignals(std::function<void(int signal)> onSignal, QObject *parent)
    : QObject(parent), m_onSignal(std::move(onSignal))
{
    // Only this thread's block if blockInAllThreads() did not come first; a
    // thread started before it may then still take a signal itself.
    blockInThisThread();
    m_signalFd = ::signalfd(-1, &g_taken, SFD_CLOEXEC);
    m_stopFd = ::eventfd(0, EFD_CLOEXEC);
    if (m_signalFd < 0 || m_stopFd < 0) {
        if (m_signalFd >= 0)
            ::close(std::exchange(m_signalFd, -1));
        if (m_stopFd >= 0)
            ::close(std::exchange(m_stopFd, -1));
        // Nothing would read them: they keep their default action instead.
        unblockInThisThread();
        return;
    }
    // The default action is what ends the process once a signal reaches a
    // thread that does not block it (endBy, takeByDefault).
    for (const int signal : kQuitSignals) {
        if (sigismember(&g_taken, signal))
            restoreDefault(signal);
    }
    m_receiver = std::thread([this] { receive(); });
}

QuitSignals::~QuitSignals()
{
    if (!m_receiver.joinable())
        return;
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_stopFd, &one, sizeof one);
    m_receiver.join();
    ::close(std::exchange(m_signalFd, -1));
    ::close(std::exchange(m_stopFd, -1));
    unblockInThisThread();
}

const char *QuitSignals::name(int signal)
{
    switch (signal) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    }
    return "signal";
}

// The receiving thread. Both signals of a pair that came together are read
// at once, before the first one's quit could start: the second ends the
// process, and the first is not handed on.
void QuitSignals::receive()
{
    bool received = false;
    for (;;) {
        pollfd fds[] = {{m_signalFd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            takeByDefault();
            return;
        }
        if (fds[1].revents != 0)
            return;
        signalfd_siginfo infos[4];
        const ssize_t n = ::read(m_signalFd, infos, sizeof infos);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < qsizetype(sizeof(signalfd_siginfo))) {
            takeByDefault();
            return;
        }
        const qsizetype count = n / qsizetype(sizeof(signalfd_siginfo));
        if (received || count > 1)
            endBy(int(infos[received ? 0 : 1].ssi_signo));
        received = true;
        const int signal = int(infos[0].ssi_signo);
        QMetaObject::invokeMethod(this, [this, signal] { deliver(signal); }, Qt::QueuedConnection);
    }
}

// Nothing reads the signals any more and every other thread blocks them for
// good: this thread takes them instead, by their default action (one that
// waits already, at once), until the object goes.
void QuitSignals::takeByDefault()
{
    unblockInThisThread();
    quint64 stop = 0;
    while (::read(m_stopFd, &stop, sizeof stop) < 0 && errno == EINTR) {
    }
}

void QuitSignals::deliver(int signal)
{
    if (m_onSignal)
        std::exchange(m_onSignal, {})(signal);
}
