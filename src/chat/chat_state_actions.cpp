/*
 * Connects the chat's message and file actions to the screen state and to the widgets the screen
 * may provide. The controllers call back through the host methods here, which forward record,
 * cache and notice work to the state, and dialogs and the media viewer to the UI. The UI can be
 * absent or go away at any time, so each use tests it first. Selection changes arrive by signal
 * and are compared with what was last drawn, to decide between a full and a partial redraw.
 */
#include "chat/chat_state_actions.h"

#include <QWindow>

#include "chat/chat_screen_state.h"
#include "chat/file_action_controller.h"
#include "chat/message_action_controller.h"
#include "chat/multi_select_controller.h"
#include "chat/share_hand_over.h"
#include "platform/clipboard.h"
#include "platform/share_sheet.h"

using namespace std::chrono_literals;

namespace {

// A plain notice keeps the default colour and icon of ChatNotice, as would any kind added later
// without a case here.
ChatNotice chatNoticeOf(const ActionNotice &notice)
{
    ChatNotice out;
    out.text = notice.text;
    out.duration = std::chrono::milliseconds(notice.durationMs);
    switch (notice.kind) {
    case ActionNotice::Kind::plain:
        break;
    case ActionNotice::Kind::success:
        out.colour = 0xFF43A047;
        out.icon = ChatNotice::Icon::check;
        break;
    case ActionNotice::Kind::error:
        out.colour = 0xFFE53935;
        out.icon = ChatNotice::Icon::error;
        break;
    case ActionNotice::Kind::warning:
        out.colour = 0xFFFB8C00;
        out.icon = ChatNotice::Icon::info;
        break;
    case ActionNotice::Kind::progress:
        out.colour = 0xFF1E88E5;
        out.icon = ChatNotice::Icon::progress;
        break;
    }
    return out;
}

} // namespace

ChatStateActions::ChatStateActions(ChatScreenState &state, ChatActionServices services, ShareSheet *shareSheet,
                                   QObject *parent)
    : QObject(parent), m_state(state), m_services(std::move(services)), m_shareSheet(shareSheet)
{
    // The selection controller must exist first, because the message controller is handed a
    // reference to it. Having this object as parent, the three are deleted with it.
    m_multiSelect = new MultiSelectController(this);
    m_messages = new MessageActionController(*this, m_services, *m_multiSelect, this);
    m_files = new FileActionController(*this, m_services, this);
    connect(m_multiSelect, &MultiSelectController::changed, this, &ChatStateActions::redrawSelection);
}

ChatStateActions::~ChatStateActions() = default;

void ChatStateActions::redrawSelection()
{
    const bool mode = m_multiSelect->isMultiSelectMode();
    const QList<QString> selected = m_multiSelect->selectedMessages();
    const QSet<QString> now(selected.cbegin(), selected.cend());
    if (mode != m_shownMode) {
        // Every bubble's width and look change with the mode.
        m_state.redrawAllMessages();
    } else {
        // The symmetric difference: with a and b shown and b and c selected now, a and c are
        // redrawn while b is left alone.
        const QSet<QString> changed = (now - m_shownSelection) | (m_shownSelection - now);
        m_state.redrawMessages(QStringList(changed.cbegin(), changed.cend()));
    }
    // Stored after both branches, so that the next change is compared with what is now on screen.
    m_shownMode = mode;
    m_shownSelection = now;
}

bool ChatStateActions::isOpen() const
{
    return m_state.isMounted();
}

QList<QJsonObject> ChatStateActions::conversationMessages() const
{
    return m_state.messages();
}

QCoro::Task<> ChatStateActions::removeMessages(QStringList ids)
{
    for (const QString &id : ids) {
        // Repeats until nothing is removed, so several records sharing one id all go; an unknown
        // id is passed over. Saving waits until the loops end, giving one save per call.
        while (m_state.removeMessage(id)) {
        }
    }
    auto saving = m_state.saveMessages();
    co_await saving;
}

std::optional<QString> ChatStateActions::getFromCache(const QString &absoluteUrl)
{
    return m_state.getFromCache(absoluteUrl);
}

std::optional<QString> ChatStateActions::peekCache(const QString &absoluteUrl) const
{
    return m_state.urlPathCache().peek(absoluteUrl);
}

void ChatStateActions::addToCache(const QString &absoluteUrl, const QString &path)
{
    m_state.addToCache(absoluteUrl, path);
}

void ChatStateActions::autoDownloadFile(const QJsonObject &record)
{
    m_state.autoDownloadFile(record);
}

QCoro::Task<bool> ChatStateActions::confirm(QString title, QString content, QString confirmText, bool destructive)
{
    // Without a UI the answer is false, the same as a refusal, so a caller goes ahead only on a
    // real confirmation.
    QPointer<ChatActionUi> ui = m_ui;
    if (!ui)
        co_return false;
    auto asking = ui->confirm(title, content, confirmText, destructive);
    co_return co_await asking;
}

void ChatStateActions::showNotice(const ActionNotice &notice)
{
    m_state.showNotice(chatNoticeOf(notice));
}

QCoro::Task<ShareOutcome> ChatStateActions::share(QStringList files, QString text, QString subject)
{
    Q_UNUSED(subject); // neither the chooser nor the clipboard takes one
    // The own chooser stays alive with this hand-over, also when the screen closes meanwhile.
    std::shared_ptr<ShareSheet> own;
    // The portal chooser is created on first use and then reused. A sheet passed to the
    // constructor takes precedence and is held by plain pointer, so its owner must keep it alive
    // until the hand-over ends.
    if (!m_shareSheet) {
        if (!m_ownShareSheet)
            m_ownShareSheet = std::make_shared<PortalShareSheet>();
        own = m_ownShareSheet;
    }
    ShareSheet &sheet = m_shareSheet ? *m_shareSheet : *own;
    Clipboard &clipboard = m_services.clipboard ? *m_services.clipboard : Clipboard::instance();
    QPointer<QWindow> window = m_ui ? m_ui->window() : nullptr;
    auto handing = ShareHandOver::share(sheet, clipboard, files, text, window);
    co_return co_await handing;
}

void ChatStateActions::openMediaViewer(QList<QJsonObject> mediaList, int initialIndex)
{
    // A request that comes after the screen has closed is dropped silently.
    if (m_ui && m_state.isMounted())
        m_ui->openMediaViewer(std::move(mediaList), initialIndex);
}
