/*
 * Builds the widgets of one conversation's screen, wires them to a ChatScreenState and turns
 * clicks, drags, drops and pastes into calls on it. The constructor makes the state first, because
 * the bubbles, the composer and the floating button all take pointers from it, and attaches the
 * model and calls initState only after the signals are connected. From then on control runs in a
 * circle: input goes to the state, the state emits a signal, and refresh or showNotice redraws
 * from what the state reports. Presses on the screen itself and on the list's viewport feed the
 * same drag fields, and the end of the drag decides whether the memory space opens.
 */
#include "chat/attachment_intake.h"
#include "chat/chat_composer.h"
#include "chat_screen/chat_composer_widget.h"
#include "chat_screen/chat_screen.h"
#include "chat_screen/dialog_file_picker.h"
#include "chat_screen/file_options_sheet.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonValue>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <cmath>

#include "chat/chat_actions.h"
#include "chat/chat_message_list_model.h"
#include "chat/chat_screen_state.h"
#include "chat/message_action_controller.h"
#include "chat/multi_select_controller.h"
#include "chat_screen/message_filter_widget.h"
#include "chat_screen/message_list_view.h"
#include "l10n/app_localizations.h"
#include "models/record_fields.h"
#include "platform/preferences_store.h"
#include "storage/local_storage_service.h"
#include "theme/app_theme.h"
#include "widgets/app_icons.h"
#include "widgets/labels.h"
#include "widgets/pull_to_refresh.h"
#include "widgets/snack_bar_host.h"

using namespace std::chrono_literals;

namespace {

// One field changes its name on the way: closedChatDeletions becomes closedDeletions. A service
// added for the state has to be copied here too, or the state sees that field's default.
ChatScreenState::Services stateServices(const ChatScreen::Services &s)
{
    ChatScreenState::Services out;
    out.socket = s.socket;
    out.connection = s.connection;
    out.storage = s.storage;
    out.preferences = s.preferences;
    out.chat = s.chat;
    out.serverBaseUrl = s.serverBaseUrl;
    out.sender = s.sender;
    out.closedDeletions = s.closedChatDeletions;
    out.clipboard = s.clipboard;
    out.revealer = s.revealer;
    out.opener = s.opener;
    out.shareSheet = s.shareSheet;
    out.thumbnails = s.thumbnails;
    out.thumbnailer = s.thumbnailer;
    return out;
}

} // namespace

