#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "chat/chat_message_list_model.h"
#include "chat/chat_notice.h"
#include "chat/message_filter.h"
#include "chat/message_filter_params.h"
#include "models/conversation_record.h"

class ApiClient;
class AttachmentIntake;
class ChatActions;
class ChatComposer;
class ChatScreenSendTarget;
class ChatSender;
class ClosedChatDeletions;
class ChatService;
class Clipboard;
class DownloadQueue;
class FileRevealer;
class LocalStorageService;
class MessageActionsService;
class PreferencesStore;
class QTimer;
class ShareSheet;
class ThumbnailCache;
class ThumbnailQueue;
class UrlOpener;
class VideoThumbnailer;
class WebSocketManager;
class WebSocketService;
struct FilePreviewChoice;

// The message list's scroll position as the state sees it. The list view
// supplies one; tests supply their own.
class ChatScrollPosition
{
public:
    virtual ~ChatScrollPosition() = default;
    // False until the list has been laid out with a known size.
    virtual bool hasPosition() const = 0;
    virtual double pixels() const = 0;
    virtual double maxScrollExtent() const = 0;
    // Without animation.
    virtual void jumpTo(double pixels) = 0;
};

// One open conversation, without widgets: the message list with its file,
// live receiving and catch-up, paging, the filter and the memory flags, and
// the sub-objects that own the rest of the screen's work: the downloads, the
// video stills, the actions on messages and files, the composer with its
// intake, and the sender. ChatScreen draws it and hands the user's input to
// the state or to the sub-object that owns the work.
//
// "Mounted" runs from the end of initState() to the start of dispose(); every
// continuation, timer and reply holds the state as context or through a
// QPointer and tests isMounted() after each wait. The state is deleted after
// dispose, so a QPointer to it turns null.
//
// Every change of the message list goes through the list operations below, so
// that the list model (and with it the view) follows it row by row.
class ChatScreenState : public QObject
{
    Q_OBJECT
public:
    struct Services {
        WebSocketService *socket = nullptr;
        WebSocketManager *connection = nullptr;
        // Both required.
        LocalStorageService *storage = nullptr;
        PreferencesStore *preferences = nullptr;
        // Null: the state makes its own on serverBaseUrl + "/api", over http.
        std::shared_ptr<ChatService> chat;
        ApiClient *http = nullptr;
        // The server's origin, put in front of file URLs that begin with "/api/".
        QString serverBaseUrl;
        // Local "now"; empty: the system clock.
        std::function<QDateTime()> clock;
        // Sends outlive the screen when this is shared; null: the state's own.
        std::shared_ptr<ChatSender> sender;
        // Applies deletions while no screen holds the conversation; told
        // while this state does. May be null.
        ClosedChatDeletions *closedDeletions = nullptr;
        // The desktop's clipboard, file manager and URL opener. A null one is
        // absent: what needs it fails as if the desktop refused.
        Clipboard *clipboard = nullptr;
        FileRevealer *revealer = nullptr;
        UrlOpener *opener = nullptr;
        // Null: the desktop portal's "open with" chooser.
        ShareSheet *shareSheet = nullptr;
        // The preview bytes every chat screen shares and the maker of video
        // stills; without them no preview is computed or kept.
        ThumbnailCache *thumbnails = nullptr;
        VideoThumbnailer *thumbnailer = nullptr;
    };

    using FilterChanged = std::function<void(const MessageFilterParams &)>;

    ChatScreenState(ConversationRecord conversation, Services services, QObject *parent = nullptr);
    ~ChatScreenState() override;

    // ---- lifecycle (chat_screen_state.cpp)
    // Starts the screen's work in order, waiting for none of it.
    void initState();
    // Releases subscriptions and timers; the state is deleted later.
    void dispose();
    bool isMounted() const { return m_mounted; }
    // Runs fn in a later turn of the event loop, once, while mounted.
    void postFrame(std::function<void()> fn);

    // ---- inputs of the screen
    const ConversationRecord &conversation() const { return m_conversation; }
    // The conversation record's id (ConversationId::forGroup of its group).
    QString conversationId() const;
    // The text form of groupData's id, or nothing.
    std::optional<QString> groupId() const;
    QString serverBaseUrl() const { return m_services.serverBaseUrl; }
    // ChatMessage::absoluteFileUrl on this state's server.
    QString absoluteFileUrl(const QString &fileUrl) const;
    const Services &services() const { return m_services; }
    // The origin under which this state saves its conversation.
    QString saveOrigin() const { return m_saveOrigin; }
    // This device's server id, read from the preferences now.
    std::optional<QString> myServerDeviceId() const;
    QDateTime now() const;

