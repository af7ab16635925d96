// The state's making, its lifecycle and its inputs, and the send of what the
// composer holds.
#include "chat/chat_screen_state.h"

#include <QTimer>
#include <utility>

#include "api/chat_service.h"
#include "api/message_actions_service.h"
#include "chat/attachment_intake.h"
#include "chat/chat_composer.h"
#include "chat/chat_screen_key_manager.h"
#include "chat/chat_screen_send_target.h"
#include "chat/chat_sender.h"
#include "chat/closed_chat_deletions.h"
#include "chat/download_queue.h"
#include "models/chat_message.h"
#include "models/record_fields.h"
#include "storage/local_storage_service.h"
#include "utils/console.h"
#include "utils/time_scale.h"

using namespace std::chrono_literals;

namespace {

// Raised before use, so the states of one process save under chat#1, chat#2 and so on.
int g_stateSerial = 0;

} // namespace

ChatScreenState::ChatScreenState(ConversationRecord conversation, Services services, QObject *parent)
    : QObject(parent), m_conversation(std::move(conversation)), m_services(std::move(services))
{
    // Either chat or http must be given, because http is dereferenced below when there is no chat
    // service. The assertion works only in builds that keep assertions.
    Q_ASSERT(m_services.storage && m_services.preferences && (m_services.chat || m_services.http));
    const QString server = m_services.serverBaseUrl;
    m_saveOrigin = QStringLiteral("chat#") + QString::number(++g_stateSerial);
    m_chatService = m_services.chat ? m_services.chat
                                    : std::make_shared<ChatService>(server + QStringLiteral("/api"),
                                                                    *m_services.preferences, *m_services.http);
    m_messageActions = std::make_shared<MessageActionsService>(m_services.clipboard, *m_services.preferences, server);
    m_model = new ChatMessageListModel(this);
    resetModel();
    batchTimer = TimeScale::makeTimer(kBatchDelay, this, [this] { processPendingMessages(); });
    setUpDownloads();
    // A direct connection runs the slot inside the emit itself, before the saving code goes on,
    // and not in a later pass of the event loop.
    m_storageSubscription = connect(m_services.storage, &LocalStorageService::conversationSaved, this,
                                    &ChatScreenState::onConversationSaved, Qt::DirectConnection);

    m_composer = new ChatComposer(this);
    m_sender = m_services.sender ? m_services.sender
                                 : std::make_shared<ChatSender>(m_chatService, *m_services.storage,
                                                                *m_services.preferences, ChatSender::Options{server});
    // Needs the composer made above, which it keeps by reference.
    m_sendTarget = new ChatScreenSendTarget(*this, *m_composer);
    m_intake = new AttachmentIntake(
        *m_composer, m_services.clipboard, [this](const ChatNotice &notice) { showNotice(notice); }, this);
    // The destination is read when a file is sent, not when this callback is set.
    m_intake->setSendFile([this](QString path, QString name) {
        return m_sender->sendFileMessage(SendDestination{conversationId(), groupId().value_or(QString())}, path,
                                         name);
    });
    setUpActions();
}

ChatScreenState::~ChatScreenState()
{
    // Covers an owner that never called dispose(); after an earlier call this one returns at once.
    dispose();
}

// ---- lifecycle

void ChatScreenState::initState()
{
    // A state is mounted at most once: after dispose() it cannot be started again.
    if (m_mounted || m_disposed)
        return;
    // Set before the steps below, because postFrame(), handleChatEvent() and showNotice() do
    // nothing while it is false.
    m_mounted = true;
    m_sender->attach(conversationId(), m_sendTarget);
    setupWebSocketConnectionStateListener();
    loadLocalMessages();
    listenForSharedFiles();
    QPointer<ChatScreenState> self(this);
    // The callback is kept outside this object, so it holds a QPointer and tests it before each
    // use. dispose() takes the callback back.
    ChatScreenKeyManager::setJumpToLatestCallback(this, [self] {
        if (self && self->isMounted())
            self->jumpToLatestMessage();
    });
    // Subscribing comes before the sync, so a message that arrives while the sync runs is still
    // received live. If the state is closed within the 500 ms, none of this starts.
    TimeScale::singleShot(500ms, this, [this] {
        if (!m_mounted)
            return;
        subscribeToChatMessages();
        syncLatestMessages();
        startConnectionHealthCheck();
        syncMemoryListAfterMessageSync();
    });
    watchdogTimer = TimeScale::startPeriodic(30s, this, [this] {
        if (!m_mounted) {
            if (watchdogTimer)
                watchdogTimer->stop();
            return;
        }
        if (m_downloads) {
            m_downloads->checkAndCleanupZombieDownloads();
            m_downloads->detectAndFixDeadlockDownloads();
        }
    });
    // Makes a first check right away, as the watchdog's own comes only after 30 s.
    postFrame([this] {
        if (m_downloads)
            m_downloads->detectAndFixDeadlockDownloads();
    });
}