// services and conversation are moved into the members before the body runs, so the body has to
// read m_services and m_conversation; the parameters have been moved from by then.
ChatScreen::ChatScreen(Services services, ConversationRecord conversation, bool showFilterPanel,
                       std::optional<MessageFilterParams> filterParams, FilterChanged onFilterChanged,
                       std::function<void()> onFilterPanelClose, QWidget *parent)
    : QWidget(parent), m_services(std::move(services)), m_conversation(std::move(conversation))
{
    setObjectName(QStringLiteral("chatScreen"));
    // A palette, not a style sheet: every bubble below would be styled through it.
    AppTheme::fillBackground(this, QColor::fromRgba(AppTheme::screenBackground));
    // Without this Qt sends the screen no drag events and dropEvent would not run.
    setAcceptDrops(true);

    m_state = new ChatScreenState(m_conversation, stateServices(m_services), this);
    // The filter inputs are moved into the state and no copy stays here, which is why
    // showFilterPanel() and filterParams() ask the state.
    m_state->setFilterInputs(showFilterPanel, std::move(filterParams), std::move(onFilterChanged),
                             std::move(onFilterPanelClose));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The filter panel is built when first shown (see refresh).

    m_area = new QStackedWidget(this);
    m_area->setObjectName(QStringLiteral("messageArea"));
    // The first page added becomes the stack's current one, so the empty state is the page until
    // refresh chooses.
    m_empty = buildEmptyState();
    m_area->addWidget(m_empty);
    m_listBox = new QWidget(m_area);
    auto *listLayout = new QVBoxLayout(m_listBox);
    // The 16 px at each side lie outside the list's viewport. A press there is not seen by
    // eventFilter; it rises to mousePressEvent instead.
    listLayout->setContentsMargins(16, 0, 16, 0);
    MessageListView::Items items;
    const MessageBubbleParts parts = bubbleParts();
    const MessageBubbleActions actions = bubbleActions();
    // parts and actions are captured by value, since rows are built long after these locals are
    // gone.
    items.create = [parts, actions](QWidget *parent) -> QWidget * { return new MessageBubble(parts, actions, parent); };
    // The cast is unchecked: it relies on the list passing back only widgets that create made.
    items.bind = [](QWidget *item, const QJsonObject &message) { static_cast<MessageBubble *>(item)->setMessage(message); };
    items.estimate = &ChatScreen::estimateHeight;
    m_list = new MessageListView(items, m_listBox);
    m_list->setAutoFillBackground(false);
    // Mouse and resize events of the rows go to the viewport, not to this widget, so they are
    // watched through a filter. It is active from here on, before the floating button exists, and
    // eventFilter has to allow for that.
    m_list->viewport()->installEventFilter(this);
    listLayout->addWidget(m_list);
    m_area->addWidget(m_listBox);
    // The stretch of 1 gives the message area the spare height, so the composer and the filter
    // panel keep their own.
    layout->addWidget(m_area, 1);
    m_composer = buildInputArea();
    layout->addWidget(m_composer);
    buildFloatingRefreshButton();

    // Callbacks hold the state through a QPointer, which turns null when the state is deleted; a
    // late call then does nothing.
    QPointer<ChatScreenState> state(m_state);
    // A pull is ignored when no older history is left or a page is already loading, so repeated
    // pulls do not start a second load.
    m_pull = new PullToRefresh(m_list, [state] {
        if (!state || !state->hasMoreHistory || state->isLoadingMore)
            return;
        state->showNotice({AppLocalizations::of().loadingMoreMessages(), ChatNotice::Kind::progress, 2000ms,
                           ChatNotice::Icon::progress});
        // Started after the progress notice was requested, so a notice raised by the load itself
        // comes later than that one.
        state->loadMoreHistory();
    });
    auto *paste = new QShortcut(QKeySequence::Paste, this);
    // Paste acts only while the focus is in this screen or a child of it. Qt's own text editors
    // claim the key first and then paste as usual.
    paste->setContext(Qt::WidgetWithChildrenShortcut);
    connect(paste, &QShortcut::activated, this, [state] {
        if (state)
            state->intake()->handleClipboardPaste();
    });

    // refresh reads everything anew from the state, so it may run for either signal, or twice in a
    // row, with the same result.
    connect(m_state, &ChatScreenState::messagesChanged, this, &ChatScreen::refresh);
    connect(m_state, &ChatScreenState::stateChanged, this, &ChatScreen::refresh);
    // The indicator stays while a page of history loads.
    connect(m_state, &ChatScreenState::stateChanged, m_pull,
            [this] { m_pull->setRefreshing(m_state->isLoadingMore); });
    connect(m_state, &ChatScreenState::noticeRequested, this, &ChatScreen::showNotice);
    connect(m_state, &ChatScreenState::memorySpaceRequested, this, &ChatScreen::memorySpaceRequested);
    connect(m_state, &ChatScreenState::fileViewsChanged, this, &ChatScreen::redrawFileRows);
    // Layouts happen many times, but the state hears of them only until its first scroll is done,
    // and not while there are no messages to scroll to.
    connect(m_list, &MessageListView::laidOut, this, [this] {
        if (!m_state->hasInitiallyScrolled && m_state->messageCount() > 0)
            m_state->onListBuilt();
    });

    // Both need the finished layout: setUpMenus looks up the composer's index in it to place the
    // selection toolbar.
    setUpPreviews();
    setUpMenus();

    // Attached after the row callbacks and the laidOut connection are in place, so the first rows
    // are built and reported like later ones.
    m_list->setModel(m_state->model());
    m_state->scrollController = m_list;
    m_state->setVisitsAfterFirstPaint(true);
    // Queued, so settleLoad runs from the event loop after the paint has returned, not in the
    // middle of painting.
    connect(m_list, &MessageListView::firstPainted, m_state, &ChatScreenState::settleLoad, Qt::QueuedConnection);
    // Comes after the connections; a signal emitted during initState would otherwise be lost.
    m_state->initState();
    // Called directly so that page, button and filter panel match the state even if initState
    // emitted nothing.
    refresh();
}

