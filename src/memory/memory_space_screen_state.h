#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>

#include "memory/memory_order.h"

class ChatService;
class LocalStorageService;
class MemoryProvider;
class PreferencesStore;
class WebSocketService;

// The six tabs of the memory space, in their order on screen.
enum class MemoryTab { All, Text, Image, Video, File, Audio };

// The kind of a memory, by its `fileType` lower-cased and trimmed.
enum class MemoryKind { Text, Image, Video, Audio, File };

// What the memory space of one conversation holds and does, without a
// window: the memory list in its order, the search and the tabs' lists, the
// local load and the full sync with the server, the realtime memory events,
// drag reordering and removals. MemorySpaceScreen draws it.
//
// Records are shared by the lists (a change in place shows in all of them).
// Work that must finish after the screen is gone (the order requests, a
// confirmed removal's data steps) holds no pointer to this object.
class MemorySpaceScreenState : public QObject
{
    Q_OBJECT
public:
    struct Services {
        LocalStorageService *storage = nullptr;
        std::shared_ptr<ChatService> chat;
        // This device's server record ("server_device_data").
        PreferencesStore *preferences = nullptr;
        // Its chat stream is followed from start(); may be null.
        WebSocketService *socket = nullptr;
        // Owner of the order senders; may be null (then the order is not sent).
        MemoryProvider *memory = nullptr;
    };

    // groupId, else deviceId (a device conversation) names the conversation;
    // empty texts count as unset.
    MemorySpaceScreenState(Services services, std::optional<QString> groupId, std::optional<QString> deviceId,
                           QObject *parent = nullptr);
    ~MemorySpaceScreenState() override;

    // The local load, then the full sync; follows the chat stream from now on.
    void start();

    // --- identity ---
    const std::optional<QString> &groupId() const { return m_groupId; }
    const std::optional<QString> &deviceId() const { return m_deviceId; }
    // The group id, else the device id.
    std::optional<QString> memoryKey() const;
    // ConversationId::forGroup of the group, else forDevices of this device
    // and the other; none without this device's server record.
    std::optional<QString> conversationId() const;

    // --- lists ---
    const QList<MemoryRecord> &originalMemories() const { return m_original; }
    const QList<MemoryRecord> &allMemories() const { return m_all; }
    const QList<MemoryRecord> &textMemories() const { return m_text; }
    const QList<MemoryRecord> &imageMemories() const { return m_image; }
    const QList<MemoryRecord> &videoMemories() const { return m_video; }
    const QList<MemoryRecord> &audioMemories() const { return m_audio; }
    const QList<MemoryRecord> &fileMemories() const { return m_file; }
    const QList<MemoryRecord> &list(MemoryTab tab) const;
    bool isLoading() const { return m_loading; }
    const QString &searchQuery() const { return m_searchQuery; }
    bool isLoaded() const { return m_loaded; }

    static MemoryKind kindOf(const QJsonObject &record);
    // The key a record's cell is known by: "memory_" + id, else "memory_unknown_" + position.
    static QString cellKey(const MemoryRecord &record, int position);

    void setSearchQuery(const QString &query);
    // Rebuilds the All tab's list and the five category lists from the
    // memory list and the search text, in one update. `kinds`, when given,
    // are those of the memory list's records, in order.
    void categorizeMemories(const std::vector<MemoryKind> *kinds = nullptr);

    // --- loading and syncing (memory_space_sync.cpp) ---
    QCoro::Task<> loadLocalMemories();
    QCoro::Task<> fullSyncMemoryMessages();

    // --- realtime (memory_space_realtime.cpp) ---
    // Events that come before the local load are held for its end, the
    // newest this many: a memory event follows one user action, and the full
    // sync that follows the load brings what any dropped one said.
    static constexpr qsizetype kMaxEarlyEvents = 200;
    void handleChatEvent(const QJsonObject &event);
    void handleMemoryStatusUpdate(const QJsonObject &event);
    QCoro::Task<> syncMemoryListFromIds(QJsonArray ids);
    void handleMemoryOrderUpdate(const QJsonObject &event);

    // --- drag (memory_space_drag.cpp) ---
    std::optional<int> draggedIndex() const { return m_draggedIndex; }
    std::optional<int> dragTargetIndex() const { return m_dragTargetIndex; }
    MemoryTab dragTab() const { return m_dragTab; }
    bool isOverTrash() const { return m_overTrash; }
    bool isDragging() const { return m_draggedIndex.has_value(); }