    // The filter the home screen holds and its two callbacks.
    void setFilterInputs(bool showFilterPanel, std::optional<MessageFilterParams> filterParams,
                         FilterChanged onFilterChanged, std::function<void()> onFilterPanelClose);
    bool showFilterPanel() const { return m_showFilterPanel; }
    const std::optional<MessageFilterParams> &filterParams() const { return m_filterParams; }

    // ---- the message list (chat_screen_list.cpp)
    // Every reader sees the whole list visited (see settleLoad).
    const QList<QJsonObject> &messages() const
    {
        settled();
        return m_messages;
    }
    const QList<QJsonObject> &filteredMessages() const { return m_filteredMessages; }
    // What the list shows: filteredMessages while a filter is active, else messages.
    const QList<QJsonObject> &displayMessages() const;
    // Their sizes, which need nothing settled.
    qsizetype messageCount() const { return m_messages.size(); }
    qsizetype displayCount() const { return displaysFiltered() ? m_filteredMessages.size() : m_messages.size(); }
    // For redraws: the row of the message with this id in what the model
    // shows, or -1. Until the load is settled only the rows it visited (among
    // them every row drawn) are found.
    qsizetype displayRowOf(const QString &id) const;
    ChatMessageListModel *model() const { return m_model; }

    bool containsMessage(const QString &id) const { return indexOfMessage(id) >= 0; }
    // Index in messages, or -1.
    qsizetype indexOfMessage(const QString &id) const;
    std::optional<QJsonObject> messageById(const QString &id) const;

    // Replaces the whole list (kept in the order given); the model resets.
    // `shapes`, when given, are the new rows' shapes in order.
    void setMessages(QList<QJsonObject> messages, std::vector<MessageShape> shapes = {},
                     QHash<QString, qsizetype> rows = {});
    // Adds, in time order, the records whose id the list does not hold yet (a
    // repeated id among them counts once; records without id are added).
    // Rows are inserted; the model is not reset. Returns the records added.
    QList<QJsonObject> insertMessages(const QList<QJsonObject> &incoming);
    // Changes one message in place (also in filteredMessages). The change may
    // give the record another id. False when no message has the id.
    bool updateMessage(const QString &id, const std::function<void(QJsonObject &)> &change);
    bool replaceMessage(const QString &id, const QJsonObject &message);
    bool removeMessage(const QString &id);
    // For the filter: what the list shows while a filter is active.
    void setFilteredMessages(QList<QJsonObject> messages);
    // Rebinds the bubbles of these messages (their height may change), or of all.
    void redrawMessages(const QStringList &ids);
    void redrawAllMessages();

    // ---- fields (names as the screen's parts use them)
    MessageIdSet &knownMessageIds()
    {
        settled();
        return m_knownMessageIds;
    }
    const MessageIdSet &knownMessageIds() const
    {
        settled();
        return m_knownMessageIds;
    }
    QSet<QString> processedMessageIds;
    QHash<QString, QDateTime> processedMessageTimes;
    QList<QJsonObject> pendingMessages;
    QPointer<QTimer> batchTimer;
    std::optional<QDateTime> lastMessageReceivedAt;
    bool connectionStale = false;
    bool wasConnected = false;
    std::optional<QDateTime> lastDisconnectTime;
    QMetaObject::Connection chatMessageSubscription;
    QMetaObject::Connection connectionStateSubscription;
    QPointer<QTimer> healthCheckTimer;
    QPointer<QTimer> sharedFilesTimer;
    QPointer<QTimer> watchdogTimer;
    // Runs while the stored conversation lacks what a failed save held.
    QPointer<QTimer> saveRetryTimer;
    bool isLoadingMore = false;
    bool hasMoreHistory = true;
    bool isRefreshing = false;
    bool hasInitiallyScrolled = false;
    // The list view's position; null while no view is attached.
    ChatScrollPosition *scrollController = nullptr;
    QSet<QString> imagePreviewsInProgress;

