/*
 * Shows one record of a media list at a time on a black ground, between two fading bars, and
 * slides from record to record. Keys, swipes and chevrons go to the MediaViewerState; its
 * pageRequested comes back to animateTo, which builds the new page, slides it in and reports the
 * end through onPageChanged. The bars and video pages follow currentIndexChanged, and pictures are
 * decoded in a coroutine that fills its page later. Clicks that a page ignores travel up to the
 * viewer, which tells taps from swipes. The state is disposed on removal from the navigator and
 * again in the destructor.
 */
#include "media_viewer/media_viewer.h"

#include <QEasingCurve>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <functional>

#include "l10n/app_localizations.h"
#include "media_viewer/video_frame_view.h"
#include "media_viewer/viewer_taps.h"
#include "media_viewer/zoomable_image_view.h"
#include "platform/image_decoding.h"
#include "theme/app_theme.h"
#include "utils/console.h"
#include "widgets/app_icons.h"
#include "widgets/bottom_sheet.h"
#include "widgets/labels.h"
#include "widgets/navigator.h"
#include "widgets/snack_bar_host.h"
#include "widgets/spinner.h"
#include "widgets/tap_area.h"

namespace {

constexpr int kFadeMs = 300;
constexpr int kPageMs = 300;
// Heights without the outer margin: layoutChildren adds 8 to the top bar and 16 to the bottom one,
// the same margins their layouts leave free, which makes them 64 and 80 high.
constexpr int kTopBarHeight = 56;
constexpr int kBottomBarHeight = 64;
// A page fills at most a screen and zooms up to 4 times: 4096 pixels keep
// the detail of a picture fitted 1000 wide at its deepest zoom, and a
// picture is never held at more (64 MB at the most).
constexpr ImageDecoding::Bound kPictureBound{QSize(4096, 4096), Qt::KeepAspectRatio, 4096};

// Passed to runAction as an int, because the header does not know this enum.
enum Action { saveToLocalAction, shareAction, saveToGalleryAction };

// A bar that fades from translucent black at its outer edge to transparent.
class GradientBar : public QWidget
{
public:
    GradientBar(bool fromTop, QWidget *parent) : QWidget(parent), m_fromTop(fromTop) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // The gradient starts at the outer edge in both cases: a top bar 64 high runs from y 0 to
        // 64, a bottom bar 80 high from 80 to 0. The shade can therefore sit at stop 0 for either.
        QLinearGradient g(0, m_fromTop ? 0 : height(), 0, m_fromTop ? height() : 0);
        g.setColorAt(0, QColor::fromRgba(AppTheme::mediaBarShade));
        g.setColorAt(1, Qt::transparent);
        p.fillRect(rect(), g);
    }

private:
    bool m_fromTop;
};

QPushButton *barButton(AppIcon icon, const QString &name, QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(name);
    button->setIcon(AppIcons::icon(icon, Qt::white, 24));
    button->setIconSize(QSize(24, 24));
    button->setFixedSize(48, 48);
    button->setFlat(true);
    // A click must not take the keyboard focus from the viewer, or its keyPressEvent would miss
    // the arrows and Escape.
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; border-radius: 24px; }"
                                         "QPushButton:hover { background: %1; }")
                              .arg(AppTheme::cssColour(AppTheme::mediaButtonHover)));
    return button;
}

// The page of a video record: a white spinner until the viewer's player
// belongs to this record and is initialised, then the picture in a box of the
// video's aspect ratio with the play symbol over it. A tap on the picture
// goes to onTap.
class VideoPage : public QWidget
{
public:
    VideoPage(int index, MediaViewerState *state, std::function<void()> onTap, QWidget *parent)
        : QWidget(parent), m_index(index), m_state(state), m_onTap(std::move(onTap))
    {
        setObjectName(QStringLiteral("videoPage"));
        // Must exist before the first refresh, which shows or hides it and has place centre it.
        m_spinner = new Spinner(Qt::white, 36, 4, this);
        m_spinner->setObjectName(QStringLiteral("videoSpinner"));
        QObject::connect(state, &MediaViewerState::playerChanged, this, [this] { refresh(); });
        QObject::connect(state, &MediaViewerState::currentIndexChanged, this, [this] { refresh(); });
        // The player may already be ready when the page is built, and then no signal need follow,
        // so the state is read once here.
        refresh();
    }

