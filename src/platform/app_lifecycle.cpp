#include "platform/app_lifecycle.h"

#include <QGuiApplication>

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
