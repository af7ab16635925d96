#pragma once

#include <QObject>

// Stands at the root beside the sync manager. It holds no state and offers no
// operation; making it makes the sync manager's instance if there is none yet.
class GroupSwitchSyncService : public QObject
{
    Q_OBJECT
public:
    explicit GroupSwitchSyncService(QObject *parent = nullptr);
    // The single process-wide instance, made at first use.
    static GroupSwitchSyncService &instance();
};