void ChatScreenState::dispose()
{
    if (m_disposed)
        return;
    // The flush comes first, while the state is still mounted and its list intact. Detaching uses
    // the same conversation id and target as attach() in initState().
    if (m_sendTarget && m_sender) {
        m_sendTarget->flush();
        m_sender->detach(conversationId(), m_sendTarget);
    }
    // Messages still waiting for their batch were acknowledged already: they
    // are stored now, or the server will not send them again. Their files
    // download when the conversation is opened next.
    if (m_mounted && !pendingMessages.isEmpty()) {
        // The list may be saved only when the first load is done and no other is running.
        // Otherwise the waiting messages go straight to the stored conversation, without passing
        // through the list.
        if (m_firstLoadDone && m_loading == 0) {
            insertMessages(std::exchange(pendingMessages, {}));
            saveMessages();
        } else {
            // The list is not the conversation yet, and this state will not
            // see its load end.
            mergeIntoStoredConversation(std::exchange(pendingMessages, {}));
        }
    }
    // The last chance for what a failed save held.
    if (storedListIsBehind())
        Console::print(QStringLiteral("❌ 关闭对话时聊天消息仍未能保存: ") + conversationId());
    // The flags change only after the saving above, whose branch for waiting messages requires
    // m_mounted. From here on, posted calls, chat events and notices are dropped.
    m_disposed = true;
    m_mounted = false;
    ChatScreenKeyManager::clearJumpToLatestCallback(this);
    // If the state closes before the delayed subscription, this connection is still empty, and
    // disconnecting it does nothing.
    disconnect(chatMessageSubscription);
    if (m_services.closedDeletions)
        m_services.closedDeletions->release(conversationId(), this);
    disconnect(connectionStateSubscription);
    chatMessageSubscription = {};
    connectionStateSubscription = {};
    disconnect(m_storageSubscription);
    // The list holds the addresses of the members, so the loop can null the members themselves;
    // scheduleBatchUpdate() relies on that. deleteLater() keeps a timer alive if dispose() was
    // reached from its own callback.
    for (QPointer<QTimer> *timer : {&sharedFilesTimer, &watchdogTimer, &healthCheckTimer, &batchTimer, &saveRetryTimer}) {
        if (*timer) {
            (*timer)->stop();
            (*timer)->deleteLater();
        }
        *timer = nullptr;
    }
    tearDownDownloads();
    // Only forgotten here, not deleted. A scroll still waiting finds the state unmounted and ends.
    scrollController = nullptr;
}

// The zero timer runs fn in a later pass of the event loop. Having this as its context cancels the
// call if the state is destroyed first, and m_mounted is tested when it runs, not when it is
// posted.
void ChatScreenState::postFrame(std::function<void()> fn)
{
    QTimer::singleShot(0, this, [this, fn = std::move(fn)] {
        if (m_mounted)
            fn();
    });
}

// ---- inputs

QString ChatScreenState::conversationId() const
{
    return m_conversation.value(ConversationKey::id).toString();
}

std::optional<QString> ChatScreenState::groupId() const
{
    // Without an id in the group data the result is empty, which the send destinations turn into
    // an empty string.
    return RecordField::idOf(m_conversation.value(ConversationKey::groupData).toObject());
}

QString ChatScreenState::absoluteFileUrl(const QString &fileUrl) const
{
    return ChatMessage::absoluteFileUrl(m_services.serverBaseUrl, fileUrl);
}

std::optional<QString> ChatScreenState::myServerDeviceId() const
{
    return ChatMessage::serverDeviceIdOf(*m_services.preferences);
}

QDateTime ChatScreenState::now() const
{
    // A clock given in the services replaces the system time for the receive times kept by this
    // state.
    return m_services.clock ? m_services.clock() : QDateTime::currentDateTime();
}

// ---- composing and sending

QCoro::Task<> ChatScreenState::sendMessageWithFiles()
{
    std::optional<ChatComposer::Draft> draft = m_composer->take();
    if (!draft)
        co_return;
    // The sender and the destination are copied into the coroutine before it waits, so the send
    // can finish even if this state is destroyed meanwhile. Nothing after the wait uses this.
    const std::shared_ptr<ChatSender> sender = m_sender;
    const SendDestination to{conversationId(), groupId().value_or(QString())};
    co_await sender->sendMessageWithFiles(to, *draft);
}

bool ChatScreenState::performCancelTransfer(const QString &messageId, bool isUpload)
{
    // A download is cancelled here first, but the sender is asked in both cases and its answer is
    // the one returned.
    if (!isUpload)
        cancelDownloadOf(messageId);
    return m_sender->performCancelTransfer(conversationId(), messageId, isUpload);
}

void ChatScreenState::showNotice(ChatNotice notice)
{
    // Work that ends after the screen has closed may still report; its notice is dropped.
    if (m_mounted)
        Q_EMIT noticeRequested(notice);
}