    // ---- collaborators
    ChatService *chatService() const { return m_chatService.get(); }
    MessageActionsService *messageActionsService() const { return m_messageActions.get(); }
    WebSocketService *webSocketService() const { return m_services.socket; }
    WebSocketManager *webSocketManager() const { return m_services.connection; }
    LocalStorageService *localStorageService() const { return m_services.storage; }
    PreferencesStore *preferences() const { return m_services.preferences; }

    // ---- the sub-objects that own the rest of the work
    // The received files: queue, bookkeeping, URL-to-path cache, retries and
    // watchdogs. Detached on dispose; null once its last transfer has ended.
    DownloadQueue *downloads() const;
    // An entry of the downloads' URL-to-path cache, while they are there.
    void addToCache(const QString &url, const QString &path);
    // Video stills of sent and downloaded videos; null without a thumbnail
    // cache and a thumbnailer.
    ThumbnailQueue *thumbnails() const { return m_thumbnails; }
    // The actions on messages and files, and the multi-selection.
    ChatActions *actions() const { return m_actions; }
    ChatComposer *composer() const { return m_composer; }
    // Drops, pastes, picked files and photos.
    AttachmentIntake *intake() const { return m_intake; }
    ChatSender *sender() const { return m_sender.get(); }

    // ---- local store (chat_screen_local_store.cpp)
    QCoro::Task<> loadLocalMessages();
    QCoro::Task<> saveMessages();
    // Whether the stored conversation still lacks what is in memory, after
    // one more try to save it.
    bool storedListIsBehind();
    QCoro::Task<> refreshMessagesFromStorage();
    void listenForSharedFiles();
    QCoro::Task<> checkForNewSharedFiles();
    // True once the first local load has ended.
    bool firstLoadDone() const { return m_firstLoadDone; }
    // With a list view that paints, the first load visits (repairs, ids,
    // shapes) only the newest records before returning; the rest waits for
    // settleLoad, which the screen calls after the first paint and every
    // reader of the list calls before it reads.
    void setVisitsAfterFirstPaint(bool later) { m_visitAfterPaint = later; }
    void settleLoad();
    bool loadSettled() const { return !m_pendingVisit; }

    // ---- scrolling and the jump to latest (chat_screen_scrolling.cpp)
    void smoothScrollToBottom();
    QCoro::Task<> scrollToBottomWithRetry();
    QCoro::Task<> handleRefreshButton();
    void jumpToLatestMessage();
    // After every build of the list: the first scroll to the bottom.
    void onListBuilt();

    // ---- the floating refresh button (chat_screen_floating_button.cpp)
    // The button's stored top-left in the screen, when both coordinates are
    // stored as numbers; none means the screen's default place, which the
    // screen knows once it has been laid out.
    std::optional<QPointF> loadFloatingButtonPosition() const;

    // ---- receiving (chat_screen_receiving.cpp)
    void subscribeToChatMessages();
    // The chat stream's listener: dispatch by type.
    void handleChatEvent(const QJsonObject &record);
    void handleIncomingMessage(const QJsonObject &record, bool isGroupEvent);
    bool isMessageForCurrentConversation(const QJsonObject &message, bool isGroupEvent) const;
    void addMessageToChat(const QJsonObject &message);
    void scheduleBatchUpdate();
    void processPendingMessages();
    void forceClearDuplicationRecords();

    // ---- the filter (chat_screen_filter.cpp)
    // The filter the home screen holds; the empty filter when none.
    MessageFilter currentFilter() const;
    bool isFilterActive() const;
    void applyMessageFilter(std::optional<MessageFilterParams> filter = std::nullopt);
    void onFilterChanged(const MessageFilterParams &filter);
    void onFilterPanelClose();

    // ---- history paging (chat_screen_history.cpp)
    QCoro::Task<> loadMoreHistory();

