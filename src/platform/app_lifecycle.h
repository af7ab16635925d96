#pragma once

#include <QObject>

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