    // The hold has lasted: the card at this position of the tab's page is dragged.
    void startDrag(MemoryTab tab, int position);
    // The dragged card came over a cell; false when the cell refuses it.
    bool dragEnter(int position);
    void dragLeave(int position);
    // Released over a cell.
    void dropOn(int position);
    bool trashEnter();
    void trashLeave();
    // The drag has ended, wherever: the trash removes, a target moves.
    enum class DragOutcome { None, Moved, Removed };
    DragOutcome endDrag();

    // Moves the memory at one position of the tab's page to the place of the
    // one at the other; the new order is shown at once and then saved and
    // sent in the background.
    void performDrag(int from, int to, MemoryTab tab = MemoryTab::All);

    // --- removal (memory_space_remove.cpp) ---
    // The memories fading out after the dialog, by `id` and `serverId`.
    const QSet<QString> &removingIds() const { return m_removingIds; }
    bool isRemoving(const MemoryRecord &record) const;
    // By the trash: at once, by `id`.
    void removeMemoryFromDrag(const MemoryRecord &record);
    // After the dialog: the card fades for 300 ms, then the memory leaves
    // the lists, the stored list, the server's flag and the conversation's.
    // The data steps complete when the screen closes meanwhile.
    QCoro::Task<> removeFromMemory(MemoryRecord record);

    // --- what the cards open (memory_space_cards.cpp) ---
    struct ViewerOpening {
        QList<QJsonObject> mediaList;
        int initialIndex = 0;
    };
    // The Image tab's images as the viewer takes them, at the tapped one;
    // none when it is not among them.
    std::optional<ViewerOpening> imagePreviewFor(const MemoryRecord &record) const;
    struct VideoOpening {
        enum Outcome { NoVideo, FileMissing, Open } outcome = NoVideo;
        ViewerOpening viewer;
    };
    VideoOpening videoPlayerFor(const MemoryRecord &record) const;
    struct FileOpening {
        // Set when the file cannot be opened: the text to show for 2 s.
        QString missingText;
        QString path;
        // What to show when the opener says no (filled with its message) or raises.
        QString cannotOpenText(const QString &message) const;
        QString failedText(const QString &error) const;
        bool audio = false;
    };
    static FileOpening fileOpeningFor(const QJsonObject &record, bool audio);

    // The relative save time of the text detail page, as of now.
    static QString formatTimestamp(const QJsonValue &value, const QDateTime &now = QDateTime::currentDateTime());
    static QString formatTime(const QDateTime &time);

Q_SIGNALS:
    // One update of what the screen shows.
    void changed();
    // A confirmed removal is done (the snack bar's moment).
    void memoryRemoved();

private:
    QCoro::Task<> loadThenSync();
    void setOriginal(QList<MemoryRecord> list, const std::vector<MemoryKind> *kinds = nullptr);
    bool acceptsEvent(const QJsonValue &groupId, const QJsonValue &message) const;
    // Keeps an event that came before the local load for its end; true when kept.
    bool heldUntilLoaded(const QJsonObject &event);
    void applyOrderUpdate(const QJsonObject &event);
    void applyStatusUpdate(const QJsonObject &event);
    void foldInSavedList(const QString &memoryKey, const QList<QJsonObject> &list, const QString &origin);
    void saveOriginal();
    void sendOrder(const QList<MemoryRecord> &list);
    MemoryRecord recordAt(MemoryTab tab, int position) const;
    std::optional<QString> myServerDeviceId() const;
    void clearDrag();

    Services m_services;
    std::optional<QString> m_groupId;
    std::optional<QString> m_deviceId;

    QList<MemoryRecord> m_original;
    QList<MemoryRecord> m_all;
    QList<MemoryRecord> m_text;
    QList<MemoryRecord> m_image;
    QList<MemoryRecord> m_video;
    QList<MemoryRecord> m_audio;
    QList<MemoryRecord> m_file;
    QString m_searchQuery;
    bool m_loading = false;
    bool m_loaded = false;
    // Events that came before the local load had finished, and how many
    // older ones gave way.
    QList<QJsonObject> m_early;
    qsizetype m_earlyDropped = 0;

    std::optional<int> m_draggedIndex;
    std::optional<int> m_dragTargetIndex;
    MemoryTab m_dragTab = MemoryTab::All;
    MemoryRecord m_dragged;
    bool m_overTrash = false;
    QSet<QString> m_removingIds;
};
