// The bubble's file area: the card of the transfer state, or the preview.
#include <QDateTime>
#include <QFileInfo>
#include <QJsonValue>
#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "chat/chat_actions.h"
#include "chat/chat_message_list_model.h"
#include "chat/chat_screen_state.h"
#include "chat/download_error_details.h"
#include "chat/download_queue.h"
#include "chat/file_action_controller.h"
#include "chat/file_preview_choice.h"
#include "chat_screen/chat_composer_widget.h"
#include "chat_screen/chat_screen.h"
#include "chat_screen/download_dialogs.h"
#include "chat_screen/file_preview_cards.h"
#include "chat_screen/maintenance_sheet.h"
#include "chat_screen/message_list_view.h"
#include "chat_screen/transfer_progress_card.h"
#include "l10n/app_localizations.h"
#include "l10n/transfer_texts.h"
#include "models/connection_state.h"
#include "models/record_fields.h"
#include "platform/file_names.h"
#include "platform/image_decoding.h"
#include "realtime/websocket_manager.h"
#include "storage/local_storage_service.h"
#include "utils/app_error.h"
#include "widgets/modern_dialog.h"
#include "widgets/press_and_hold.h"

using namespace std::chrono_literals;

namespace {

// Width given to setView for the transfer and status cards. Actual previews pass their own width
// instead.
constexpr int kAreaWidth = 300;
// An upper limit for pictures, the exact width for video tiles, and the width handed to the
// document card.
constexpr int kPreviewWidth = 200;
constexpr int kCardSpaceAbove = 12;

// A missing, null or string value gives nullopt, so callers can tell an unknown figure from a real
// 0.
std::optional<qint64> integerOf(const QJsonValue &value)
{
    // QJsonValue reports every JSON number as a double, whole numbers included, so this one test
    // covers both.
    if (!value.isDouble())
        return std::nullopt;
    // The cast cuts the fraction off: 7.9 becomes 7.
    return static_cast<qint64>(value.toDouble());
}

// The downloads of a state that is still open, else null.
DownloadQueue *openDownloads(const QPointer<ChatScreenState> &state)
{
    return state && state->isMounted() ? state->downloads() : nullptr;
}

// Fills gaps rather than failing: a message without transfer fields gives no eta and no size, the
// name "unknown_file", and 0 for progress and speed.
TransferProgress progressOf(const QJsonObject &m, bool isUpload)
{
    TransferProgress p;
    p.eta = integerOf(m.value(MessageKey::eta));
    p.fileName = m.value(MessageKey::fileName).toString(QStringLiteral("unknown_file"));
    p.fileSize = integerOf(m.value(MessageKey::fileSize));
    p.isUpload = isUpload;
    p.messageId = m.value(MessageKey::id).toString();
    // Uploads and downloads keep their progress under separate keys, so the flag has to match the
    // transfer that is drawn.
    p.progress = m.value(isUpload ? MessageKey::uploadProgress : MessageKey::downloadProgress).toDouble(0);
    p.speed = m.value(MessageKey::transferSpeed).toDouble(0);
    return p;
}

// An actual preview: a tap opens the file, a right click or a long press
// asks for the file's menu. Presses stop here, so the bubble's own long
// press does not also fire.
class PreviewTapArea : public QWidget
{
public:
    // The layout made here is what buildFileContent later puts the preview into. The hold timer is
    // a child of this widget, so a pending hold ends with it.
    PreviewTapArea(std::function<void()> onTap, std::function<void(QPoint)> onMenu, QWidget *parent)
        : QWidget(parent), m_onTap(std::move(onTap)), m_onMenu(std::move(onMenu)), m_hold(new QTimer(this))
    {
        setCursor(Qt::PointingHandCursor);
        m_hold->setSingleShot(true);
        m_hold->setInterval(MessageBubble::kLongPressMs);
        // Clearing m_pressed before asking for the menu keeps the release that follows a long
        // press from counting as a tap as well. The menu opens where the press began.
        connect(m_hold, &QTimer::timeout, this, [this] {
            m_pressed = false;
            m_onMenu(m_pressGlobal);
        });
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        event->accept();
        // The menu comes on the press itself. No hold is started, so the later release finds
        // m_pressed false and does nothing.
        if (event->button() == Qt::RightButton) {
            m_onMenu(event->globalPosition().toPoint());
            return;
        }
        if (event->button() != Qt::LeftButton)
            return;
        // Both positions are kept: the local one measures how far the pointer drifts, the global
        // one places the menu if the hold runs out.
        m_pressed = true;
        m_pressAt = event->position().toPoint();
        m_pressGlobal = event->globalPosition().toPoint();
        m_hold->start();
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        // A drift of more than 8 pixels, counted as dx + dy, ends both the tap and the hold. A
        // move of (4, 4) gives 8 and still counts as a press; (5, 4) gives 9 and cancels it.
        if (m_pressed && (event->position().toPoint() - m_pressAt).manhattanLength() > 8) {
            m_pressed = false;
            m_hold->stop();
        }
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        event->accept();
        // Must be read before the timer is stopped below, since isActive() is false afterwards. A
        // timer still running means the long press has not fired yet.
        const bool tap = m_pressed && m_hold->isActive() && event->button() == Qt::LeftButton;
        m_hold->stop();
        m_pressed = false;
        // The press state is already reset here, so whatever the callback opens starts with no
        // press pending.
        if (tap)
            m_onTap();
    }

private:
    std::function<void()> m_onTap;
    std::function<void(QPoint)> m_onMenu;
    QTimer *m_hold;
    bool m_pressed = false;
    QPoint m_pressAt;
    QPoint m_pressGlobal;
};

// A preview that gave nothing for a cause not its file's: a video tile whose
// still timed out, a picture the decoding helper could not decode then.
bool awaitsAnotherLook(const QWidget *preview)
{
    // The preview arrives as a plain widget, so its kind is found by cast. Document cards match
    // neither kind and give false.
    if (const auto *tile = qobject_cast<const VideoGifPreview *>(preview))
        return tile->awaitsAnotherLook();
    if (const auto *image = qobject_cast<const ImagePreviewWidget *>(preview))
        return image->awaitsAnotherLook();
    return false;
}

// Does nothing for a widget that is neither a video tile nor a picture.
void lookAgain(QWidget *preview)
{
    if (auto *tile = qobject_cast<VideoGifPreview *>(preview))
        tile->lookAgain();
    else if (auto *image = qobject_cast<ImagePreviewWidget *>(preview))
        image->lookAgain();
}

// The list's previews that await another look, each with whether it was in
// sight at the last layout: one that comes back into sight (scrolled back,
// or its screen shown again) is shown again, and looks once more. Empty, as
// it nearly always is, it costs a layout nothing.
class TilesAwaitingSight : public QObject
{
    Q_OBJECT
public:
    // The list's own, made on first use.
    static TilesAwaitingSight &of(MessageListView *list)
    {
        if (auto *found = list->findChild<TilesAwaitingSight *>(QString(), Qt::FindDirectChildrenOnly))
            return *found;
        // The list becomes the QObject parent and so owns the new object. The next call finds it
        // there, which keeps it to one per list.
        return *new TilesAwaitingSight(list);
    }