    void refresh()
    {
        VideoPlayer *player = m_state ? m_state->videoController() : nullptr;
        // The viewer's pages share the state's one player, so a page claims it only while its own
        // record is current. A page sliding in keeps its spinner for as long as currentIndex still
        // names the old record.
        const bool ours = player && m_state->currentIndex() == m_index && player->isInitialized();
        if (!ours) {
            delete m_frame;
            // The frame view holds the player of another record, or one that is gone or not ready,
            // so it goes and the spinner returns.
            m_frame = nullptr;
        } else if (!m_frame || m_frame->player() != player) {
            // A different player needs a new view, since a VideoFrameView connects to its player
            // once, in its constructor.
            delete m_frame;
            m_frame = new VideoFrameView(player, this);
            QObject::connect(m_frame, &VideoFrameView::tapped, this, [this] { m_onTap(); });
            // The aspect ratio is read again with each new frame, so the box follows a ratio that
            // changes while the video plays.
            QObject::connect(player, &VideoPlayer::frameChanged, this, [this] { place(); });
            m_frame->show();
        }
        if (m_frame)
            m_frame->update();
        m_spinner->setVisible(!m_frame);
        place();
    }

protected:
    void resizeEvent(QResizeEvent *) override { place(); }

private:
    void place()
    {
        const QSize s = m_spinner->sizeHint();
        m_spinner->setGeometry(QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s));
        if (m_frame && m_frame->player()) {
            const qreal ratio = m_frame->player()->aspectRatio();
            // Just the proportion matters here; the 1000 is scaled away. A ratio of 2 in a page of
            // 1000 x 800 gives 2000 x 1000, scaled to 1000 x 500, and the box then sits 150 below
            // the top.
            const QSize box = QSizeF(ratio * 1000, 1000).scaled(QSizeF(size()), Qt::KeepAspectRatio).toSize();
            m_frame->setGeometry(QRect(QPoint((width() - box.width()) / 2, (height() - box.height()) / 2), box));
        }
    }

    int m_index;
    QPointer<MediaViewerState> m_state;
    std::function<void()> m_onTap;
    Spinner *m_spinner;
    QPointer<VideoFrameView> m_frame;
};

} // namespace

// m_mediaList is declared before m_state, so it takes its copy of the list before the parameter is
// moved into the state. The state must exist before the first page and the bars, which read it and
// connect to it.
MediaViewer::MediaViewer(QList<QJsonObject> mediaList, int initialIndex, MediaViewerState::Services services,
                         QWidget *parent)
    : QWidget(parent),
      m_mediaList(mediaList),
      m_initialIndex(initialIndex),
      m_state(new MediaViewerState(std::move(mediaList), initialIndex, std::move(services), this)),
      m_pageArea(new QWidget(this))
{
    setObjectName(QStringLiteral("mediaViewer"));
    setFocusPolicy(Qt::StrongFocus);
    m_pageArea->setObjectName(QStringLiteral("mediaPager"));
    // The page area has no final size yet; layoutChildren gives the page its real geometry on the
    // first resize or show.
    m_page = buildPage(m_state->currentIndex());
    m_topBar = buildTopBar();
    m_bottomBar = buildBottomBar();

    m_uiAnimation = new QVariantAnimation(this);
    m_uiAnimation->setDuration(kFadeMs);
    m_uiAnimation->setStartValue(0.0);
    m_uiAnimation->setEndValue(1.0);
    m_uiAnimation->setEasingCurve(QEasingCurve::InOutCubic);
    // Both fade effects were made by buildTopBar and buildBottomBar, so the bars have to be built
    // before this animation can run.
    connect(m_uiAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_topFade->setOpacity(value.toReal());
        m_bottomFade->setOpacity(value.toReal());
    });
    // Start invisible, so that the bars do not flash at full opacity before the first step of the
    // fade.
    m_topFade->setOpacity(0);
    m_bottomFade->setOpacity(0);
    m_uiAnimation->start();

    connect(m_state, &MediaViewerState::uiVisibleChanged, this, [this](bool visible) {
        // A change of direction in mid-fade turns the running animation round from its present
        // value, so a quick second tap does not make the bars jump. A stopped one has to be
        // started again: backward it begins at 1 and ends at 0.
        m_uiAnimation->setDirection(visible ? QAbstractAnimation::Forward : QAbstractAnimation::Backward);
        if (m_uiAnimation->state() != QAbstractAnimation::Running)
            m_uiAnimation->start();
    });
    connect(m_state, &MediaViewerState::currentIndexChanged, this, [this] { updateBars(); });
    // The state asks for a page but does not move one; animateTo does that and answers with
    // onPageChanged when the slide is over.
    connect(m_state, &MediaViewerState::pageRequested, this, [this](int index) { animateTo(index); });
    connect(m_state, &MediaViewerState::snackBarRequested, this,
            [this](const QString &text, bool isSuccess) { showSnack(text, isSuccess); });
    updateBars();
}

