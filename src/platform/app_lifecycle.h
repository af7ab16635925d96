#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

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
// its window is closed. The handler itself only writes the signal's number
// to a pipe that a socket notifier reads. A second signal while the first
// is being handled ends the process at once, as the signal would have.
class QuitSignals : public QObject
{
    Q_OBJECT
public:
    // One per process: the handlers are the process's. onSignal gets the
    // signal's number, once.
    explicit QuitSignals(std::function<void(int signal)> onSignal, QObject *parent = nullptr);
    ~QuitSignals() override; // the signals' default handling again

    static const char *name(int signal);

private:
    void readPipe();

    std::function<void(int)> m_onSignal;
    QSocketNotifier *m_notifier = nullptr;
};
