// Received files: the download queue's work for the open conversation.
#include "services/chat_screen_state.h"

void ChatScreenState::autoDownloadFile(const QJsonObject &) {}

void ChatScreenState::checkAndCleanupZombieDownloads() {}

void ChatScreenState::detectAndFixDeadlockDownloads() {}

void ChatScreenState::forceRefreshFileStates() {}