MediaViewer::~MediaViewer()
{
    // Covers a viewer that is destroyed without having been removed from a navigator. After a
    // removal this is a second call, so dispose has to bear being called twice. The state is a
    // child object and still alive here, as children are deleted after this body.
    m_state->dispose();
}

QWidget *MediaViewer::buildTopBar()
{
    auto *bar = new GradientBar(true, this);
    bar->setObjectName(QStringLiteral("mediaTopBar"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(4, 8, 4, 0);
    row->setSpacing(4);
    QPushButton *back = barButton(AppIcon::arrowBack, QStringLiteral("mediaViewerBack"), bar);
    connect(back, &QPushButton::clicked, this, [this] { close(); });
    row->addWidget(back);
    m_title = Labels::elided(QString(), {.pixelSize = 16, .weight = 500, .colour = AppTheme::textInverse,
                                         .alignment = Qt::AlignCenter}, bar);
    m_title->setObjectName(QStringLiteral("mediaViewerTitle"));
    // A press on the title falls through to the bar and on to the viewer, so a tap or swipe may
    // begin there.
    m_title->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_title, 1);
    QPushButton *more = barButton(AppIcon::moreVert, QStringLiteral("mediaViewerMore"), bar);
    connect(more, &QPushButton::clicked, this, [this] { showActionMenu(); });
    row->addWidget(more);
    m_topFade = new QGraphicsOpacityEffect(bar);
    // The bar takes ownership of the effect; m_topFade is a plain pointer that lives as long as
    // the bar.
    bar->setGraphicsEffect(m_topFade);
    return bar;
}

QWidget *MediaViewer::buildBottomBar()
{
    auto *bar = new GradientBar(false, this);
    bar->setObjectName(QStringLiteral("mediaBottomBar"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 0, 16, 16);
    row->setSpacing(16);
    // Equal stretches on both sides keep the chevrons and the counter in the middle.
    row->addStretch(1);
    m_previous = barButton(AppIcon::chevronLeft, QStringLiteral("mediaViewerPrevious"), bar);
    connect(m_previous, &QPushButton::clicked, m_state, &MediaViewerState::previousMedia);
    row->addWidget(m_previous);
    m_counter = Labels::make(QString(), {.pixelSize = 16, .weight = 500, .colour = AppTheme::textInverse,
                                         .alignment = Qt::AlignCenter}, bar);
    m_counter->setObjectName(QStringLiteral("mediaViewerCounter"));
    // Keeps the chevrons in place under the pointer while the counter's text changes in length, up
    // to this width.
    m_counter->setMinimumWidth(72);
    m_counter->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_counter);
    m_next = barButton(AppIcon::chevronRight, QStringLiteral("mediaViewerNext"), bar);
    connect(m_next, &QPushButton::clicked, m_state, &MediaViewerState::nextMedia);
    row->addWidget(m_next);
    row->addStretch(1);
    m_bottomFade = new QGraphicsOpacityEffect(bar);
    bar->setGraphicsEffect(m_bottomFade);
    return bar;
}

void MediaViewer::updateBars()
{
    // Runs once at construction and then on currentIndexChanged, not on pageRequested, so a
    // requested page that is refused leaves title, counter and chevrons as they were.
    const QString title = MediaViewerState::titleOf(m_state->currentItem());
    Labels::setText(m_title, title);
    m_title->setToolTip(Labels::plainToolTip(title));
    m_counter->setText(m_state->counterText());
    m_previous->setEnabled(m_state->canGoPrevious());
    m_next->setEnabled(m_state->canGoNext());
}

qreal MediaViewer::barsOpacity() const
{
    // One bar is enough to ask, since both effects are set to the same value at each step.
    return m_topFade->opacity();
}

bool MediaViewer::isPaging() const
{
    // The pointer is null before the first slide and after each finished one, which counts as not
    // paging.
    return m_pageAnimation && m_pageAnimation->state() == QAbstractAnimation::Running;
}

// --- pages ------------------------------------------------------------------------

QWidget *MediaViewer::buildPage(int index)
{
    // QList::value gives an empty object for an index outside the list instead of asserting.
    const QJsonObject item = m_mediaList.value(index);
    QWidget *page = nullptr;
    switch (MediaViewerState::pageOf(item)) {
    case MediaViewerState::Page::image:
        page = buildImageViewer(item);
        break;
    case MediaViewerState::Page::video:
        page = buildVideoViewer(index, item);
        break;
    case MediaViewerState::Page::unsupported:
        page = buildUnsupportedViewer();
        break;
    }
    // The builders return widgets without a parent; from here the page area owns the page.
    // setParent hides a widget, so show has to come after it.
    page->setParent(m_pageArea);
    page->setGeometry(m_pageArea->rect());
    page->show();
    return page;
}

QWidget *MediaViewer::buildImageViewer(const QJsonObject &item)
{
    const std::optional<QString> path = MediaViewerState::getMediaFilePath(item);
    // The dereferences of path further down rely on fileExists being false when there is no path
    // at all.
    if (!MediaViewerState::fileExists(path)) {
        Console::print(QStringLiteral("图片查看器错误 - 文件不存在: ") + path.value_or(QString()));
        return buildErrorViewer(AppLocalizations::of().imageFileNotExists());
    }
    // Broken bytes, or a picture too costly to decode, are a file of a kind
    // the viewer cannot show. One that gave no picture before (here or in the
    // chat) is not read again.
    if (ImageDecoding::knownUndecodable(*path))
        return buildUnsupportedViewer();
    // Made without an image, so it shows its spinner until the coroutine below hands it a picture
    // or a replacement.
    auto *view = new ZoomableImageView();
    view->setObjectName(QStringLiteral("imagePage"));
    // The view emits tapped just for clicks it keeps to itself, which is while it is zoomed in. At
    // zoom 1 it ignores the press, and the viewer toggles the bars in mouseReleaseEvent.
    connect(view, &ZoomableImageView::tapped, m_state, &MediaViewerState::toggleUI);
    // A large picture takes a while to decode: not on the user-interface thread.
    [](QPointer<ZoomableImageView> view, QString path) -> QCoro::Task<> {
        // A page paged past before its picture came holds none of it.
        auto decoding = ImageDecoding::decode(path, ImageDecoding::BoundRule::Given, kPictureBound,
                                              ImageDecoding::wantedWhile(view));
        // If the decoding is still under way, the page is returned with its spinner and the rest
        // runs later. The view and path are parameters, not captures: the closure is a temporary
        // and gone by then, while parameters live in the coroutine's frame. No viewer is needed
        // afterwards either, as buildUnsupportedViewer is static. The view itself may have been
        // deleted, hence the check of the QPointer.
        ImageDecoding::Picture picture = co_await std::move(decoding);
        if (!view)
            co_return;
        // A failure of its file's own is remembered (the chat then shows a
        // file card); another is asked again when the page is built again.
        if (picture.image.isNull())
            view->showInstead(buildUnsupportedViewer());
        else
            view->setImage(std::move(picture.image));
    }(QPointer<ZoomableImageView>(view), *path);
    return view;
}

QWidget *MediaViewer::buildVideoViewer(int index, const QJsonObject &item)
{
    const std::optional<QString> path = MediaViewerState::getMediaFilePath(item);
    if (!MediaViewerState::fileExists(path)) {
        Console::print(QStringLiteral("视频查看器错误 - 文件不存在: ") + path.value_or(QString()));
        return buildErrorViewer(AppLocalizations::of().videoFileNotExists());
    }
    // The picture keeps the release of its tap from the viewer, which saw the press.
    const auto onTap = [this] {
        // The frame view ignored the press, so it reached the viewer and set m_pressed, but it
        // accepts the release of a tap. Without this reset the flag would stay set after the tap,
        // along with an old press position.
        m_pressed = false;
        m_state->togglePlayback();
    };
    // buildPage puts the page under m_pageArea, so it does not outlive the viewer that onTap
    // captures.
    return new VideoPage(index, m_state, onTap, nullptr);
}

QWidget *MediaViewer::buildUnsupportedViewer()
{
    return buildErrorViewer(AppLocalizations::of().unsupportedFileType());
}

QWidget *MediaViewer::buildErrorViewer(const QString &text)
{
    // Has no parent on return, as the caller decides: buildPage adopts it as a page of its own,
    // ZoomableImageView::showInstead as a cover over a failed picture.
    auto *page = new QWidget();
    page->setObjectName(QStringLiteral("errorPage"));
    auto *column = new QVBoxLayout(page);
    column->setSpacing(16);
    column->addStretch(1);
    auto *icon = new IconView(AppIcon::errorOutline, 64, QColor::fromRgba(AppTheme::mediaErrorGlyph), page);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    QLabel *label = Labels::make(text, {.pixelSize = 16, .colour = AppTheme::textInverse, .alignment = Qt::AlignCenter,
                                        .wordWrap = true}, page);
    label->setObjectName(QStringLiteral("errorText"));
    column->addWidget(label);
    column->addStretch(1);
    // Clicks fall through to the viewer (taps and swipes).
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return page;
}

void MediaViewer::animateTo(int index)
{
    // A request during a slide is dropped, not queued: two slides at once would both claim m_page
    // and m_pageAnimation. The current index and indexes outside the list are refused as well.
    if (isPaging() || index == m_state->currentIndex() || index < 0 || index >= m_mediaList.size())
        return;
    const int direction = index > m_state->currentIndex() ? 1 : -1;
    // Both pages are held weakly, because the steps of the animation run later and must not touch
    // a page deleted in between.
    QPointer<QWidget> old = m_page;
    QPointer<QWidget> incoming = buildPage(index);
    // The width is fixed for the whole slide, so both pages keep to the same distance.
    const int w = m_pageArea->width();
    // Wait just outside the edge it comes in from: right for a later record, left for an earlier
    // one.
    incoming->move(direction * w, 0);
    m_pageAnimation = new QVariantAnimation(this);
    m_pageAnimation->setDuration(kPageMs);
    m_pageAnimation->setStartValue(0.0);
    m_pageAnimation->setEndValue(1.0);
    m_pageAnimation->setEasingCurve(QEasingCurve::InOutCubic);
    connect(m_pageAnimation, &QVariantAnimation::valueChanged, this, [old, incoming, direction, w](const QVariant &v) {
        // With w 1000 and a value of 0.25, moving forward gives shift 250: the old page is at -250
        // and the new one at 750. Moving back gives shift -250: the old page is at 250 and the new
        // one at -750.
        const int shift = qRound(v.toReal() * w) * direction;
        if (old)
            old->move(-shift, 0);
        if (incoming)
            incoming->move(direction * w - shift, 0);
    });
    // The order matters: m_page and m_pageAnimation are settled before the state and pageShown are
    // told, so whoever reacts finds the new page in currentPage and isPaging false, and may ask
    // for the next move at once.
    connect(m_pageAnimation, &QVariantAnimation::finished, this, [this, old, incoming, index] {
        delete old.data();
        m_page = incoming;
        if (incoming)
            incoming->move(0, 0);
        // The animation is still emitting finished, so it cannot be deleted on the spot.
        m_pageAnimation->deleteLater();
        m_pageAnimation = nullptr;
        m_state->onPageChanged(index);
        Q_EMIT pageShown(index);
    });
    m_pageAnimation->start();
}

// --- actions ----------------------------------------------------------------------

DialogRoute *MediaViewer::showActionMenu()
{
    Navigator *navigator = Navigator::of(this);
    if (!navigator || !Navigator::isMounted(this))
        return nullptr;
    const AppLocalizations t = AppLocalizations::of();
    // The record is copied when the sheet opens, and the chosen action applies to that copy even
    // if another record becomes current meanwhile.
    const QJsonObject item = m_state->currentItem();
    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("mediaActionSheet"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 8, 0, 16);
    column->setSpacing(0);
    struct Entry {
        AppIcon icon;
        QString label;
        QString name;
        Action action;
    };
    QList<Entry> entries{{AppIcon::save, t.saveToLocal(), QStringLiteral("mediaActionSaveToLocal"), saveToLocalAction},
                         {AppIcon::share, t.share(), QStringLiteral("mediaActionShare"), shareAction}};
    if (MediaViewerState::offersGallery(item))
        entries.append({AppIcon::photoLibrary, t.saveToGallery(), QStringLiteral("mediaActionSaveToGallery"),
                        saveToGalleryAction});
    QPointer<DialogRoute> route;
    // Rows are gathered first and connected after the sheet is shown, because the handlers capture
    // the route by value and would otherwise hold a null one.
    QList<std::pair<TapArea *, Action>> rows;
    for (const Entry &entry : entries) {
        auto *row = new TapArea(content);
        row->setObjectName(entry.name);
        row->setCursor(Qt::PointingHandCursor);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(24, 14, 24, 14);
        layout->setSpacing(16);
        layout->addWidget(new IconView(entry.icon, 24, QColor::fromRgba(AppTheme::textPrimary), row));
        layout->addWidget(Labels::make(entry.label, {.pixelSize = 16, .colour = AppTheme::textPrimary}, row), 1);
        column->addWidget(row);
        rows.append({row, entry.action});
    }
    route = BottomSheet::show(navigator, content);
    QPointer<MediaViewer> self(this);
    for (const auto &[row, action] : rows) {
        // A plain copy to capture, since some compilers refuse to capture a structured binding in
        // a lambda.
        const Action chosen = action;
        // With content as the context, the connections end with the sheet. The sheet and the
        // viewer may each be gone when a row is tapped, so both are checked.
        connect(row, &TapArea::tapped, content, [self, route, chosen, item] {
            if (route)
                route->close();
            if (self)
                self->runAction(chosen, item);
        });
    }
    return route;
}

void MediaViewer::runAction(int which, const QJsonObject &item)
{
    switch (which) {
    case saveToLocalAction:
        m_state->saveToLocal(item);
        break;
    case shareAction:
        // The handle is asked of the top-level window, as a child widget normally has no native
        // window of its own.
        m_state->shareToSystem(item, window()->windowHandle());
        break;
    case saveToGalleryAction:
        m_state->saveToGallery(item);
        break;
    default:
        break;
    }
}

void MediaViewer::showSnack(const QString &text, bool isSuccess)
{
    // A message may come when the viewer is no longer on a navigator; it is then dropped.
    if (!Navigator::isMounted(this))
        return;
    SnackBarHost *host = SnackBarHost::of(this);
    if (!host)
        return;
    SnackBar bar;
    bar.text = text;
    if (isSuccess) {
        bar.kind = SnackBar::Kind::success;
        bar.duration = std::chrono::milliseconds(2000);
        bar.icon = AppIcons::pixmap(AppIcon::check, 20, Qt::white);
    } else {
        // A failure keeps the default kind without an icon and stays a second longer than a
        // success.
        bar.duration = std::chrono::milliseconds(3000);
    }
    host->showSnackBar(bar);
}

void MediaViewer::close()
{
    // The check with contains makes a second call, such as Escape after the back button, do
    // nothing once the page is off.
    if (Navigator *navigator = Navigator::of(this); navigator && navigator->contains(this))
        navigator->removePage(this);
}

// --- input and layout -------------------------------------------------------------

void MediaViewer::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The picture pages paint no ground of their own, so this black shows around the image and
    // behind the spinner.
    p.fillRect(rect(), Qt::black);
}