ChatScreen::~ChatScreen()
{
    // Must happen in the body: m_filePicker and m_camera, which the intake holds as raw pointers,
    // are destroyed right after it, and the child widgets later still.
    m_state->dispose();
}

void ChatScreen::setFields(ConversationRecord conversation, bool showFilterPanel,
                           std::optional<MessageFilterParams> filterParams, FilterChanged onFilterChanged,
                           std::function<void()> onFilterPanelClose)
{
    // Only the record and the filter inputs are replaced; the services stay those given to the
    // constructor.
    m_conversation = std::move(conversation);
    m_state->setFilterInputs(showFilterPanel, std::move(filterParams), std::move(onFilterChanged),
                             std::move(onFilterPanelClose));
}

bool ChatScreen::showFilterPanel() const
{
    return m_state->showFilterPanel();
}

const std::optional<MessageFilterParams> &ChatScreen::filterParams() const
{
    return m_state->filterParams();
}

// A closed panel is hidden and kept, so m_panel alone does not tell whether it is shown. The
// result is also null when the state wants the panel but refresh has not built it yet.
QWidget *ChatScreen::filterPanel() const
{
    return m_state->showFilterPanel() ? m_panel : nullptr;
}

void ChatScreen::refresh()
{
    const bool empty = m_state->displayCount() == 0;
    m_area->setCurrentWidget(empty ? m_empty : m_listBox);
    m_floatingRefresh->setEnabled(!m_state->isRefreshing);
    // The panel is hidden, not deleted, so the next showing reuses it.
    if (!m_state->showFilterPanel()) {
        if (m_panel)
            m_panel->hide();
        return;
    }
    // The constructor installs a QVBoxLayout, which makes the cast valid. Index 0 puts the panel
    // above the message area, and buildFilterPanel sets m_panel itself, so it is not null below.
    if (!m_panel)
        static_cast<QVBoxLayout *>(layout())->insertWidget(0, buildFilterPanel());
    m_panel->show();
    // The panel starts from the filter it was given: all and no keyword when none.
    m_filterWidget->setInputs(
        MessageFilter::current(m_state->filterParams()),
        [this](const MessageFilter &filter) { changeFilter(filter.toParams()); }, [this] { closeFilterPanel(); });
}

// A notice that arrives while the screen is hidden or has no snack-bar host is dropped; it is not
// kept for later.
void ChatScreen::showNotice(const ChatNotice &notice)
{
    SnackBarHost *host = SnackBarHost::of(this);
    if (!host || !isVisible())
        return;
    host->showSnackBar(snackBarOf(notice));
}

// Colour follows the kind and picture follows the icon, each on its own: an error notice with the
// check icon gets the error background and a check mark. A plain notice leaves the bar's default
// background.
SnackBar ChatScreen::snackBarOf(const ChatNotice &notice)
{
    SnackBar bar;
    bar.text = notice.text;
    if (const std::optional<QColor> colour = noticeColour(notice.kind))
        bar.background = *colour;
    bar.duration = notice.duration;
    bar.actionLabel = notice.actionLabel;
    bar.action = notice.action;
    const auto glyph = [&bar](AppIcon icon) { bar.icon = AppIcons::pixmap(icon, kNoticeIconSize, Qt::white); };
    switch (notice.icon) {
    case ChatNotice::Icon::none: break;
    // Progress has no picture; the bar's busy flag stands in for the glyph.
    case ChatNotice::Icon::progress: bar.busy = true; break;
    case ChatNotice::Icon::arrowDownward: glyph(AppIcon::arrowDownward); break;
    case ChatNotice::Icon::error: glyph(AppIcon::errorCircle); break;
    case ChatNotice::Icon::info: glyph(AppIcon::info); break;
    case ChatNotice::Icon::check: glyph(AppIcon::check); break;
    case ChatNotice::Icon::checkCircle: glyph(AppIcon::checkCircle); break;
    }
    return bar;
}

