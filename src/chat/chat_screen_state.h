#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QRgb>
#include <QSet>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "chat/chat_message_list_model.h"
#include "chat/download_queue.h"
#include "chat/message_action.h"
#include "chat/message_filter.h"
#include "chat/message_filter_params.h"
#include "chat/thumbnail_queue.h"
#include "chat/url_path_cache.h"
#include "models/conversation_record.h"

class ApiClient;
class AttachmentIntake;
class ChatActionUi;
class ChatComposer;
class ChatStateActions;
class FileRevealer;
class MultiSelectController;
class ShareSheet;
class UrlOpener;
class ChatScreenSendTarget;
class ChatSender;
class Clipboard;
class ChatMessageListModel;
class ChatService;
class LocalStorageService;
class MessageActionsService;
class PreferencesStore;
class QNetworkAccessManager;
class QTimer;
class ThumbnailCache;
class VideoThumbnailer;
class WebSocketManager;
class WebSocketService;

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

// A snack bar the state asks its screen to show.
struct ChatNotice
{
    enum class Icon { none, progress, arrowDownward, error, info, check };

    QString text;
    QRgb colour = 0;
    std::chrono::milliseconds duration{4000};
    Icon icon = Icon::none;
    QString actionLabel;
    std::function<void()> action;
};

