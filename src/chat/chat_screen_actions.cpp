// The actions on messages and files, given what they need of the conversation.
#include "chat/chat_actions.h"
#include "chat/chat_composer.h"
#include "chat/chat_screen_state.h"
#include "chat/download_queue.h"
#include "storage/local_storage_service.h"

namespace {

// The ids are taken by value because the coroutine's frame must own them. The state is a plain
// reference, and it is used only before the first suspension.
QCoro::Task<> removeAndStore(ChatScreenState &state, QStringList ids)
{
    // The server may still list them in an answer already on its way.
    state.localStorageService()->noteRemovedMessages(state.conversationId(), ids);
    for (const QString &id : ids) {
        // An id can stand in the list more than once, so removal repeats until none is left.
        while (state.removeMessage(id)) {
        }
    }
    auto saving = state.saveMessages();
    co_await saving;
}

} // namespace

// Call this once: a second call would create another ChatActions and connect the storage signal
// again, so each removal would be handled twice.
void ChatScreenState::setUpActions()
{
    // These callbacks capture this and read the state when they are called, not now. ChatActions
    // is created below as a child of this object, so it does not outlive what they point to.
    ChatActions::Conversation conversation;
    conversation.isOpen = [this] { return m_mounted; };
    conversation.messages = [this] { return messages(); };
    conversation.removeMessages = [this](QStringList ids) { return removeAndStore(*this, std::move(ids)); };
    conversation.updateMessage = [this](const QString &id, const std::function<void(QJsonObject &)> &change) {
        // Stored only when a message was really updated; the save is started here and not awaited.
        if (updateMessage(id, change))
            saveMessages();
    };
    conversation.replaceComposerText = [this](const QString &text) { m_composer->replaceText(text); };
    conversation.getFromCache = [this](const QString &url) {
        // Without a download queue there is no path cache, and the answer is the same as for an
        // unknown file.
        return m_downloads ? m_downloads->pathCache().getFromCache(url) : std::nullopt;
    };
    conversation.peekCache = [this](const QString &url) {
        return m_downloads ? m_downloads->pathCache().peek(url) : std::nullopt;
    };
    conversation.addToCache = [this](const QString &url, const QString &path) { addToCache(url, path); };
    conversation.autoDownloadFile = [this](const QJsonObject &record) {
        if (m_downloads)
            m_downloads->autoDownloadFile(record);
    };
    conversation.showNotice = [this](const ChatNotice &notice) { showNotice(notice); };
    conversation.redrawMessages = [this](const QStringList &ids) { redrawMessages(ids); };
    conversation.redrawAllMessages = [this] { redrawAllMessages(); };

    ChatActions::Services services;
    services.messageActions = m_messageActions;
    services.storage = m_services.storage;
    services.revealer = m_services.revealer;
    services.clipboard = m_services.clipboard;
    services.opener = m_services.opener;
    services.shareSheet = m_services.shareSheet;
    services.serverBaseUrl = m_services.serverBaseUrl;
    // Read once here, so the actions keep this value, while the slot below asks for the current id
    // each time.
    services.conversationId = conversationId();
    // A delete whose answer landed after another screen of this conversation closed.
    connect(m_services.storage, &LocalStorageService::chatMessagesRemoved, this,
            [this](const QString &id, const QStringList &ids) {
                // The storage signal names its conversation, and removals in another one are
                // ignored.
                if (m_disposed || id != conversationId())
                    return;
                // Remembers whether any row went, so that ids this list does not hold cause no
                // save.
                bool removed = false;
                for (const QString &messageId : ids) {
                    while (removeMessage(messageId))
                        removed = true;
                }
                if (removed)
                    saveMessages();
            });
    m_actions = new ChatActions(std::move(conversation), std::move(services), this);
}
