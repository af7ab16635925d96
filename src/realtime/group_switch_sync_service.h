#pragma once

#include <QObject>

class EnhancedSyncManager;

// Stands at the root beside the sync manager, which it is made with. It holds
// no state and offers no operation.
class GroupSwitchSyncService : public QObject
{
    Q_OBJECT
public:
    explicit GroupSwitchSyncService(EnhancedSyncManager &sync, QObject *parent = nullptr);
};