    // ---- sync answers and message events (chat_screen_sync.cpp)
    void handleRecentMessages(const QJsonObject &record);
    void handleOfflineMessages(const QJsonObject &record);
    void handleGroupMessagesSynced(const QJsonObject &record);
    void handlePrivateMessagesSynced(const QJsonObject &record);
    void handleSyncGroupMessagesResponse(const QJsonObject &record);
    void handleSyncPrivateMessagesResponse(const QJsonObject &record);
    // Merges a list of server records by id; private answers bring only records of this group.
    void processSyncedMessages(const QJsonArray &records, const QString &syncType, bool privateAnswer = false);
    void handleMessageSentConfirmation(const QJsonObject &record);
    void handleMessageStatusUpdate(const QJsonObject &record);
    void handleMessageDeleted(const QJsonObject &record);
    void removeMessageFromLocal(const QString &id);
    // A message of this conversation deleted in this run, here or elsewhere,
    // or on this device in an earlier run: the merges above and of the
    // catch-up and paging leave it out.
    bool wasDeleted(const QString &id) const;

    // ---- catch-up and connection health (chat_screen_catch_up.cpp)
    void setupWebSocketConnectionStateListener();
    QCoro::Task<> handleWebSocketReconnected();
    QCoro::Task<> performReconnectMessageSync();
    QCoro::Task<> syncLatestMessages();
    void requestOfflineMessageSync();
    void requestMissedMessages();
    void requestWebSocketCompleteSync();
    QCoro::Task<> forceRefreshCurrentConversation();
    QCoro::Task<> forceRefreshCurrentConversationInBackground();
    QCoro::Task<> processServerMessages(QJsonArray records);
    void startConnectionHealthCheck();
    void checkWebSocketHealth();
    void attemptWebSocketRecovery();
    QCoro::Task<> performWebSocketReconnectSync();
    QCoro::Task<> forceRefreshChatMessages();
    // lastDisconnectTime, else an hour back, as local time without zone.
    QString catchUpSince() const;

    // ---- memory flags (chat_screen_memory.cpp)
    // Pins or unpins the message: at once on screen, then at the server.
    QCoro::Task<> toggleMessageMemory(QJsonObject message);
    void handleMemoryStatusUpdate(const QJsonObject &record);
    // Marks the listed ids as memories and unmarks the others, in the file and the list.
    QCoro::Task<> syncChatMemoryListFromIds(QStringList ids);
    QCoro::Task<> syncMemoryListAfterMessageSync();
    // Writes the memory list of the group (else the device) from the stored
    // conversation and the server's memory records.
    QCoro::Task<> refreshMemorySpaceCacheInBackground(std::optional<QString> groupId, std::optional<QString> deviceId,
                                                      QJsonArray records);
    // Asks the screen to open the memory space over the conversation.
    void openMemorySpace();
    // The memory space opened over this screen has closed: the flags it changed are read back from storage.
    QCoro::Task<> onMemorySpaceClosed();

    // ---- received files (chat_screen_downloads.cpp)
    // Marks every message whose file the URL cache knows as downloaded there.
    void forceRefreshFileStates();
    // Stops the download of the message with this id and keeps its file
    // from being queued again until a tap or a manual retry.
    void cancelDownloadOf(const QString &messageId);

    // ---- file previews (chat_screen_file_previews.cpp)
    // What the file area of the message shows now, and what the state is to
    // do about its file. Only reads.
    FilePreviewChoice chooseFilePreview(const QJsonObject &message) const;
    // What the previews of one frame asked for, each with the message its area
    // shows now; given after the frame. Files looked up in the file cache are
    // announced by fileViewsChanged.
    void applyFilePreviewChoices(const QList<std::pair<QJsonObject, FilePreviewChoice>> &choices);
    // Image previews: one computation per image key at a time.
    void scheduleImagePreviewComputation(const QJsonObject &message);
    QCoro::Task<> prepareImagePreviewForIndex(qsizetype index);

    // ---- composing and sending (chat_screen_state.cpp)
    // The composer's text and files go out; nothing when it holds neither.
    QCoro::Task<> sendMessageWithFiles();
    // The confirmed cancel of a transfer card.
    bool performCancelTransfer(const QString &messageId, bool isUpload);

    // Asks the screen for a snack bar, only while mounted.
    void showNotice(ChatNotice notice);