    // Safe to call again for the same widget: a second entry would make one return into sight ask
    // for two looks.
    void watch(QWidget *tile)
    {
        for (const Watched &w : std::as_const(m_tiles))
            if (w.tile == tile)
                return;
        // The present sight is recorded, so a tile that fails while visible is not retried at the
        // very next layout. It first has to leave and come back; one that fails out of sight is
        // retried as soon as a layout shows it.
        m_tiles.append({tile, inSight(tile)});
    }

private:
    explicit TilesAwaitingSight(MessageListView *list) : QObject(list), m_list(list)
    {
        // Sight is checked when the list has laid itself out, so no timer of its own is needed.
        connect(list, &MessageListView::laidOut, this, &TilesAwaitingSight::look);
        // A hidden list lays nothing out; its first layout once shown is a showing.
        list->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Marking each entry out of sight makes the first layout after the list is shown again
        // look like a return, which look() answers with another try. The event itself is passed
        // on.
        if (event->type() == QEvent::Hide)
            for (Watched &w : m_tiles)
                w.inSight = false;
        return QObject::eventFilter(watched, event);
    }

    // The QPointer turns null when a redraw deletes the preview, and look() then drops the entry.
    struct Watched {
        QPointer<QWidget> tile;
        bool inSight;
    };

    bool inSight(const QWidget *tile) const
    {
        const QWidget *viewport = m_list->viewport();
        // isVisible() is also false when a parent is hidden. The ancestor test has to come before
        // mapTo(), which needs the viewport to be a parent of the tile.
        if (!tile->isVisible() || !viewport->isAncestorOf(tile))
            return false;
        // One shared pixel row is enough. A tile 150 high at y = -149 covers rows -149 to 0 and is
        // in sight; at y = -150 it ends at row -1 and is not.
        return QRect(tile->mapTo(viewport, QPoint(0, 0)), tile->size()).intersects(viewport->rect());
    }

