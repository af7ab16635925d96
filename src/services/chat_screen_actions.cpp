// What the user does with a message: its menu, reveal, delete, multi-select.
#include "services/chat_screen_state.h"

void ChatScreenState::showMessageActionMenu(const QJsonObject &) {}

QCoro::Task<> ChatScreenState::openFileLocationFromMessage(QJsonObject)
{
    co_return;
}

QCoro::Task<> ChatScreenState::deleteSingleMessage(QJsonObject)
{
    co_return;
}

QCoro::Task<> ChatScreenState::openFile(QString, QString, QString)
{
    co_return;
}
