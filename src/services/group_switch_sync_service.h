#pragma once

#include <QObject>

// The catch-up run when the current group changes.
class GroupSwitchSyncService : public QObject
{
    Q_OBJECT
public:
    explicit GroupSwitchSyncService(QObject *parent = nullptr);
    // The single process-wide instance, made at first use.
    static GroupSwitchSyncService &instance();
};