    // Acts on the change from out of sight to in sight, not on being in sight, so a tile that
    // stays visible is not asked again at each layout.
    void look()
    {
        // Guarded pointers, because one look may lead to a redraw that deletes a tile still
        // waiting in this list.
        QList<QPointer<QWidget>> shownAgain;
        // Has to run before the walk, since inSight() uses the tile without a null check. It also
        // lets go of previews that have succeeded or failed for good in the meantime.
        m_tiles.removeIf([](const Watched &w) { return !w.tile || !awaitsAnotherLook(w.tile); });
        for (Watched &w : m_tiles) {
            const bool now = inSight(w.tile);
            // Stored false and now true means the tile came back. True and true, or any result of
            // false, asks for nothing.
            if (now && !w.inSight)
                shownAgain.append(w.tile);
            w.inSight = now;
        }
        // After the walk: a look that ends at once comes back to watch().
        for (const QPointer<QWidget> &tile : std::as_const(shownAgain))
            if (tile)
                lookAgain(tile);
    }

    MessageListView *m_list;
    QList<Watched> m_tiles;
};

} // namespace

// The file area of one bubble: one view at a time, rebuilt only when what it
// shows changes (the progress card takes new values in place).
class ChatFileArea : public QWidget
{
public:
    explicit ChatFileArea(QWidget *parent) : QWidget(parent), m_layout(new QVBoxLayout(this))
    {
        setObjectName(QStringLiteral("fileArea"));
        m_layout->setContentsMargins(0, 0, 0, 0);
        m_layout->setSpacing(0);
    }

    // The view's own height, never one for a width.
    bool hasHeightForWidth() const override { return false; }
    // The key of what is on view. buildFileContent compares it with the key of the new state and
    // keeps the view if they are equal, so whatever should force a rebuild has to be part of it.
    const QString &signature() const { return m_signature; }
    // Null until the first setView().
    QWidget *view() const { return m_view; }
    // The message the area shows now; the views' actions read it at the time.
    QJsonObject message;

    // Replaces the view and takes ownership of the new one, which may come without a parent:
    // adding it to the layout makes it a child of the area. The width is what sizeHint() will
    // report, not a size forced on the view.
    void setView(const QString &signature, QWidget *view, int width, int spaceAbove)
    {
        // Deleted right away, which also takes it out of the layout, so two views never share the
        // area. On the first call the pointer is null and the delete does nothing.
        delete m_view;
        m_view = view;
        m_signature = signature;
        m_layout->setContentsMargins(0, spaceAbove, 0, 0);
        m_layout->addWidget(view);
        // At once, not on the layout's later turn: no frame without a view.
        view->show();
        m_layout->activate();
        m_width = width;
        // Tells the surrounding layout that sizeHint() has changed.
        updateGeometry();
    }

    // The width comes from setView(), not from the view. The height is the view's plus the
    // margins: a progress card wanting 60 with 12 above it gives 72.
    QSize sizeHint() const override
    {
        const QMargins margins = m_layout->contentsMargins();
        const QSize inner = m_view ? m_view->sizeHint().expandedTo(m_view->minimumSize()) : QSize();
        // Equal minimum and maximum mean a fixed height, and that wins over the view's hint. This
        // is the path of the actual previews, whose tap area has a fixed size.
        const int height = m_view && m_view->minimumHeight() == m_view->maximumHeight() ? m_view->minimumHeight()
                                                                                         : inner.height();
        return QSize(m_width, height + margins.top() + margins.bottom());
    }

private:
    QVBoxLayout *m_layout;
    // Owned as a child widget and replaced only in setView().
    QWidget *m_view = nullptr;
    QString m_signature;
    // Holds until the first setView() brings the width of a real view.
    int m_width = kAreaWidth;
};

// Wraps buildFileContent as the callback for the bubbles. It captures this screen unguarded, so
// the builder must not be called once the screen is gone.
MessageBubbleParts::Builder ChatScreen::fileContentBuilder()
{
    return [this](const QJsonObject &message, QWidget *previous, QWidget *parent) -> QWidget * {
        return buildFileContent(message, previous, parent);
    };
}