// An empty result tells the caller to leave the background alone, and is also the answer for a
// value outside the enum.
std::optional<QColor> ChatScreen::noticeColour(ChatNotice::Kind kind)
{
    switch (kind) {
    case ChatNotice::Kind::plain: return std::nullopt;
    case ChatNotice::Kind::success: return QColor::fromRgba(AppTheme::noticeSuccess);
    case ChatNotice::Kind::error: return QColor::fromRgba(AppTheme::noticeError);
    case ChatNotice::Kind::warning: return QColor::fromRgba(AppTheme::noticeWarning);
    case ChatNotice::Kind::progress: return QColor::fromRgba(AppTheme::noticeInfo);
    }
    return std::nullopt;
}

void ChatScreen::jumpToLatestMessage()
{
    m_state->jumpToLatestMessage();
}

void ChatScreen::buildFloatingRefreshButton()
{
    // Made without a parent; setFloatingWidget below hands it to the list. m_list and m_state must
    // therefore exist before this method runs.
    m_floatingRefresh = new RoundIconButton(AppIcon::refresh, nullptr, kFloatingButtonSize);
    m_floatingRefresh->setLook(QColor::fromRgba(AppTheme::surface), QColor::fromRgba(AppTheme::accent),
                               QColor::fromRgba(AppTheme::border));
    m_floatingRefresh->setObjectName(QStringLiteral("floatingRefreshButton"));
    m_floatingRefresh->setToolTip(AppLocalizations::of().refresh());
    QPointer<ChatScreenState> state(m_state);
    connect(m_floatingRefresh, &QAbstractButton::clicked, this, [state] {
        if (state)
            state->jumpToLatestMessage();
    });
    m_floatingPosition = m_state->loadFloatingButtonPosition();
    // It floats over the rows, so the list keeps it; placed once the list has its size.
    m_list->setFloatingWidget(m_floatingRefresh);
}

// Computes in screen coordinates, as the stored place is compared with the rows' rectangle there,
// and maps back to the viewport at the end. The clamped place is not written back, so a window
// made small and then large again returns the button to its stored place.
void ChatScreen::placeFloatingRefreshButton()
{
    QWidget *rows = m_list->viewport();
    const QRect area(rows->mapTo(this, QPoint(0, 0)), rows->size());
    const int size = kFloatingButtonSize;
    // The list's own side space lies between the rows and the area's edge.
    QPoint at(area.right() + 1 - kFloatingButtonMargin - size, area.bottom() + 1 - kFloatingButtonMargin - size);
    if (m_floatingPosition) {
        // Kept over the rows, which may be smaller than when the place was stored.
        const auto within = [](double value, int low, int high) {
            // When the rows are smaller than the button, high falls below low and low wins. With
            // left 16 and width 30, high is 46 - 44 = 2, so the button sits at 16 instead of left
            // of the rows.
            return int(std::lround(std::max(double(low), std::min(value, double(std::max(low, high))))));
        };
        at = QPoint(within(m_floatingPosition->x(), area.left(), area.right() + 1 - size),
                    within(m_floatingPosition->y(), area.top(), area.bottom() + 1 - size));
    }
    m_list->placeFloatingWidget(QRect(rows->mapFrom(this, at), QSize(size, size)));
}

void ChatScreen::changeFilter(const MessageFilterParams &params)
{
    m_state->onFilterChanged(params);
}

void ChatScreen::closeFilterPanel()
{
    m_state->onFilterPanelClose();
}

// Works from lengths alone, without measuring text, counting 8 px for a character and 17 px for a
// line. At width 400 inner is 380, so 100 characters without breaks give 1 + 800 / 380 = 3 lines
// and a height of 28 + 20 + 51 = 99.
int ChatScreen::estimateHeight(const MessageShape &message, int width)
{
    // Rows wider than 600 count as 600. The lower bound of 40 keeps the divisor below positive
    // even for a list that has no width yet.
    const int inner = std::max(40, std::min(width, 600) - 20);
    int height = 18 + 2 + 8; // status line, gap, space below
    if (message.textLength > 0) {
        const int lines = 1 + message.lineBreaks + message.textLength * 8 / inner;
        height += 20 + lines * 17;
    }
    // A file area holds a card or preview of its type's height.
    if (message.hasFile())
        height += 12 + message.fileAreaHeight;
    return height;
}

