#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QList>
#include <QMultiHash>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "chat/chat_notice.h"
#include "chat/file_preview_choice.h"
#include "chat/message_filter_params.h"
#include "chat_screen/message_bubble.h"
#include "models/conversation_record.h"
#include "widgets/screen_services.h"
#include "widgets/snack_bar_host.h"

class CameraPhotoCapture;
class ChatScreenState;
class ChatSender;
class DialogFilePicker;
class MessageFilterWidget;
class MessageListView;
class MultiSelectToolbar;
class PullToRefresh;
class RoundIconButton;
class QStackedWidget;
struct MessageShape;

// The screen of one conversation: the filter panel while the home screen
// shows it, the message list (or the empty state) and the composer area. It
// draws a ChatScreenState, which holds the conversation, and hands the user's
// input to the state or to the state's sub-object that owns the work. What
// only widgets do stays here: the gesture across the screen, the dialogs, and
// which rows drew which file.
class ChatScreen : public QWidget
{
    Q_OBJECT
public:
    using FilterChanged = std::function<void(const MessageFilterParams &)>;

    // The collaborators, handed down from the home window's.
    struct Services : ScreenServices {
        // Shared by the screens of one window, so that sends outlive their screen.
        std::shared_ptr<ChatSender> sender;
    };

    ChatScreen(Services services, ConversationRecord conversation, bool showFilterPanel,
               std::optional<MessageFilterParams> filterParams, FilterChanged onFilterChanged,
               std::function<void()> onFilterPanelClose, QWidget *parent = nullptr);
    ~ChatScreen() override;

    const Services &services() const { return m_services; }

    // A redraw with new field values; the screen keeps its own state.
    void setFields(ConversationRecord conversation, bool showFilterPanel, std::optional<MessageFilterParams> filterParams,
                   FilterChanged onFilterChanged, std::function<void()> onFilterPanelClose);

    const ConversationRecord &conversation() const { return m_conversation; }
    bool showFilterPanel() const;
    const std::optional<MessageFilterParams> &filterParams() const;
    // The filter panel while it is shown, else null.
    QWidget *filterPanel() const;

    ChatScreenState *state() const { return m_state; }
    MessageListView *messageList() const { return m_list; }
    // The list's pull for older history.
    PullToRefresh *historyPull() const { return m_pull; }
    QWidget *emptyState() const { return m_empty; }
    // Where the composer goes, below the list.
    QWidget *composerArea() const { return m_composer; }
    // Stands in for the composer while messages are selected.
    MultiSelectToolbar *multiSelectToolbar() const { return m_selectBar; }

    void jumpToLatestMessage();
    // Runs the jump to the latest message; it floats over the message area,
    // at its stored place or else at the area's bottom right.
    RoundIconButton *floatingRefreshButton() const { return m_floatingRefresh; }
    static constexpr int kFloatingButtonSize = 44;
    static constexpr int kFloatingButtonMargin = 16;
    // The panel's steps: a new filter chosen, and the panel closed.
    void changeFilter(const MessageFilterParams &params);
    void closeFilterPanel();

    // What the list estimates for a row it has not built.
    static int estimateHeight(const MessageShape &message, int width);

    // The storage figures and the download and de-duplication resets.
    void showStorageInfo();
    // The download-error dialog of the message, with its reset and retry.
    void showDownloadErrorDetails(const QJsonObject &message);

    // A file preview's secondary click or long press. fileEntries: whether
    // a file was at filePath when the preview was built.
    void showFileContextMenu(const QString &filePath, const QString &fileUrl, const QString &fileType,
                             const QJsonObject &message, bool fileEntries, const QPoint &globalPos);

    // The whole-screen horizontal drag: x within the screen, dx each move;
    // at its end the velocity and the window's width W decide. True when the
    // drag opened the memory space.
    void handleScreenSwipeStart(double x);
    void handleScreenSwipeUpdate(double dx);
    bool handleScreenSwipeEnd(double velocityX, double windowWidth);
    double swipeStartX = 0;
    double swipeDeltaX = 0;

    // The snack-bar colour of a notice's kind; none for a plain one.
    static std::optional<QColor> noticeColour(ChatNotice::Kind kind);
    // The snack bar that shows a notice: its kind's colour and its icon.
    static SnackBar snackBarOf(const ChatNotice &notice);
    static constexpr int kNoticeIconSize = 18;

Q_SIGNALS:
    // The memory space is to open over the conversation.
    void memorySpaceRequested();

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildFilterPanel();
    QWidget *buildEmptyState();
    QWidget *buildInputArea();
    void buildFloatingRefreshButton();
    void placeFloatingRefreshButton();
    MessageBubbleParts bubbleParts();
    // The bubble's file area (chat_screen_previews.cpp) and text
    // (chat_screen_menus.cpp); an empty builder leaves the bubble's default.
    MessageBubbleParts::Builder fileContentBuilder();
    QWidget *buildFileContent(const QJsonObject &message, QWidget *previous, QWidget *parent);
    // What a file area's choice asks of the state, handed over after the frame.
    void queuePreviewChoice(QWidget *area, const FilePreviewChoice &choice);
    void applyPreviewChoices();
    // A row with this id has drawn a file area for the absolute URL; only
    // such rows are redrawn when what the URL shows changes.
    void noteFileArea(const QString &url, const QString &id);
    void redrawFileRows(const QSet<QString> &urls);
    MessageBubbleParts::Builder textContentBuilder();
    // Once, at the end of the constructor: what each of those parts connects.
    void setUpPreviews();
    void setUpMenus();
    MessageBubbleActions bubbleActions();
    void refresh();
    void showNotice(const ChatNotice &notice);
    void swipeStart(const QPoint &inScreen);
    void swipeMove(const QPoint &inScreen);
    void swipeEnd();

    Services m_services;
    ConversationRecord m_conversation;
    ChatScreenState *m_state = nullptr;

    QWidget *m_panel = nullptr;
    MessageFilterWidget *m_filterWidget = nullptr;
    QStackedWidget *m_area = nullptr;
    QWidget *m_empty = nullptr;
    QWidget *m_listBox = nullptr;
    MessageListView *m_list = nullptr;
    PullToRefresh *m_pull = nullptr;
    QWidget *m_composer = nullptr;
    std::unique_ptr<DialogFilePicker> m_filePicker;
    std::unique_ptr<CameraPhotoCapture> m_camera;
    MultiSelectToolbar *m_selectBar = nullptr;
    RoundIconButton *m_floatingRefresh = nullptr;
    std::optional<QPointF> m_floatingPosition;

    // The file areas of the frame being drawn: the message each drew and what its choice asks.
    struct DrawnChoice {
        QPointer<QWidget> area;
        QJsonObject message;
        FilePreviewChoice choice;
    };
    QList<DrawnChoice> m_previewChoices;
    QMultiHash<QString, QString> m_fileAreaIds; // absolute URL -> ids of rows that drew it
    bool m_idlessFileArea = false;

    // The whole-screen sideways drag.
    bool m_dragging = false;
    bool m_swiping = false;
    QPoint m_dragStart;
    QPoint m_dragLast;
    QElapsedTimer m_dragClock;
    double m_velocity = 0;
};