// Reuses the previous area where it can, then picks a view for the message. Each state composes a
// signature; if the area already carries it, the view stays, and otherwise setView() swaps in a
// new one. Callbacks hold guarded pointers, because a click or a dialog's answer may come after
// the area or the state is gone.
QWidget *ChatScreen::buildFileContent(const QJsonObject &message, QWidget *previous, QWidget *parent)
{
    ChatScreenState *state = m_state;
    // ChatFileArea has no Q_OBJECT macro, so qobject_cast can't be used on it. A null or foreign
    // previous widget gives null, and a new area is made.
    auto *area = dynamic_cast<ChatFileArea *>(previous);
    if (!area)
        area = new ChatFileArea(parent);
    // Set before any early return, so the buttons of a view that is kept act on the newest
    // message.
    area->message = message;
    const QPointer<ChatFileArea> guard(area);
    const QPointer<ChatScreenState> stateGuard(state);
    const QString fileType = message.value(MessageKey::fileType).toString();
    const QString fileUrl = message.value(MessageKey::fileUrl).toString();
    // Noted under the absolute URL because redrawFileRows() searches by that form.
    if (!fileUrl.isEmpty())
        noteFileArea(state->absoluteFileUrl(fileUrl), MessageIdIndex::idOf(message));

    // Upload or download under way: the progress card, its values in place.
    const auto progressCard = [&](bool isUpload) {
        // Read on each redraw, so the kept card shows the latest figures.
        const TransferProgress values = progressOf(message, isUpload);
        // The direction is part of the key: a message going from upload to download gets a new
        // card, while a change in progress alone does not.
        const QString signature = QStringLiteral("progress|") + (isUpload ? u'u' : u'd');
        if (area->signature() == signature) {
            // The cast holds because the "progress|" signatures are set together with a
            // TransferProgressCard and nothing else.
            static_cast<TransferProgressCard *>(area->view())->setValues(values);
            return;
        }
        auto *card = new TransferProgressCard(values);
        // The id and direction come from the signal, not from the message at build time, because
        // one card can be given new values many times. The state is checked again after the
        // confirmation, which may outlast it.
        connect(card, &TransferProgressCard::cancelRequested, this,
                [this, stateGuard](const QString &id, bool upload) {
                    confirmCancelTransfer(this, upload, [stateGuard, id, upload] {
                        if (stateGuard && stateGuard->isMounted())
                            stateGuard->performCancelTransfer(id, upload);
                    });
                });
        area->setView(signature, card, kAreaWidth, kCardSpaceAbove);
    };
    // Tested before a preview is chosen, so a message still uploading returns without asking the
    // state for anything.
    if (FilePreviewChoice::showsUploadProgress(message)) {
        progressCard(true);
        return area;
    }

    // Only read now; what the choice asks of the state is handed over after the frame.
    const FilePreviewChoice choice = state->chooseFilePreview(message);
    // Queued before the switch, so the request is kept even when the view turns out to be
    // unchanged.
    queuePreviewChoice(area, choice);

    using Kind = FilePreviewChoice::Kind;
    switch (choice.kind) {
    case Kind::progress:
        progressCard(false);
        return area;
    case Kind::actual: {
        const std::optional<QByteArray> &bytes = choice.previewBytes;
        const std::optional<QSizeF> &displaySize = choice.displaySize;
        // A picture that cannot be shown (undecodable, or too costly to
        // decode) is a file like any other: its card, not a box that waits.
        const bool picture = fileType == QLatin1String("image") && !ImageDecoding::knownUndecodable(choice.path);
        // A preview computed meanwhile (bytes and size) makes a new view.
        QString signature = QStringLiteral("actual|") + fileType + u'|' + choice.path + u'|' + fileUrl;
        // Needs both parts: size without bytes keeps the plain key. With a size of 200 by 150 the
        // key gains "|200x150", which differs from the earlier one and so brings in the computed
        // preview.
        if (bytes && displaySize)
            signature += QStringLiteral("|%1x%2").arg(displaySize->width()).arg(displaySize->height());
        // A picture found undecodable after it was first drawn has the same type, path and URL as
        // before. This suffix is what makes the next redraw replace it with the file card.
        if (fileType == QLatin1String("image") && !picture)
            signature += QStringLiteral("|file");
        if (area->signature() == signature) {
            // Shown again: a still that timed out, or a picture that failed
            // for no fault of its file, is asked for once more.
            if (auto *tile = area->view()->findChild<VideoGifPreview *>())
                tile->lookAgain();
            else if (auto *image = area->view()->findChild<ImagePreviewWidget *>())
                image->lookAgain();
            return area;
        }
        // Copied out of the choice, since the callbacks below live as long as the view does.
        const QString path = choice.path;
        const QPointer<ChatScreen> screen(this);
        // The menu's file entries are decided here, as the preview is built.
        const bool fileEntries = QFileInfo(path).isFile();
        // Made without a parent; setView() adopts it. The tap opens the file through the state,
        // the menu goes through the screen, and both read the message from the area at that
        // moment.
        auto *tap = new PreviewTapArea(
            [stateGuard, guard, path, fileUrl, fileType] {
                // The viewer opens at this message, not at the first that holds the same file.
                if (stateGuard && stateGuard->isMounted() && guard)
                    stateGuard->actions()->files().openFile(
                        path, fileUrl.isEmpty() ? std::nullopt : std::optional<QString>(fileUrl), fileType,
                        MessageIdIndex::idOf(guard->message));
            },
            [screen, guard, path, fileUrl, fileType, fileEntries](QPoint at) {
                if (screen && guard)
                    screen->showFileContextMenu(path, fileUrl, fileType, guard->message, fileEntries, at);
            },
            nullptr);
        QWidget *preview = nullptr;
        if (picture) {
            auto *image = new ImagePreviewWidget(bytes, displaySize, path, tap);
            const QSize box = image->size();
            // Only the width is limited. A box of 260 by 180 becomes 200 by 180, and one 120 wide
            // stays at 120.
            image->setFixedSize(std::min(box.width(), kPreviewWidth), box.height());
            const QString id = MessageIdIndex::idOf(message);
            TilesAwaitingSight &awaiting = TilesAwaitingSight::of(m_list);
            // Queued: the redraw replaces the widget that announces it.
            connect(
                image, &ImagePreviewWidget::fileDecoded, &awaiting,
                [stateGuard, shown = QPointer<ImagePreviewWidget>(image), id, &awaiting] {
                    // Nothing to do if a redraw has already replaced the picture, or if it decoded
                    // and no longer shows its placeholder.
                    if (!shown || !shown->showsPlaceholder())
                        return;
                    // Two kinds of failure part here. One that may pass is watched and tried again
                    // when the picture returns to sight; any other asks for a redraw of this
                    // message, which needs an id to find it.
                    if (shown->awaitsAnotherLook())
                        awaiting.watch(shown);
                    else if (stateGuard && !id.isEmpty())
                        stateGuard->redrawMessages({id}); // its file card
                },
                Qt::QueuedConnection);
            preview = image;
        } else if (fileType == QLatin1String("video")) {
            // The tile resolves URLs through the state, so relative ones become absolute in the
            // same way as elsewhere on the screen.
            auto *tile = new VideoGifPreview(path, fileUrl, m_services.thumbnails, m_services.thumbnailer,
                                             [state](const QString &u) { return state->absoluteFileUrl(u); }, tap);
            TilesAwaitingSight &awaiting = TilesAwaitingSight::of(m_list);
            // The watcher is the context object, so the connection ends with it. The bare tile
            // pointer is valid here because the tile itself is the sender.
            connect(tile, &VideoGifPreview::searchFinished, &awaiting, [&awaiting, tile] {
                if (tile->awaitsAnotherLook())
                    awaiting.watch(tile);
            });
            preview = tile;
            preview->setFixedSize(kPreviewWidth, 150);
        } else {
            // The name the file was sent under, not that of the cached copy.
            const QString shown = QFileInfo(path).fileName();
            preview = FilePreviewCards::document(
                FileNames::bareName(RecordField::variantText(message.value(MessageKey::fileName)), shown), tap,
                kPreviewWidth);
        }
        // The tap area takes every press, whatever the preview's own widgets do with them.
        preview->setAttribute(Qt::WA_TransparentForMouseEvents);
        tap->layout()->addWidget(preview);
        // Gives the tap area equal minimum and maximum heights, which ChatFileArea::sizeHint()
        // then takes as the height of the bubble's file part.
        tap->setFixedSize(preview->size());
        area->setView(signature, tap, preview->width(), 0);
        return area;
    }
    case Kind::queued: {
        // The position is in the key, so moving from place 3 to place 2 draws a new card, while a
        // redraw at the same place keeps the old one.
        const QString signature = QStringLiteral("queued|") + QString::number(choice.position);
        if (area->signature() != signature)
            area->setView(signature, FilePreviewCards::queued(fileType, choice.position), kAreaWidth, 0);
        return area;
    }
    case Kind::prepareDownload: {
        // The key is constant because the click reads the message from the area. A kept card
        // therefore downloads what the area shows then, not what it showed when built.
        if (area->signature() != QLatin1String("prepare"))
            area->setView(QStringLiteral("prepare"), FilePreviewCards::prepareDownload(fileType, [stateGuard, guard] {
                              if (DownloadQueue *downloads = openDownloads(stateGuard); downloads && guard)
                                  downloads->triggerFileDownload(guard->message);
                          }),
                          kAreaWidth, 0);
        return area;
    }
    case Kind::loading: {
        // Kept for as long as the file is loading, whatever else in the message changes.
        if (area->signature() != QLatin1String("loading")) {
            const QPointer<ChatScreen> screen(this);
            area->setView(QStringLiteral("loading"), FilePreviewCards::loading([screen, stateGuard, guard] {
                              if (!screen || !guard)
                                  return;
                              // A coroutine lambda without captures: its parameters are copied
                              // into the coroutine's frame, while captures would die with the
                              // closure at the end of this statement, before the dialog is
                              // answered.
                              [](QPointer<ChatScreen> screen, QPointer<ChatScreenState> state,
                                 QJsonObject message) -> QCoro::Task<> {
                                  const AppLocalizations t = AppLocalizations::of();
                                  ConfirmDialogOptions options;
                                  options.icon = AppIcon::download;
                                  QWidget *context = screen;
                                  const QString title = t.fileLoading();
                                  const QString content = t.fileLoadingContent();
                                  const QString confirm = t.redownload();
                                  const QString keepWaiting = t.continueWaiting();
                                  auto asking = ModernDialog::showConfirmDialog(context, title, content, confirm,
                                                                                keepWaiting, options);
                                  // The answer is optional: a dialog closed without a choice need
                                  // not give true or false.
                                  const std::optional<bool> answer = co_await std::move(asking);
                                  // The state is looked up again after the wait, since the screen
                                  // may have closed meanwhile. Anything but an explicit true
                                  // leaves the running download alone.
                                  if (DownloadQueue *downloads = openDownloads(state); downloads && answer == true)
                                      downloads->triggerFileDownload(message);
                              }(screen, stateGuard, guard->message);
                          }),
                          kAreaWidth, 0);
        }
        return area;
    }
    case Kind::downloadFailed: {
        const QString name = message.value(MessageKey::fileName).toString(QStringLiteral("unknown_file"));
        const DownloadQueue *downloads = state->downloads();
        // Retry counts are looked up by absolute URL. Without a download queue the count is 0. It
        // is part of the key below, so each further failed try updates the card.
        const int count = downloads ? downloads->retryCount(fileUrl.isEmpty() ? QString()
                                                                              : state->absoluteFileUrl(fileUrl))
                                    : 0;
        const QString signature = QStringLiteral("failed|%1|%2").arg(name).arg(count);
        const QPointer<ChatScreen> screen(this);
        if (area->signature() != signature)
            area->setView(signature,
                          FilePreviewCards::downloadFailed(
                              fileType, name, count,
                              [stateGuard, guard] {
                                  // The retry goes through manualRetryDownload, unlike the first
                                  // download, which uses triggerFileDownload.
                                  if (DownloadQueue *downloads = openDownloads(stateGuard); downloads && guard)
                                      downloads->manualRetryDownload(guard->message);
                              },
                              [screen, guard] {
                                  if (screen && guard)
                                      screen->showDownloadErrorDetails(guard->message);
                              }),
                          kAreaWidth, 0);
        return area;
    }
    case Kind::retryWaiting: {
        const DownloadQueue *downloads = state->downloads();
        // Part of the key below, so the card is rebuilt when the count goes up. This card has no
        // buttons and needs no guarded callbacks.
        const int retry = downloads ? downloads->retryCount(state->absoluteFileUrl(fileUrl)) : 0;
        const QString signature = QStringLiteral("retryWaiting|%1").arg(retry);
        if (area->signature() != signature)
            area->setView(signature, FilePreviewCards::retryWaiting(fileType, retry), kAreaWidth, 0);
        return area;
    }
    case Kind::notFound: {
        // The URL comes from the choice, not from the message, and serves as both the key and the
        // target of the retry.
        const QString url = choice.url;
        const QString signature = QStringLiteral("notFound|") + url;
        if (area->signature() == signature)
            return area;
        const QPointer<ChatScreen> screen(this);
        area->setView(signature, FilePreviewCards::notFound(fileType, [screen, stateGuard, url] {
                          if (!screen || !stateGuard || !stateGuard->isMounted())
                              return;
                          // With a URL the click downloads again under a made-up message. Its id
                          // is "retry_" plus the current milliseconds, so it does not carry the id
                          // of the bubble's message.
                          if (!url.isEmpty()) {
                              if (DownloadQueue *downloads = stateGuard->downloads())
                                  downloads->triggerFileDownload(QJsonObject{
                                      {MessageKey::id,
                                       QStringLiteral("retry_") + QString::number(QDateTime::currentMSecsSinceEpoch())},
                                      {MessageKey::fileUrl, url},
                                      {MessageKey::fileName, QStringLiteral("unknown_file")}});
                              return;
                          }
                          // Without a URL there is nothing to fetch, so the user gets a warning
                          // for three seconds with a button that refreshes the screen.
                          ChatNotice notice;
                          notice.text = AppLocalizations::of().fileNotExists();
                          notice.kind = ChatNotice::Kind::warning;
                          notice.duration = 3000ms;
                          notice.actionLabel = QStringLiteral("刷新");
                          notice.action = [screen] {
                              if (screen)
                                  screen->refresh();
                          };
                          stateGuard->showNotice(std::move(notice));
                      }),
                      kAreaWidth, 0);
        return area;
    }
    }
    // Reached only by a kind that no case handles; the area then keeps the view it had.
    return area;
}

