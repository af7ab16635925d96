#include "services/enhanced_sync_manager.h"

#include <QCoreApplication>

EnhancedSyncManager::EnhancedSyncManager(QObject *parent) : QObject(parent) {}

EnhancedSyncManager &EnhancedSyncManager::instance()
{
    static auto *single = new EnhancedSyncManager(QCoreApplication::instance());
    return *single;
}
