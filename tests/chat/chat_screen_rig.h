/*
 * Builds the Services bundle a ChatScreen takes out of one ChatRig, so that the screen and the
 * test work on the same storage, preferences and socket.
 */
#pragma once

#include "chat/chat_rig.h"
#include "api/chat_service.h"
#include "chat_screen/chat_screen.h"

// The chat screen's collaborators from the rig's.
inline ChatScreen::Services screenServices(ChatRig &rig)
{
    ChatScreen::Services s;
    // Plain pointers into the rig, so the rig must outlive the bundle.
    s.socket = rig.socket.get();
    s.connection = rig.manager.get();
    s.storage = &rig.storage;
    s.preferences = &rig.prefs;
    s.serverBaseUrl = rig.serverBaseUrl;
    s.chat = std::make_shared<ChatService>(rig.serverBaseUrl + QStringLiteral("/api"), rig.prefs, rig.http);
    s.clipboard = &rig.clipboard;
    s.revealer = &rig.revealer;
    s.opener = &rig.opener;
    s.thumbnails = &rig.thumbnails;
    s.thumbnailer = &testThumbnailer();
    return s;
}