// ---- parts other parts of the screen fill

MessageBubbleParts ChatScreen::bubbleParts()
{
    MessageBubbleParts parts;
    parts.fileContent = fileContentBuilder();
    parts.textContent = textContentBuilder();
    return parts;
}

// Each bubble gets a copy of these callbacks. They hold the state and its actions weakly, so a
// bubble that outlives either one does nothing when used.
MessageBubbleActions ChatScreen::bubbleActions()
{
    QPointer<ChatScreenState> state(m_state);
    QPointer<ChatActions> actions(m_state->actions());
    MessageBubbleActions a;
    a.onSwipe = [state](const QJsonObject &m) {
        if (state)
            state->toggleMessageMemory(m);
    };
    a.onMemoryMarkTap = a.onSwipe;
    a.onLongPress = [actions](const QJsonObject &m) {
        if (actions)
            actions->showMessageActionMenu(m);
    };
    a.onOpenFileLocation = [actions](const QJsonObject &m) {
        if (actions)
            actions->messages().openFileLocationFromMessage(m);
    };
    a.onDelete = [actions](const QJsonObject &m) {
        if (actions)
            actions->messages().deleteSingleMessage(m);
    };
    // Asked at each use, not stored as a value, so entering selection mode needs no new callbacks.
    // Once the actions are gone the answer is false.
    a.swipeDisabled = [actions] { return actions && actions->multiSelect().isMultiSelectMode(); };
    a.multiSelectMode = a.swipeDisabled;
    a.isSelected = [actions](const QString &id) { return actions && actions->multiSelect().isSelected(id); };
    a.onToggleSelection = [actions](const QJsonObject &m) {
        // Going through QVariant accepts ids sent as numbers as well as strings: 42 becomes "42",
        // where QJsonValue::toString() would give an empty string.
        if (actions)
            actions->multiSelect().toggleMessage(m.value(MessageKey::id).toVariant().toString());
    };
    return a;
}

QWidget *ChatScreen::buildInputArea()
{
    auto *area = new QWidget(this);
    area->setObjectName(QStringLiteral("composerArea"));
    auto *layout = new QVBoxLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *composer = new ChatComposerWidget(*m_state->composer(), area);
    layout->addWidget(composer);
    // The screen owns both helpers and the intake gets only raw pointers, so they must not be
    // reset while the intake can still use them.
    m_filePicker = std::make_unique<DialogFilePicker>(this);
    m_camera = std::make_unique<CameraPhotoCapture>(this);
    m_state->intake()->setFilePicker(m_filePicker.get());
    m_state->intake()->setPhotoCapture(m_camera.get());
    QPointer<ChatScreenState> state(m_state);
    connect(composer, &ChatComposerWidget::sendRequested, this, [state] {
        if (state)
            state->sendMessageWithFiles();
    });
    connect(composer, &ChatComposerWidget::pasteRequested, this, [state] {
        if (state)
            state->intake()->handlePasteFiles();
    });
    connect(composer, &ChatComposerWidget::optionsRequested, this, [this, state] {
        if (!state)
            return;
        // The option may be chosen much later, so the inner callback checks the state again; the
        // check above covers only the opening of the sheet.
        FileOptionsSheet::show(this, state->composer()->memoryMode(), [state](FileOptionsSheet::Option option) {
            if (!state)
                return;
            switch (option) {
            case FileOptionsSheet::Option::takePhoto: state->intake()->takePhoto(); break;
            case FileOptionsSheet::Option::image: state->intake()->selectFile(FilePicker::Kind::image); break;
            case FileOptionsSheet::Option::video: state->intake()->selectFile(FilePicker::Kind::video); break;
            // The document entry passes Kind::any, while the other picker entries name their own
            // kind.
            case FileOptionsSheet::Option::document: state->intake()->selectFile(FilePicker::Kind::any); break;
            case FileOptionsSheet::Option::audio: state->intake()->selectFile(FilePicker::Kind::audio); break;
            }
        });
    });
    return area;
}