// Collects what the drawn bubbles ask of the state, so that drawing itself changes nothing. The
// area must be a ChatFileArea, as the cast below is unchecked.
void ChatScreen::queuePreviewChoice(QWidget *area, const FilePreviewChoice &choice)
{
    if (!choice.asksTheState())
        return;
    // Only the first entry starts the timer. If twenty bubbles are drawn in one go, twenty choices
    // wait for a single applyPreviewChoices() call.
    if (m_previewChoices.isEmpty())
        QTimer::singleShot(0, this, &ChatScreen::applyPreviewChoices);
    // The message is copied as it was when the choice was made, because the area may show another
    // one by the time the choice is applied.
    m_previewChoices.append({area, static_cast<ChatFileArea *>(area)->message, choice});
}

// Turns the queued choices into one call on the state. A choice that starts a download is split:
// the start goes with the area's present message, the rest with the message it was drawn for.
void ChatScreen::applyPreviewChoices()
{
    // The list is emptied first, so a choice queued while these are applied finds it empty and
    // starts a new timer.
    const auto queued = std::exchange(m_previewChoices, {});
    QList<std::pair<QJsonObject, FilePreviewChoice>> choices;
    for (const DrawnChoice &drawn : queued) {
        FilePreviewChoice choice = drawn.choice;
        // The download starts for what the area shows now, and only while it is there.
        if (choice.startDownload) {
            // Cleared in the copy so that the start is not passed on twice. If the area is gone,
            // the start is dropped and only the remaining requests go through.
            choice.startDownload = false;
            if (drawn.area) {
                FilePreviewChoice start;
                start.startDownload = true;
                choices.append({static_cast<ChatFileArea *>(drawn.area.data())->message, start});
            }
        }
        // Asked again after the flag is cleared: a choice that wanted nothing but the download
        // adds no second entry.
        if (choice.asksTheState())
            choices.append({drawn.message, choice});
    }
    if (!choices.isEmpty())
        m_state->applyFilePreviewChoices(choices);
}

