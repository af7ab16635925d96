// The bubble's file area: the card of the transfer state, or the preview.
#include "screens/chat_screen.h"

MessageBubbleParts::Builder ChatScreen::fileContentBuilder()
{
    return {};
}

void ChatScreen::setUpPreviews() {}
