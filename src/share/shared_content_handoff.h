#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

#include "share/shared_content.h"

class AuthProvider;
class ChatService;
class GroupProvider;
class SystemShareService;

// Sends content shared into the running application to the current group:
// waits for a group when none is current yet, sends text or files through
// ChatService and tells the user how it went. Owned by the window that shows
// the notices; it stops after any await once that window is gone.
//
// How content reaches it: install() takes over SystemShareService's callback
// and routes every piece to the content handler. The handler defaults to
// handleSharedContent(); setContentHandler() puts another one in its place
// (an intake that asks first, say) and may call handleSharedContent() itself.
class SharedContentHandoff : public QObject
{
    Q_OBJECT
public:
    struct Services {
        AuthProvider *auth = nullptr;
        GroupProvider *groups = nullptr;
        SystemShareService *share = nullptr;
        // Shared, so that a send still running when the window closes keeps it.
        std::shared_ptr<ChatService> chat;
    };
    // Shows a short notice to the user (a snack bar).
    using Notice = std::function<void(const QString &)>;
    // Whether the window the hand-off belongs to is still up.
    using Alive = std::function<bool()>;
    using ContentHandler = std::function<void(const SharedContent &)>;
    // Asks the user whether to send; true sends.
    using LinkConfirmation = std::function<QCoro::Task<bool>(QString message)>;

    SharedContentHandoff(Services services, Notice notice, Alive alive = {}, QObject *parent = nullptr);

    // Registers with the share service; content arriving after this object
    // has gone is kept by the service for the next one to register.
    void install();
    // Replaces what install() routes content to; an empty handler restores
    // the default.
    void setContentHandler(ContentHandler handler);
    const Services &services() const { return m_services; }
    // Content from a link (which any page or program can open) is sent only
    // once this has answered true; without it, such content is not sent.
    void setLinkConfirmation(LinkConfirmation confirm) { m_confirmLink = std::move(confirm); }

    // The question for a link's text: the group's name and the text, cut to
    // kConfirmTextChars characters.
    static QString linkConfirmationMessage(const QString &groupName, const QString &text);
    static constexpr qsizetype kConfirmTextChars = 500;

    // The default handler: login check, current group (loading the list up
    // to twice, 2 s apart), then sendSharedContent.
    QCoro::Task<> handleSharedContent(SharedContent content);
    QCoro::Task<> sendSharedContent(SharedContent content, QJsonObject group);

    // "image", "video", "audio", "document" or "file", by the path's extension.
    static QString getFileTypeFromPath(const QString &path);
    static QString typeName(SharedContentType type);

private:
    bool alive() const;
    void notify(const QString &text) const;
    void receive(const SharedContent &content);

    Services m_services;
    Notice m_notice;
    Alive m_alive;
    ContentHandler m_handler;
    LinkConfirmation m_confirmLink;
};
