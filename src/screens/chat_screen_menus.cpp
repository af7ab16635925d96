// The bubble's text with its links, and the menus over messages and files.
#include "screens/chat_screen.h"

MessageBubbleParts::Builder ChatScreen::textContentBuilder()
{
    return {};
}

void ChatScreen::setUpMenus() {}

void ChatScreen::showFileContextMenu(const QString &, const QString &, const QString &, const QJsonObject &,
                                     const QPoint &)
{
}
