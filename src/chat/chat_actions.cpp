/*
 * Joins the message, file and selection controllers to the conversation and screen through
 * optional callbacks. The controllers call back into this object, which forwards each request if
 * its callback is set and otherwise does nothing or returns an empty or negative answer. Menus,
 * notices and the viewer also require the conversation to be open. Selection changes arrive by
 * signal and are compared with the last drawn state, so that only affected rows are redrawn. A
 * hand-over to another application picks the first available of three routes.
 */
#include "chat/chat_actions.h"

#include <QPointer>
#include <QWindow>

#include "chat/file_action_controller.h"
#include "chat/message_action_controller.h"
#include "chat/multi_select_controller.h"
#include "models/chat_message.h"
#include "platform/share_sheet.h"

namespace {

// A free coroutine with a QPointer rather than a member, since the action sheet may outlast the
// ChatActions object. The message is taken by value so that it survives the wait.
QCoro::Task<> chooseAndRun(QPointer<ChatActions> self, QCoro::Task<std::optional<MessageAction>> choosing,
                           QJsonObject message)
{
    const std::optional<MessageAction> action = co_await std::move(choosing);
    // The order matters: self must be known to exist before isOpen is called on it. A dismissed
    // sheet gives no action and ends here as well.
    if (!self || !self->isOpen() || !action)
        co_return;
    auto running = self->messages().handleMessageAction(*action, message);
    co_await running;
}

} // namespace

QString ChatActions::Services::absoluteUrl(const QString &fileUrl) const
{
    return ChatMessage::absoluteFileUrl(serverBaseUrl, fileUrl);
}

ChatActions::ChatActions(Conversation conversation, Services services, QObject *parent)
    : QObject(parent), m_conversation(std::move(conversation)), m_services(std::move(services))
{
    m_multiSelect = new MultiSelectController(this);
    // Both controllers receive *this while the constructor is still running, so the selection they
    // share is created before them. All three are QObject children and are deleted with this
    // object.
    m_messages = new MessageActionController(*this, this);
    m_files = new FileActionController(*this, this);
    connect(m_multiSelect, &MultiSelectController::changed, this, &ChatActions::redrawSelection);
}

ChatActions::~ChatActions() = default;

ChatNotice ChatActions::notice(QString text, ChatNotice::Kind kind, std::chrono::milliseconds duration,
                               ChatNotice::Icon icon)
{
    ChatNotice out;
    out.text = std::move(text);
    out.kind = kind;
    out.duration = duration;
    out.icon = icon;
    return out;
}

void ChatActions::showMessageActionMenu(const QJsonObject &message)
{
    // The task is dropped and runs on by itself; the caller gets no word of when the action ends.
    if (m_screen.chooseAction && isOpen())
        chooseAndRun(this, m_screen.chooseAction(message), message);
}

QCoro::Task<> ChatActions::batchDeleteSelected()
{
    return m_messages->batchDeleteMessages(m_multiSelect->selectedMessages());
}

QCoro::Task<> ChatActions::batchShareSelected()
{
    return m_messages->batchShareToSystem(m_messages->selectedRecords());
}

// Compares the current selection with what was last drawn. With a and b shown and b and c now
// selected, only a and c are redrawn, as b looks the same.
void ChatActions::redrawSelection()
{
    const bool mode = m_multiSelect->isMultiSelectMode();
    const QList<QString> selected = m_multiSelect->selectedMessages();
    const QSet<QString> now(selected.cbegin(), selected.cend());
    if (mode != m_shownMode) {
        // Every bubble's width and look change with the mode.
        if (m_conversation.redrawAllMessages)
            m_conversation.redrawAllMessages();
    } else if (m_conversation.redrawMessages) {
        const QSet<QString> changed = (now - m_shownSelection) | (m_shownSelection - now);
        m_conversation.redrawMessages(QStringList(changed.cbegin(), changed.cend()));
    }
    // Stored even when no redraw callback is set, so the next comparison starts from this state
    // and not from an older one.
    m_shownMode = mode;
    m_shownSelection = now;
}