// Builds the index that redrawFileRows() uses to get from a URL to its messages. One URL may have
// several ids. Bubbles are built again and again, so the pair is checked before it is added; a
// message without an id sets a flag instead.
void ChatScreen::noteFileArea(const QString &url, const QString &id)
{
    if (id.isEmpty())
        m_idlessFileArea = true;
    else if (!m_fileAreaIds.contains(url, id))
        m_fileAreaIds.insert(url, id);
}

// Announces a change for the rows that show one of these files. The URLs must be absolute, as they
// are in the index.
void ChatScreen::redrawFileRows(const QSet<QString> &urls)
{
    if (urls.isEmpty())
        return;
    ChatMessageListModel *model = m_state->model();
    const int shown = model->rowCount();
    // The index says which file a message had when drawn; this checks what the row holds now, so a
    // message whose file has changed since is left out.
    const auto showsUrl = [&](int row) {
        const QString fileUrl = model->messageAt(row).value(MessageKey::fileUrl).toString();
        return !fileUrl.isEmpty() && urls.contains(m_state->absoluteFileUrl(fileUrl));
    };
    // A row without an id can't be found by it: then every row is looked at.
    if (m_idlessFileArea) {
        for (int i = 0; i < shown; ++i) {
            if (showsUrl(i))
                model->rowChanged(int(i), false);
        }
        return;
    }
    // Rows never built draw the current view when they are, and hold no
    // measured height that could be stale.
    QList<int> rows;
    for (const QString &url : urls) {
        // Entries with an equal key lie next to each other, so the walk ends at the first other
        // key.
        for (auto it = m_fileAreaIds.constFind(url); it != m_fileAreaIds.constEnd() && it.key() == url; ++it) {
            // A message no longer on display, or whose row lies outside the model's current rows,
            // is skipped.
            const qsizetype row = m_state->displayRowOf(it.value());
            if (row >= 0 && row < shown && showsUrl(int(row)))
                rows.append(int(row));
        }
    }
    // One message may be indexed under two URLs of the set. Sorting brings equal rows together, as
    // std::unique only removes neighbours: 7, 3, 7 becomes 3, 7, and each row is announced once.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (const int row : std::as_const(rows))
        model->rowChanged(row, false);
}