// One open conversation, without widgets: the message list with its file,
// live receiving, and the fields and operations the chat screen's other
// parts work with. ChatScreen draws it and forwards the user's input.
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
        LocalStorageService *storage = nullptr;
        PreferencesStore *preferences = nullptr;
        // Null: the state makes its own on serverBaseUrl + "/api".
        std::shared_ptr<ChatService> chat;
        std::shared_ptr<MessageActionsService> actions;
        // Used by the state's own ChatService; null: the process-wide client.
        ApiClient *http = nullptr;
        // Empty: the configured server.
        QString serverBaseUrl;
        // Local "now"; empty: the system clock.
        std::function<QDateTime()> clock;
        // Sends outlive the screen when this is shared; null: the state's own.
        std::shared_ptr<ChatSender> sender;
        // Null: the process-wide clipboard.
        Clipboard *clipboard = nullptr;
        // Null: the desktop's own (file manager, URL opener, "open with" chooser).
        FileRevealer *revealer = nullptr;
        UrlOpener *opener = nullptr;
        ShareSheet *shareSheet = nullptr;
        // Null: the process-wide thumbnail cache and video thumbnailer.
        ThumbnailCache *thumbnails = nullptr;
        VideoThumbnailer *thumbnailer = nullptr;
        // Null: the one the downloads share.
        QNetworkAccessManager *network = nullptr;
    };

    using FilterChanged = std::function<void(const MessageFilterParams &)>;

    ChatScreenState(ConversationRecord conversation, Services services, QObject *parent = nullptr);
    ~ChatScreenState() override;

    // ---- lifecycle
    // Starts the screen's work in order, waiting for none of it.
    void initState();
    // Releases subscriptions and timers; the state is deleted later.
    void dispose();
    bool isMounted() const { return m_mounted; }
    // Runs fn in a later turn of the event loop, once, while mounted.
    void postFrame(std::function<void()> fn);

    // ---- inputs of the screen
    const ConversationRecord &conversation() const { return m_conversation; }
    // "group_" + group id.
    QString conversationId() const;
    // The text form of groupData's id, or nothing.
    std::optional<QString> groupId() const;
    QString serverBaseUrl() const { return m_serverBaseUrl; }
    // A file URL beginning with "/api/" gets the server in front.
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

    // ---- the message list
    const QList<QJsonObject> &messages() const { return m_messages; }
    const QList<QJsonObject> &filteredMessages() const { return m_filteredMessages; }
    // What the list shows: filteredMessages while a filter is active, else messages.
    const QList<QJsonObject> &displayMessages() const;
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

    // ---- fields (names as the screen's parts use them)
    QSet<QString> knownMessageIds;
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
    bool isLoadingMore = false;
    bool hasMoreHistory = true;
    bool isRefreshing = false;
    bool hasInitiallyScrolled = false;
    double swipeStartX = 0;
    double swipeDeltaX = 0;
    // The list view's position; null while no view is attached.
    ChatScrollPosition *scrollController = nullptr;
    bool canSend = false;
    QList<QJsonObject> attachments;
    bool showAttachmentArea = false;
    bool memoryMode = false;
    // The download bookkeeping, the URL-to-path cache and the thumbnail
    // queue live in downloads() and thumbnails(); the accessors of the
    // received-files section read them.
    QSet<QString> imagePreviewsInProgress;

    ChatService *chatService() const { return m_chatService.get(); }
    MessageActionsService *messageActionsService() const { return m_actions.get(); }
    WebSocketService *webSocketService() const { return m_services.socket; }
    WebSocketManager *webSocketManager() const { return m_services.connection; }
    LocalStorageService *localStorageService() const { return m_services.storage; }
    PreferencesStore *preferences() const { return m_services.preferences; }

    // The URL-to-path cache: at most 100 entries, least recently used dropped.
    void addToCache(const QString &url, const QString &path);
    std::optional<QString> getFromCache(const QString &url);
    static constexpr int kUrlPathCacheLimit = UrlPathCache::kLimit;

    // ---- local store
    QCoro::Task<> loadLocalMessages();
    QCoro::Task<> saveMessages();
    QCoro::Task<> refreshMessagesFromStorage();
    void listenForSharedFiles();
    QCoro::Task<> checkForNewSharedFiles();
    // True once the first local load has ended.
    bool firstLoadDone() const { return m_firstLoadDone; }

    // ---- scrolling and the jump to latest
    void smoothScrollToBottom();
    QCoro::Task<> scrollToBottomWithRetry();
    QCoro::Task<> handleRefreshButton();
    void jumpToLatestMessage();
    // After every build of the list: the first scroll to the bottom.
    void onListBuilt();
    // The whole-screen horizontal drag; x within the screen, W the window's width.
    void handleScreenSwipeStart(double x);
    void handleScreenSwipeUpdate(double dx);
    // True when the drag opened the memory space.
    bool handleScreenSwipeEnd(double velocityX, double windowWidth);

    // ---- receiving
    void subscribeToChatMessages();
    // The chat stream's listener: dispatch by type.
    void handleChatEvent(const QJsonObject &record);
    void handleIncomingMessage(const QJsonObject &record, bool isGroupEvent);
    bool isMessageForCurrentConversation(const QJsonObject &message, bool isGroupEvent) const;
    void addMessageToChat(const QJsonObject &message);
    void scheduleBatchUpdate();
    void processPendingMessages();
    static QString normalizeTimestamp(const QString &text);
    void forceClearDuplicationRecords();

    // ---- the filter
    // The filter the home screen holds; the empty filter when none.
    MessageFilter currentFilter() const;
    bool isFilterActive() const;
    void applyMessageFilter(std::optional<MessageFilterParams> filter = std::nullopt);
    void onFilterChanged(const MessageFilterParams &filter);
    void onFilterPanelClose();

    // ---- history paging
    QCoro::Task<> loadMoreHistory();

    // ---- sync answers and message events
    // Merges a list of server records by id; private answers bring only records of this group.
    void processSyncedMessages(const QJsonArray &records, const QString &syncType, bool privateAnswer = false);
    void removeMessageFromLocal(const QString &id);

    // ---- catch-up and connection health
    QCoro::Task<> handleWebSocketReconnected();
    QCoro::Task<> performReconnectMessageSync();
    void requestOfflineMessageSync();
    void requestMissedMessages();
    void requestWebSocketCompleteSync();
    QCoro::Task<> forceRefreshCurrentConversation();
    QCoro::Task<> processServerMessages(QJsonArray records);
    void checkWebSocketHealth();
    void attemptWebSocketRecovery();
    QCoro::Task<> performWebSocketReconnectSync();
    QCoro::Task<> forceRefreshChatMessages();
    // lastDisconnectTime, else an hour back, as local time without zone.
    QString catchUpSince() const;

    // ---- memory flags
    // Marks the listed ids as memories and unmarks the others, in the file and the list.
    QCoro::Task<> syncChatMemoryListFromIds(QStringList ids);
    // Writes the memory list of the group (else the device) from the stored
    // conversation and the server's memory records.
    QCoro::Task<> refreshMemorySpaceCacheInBackground(std::optional<QString> groupId, std::optional<QString> deviceId,
                                                      QJsonArray records);
    // The memory space opened over this screen has closed: the flags it changed are read back from storage.
    QCoro::Task<> onMemorySpaceClosed();

    // ---- hooks: operations of later parts of the screen. They do nothing yet.
    void handleRecentMessages(const QJsonObject &record);
    void handleOfflineMessages(const QJsonObject &record);
    void handleGroupMessagesSynced(const QJsonObject &record);
    void handlePrivateMessagesSynced(const QJsonObject &record);
    void handleSyncGroupMessagesResponse(const QJsonObject &record);
    void handleSyncPrivateMessagesResponse(const QJsonObject &record);
    void handleMessageSentConfirmation(const QJsonObject &record);
    void handleMessageStatusUpdate(const QJsonObject &record);
    void handleMessageDeleted(const QJsonObject &record);
    void handleMemoryStatusUpdate(const QJsonObject &record);
    void setupWebSocketConnectionStateListener();
    QCoro::Task<> syncLatestMessages();
    void startConnectionHealthCheck();
    QCoro::Task<> forceRefreshCurrentConversationInBackground();
    QCoro::Task<> syncMemoryListAfterMessageSync();
    QCoro::Task<> toggleMessageMemory(QJsonObject message);
    void openMemorySpace();
    QCoro::Task<> handleClipboardPaste();
    QCoro::Task<> handleDroppedFiles(QStringList paths);

    // ---- received files (chat_screen_downloads.cpp)
    void autoDownloadFile(const QJsonObject &message);
    void checkAndCleanupZombieDownloads();
    void detectAndFixDeadlockDownloads();
    void forceRefreshFileStates();
    // A card's tap that offers a download; a cancelled URL may queue again.
    void triggerFileDownload(const QJsonObject &message);
    void manualRetryDownload(const QJsonObject &message);
    void resetAllDownloadStates();
    // Asks the screen for the download-error dialog of the message.
    void showDownloadErrorDetails(const QJsonObject &message);
    // Stops the download of the message with this id and keeps its file
    // from being queued again until a tap or a manual retry.
    void cancelDownloadOf(const QString &messageId);
    // The file cache's answer for an absolute URL, remembered until the
    // URL's bookkeeping changes; none while it is being looked up (the
    // look-up runs after the frame and redraws the URL's rows).
    std::optional<QString> fileCacheAnswer(const QString &url);
    // A row with this id has drawn a file area for the absolute URL; only
    // such rows are redrawn when what the URL shows changes.
    void noteFileArea(const QString &url, const QString &id);
    // Image previews: one computation per image key at a time.
    void scheduleImagePreviewComputation(const QJsonObject &message);
    QCoro::Task<> prepareImagePreviewForIndex(qsizetype index);
    // A video's still for the shared thumbnail cache.
    void addThumbnailGenerationTask(const QString &filePath, const QString &fileUrl, const QString &fileType,
                                    const QString &messageId, const QDateTime &timestamp);

    DownloadQueue *downloads() const { return m_downloads.data(); }
    ThumbnailQueue *thumbnails() const { return m_thumbnails; }
    ThumbnailCache &thumbnailCache() const { return *m_thumbnailCache; }
    VideoThumbnailer &thumbnailer() const { return *m_thumbnailer; }
    // The bookkeeping, read from the queue (one truth).
    const QList<DownloadQueue::Entry> &downloadQueue() const;
    int activeDownloads() const;
    const QSet<QString> &downloadingUrls() const;
    const QHash<QString, QDateTime> &downloadStartTimes() const;
    const QHash<QString, QString> &downloadFileNames() const;
    const QHash<QString, QString> &downloadErrors() const;
    const QHash<QString, int> &downloadRetryCounts() const;
    const QHash<QString, QDateTime> &lastRetryTimes() const;
    const UrlPathCache &urlPathCache() const;
    const QStringList &urlPathCacheOrder() const { return urlPathCache().order(); }
    const QList<ThumbnailQueue::Task> &thumbnailQueue() const;
    const QSet<QString> &thumbnailKeysInProgress() const;
    int activeThumbnailTasks() const;

    // ---- acting on messages and files (chat_screen_actions.cpp)
    // The screen's sheet, dialogs and viewer; until one is set nothing is chosen or confirmed.
    void setActionUi(ChatActionUi *ui);
    ChatStateActions *actions() const { return m_stateActions; }
    MultiSelectController *multiSelectController() const;
    // The action sheet, then the chosen action.
    void showMessageActionMenu(const QJsonObject &message);
    QCoro::Task<> handleMessageAction(MessageAction action, QJsonObject message);
    QCoro::Task<> openFileLocationFromMessage(QJsonObject message);
    QCoro::Task<> openFileLocation(QString path);
    // Deletes on this device only, after confirmation.
    QCoro::Task<> deleteSingleMessage(QJsonObject message);
    bool isMultiSelectMode() const;
    bool isMessageSelected(const QString &messageId) const;
    void enterMultiSelectMode(const QString &messageId);
    // A tap on a bubble while selecting.
    void toggleMessageSelection(const QString &messageId);
    void exitMultiSelectMode();
    // The multi-select toolbar's two buttons, over the current selection.
    QCoro::Task<> batchDeleteSelected();
    QCoro::Task<> batchShareSelected();
    // A preview's tap: images and videos in the media viewer, others in their application.
    QCoro::Task<> openFile(QString filePath, QString fileUrl, QString fileType);
    void openMediaViewer(const QString &path);
    QCoro::Task<> copyFileToClipboard(QString path);
    static std::optional<QString> getFileName(const std::optional<QString> &filePath,
                                              const std::optional<QString> &fileUrl);
    // Rebinds the bubbles of these messages (their height may change), or of all.
    void redrawMessages(const QStringList &ids);
    void redrawAllMessages();

    // ---- composing and sending
    ChatComposer *composer() const { return m_composer; }
    AttachmentIntake *intake() const { return m_intake; }
    ChatSender *sender() const { return m_sender.get(); }
    // The composer's text and files go out; nothing when it holds neither.
    QCoro::Task<> sendMessageWithFiles();
    // The confirmed cancel of a transfer card.
    bool performCancelTransfer(const QString &messageId, bool isUpload);

    // Asks the screen for a snack bar, only while mounted.
    void showNotice(ChatNotice notice);

    static constexpr std::chrono::milliseconds kBatchDelay{50};
    static constexpr double kStayAtBottomPx = 150;