QWidget *ChatScreen::buildEmptyState()
{
    const AppLocalizations t = AppLocalizations::of();
    auto *state = new QWidget(this);
    state->setObjectName(QStringLiteral("chatEmptyState"));
    auto *layout = new QVBoxLayout(state);
    // This stretch and the equal one at the end share the spare height and centre the content
    // vertically.
    layout->addStretch(1);
    auto *tile = new QWidget(state);
    tile->setObjectName(QStringLiteral("chatEmptyTile"));
    tile->setFixedSize(48, 48);
    tile->setAttribute(Qt::WA_StyledBackground);
    // The selector names the tile's object name, so the background and the rounded corners do not
    // spread to the icon inside it.
    tile->setStyleSheet(QStringLiteral("QWidget#chatEmptyTile { background: %1; border-radius: 12px; }")
                            .arg(AppTheme::cssColour(AppTheme::accentTint)));
    auto *tileLayout = new QVBoxLayout(tile);
    tileLayout->setContentsMargins(0, 0, 0, 0);
    tileLayout->addWidget(new IconView(AppIcon::chatBubbleOutline, 24, QColor::fromRgba(AppTheme::accent), tile), 0,
                          Qt::AlignCenter);
    layout->addWidget(tile, 0, Qt::AlignHCenter);
    layout->addSpacing(16);
    QLabel *title = Labels::make(t.startConversation(), {.pixelSize = 16, .weight = 600, .colour = AppTheme::textPrimary,
                                                         .alignment = Qt::AlignHCenter, .wordWrap = true},
                                 state);
    title->setObjectName(QStringLiteral("startConversation"));
    layout->addWidget(title);
    layout->addSpacing(6);
    QLabel *hint = Labels::make(t.sendMessageOrFileToStart(), {.pixelSize = 13, .colour = AppTheme::textTertiary,
                                                               .alignment = Qt::AlignHCenter, .wordWrap = true},
                                state);
    hint->setObjectName(QStringLiteral("sendMessageOrFileToStart"));
    layout->addWidget(hint);
    layout->addStretch(1);
    return state;
}

// Sets m_filterWidget and m_panel as well as returning the holder. Meant to run once: refresh
// guards it with m_panel, since a second call would add a second panel.
QWidget *ChatScreen::buildFilterPanel()
{
    // The panel edits its own filter; the list changes once the user confirms.
    m_filterWidget = new MessageFilterWidget(
        MessageFilter::current(m_state->filterParams()),
        [this](const MessageFilter &filter) { changeFilter(filter.toParams()); }, [this] { closeFilterPanel(); },
        this);
    // 16 px from every edge.
    auto *holder = new QWidget(this);
    holder->setObjectName(QStringLiteral("messageFilterHolder"));
    auto *holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(16, 16, 16, 16);
    // Adding it to the layout moves the filter widget from the screen to the holder, so hiding the
    // holder hides both.
    holderLayout->addWidget(m_filterWidget);
    m_panel = holder;
    return holder;
}

// ---- whole-screen input

