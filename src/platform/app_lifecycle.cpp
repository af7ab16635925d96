#include "platform/app_lifecycle.h"

#include <QGuiApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr int kQuitSignals[] = {SIGTERM, SIGINT};
int g_pipe[2] = {-1, -1};
// The process's signals go to any of its threads: two that come together can
// be handled at once on two threads, and only one of them may be the first.
std::atomic<int> g_received{0};
static_assert(std::atomic<int>::is_always_lock_free, "read and written in a signal handler");

void restoreDefault(int signal)
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

// Only what is safe in a handler: the byte goes to the event loop. The
// second signal (the first one's quit takes long, or hangs) is raised again
// with its default action, which ends the process once the handler returns.
void onQuitSignal(int signal)
{
    if (g_received.exchange(signal) != 0) {
        restoreDefault(signal);
        ::raise(signal);
        return;
    }
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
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

QuitSignals::QuitSignals(std::function<void(int signal)> onSignal, QObject *parent)
    : QObject(parent), m_onSignal(std::move(onSignal))
{
    if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::readPipe);
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    // Each handler runs to its end before the other signal's starts.
    sigemptyset(&action.sa_mask);
    for (const int signal : kQuitSignals)
        sigaddset(&action.sa_mask, signal);
    action.sa_flags = SA_RESTART;
    for (const int signal : kQuitSignals)
        ::sigaction(signal, &action, nullptr);
}

QuitSignals::~QuitSignals()
{
    if (!m_notifier)
        return;
    for (const int signal : kQuitSignals)
        restoreDefault(signal);
    ::close(std::exchange(g_pipe[0], -1));
    ::close(std::exchange(g_pipe[1], -1));
    g_received.store(0);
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

void QuitSignals::readPipe()
{
    unsigned char byte = 0;
    if (::read(g_pipe[0], &byte, 1) != 1)
        return;
    // Once: a later byte cannot come, a later signal ends the process.
    m_notifier->setEnabled(false);
    if (m_onSignal)
        m_onSignal(byte);
}