// Gathers the figures first and opens the dialog only if all storage reads succeed. The numbers
// are those of this moment and are handed over as one set.
void ChatScreen::showStorageInfo()
{
    const QPointer<ChatScreenState> state(m_state);
    LocalStorageService *storage = m_services.storage;
    if (!storage || !state->isMounted())
        return;
    DownloadDialogs::StorageFigures figures;
    // If any of the three reads throws, a notice with the error text takes the place of the
    // dialog, so half-filled figures are not shown.
    try {
        figures.rootPath = storage->getPermanentStoragePath();
        figures.storage = storage->getStorageInfo();
        figures.cache = storage->getFileCacheInfo();
    } catch (const std::exception &e) {
        state->showNotice(
            {.text = AppLocalizations::of().getDebugInfoFailed(AppError::textOf(e)), .kind = ChatNotice::Kind::error});
        return;
    }
    figures.processedMessageIds = int(state->processedMessageIds.size());
    figures.timestampRecords = int(state->processedMessageTimes.size());
    figures.interfaceMessages = int(state->messageCount());
    // No socket manager counts as not connected.
    figures.connected = state->webSocketManager()
                        && state->webSocketManager()->connectionState() == ConnectionState::connected;
    figures.lastMessageReceivedAt = state->lastMessageReceivedAt;
    DownloadDialogs::showStorageInfo(
        this, figures, TransferTexts::formatBytes,
        [state] {
            // The dialog may outlive the state, so each button checks for an open state when
            // pressed.
            if (DownloadQueue *downloads = openDownloads(state))
                downloads->resetAllDownloadStates();
        },
        [state] {
            if (!state || !state->isMounted())
                return;
            state->forceClearDuplicationRecords();
            state->showNotice({.text = AppLocalizations::of().forcedCleanupComplete()});
        });
}

