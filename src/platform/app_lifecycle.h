#pragma once

#include <QObject>
#include <csignal>
#include <functional>
#include <thread>

class QProcess;

// The application's lifecycle as screens and state holders observe it.
enum class AppLifecycleState { resumed, inactive, hidden, paused, detached };

// Turns Qt's application states, and the end of the event loop, into lifecycle
// changes. The application counts as resumed from the start, so only real
// changes are reported.
class AppLifecycle : public QObject
{
    Q_OBJECT
public:
    explicit AppLifecycle(QObject *parent = nullptr);

    // Follows the running QGuiApplication; made at first use.
    static AppLifecycle &instance();

    static AppLifecycleState fromQt(Qt::ApplicationState state);
    static const char *name(AppLifecycleState state);

    AppLifecycleState state() const { return m_state; }
    // Reports a change (no signal when the state stays the same).
    void setState(AppLifecycleState state);

Q_SIGNALS:
    void stateChanged(AppLifecycleState state);

private:
    AppLifecycleState m_state = AppLifecycleState::resumed;
};

// SIGTERM (a desktop logout, a service manager) and SIGINT, turned into a
// call on the event loop, so that the application can end as it does when
// its window is closed. The process hands a signal to any thread that does
// not block it, so two that come together could be handled on two threads
// at once, neither knowing it was second: every thread blocks them (they
// inherit the block made first in main) and one thread of this class takes
// them from a signalfd, one after the other. A second signal ends the
// process at once, as the signal would have, on that thread: whatever the
// event loop is doing, the first one's quit included. Should the reading
// fail, that thread takes them by their default action from then on. A
// signal the process was started ignoring (SIGINT in a script's background
// job) is no quit: it stays ignored, for the process and its children.
class QuitSignals : public QObject
{
    Q_OBJECT
public:
    // First in main(), before any thread starts: the threads started later
    // inherit the block. Until a QuitSignals takes them, the signals wait.
    static void blockInAllThreads();

    // A child started by QProcess::start() inherits the block, and a child
    // that blocks SIGTERM outlives a logout (so would what an opener starts):
    // every QProcess the application starts calls this before start().
    // (A child made by fork(), as startDetached() makes it, gets them
    // unblocked without it.)
    static void unblockInChild(QProcess &process);
    // The same for a child started otherwise (posix_spawn): the mask it is
    // to start with, from the calling thread's own.
    static sigset_t childSignalMask();

    // One per process. onSignal gets the first signal's number, once, on
    // the thread this object lives in.
    explicit QuitSignals(std::function<void(int signal)> onSignal, QObject *parent = nullptr);
    ~QuitSignals() override; // the signals' default handling again, in this thread

    static const char *name(int signal);

private:
    void receive();
    void takeByDefault();
    void deliver(int signal);

    std::function<void(int)> m_onSignal;
    int m_signalFd = -1;
    int m_stopFd = -1;
    std::thread m_receiver;
};