void MediaViewer::layoutChildren()
{
    m_pageArea->setGeometry(rect());
    // During a slide m_page is still the outgoing page, and setting its geometry would throw it
    // back to x 0.
    if (m_page && !isPaging())
        m_page->setGeometry(m_pageArea->rect());
    m_topBar->setGeometry(0, 0, width(), kTopBarHeight + 8);
    // In a viewer 800 high the bar starts at 720 and is 80 high. Pages need no bottom inset, since
    // the bars lie over them.
    m_bottomBar->setGeometry(0, height() - kBottomBarHeight - 16, width(), kBottomBarHeight + 16);
    m_topBar->raise();
    m_bottomBar->raise();
}

void MediaViewer::resizeEvent(QResizeEvent *)
{
    layoutChildren();
}

void MediaViewer::showEvent(QShowEvent *)
{
    layoutChildren();
    setFocus();
    // The navigator is looked up here because a viewer is usually built without a parent and gets
    // its place when pushed. A widget can be shown many times, so the flag keeps the connection
    // single; if no navigator is found, the next show tries again.
    if (!m_watchingNavigator) {
        if (Navigator *navigator = Navigator::of(this)) {
            m_watchingNavigator = true;
            connect(navigator, &Navigator::pageRemoved, this, [this](QWidget *page) {
                if (page == this)
                    m_state->dispose();
            });
        }
    }
}