void ChatScreen::dragEnterEvent(QDragEnterEvent *event)
{
    // Qt delivers a drop only after the drag was accepted. Web links pass here too; dropEvent
    // sorts them out.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void ChatScreen::dropEvent(QDropEvent *event)
{
    QStringList paths;
    // Two files dropped together with a web link give two paths; a drop with no local file at all
    // is left unaccepted.
    for (const QUrl &url : event->mimeData()->urls()) {
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    }
    if (paths.isEmpty())
        return;
    event->acceptProposedAction();
    m_state->intake()->handleDroppedFiles(paths);
}

// A press only arms the drag. It may still turn out to be a click or a scroll, so nothing is
// reported until swipeMove sees sideways travel.
void ChatScreen::swipeStart(const QPoint &inScreen)
{
    m_dragging = true;
    m_swiping = false;
    m_dragStart = m_dragLast = inScreen;
    m_velocity = 0;
    m_dragClock.start();
}

void ChatScreen::swipeMove(const QPoint &inScreen)
{
    if (!m_dragging)
        return;
    const QPoint moved = inScreen - m_dragStart;
    // Tested again at each move until it holds: a move of (-12, 5) from the press starts the
    // swipe, (-12, 20) does not. From then on vertical movement no longer matters.
    if (!m_swiping && std::abs(moved.x()) > 8 && std::abs(moved.x()) > std::abs(moved.y())) {
        m_swiping = true;
        handleScreenSwipeStart(m_dragStart.x());
    }
    if (!m_swiping)
        return;
    // At least 1 ms is assumed, as two moves within one millisecond would divide by zero. -12 px
    // in 16 ms gives -750 px per second; m_velocity keeps the latest move's speed, not an average.
    const double dt = std::max<qint64>(1, m_dragClock.restart()) / 1000.0;
    // m_dragLast stays at the press until the swipe starts, so the first dx includes the pixels
    // spent on reaching the threshold.
    const double dx = inScreen.x() - m_dragLast.x();
    m_velocity = dx / dt;
    handleScreenSwipeUpdate(dx);
    m_dragLast = inScreen;
}

void ChatScreen::swipeEnd()
{
    if (m_swiping)
        handleScreenSwipeEnd(m_velocity, window()->width());
    // Cleared after a plain click as well, so moves are ignored until the next press.
    m_dragging = m_swiping = false;
}

void ChatScreen::handleScreenSwipeStart(double x)
{
    swipeStartX = x;
    swipeDeltaX = 0;
}

void ChatScreen::handleScreenSwipeUpdate(double dx)
{
    swipeDeltaX += dx;
}

// Leftward travel is negative. For W = 1000, a drag from beyond 800 opens after more than 200 px
// to the left or when faster than 500 px per second to the left; one from between 150 and 800
// needs the distance, and speed does not count. A drag from 150 or less does not open.
bool ChatScreen::handleScreenSwipeEnd(double velocityX, double windowWidth)
{
    const double w = windowWidth;
    bool open = false;
    if (swipeStartX > 0.8 * w)
        open = swipeDeltaX < -0.2 * w || velocityX < -500;
    else if (swipeStartX > 0.15 * w && swipeStartX < 0.8 * w)
        open = swipeDeltaX < -0.2 * w;
    // Cleared whatever the outcome, and before openMemorySpace runs further code.
    swipeDeltaX = 0;
    if (open)
        m_state->openMemorySpace();
    return open;
}

void ChatScreen::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        swipeStart(event->position().toPoint());
}

void ChatScreen::mouseMoveEvent(QMouseEvent *event)
{
    swipeMove(event->position().toPoint());
}

void ChatScreen::mouseReleaseEvent(QMouseEvent *)
{
    swipeEnd();
}

// Only watches: the event goes on to the base class and from there to the list, so rows still get
// their clicks and scrolls.
bool ChatScreen::eventFilter(QObject *watched, QEvent *event)
{
    // The button's place depends on the viewport's size, so it is worked out again at each resize.
    // The pointer is null for resizes during construction.
    if (watched == m_list->viewport() && event->type() == QEvent::Resize && m_floatingRefresh)
        placeFloatingRefreshButton();
    if (watched == m_list->viewport()) {
        const auto mouse = [event] { return static_cast<QMouseEvent *>(event); };
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            // A press beside the messages takes the keyboard focus away.
            if (QWidget *focused = QApplication::focusWidget())
                focused->clearFocus();
            // Mapped to screen coordinates to match what mousePressEvent supplies; with the
            // viewport at x = 16, a press at 300 counts as 316.
            if (mouse()->button() == Qt::LeftButton)
                swipeStart(m_list->viewport()->mapTo(this, mouse()->position().toPoint()));
            break;
        case QEvent::MouseMove:
            swipeMove(m_list->viewport()->mapTo(this, mouse()->position().toPoint()));
            break;
        case QEvent::MouseButtonRelease:
            swipeEnd();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}