bool ChatActions::isOpen() const
{
    // Without an isOpen callback the conversation counts as closed, which also silences notices,
    // the action menu and the viewer.
    return m_conversation.isOpen && m_conversation.isOpen();
}

QList<QJsonObject> ChatActions::conversationMessages() const
{
    return m_conversation.messages ? m_conversation.messages() : QList<QJsonObject>();
}

QCoro::Task<> ChatActions::removeMessages(QStringList ids)
{
    // Without a callback the task completes at once, so a waiting caller goes on although nothing
    // was removed.
    if (!m_conversation.removeMessages)
        co_return;
    auto removal = m_conversation.removeMessages(std::move(ids));
    co_await removal;
}

void ChatActions::updateMessage(const QString &id, const std::function<void(QJsonObject &)> &change) const
{
    if (m_conversation.updateMessage)
        m_conversation.updateMessage(id, change);
}

void ChatActions::replaceComposerText(const QString &text) const
{
    if (m_conversation.replaceComposerText)
        m_conversation.replaceComposerText(text);
}

std::optional<QString> ChatActions::getFromCache(const QString &absoluteUrl) const
{
    return m_conversation.getFromCache ? m_conversation.getFromCache(absoluteUrl) : std::nullopt;
}

std::optional<QString> ChatActions::peekCache(const QString &absoluteUrl) const
{
    return m_conversation.peekCache ? m_conversation.peekCache(absoluteUrl) : std::nullopt;
}

void ChatActions::addToCache(const QString &absoluteUrl, const QString &path) const
{
    if (m_conversation.addToCache)
        m_conversation.addToCache(absoluteUrl, path);
}

void ChatActions::autoDownloadFile(const QJsonObject &record) const
{
    if (m_conversation.autoDownloadFile)
        m_conversation.autoDownloadFile(record);
}

void ChatActions::showNotice(const ChatNotice &notice) const
{
    if (m_conversation.showNotice && isOpen())
        m_conversation.showNotice(notice);
}

QCoro::Task<bool> ChatActions::confirm(QString title, QString content, QString confirmText, bool destructive)
{
    // No dialog means no consent: destructive actions don't go ahead unasked.
    if (!m_screen.confirm)
        co_return false;
    auto asking = m_screen.confirm(title, content, confirmText, destructive);
    co_return co_await asking;
}

// Tries the handOver callback first, then the supplied share sheet, then an own portal chooser.
// Only the first route passes the subject on.
QCoro::Task<ShareOutcome> ChatActions::share(QStringList files, QString text, QString subject)
{
    if (m_services.handOver) {
        auto handing = m_services.handOver(files, text, subject);
        co_return co_await handing;
    }
    // The own chooser stays alive with this hand-over, also when the screen closes meanwhile.
    std::shared_ptr<ShareSheet> own;
    if (!m_services.shareSheet) {
        // Made on first use and kept for later hand-overs; the local shared pointer holds it until
        // this one ends.
        if (!m_ownShareSheet)
            m_ownShareSheet = std::make_shared<PortalShareSheet>();
        own = m_ownShareSheet;
    }
    ShareSheet &sheet = m_services.shareSheet ? *m_services.shareSheet : *own;
    // Null when the screen supplies no window; the QPointer also turns null if the window is
    // destroyed.
    QPointer<QWindow> window = m_screen.window ? m_screen.window() : nullptr;
    auto handing = ShareHandOver::share(sheet, m_services.clipboard, files, text, window);
    co_return co_await handing;
}

void ChatActions::openMediaViewer(QList<QJsonObject> mediaList, int initialIndex) const
{
    if (m_screen.openMediaViewer && isOpen())
        m_screen.openMediaViewer(std::move(mediaList), initialIndex);
}