void ChatScreen::setUpPreviews()
{
    // The composer's field, held: the maintenance entries.
    if (auto *field = m_composer->findChild<ComposerTextField *>()) {
        const QPointer<ChatScreen> screen(this);
        // Set on the viewport, because that is the widget on which a scrolling text field receives
        // its mouse events.
        new PressAndHold(field->viewport(), [screen](QPoint) {
            if (!screen)
                return;
            MaintenanceSheet::show(screen, [screen](MaintenanceSheet::Entry entry) {
                // Checked a second time, since the screen may close while the sheet is open.
                if (!screen || !screen->m_state->isMounted())
                    return;
                ChatScreenState *state = screen->m_state;
                switch (entry) {
                case MaintenanceSheet::Entry::resetDownloads:
                    if (DownloadQueue *downloads = state->downloads())
                        downloads->resetAllDownloadStates();
                    break;
                // Needs no further check here; showStorageInfo() tests the storage and the state
                // itself.
                case MaintenanceSheet::Entry::storageInfo: screen->showStorageInfo(); break;
                case MaintenanceSheet::Entry::clearDuplicates:
                    state->forceClearDuplicationRecords();
                    state->showNotice({.text = AppLocalizations::of().forcedCleanupComplete()});
                    break;
                }
            });
        });
    }
}

// Opened from the failed card. Does nothing without a download queue, which is dereferenced below
// to build the details.
void ChatScreen::showDownloadErrorDetails(const QJsonObject &message)
{
    const QPointer<ChatScreenState> state(m_state);
    if (!state->isMounted() || !state->downloads())
        return;
    DownloadDialogs::showDownloadErrorDetails(
        this, DownloadErrorDetails::of(message, *state->downloads()),
        [state] {
            if (DownloadQueue *downloads = openDownloads(state))
                downloads->resetAllDownloadStates();
        },
        [state, message] {
            // Retries the message the dialog was opened for, held as a copy, even if the bubble's
            // area has since taken another one.
            if (DownloadQueue *downloads = openDownloads(state))
                downloads->manualRetryDownload(message);
        });
}

#include "chat_screen_previews.moc"
