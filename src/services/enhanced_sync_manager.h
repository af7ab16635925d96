#pragma once

#include <QObject>

// Start-up and offline message synchronisation.
class EnhancedSyncManager : public QObject
{
    Q_OBJECT
public:
    explicit EnhancedSyncManager(QObject *parent = nullptr);
    // The single process-wide instance, made at first use.
    static EnhancedSyncManager &instance();
};