Q_SIGNALS:
    // The download-error dialog of this message is to show.
    void downloadErrorDetailsRequested(const QJsonObject &message);
    // After every change of messages or filteredMessages.
    void messagesChanged();
    // Any other change the screen draws (flags, panel, composer fields).
    void stateChanged();
    void noticeRequested(const ChatNotice &notice);
    // The memory space is to open over the screen.
    void memorySpaceRequested();

private:
    void onConversationSaved(const QString &conversationId, const QList<QJsonObject> &list, const QString &origin);
    void foldSavedList(const QList<QJsonObject> &list, const QString &origin);
    void finishLoad();
    void startFirstScrollAfterLoad();
    void resetModel(std::vector<MessageShape> shapesOfAll = {});
    bool displaysFiltered() const;
    void refilterIfActive();
    // The open list takes the memory flags of the mapped stored list; memories
    // it lacks are added when asked.
    void takeMemoryFlags(const QList<QJsonObject> &mapped, bool appendNewMemories);
    void applyChange(qsizetype index, const std::function<void(QJsonObject &)> &change);

    ConversationRecord m_conversation;
    Services m_services;
    QString m_serverBaseUrl;
    QString m_saveOrigin;
    std::shared_ptr<ChatService> m_chatService;
    std::shared_ptr<MessageActionsService> m_actions;
    ChatMessageListModel *m_model = nullptr;

    bool m_mounted = false;
    bool m_disposed = false;
    int m_loading = 0;
    bool m_firstLoadDone = false;
    bool m_saveAfterLoad = false;
    // Saves of other writers announced while a load ran, applied when it ends.
    QList<std::pair<QList<QJsonObject>, QString>> m_savesDuringLoad;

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
    // Redraws the shown rows whose file has one of these absolute URLs.
    void redrawFileRows(const QSet<QString> &urls);
    // The path of the file cache's copy, "" for none.
    QString lookUpFileCache(const QString &url);
    struct FileView {
        bool downloading = false;
        int position = 0;
        int retries = 0;
        bool operator==(const FileView &) const = default;
    };
    // Detached on dispose; it deletes itself once its transfers end.
    QPointer<DownloadQueue> m_downloads;
    ThumbnailQueue *m_thumbnails = nullptr;
    ThumbnailCache *m_thumbnailCache = nullptr;
    VideoThumbnailer *m_thumbnailer = nullptr;
    QHash<QString, FileView> m_fileViews;
    QHash<QString, QString> m_fileCacheAnswers; // "" for no file
    QSet<QString> m_fileCacheLookups;
    QMultiHash<QString, QString> m_fileAreaIds; // absolute URL -> ids of rows that drew it
    bool m_idlessFileArea = false;

    ChatComposer *m_composer = nullptr;
    AttachmentIntake *m_intake = nullptr;
    std::shared_ptr<ChatSender> m_sender;
    ChatScreenSendTarget *m_sendTarget = nullptr;

    void setUpActions();
    ChatStateActions *m_stateActions = nullptr;
};
