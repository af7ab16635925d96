// What the user does with a message: its menu, reveal, delete, multi-select,
// and with a file preview: open, copy, reveal.
#include "chat/chat_screen_state.h"

#include "chat/chat_state_actions.h"
#include "chat/file_action_controller.h"
#include "chat/message_action_controller.h"
#include "chat/multi_select_controller.h"

namespace {

std::optional<QString> given(const QString &text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

QCoro::Task<> chooseAndRun(QPointer<ChatScreenState> self, QPointer<ChatActionUi> ui, QJsonObject message)
{
    auto choosing = ui->chooseAction(message);
    const std::optional<MessageAction> action = co_await choosing;
    if (!self || !self->isMounted() || !action)
        co_return;
    auto running = self->handleMessageAction(*action, message);
    co_await running;
}

} // namespace

void ChatScreenState::setUpActions()
{
    ChatActionServices services;
    services.messageActions = m_actions.get();
    services.storage = m_services.storage;
    services.revealer = m_services.revealer;
    services.clipboard = m_services.clipboard;
    services.opener = m_services.opener;
    services.serverBaseUrl = m_serverBaseUrl;
    m_stateActions = new ChatStateActions(*this, services, m_services.shareSheet, this);
}

void ChatScreenState::setActionUi(ChatActionUi *ui)
{
    m_stateActions->setUi(ui);
}

MultiSelectController *ChatScreenState::multiSelectController() const
{
    return &m_stateActions->multiSelect();
}

bool ChatScreenState::isMultiSelectMode() const
{
    return m_stateActions->multiSelect().isMultiSelectMode();
}

bool ChatScreenState::isMessageSelected(const QString &messageId) const
{
    return m_stateActions->multiSelect().isSelected(messageId);
}

void ChatScreenState::showMessageActionMenu(const QJsonObject &message)
{
    QPointer<ChatActionUi> ui = m_stateActions->ui();
    if (ui && m_mounted)
        chooseAndRun(this, ui, message);
}

QCoro::Task<> ChatScreenState::handleMessageAction(MessageAction action, QJsonObject message)
{
    return m_stateActions->messages().handleMessageAction(action, std::move(message));
}

QCoro::Task<> ChatScreenState::openFileLocationFromMessage(QJsonObject message)
{
    return m_stateActions->messages().openFileLocationFromMessage(std::move(message));
}

QCoro::Task<> ChatScreenState::openFileLocation(QString path)
{
    return m_stateActions->messages().openFileLocation(std::move(path));
}

QCoro::Task<> ChatScreenState::deleteSingleMessage(QJsonObject message)
{
    return m_stateActions->messages().deleteSingleMessage(std::move(message));
}

void ChatScreenState::enterMultiSelectMode(const QString &messageId)
{
    m_stateActions->messages().enterMultiSelectMode(messageId);
}

void ChatScreenState::toggleMessageSelection(const QString &messageId)
{
    m_stateActions->multiSelect().toggleMessage(messageId);
}

void ChatScreenState::exitMultiSelectMode()
{
    m_stateActions->multiSelect().exitMultiSelectMode();
}

QCoro::Task<> ChatScreenState::batchDeleteSelected()
{
    return m_stateActions->messages().batchDeleteMessages(m_stateActions->multiSelect().selectedMessages());
}

QCoro::Task<> ChatScreenState::batchShareSelected()
{
    return m_stateActions->messages().batchShareToSystem(m_stateActions->messages().selectedRecords());
}

QCoro::Task<> ChatScreenState::openFile(QString filePath, QString fileUrl, QString fileType)
{
    m_stateActions->files().openFile(given(filePath), given(fileUrl), fileType);
    co_return;
}

void ChatScreenState::openMediaViewer(const QString &path)
{
    m_stateActions->files().openMediaViewer(path);
}

QCoro::Task<> ChatScreenState::copyFileToClipboard(QString path)
{
    return m_stateActions->files().copyFileToClipboard(std::move(path));
}

std::optional<QString> ChatScreenState::getFileName(const std::optional<QString> &filePath,
                                                    const std::optional<QString> &fileUrl)
{
    return FileActionController::getFileName(filePath, fileUrl);
}

void ChatScreenState::redrawMessages(const QStringList &ids)
{
    for (const QString &id : ids) {
        const int row = m_model->rowOfId(id);
        if (row >= 0)
            m_model->rowChanged(row, false);
    }
}

void ChatScreenState::redrawAllMessages()
{
    const int rows = m_model->rowCount();
    if (rows > 0)
        Q_EMIT m_model->dataChanged(m_model->index(0), m_model->index(rows - 1));
}
