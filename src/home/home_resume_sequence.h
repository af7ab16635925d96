#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <functional>

#include "platform/app_lifecycle.h"

class GroupProvider;
class StatusRefreshManager;
class SystemShareService;
class WebSocketManager;
class WebSocketService;

// What the home window does when the application changes lifecycle state,
// above all the return to the foreground: collect waiting shared content,
// reconnect (the realtime service first, then once more through the manager
// if still down), refresh the state 2 s later and count it as user activity.
// Owned by the home window; its timers die with it.
class HomeResumeSequence : public QObject
{
    Q_OBJECT
public:
    struct Services {
        GroupProvider *groups = nullptr;
        StatusRefreshManager *refresh = nullptr;
        WebSocketService *socket = nullptr;
        WebSocketManager *connection = nullptr;
        SystemShareService *share = nullptr;
    };
    // Whether the window the sequence belongs to is still up.
    using Alive = std::function<bool()>;

    explicit HomeResumeSequence(Services services, Alive alive = {}, QObject *parent = nullptr);

    void didChangeAppLifecycleState(AppLifecycleState state);
    QCoro::Task<> handleAppResumed();
    void forceRefreshAllStates();
    void onUserInteraction();

private:
    bool alive() const;

    Services m_services;
    Alive m_alive;
};