void MediaViewer::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Left:
        m_state->previousMedia();
        break;
    case Qt::Key_Right:
        m_state->nextMedia();
        break;
    case Qt::Key_Escape:
        close();
        break;
    default:
        // Unhandled keys go to the base class, which ignores them so that a parent can have them;
        // the return avoids accepting them below.
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void MediaViewer::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton) {
        showActionMenu();
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton) {
        // Presses arrive here when the page under the pointer ignored them: an error page, an
        // image at zoom 1 or a video's picture.
        m_pressed = true;
        m_pressPos = event->position();
    }
    event->accept();
}

void MediaViewer::mouseReleaseEvent(QMouseEvent *event)
{
    // Without a press seen here, m_pressPos belongs to some earlier click and must not be measured
    // against.
    if (event->button() != Qt::LeftButton || !m_pressed)
        return;
    m_pressed = false;
    const QPointF delta = event->position() - m_pressPos;
    // At least 40 pixels, or a tenth of the width: 40 in a viewer 300 wide, 120 in one 1200 wide.
    // There, a move of (-130, 20) goes to the next record, (-60, 0) does nothing, being neither
    // swipe nor tap, and (3, 2) toggles the bars.
    const qreal swipe = std::max<qreal>(40, width() * 0.1);
    if (std::abs(delta.x()) >= swipe && std::abs(delta.x()) > std::abs(delta.y())) {
        if (delta.x() < 0)
            m_state->nextMedia();
        else
            m_state->previousMedia();
    } else if (ViewerTaps::isTap(delta)) {
        m_state->toggleUI();
    }
}