    static constexpr std::chrono::milliseconds kBatchDelay{50};
    static constexpr std::chrono::milliseconds kSaveRetryInterval{10000};
    static constexpr double kStayAtBottomPx = 150;

Q_SIGNALS:
    // After every change of messages or filteredMessages.
    void messagesChanged();
    // Any other change the screen draws (flags, panel).
    void stateChanged();
    void noticeRequested(const ChatNotice &notice);
    // The memory space is to open over the screen.
    void memorySpaceRequested();
    // What the file areas of these absolute URLs show has changed (the
    // downloads' bookkeeping, a file that is ready, a file cache answer).
    void fileViewsChanged(const QSet<QString> &urls);

private:
    void onConversationSaved(const QString &conversationId, const QList<QJsonObject> &list, const QString &origin);
    void foldSavedList(const QList<QJsonObject> &list, const QString &origin);
    void finishLoad();
    // knownMessageIds takes the ids the storage leaves out of merges.
    void knowDeletedIds();
    // Adds the records the stored conversation lacks to it, past the list.
    void mergeIntoStoredConversation(const QList<QJsonObject> &records);
    void startFirstScrollAfterLoad();
    void resetModel(std::vector<MessageShape> shapesOfAll = {});
    bool displaysFiltered() const;
    void refilterIfActive();
    // The open list takes the memory flags of the mapped stored list; memories
    // it lacks are added when asked.
    void takeMemoryFlags(const QList<QJsonObject> &mapped, bool appendNewMemories);
    void applyChange(qsizetype index, const std::function<void(QJsonObject &)> &change);
    // Files of other devices among records just added to the list go to the downloads.
    void downloadReceivedFiles(const QList<QJsonObject> &added);

    ConversationRecord m_conversation;
    Services m_services;
    QString m_saveOrigin;
    std::shared_ptr<ChatService> m_chatService;
    std::shared_ptr<MessageActionsService> m_messageActions;
    ChatMessageListModel *m_model = nullptr;

    bool m_mounted = false;
    bool m_disposed = false;
    int m_loading = 0;
    bool m_firstLoadDone = false;
    bool m_saveAfterLoad = false;
    // Saves of other writers announced while a load ran, applied when it ends.
    QList<std::pair<QList<QJsonObject>, QString>> m_savesDuringLoad;
    // What the last load read: the list (shared with m_messages until either
    // changes), the file's stamp and the ids. A reload of a file nobody wrote
    // since, onto a list nobody changed since, would read the same again.
    struct LastLoad {
        QList<QJsonObject> list;
        QByteArray stamp;
        MessageIdSet ids;
    };
    LastLoad m_lastLoad;
    bool lastLoadStillHolds(const QByteArray &stamp) const;
    // The records the first load left for settleLoad; null when none.
    struct LoadVisit;
    std::shared_ptr<LoadVisit> m_pendingVisit;
    qsizetype unsettledRowOf(const QString &id) const;
    bool m_visitAfterPaint = false;
    void settled() const
    {
        if (m_pendingVisit)
            const_cast<ChatScreenState *>(this)->settleLoad();
    }
    MessageIdSet m_knownMessageIds;

    QList<QJsonObject> m_messages;
    QList<QJsonObject> m_filteredMessages;
    MessageIdIndex m_index;
    MessageIdIndex m_filteredIndex;
    // Which list the model shows.
    bool m_modelShowsFiltered = false;

    bool m_showFilterPanel = false;
    std::optional<MessageFilterParams> m_filterParams;
    FilterChanged m_onFilterChanged;
    std::function<void()> m_onFilterPanelClose;
    QMetaObject::Connection m_storageSubscription;

    // Received files (chat_screen_downloads.cpp).
    void setUpDownloads();
    void tearDownDownloads();
    void onDownloadBookkeepingChanged();
    void onFileReady(const QJsonObject &message, const QString &path, bool stored);
    // The path of the file cache's copy, "" for none.
    QString lookUpFileCache(const QString &url) const;
    struct FileView {
        bool downloading = false;
        int position = 0;
        int retries = 0;
        bool operator==(const FileView &) const = default;
    };
    // Detached on dispose; it deletes itself once its transfers end.
    QPointer<DownloadQueue> m_downloads;
    ThumbnailQueue *m_thumbnails = nullptr;
    QHash<QString, FileView> m_fileViews;
    QHash<QString, QString> m_fileCacheAnswers; // "" for no file

    ChatComposer *m_composer = nullptr;
    AttachmentIntake *m_intake = nullptr;
    std::shared_ptr<ChatSender> m_sender;
    ChatScreenSendTarget *m_sendTarget = nullptr;

    // The actions (chat_screen_actions.cpp).
    void setUpActions();
    ChatActions *m_actions = nullptr;
};
