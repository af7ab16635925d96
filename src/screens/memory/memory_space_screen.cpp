/*
 * Builds the screen that shows a device's or group's memories: a header with title, search field
 * and tab strip above a stack of pages, each holding an empty notice and a grid. Lists, drag and
 * removal live in MemorySpaceScreenState; user input is passed to it, and its changed signal leads
 * to refresh(), which copies the state back into the widgets. The current tab, the swipe total and
 * the floating drag copy are the screen's own. A drag runs from onDragStarted() through
 * onDragMoved() to onDragReleased(), all reported by the grid under the pointer. Taps open a page,
 * a viewer or another application according to the memory's kind.
 */
#include "screens/memory/memory_space_screen.h"

#include <QDesktopServices>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>

#include "l10n/app_localizations.h"
#include "l10n/opening_texts.h"
#include "media_viewer/media_viewer.h"
#include "models/record_fields.h"
#include "platform/url_opener.h"
#include "providers/group_provider.h"
#include "storage/local_storage_service.h"
#include "theme/app_theme.h"
#include "utils/console.h"
#include "widgets/app_icons.h"
#include "widgets/clickable_text_widget.h"
#include "widgets/flat_scroll_bar.h"
#include "widgets/modern_dialog.h"
#include "widgets/navigator.h"
#include "widgets/page_bar.h"
#include "widgets/snack_bar_host.h"
#include "widgets/spinner.h"

using namespace std::chrono_literals;

namespace {

// key names the page stack and the tab button, and is also the page key given to the grid.
struct TabInfo {
    MemoryTab tab;
    AppIcon icon;
    QString key;
};

// The order must follow the values of MemoryTab: buildPage() looks up an entry by int(tab), and
// the buttons, grids and page stacks built by walking this list are read back by the same number.
// An entry out of place would pair a tab with another tab's page.
const QList<TabInfo> &tabs()
{
    static const QList<TabInfo> list{
        {MemoryTab::All, AppIcon::dashboard, QStringLiteral("tab_all")},
        {MemoryTab::Text, AppIcon::textFields, QStringLiteral("tab_text")},
        {MemoryTab::Image, AppIcon::imageOutline, QStringLiteral("tab_image")},
        {MemoryTab::Video, AppIcon::videoLibrary, QStringLiteral("tab_video")},
        {MemoryTab::File, AppIcon::insertDriveFile, QStringLiteral("tab_file")},
        {MemoryTab::Audio, AppIcon::musicNote, QStringLiteral("tab_audio")},
    };
    return list;
}

// The text is read in the language current at the call; buildTabBar() calls it once per button, so
// a button keeps the label it was built with. The empty string is reached just for a value outside
// the enumerators.
QString tabLabel(MemoryTab tab)
{
    const AppLocalizations t = AppLocalizations::of();
    switch (tab) {
    case MemoryTab::All:
        return t.allTab();
    case MemoryTab::Text:
        return t.textTab();
    case MemoryTab::Image:
        return t.imageTab();
    case MemoryTab::Video:
        return t.video();
    case MemoryTab::File:
        return t.fileTab();
    case MemoryTab::Audio:
        return t.audioTab();
    }
    return QString();
}

// One tab: icon, label and, above 0, a count badge; filled accent when selected.
class TabButton : public QWidget
{
public:
    TabButton(AppIcon icon, QString label, std::function<void()> onClick, QWidget *parent)
        : QWidget(parent), m_icon(icon), m_label(std::move(label)), m_onClick(std::move(onClick))
    {
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(36);
    }
    // The count is stored before sizeHint() is read, because the badge is part of the width. The
    // fixed width makes the row move the neighbouring tabs when a badge appears, goes or gains a
    // digit.
    void setState(bool selected, int count)
    {
        m_selected = selected;
        m_count = count;
        updateGeometry();
        setFixedWidth(sizeHint().width());
        update();
    }
    int count() const { return m_count; }
    // Adds up the same distances that paintEvent() walks through, so the two must change together.
    // With a label 30 px wide and a count of 12 the width is 14 + 16 + 6 + 30 + 14 = 80, plus 4 +
    // 22 for the badge, 106 in all.
    QSize sizeHint() const override
    {
        QFont f = font();
        f.setPixelSize(13);
        f.setWeight(QFont::DemiBold);
        const QFontMetrics fm(f);
        int w = 14 + 16 + 6 + fm.horizontalAdvance(m_label) + 14;
        if (m_count > 0)
            w += 4 + badgeWidth();
        return QSize(w, 36);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor fg = m_selected ? Qt::white : QColor::fromRgba(AppTheme::textSecondary);
        if (m_selected) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromRgba(AppTheme::accent));
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 2, -1, -2), 15, 15);
        }
        qreal x = 14;
        AppIcons::paint(p, QRectF(x, height() / 2.0 - 8, 16, 16), m_icon, fg);
        x += 16 + 6;
        QFont f = font();
        f.setPixelSize(13);
        f.setWeight(QFont::DemiBold);
        p.setFont(f);
        p.setPen(fg);
        const int textWidth = QFontMetrics(f).horizontalAdvance(m_label);
        p.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, m_label);
        x += textWidth;
        if (m_count > 0) {
            x += 4;
            const QRectF b(x, height() / 2.0 - 8, badgeWidth(), 16);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromRgba(m_selected ? AppTheme::selectedTabBadge : AppTheme::memoryTint));
            p.drawRoundedRect(b, 8, 8);
            QFont small = f;
            small.setPixelSize(10);
            p.setFont(small);
            p.setPen(m_selected ? Qt::white : QColor::fromRgba(AppTheme::accent));
            p.drawText(b, Qt::AlignCenter, QString::number(m_count));
        }
    }
    // Acts on the release, and just inside the button, so a press can be called off by moving away
    // before letting go.
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && m_onClick)
            m_onClick();
    }

private:
    // Seven pixels per digit plus 8, but no narrower than the badge is high: 5 gives max(16, 15) =
    // 16, a circle with the radius of 8 used in painting, while 12 gives 22 and 128 gives 29.
    int badgeWidth() const { return std::max(16, 8 + 7 * int(QString::number(m_count).size())); }
    AppIcon m_icon;
    QString m_label;
    std::function<void()> m_onClick;
    bool m_selected = false;
    int m_count = 0;
};

// The drop target of the title bar while a card is dragged.
class TrashCan : public QWidget
{
public:
    explicit TrashCan(QWidget *parent) : QWidget(parent), m_change(new QVariantAnimation(this))
    {
        setFixedSize(40, 40);
        // The marking changes over 200 ms.
        m_change->setDuration(200);
        connect(m_change, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            m_level = v.toReal();
            update();
        });
    }
    // refresh() calls this on each change of the state, so an unchanged value must return early,
    // or the running animation would start over again and again.
    void setOver(bool over)
    {
        if (over == m_over)
            return;
        m_over = over;
        m_change->stop();
        // Starts from the level reached so far, so turning back halfway doesn't jump: leaving at
        // 0.4 runs from 0.4 to 0.
        m_change->setStartValue(m_level);
        m_change->setEndValue(over ? 1.0 : 0.0);
        m_change->start();
    }
    bool isOver() const { return m_over; }

protected:
    // Settles on the end value of the current marking, so that a blend cut short by hiding isn't
    // still half done at the next show.
    void hideEvent(QHideEvent *) override
    {
        m_change->stop();
        m_level = m_over ? 1.0 : 0.0;
    }
    void paintEvent(QPaintEvent *) override
    {
        // Blends each channel in a straight line by m_level, which stays within 0..1: at 0 the
        // result is a, at 1 it is b, and a channel going from 1.0 to 0.2 stands at 0.6 halfway.
        const auto mix = [this](const QColor &a, const QColor &b) {
            return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * m_level,
                                    a.greenF() + (b.greenF() - a.greenF()) * m_level,
                                    a.blueF() + (b.blueF() - a.blueF()) * m_level,
                                    a.alphaF() + (b.alphaF() - a.alphaF()) * m_level);
        };
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(3, 3, -3, -3);
        const QColor red = QColor::fromRgba(AppTheme::error);
        if (m_level > 0) {
            QColor glow = red;
            glow.setAlphaF(0.24 * m_level);
            p.setPen(QPen(glow, 5));
            p.drawRoundedRect(box, 12, 12);
        }
        // Drawn after the glow so that the sharp border, growing from 1 to 2 px, lies on top of
        // it.
        p.setPen(QPen(mix(QColor(AppTheme::trashBorder), red), 1 + m_level));
        p.setBrush(mix(Qt::white, red));
        p.drawRoundedRect(box, 12, 12);
        // The ground goes from white to red while the icon goes from red to white, so at 0.5 both
        // have the same colour. Changing the icon there hides the switch from one shape to the
        // other.
        const bool over = m_level >= 0.5;
        AppIcons::paint(p, QRectF(box.center().x() - 10, box.center().y() - 10, 20, 20),
                        over ? AppIcon::deleteSweep : AppIcon::deleteOutline, mix(red, Qt::white));
    }

private:
    bool m_over = false;
    qreal m_level = 0;
    QVariantAnimation *m_change;
};

// The card's content under the pointer: scaled 1.15 in a 100 x 100 box with
// rounded corners and an accent glow.
class DragCopy : public QWidget
{
public:
    DragCopy(QImage content, QWidget *parent) : QWidget(parent), m_content(std::move(content))
    {
        // The copy lies right under the pointer; without this it would be the widget that receives
        // the mouse events there.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // The 100 px box painted at (15, 15) leaves a margin of 15 px on each side, in which the
        // glow has room to show.
        setFixedSize(130, 130);
        auto *glow = new QGraphicsDropShadowEffect(this);
        glow->setColor(QColor::fromRgba(AppTheme::dragGlow));
        glow->setBlurRadius(24);
        glow->setOffset(0, 4);
        setGraphicsEffect(glow);
    }
    // Over the trash the copy lets the trash's marking show through.
    void setSeeThrough(bool seeThrough)
    {
        if (seeThrough != m_seeThrough) {
            m_seeThrough = seeThrough;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setOpacity(m_seeThrough ? 0.45 : 1.0);
        const QRectF box(15, 15, 100, 100);
        QPainterPath clip;
        clip.addRoundedRect(box, 14, 14);
        p.setClipPath(clip);
        p.fillRect(box, Qt::white);
        // Dividing by the pixel ratio gives the size in logical pixels. A square image of 300 px
        // at ratio 2 counts as 150 and is scaled to 115, so it reaches 7.5 px past the box on each
        // side, where the rounded clip cuts it off.
        const QSizeF scaled = QSizeF(m_content.size() / m_content.devicePixelRatio()).scaled(box.size() * 1.15, Qt::KeepAspectRatio);
        p.drawImage(QRectF(box.center().x() - scaled.width() / 2, box.center().y() - scaled.height() / 2, scaled.width(),
                           scaled.height()),
                    m_content);
    }

private:
    QImage m_content;
    bool m_seeThrough = false;
};

// The label is returned without a parent; the caller has to put it into a layout, which gives it
// one and with it an owner.
QLabel *label(const QString &text, int pixelSize, QRgb colour, int weight = 400)
{
    auto *l = new QLabel(text);
    l->setTextFormat(Qt::PlainText); // the group's name among them
    QFont f = l->font();
    f.setPixelSize(pixelSize);
    f.setWeight(QFont::Weight(weight));
    l->setFont(f);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, QColor::fromRgba(colour));
    l->setPalette(pal);
    return l;
}

} // namespace

// The order of the steps matters: the video stills are settled before the grids receive them, the
// state exists before the search field connects to it, and all widgets exist before refresh()
// indexes them.
MemorySpaceScreen::MemorySpaceScreen(Services services, std::optional<QString> groupId, std::optional<QString> deviceId,
                                     QWidget *parent)
    : QWidget(parent), m_services(std::move(services))
{
    setObjectName(QStringLiteral("memorySpaceScreen"));
    AppTheme::fillBackground(this, QColor(AppTheme::memoryBackground));
    setFocusPolicy(Qt::StrongFocus);
    // Stills supplied by the caller take precedence; the thumbnailer is wrapped just when none
    // were given. With neither, the grids get an empty function, which they accept.
    if (!m_services.videoStills && m_services.thumbnailer)
        m_services.videoStills = MemoryGridView::videoThumbnails(*m_services.thumbnailer);

    MemorySpaceScreenState::Services core;
    core.storage = m_services.storage;
    core.chat = m_services.chat;
    core.preferences = m_services.preferences;
    core.socket = m_services.socket;
    core.memory = m_services.memory;
    m_state = new MemorySpaceScreenState(core, std::move(groupId), std::move(deviceId), this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildHeader());

    // refresh() relies on the indexes: 0 is the spinner shown while loading, 1 the stack of tab
    // pages.
    m_body = new QStackedWidget(this);
    auto *spinnerPage = new QWidget(m_body);
    auto *spinnerLayout = new QVBoxLayout(spinnerPage);
    spinnerLayout->addWidget(new Spinner(QColor::fromRgba(AppTheme::accent), 36, 4, spinnerPage), 0, Qt::AlignCenter);
    m_body->addWidget(spinnerPage);
    m_pages = new QStackedWidget(m_body);
    // Pages are added in the order of tabs(), since refresh() selects one by int(m_tab).
    for (const TabInfo &info : tabs())
        m_pages->addWidget(buildPage(info.tab));
    m_body->addWidget(m_pages);
    layout->addWidget(m_body, 1);

    connect(m_state, &MemorySpaceScreenState::changed, this, &MemorySpaceScreen::refresh);
    connect(m_state, &MemorySpaceScreenState::memoryRemoved, this,
            [this] { showSnack(AppLocalizations::of().removedFromMemory(), 2s); });
    if (m_services.groups)
        connect(m_services.groups, &GroupProvider::changed, this, &MemorySpaceScreen::refresh);
    // Gives the widgets a valid first state. Starting comes last, when the signals are connected,
    // so that a change reported during start() already reaches refresh().
    refresh();
    m_state->start();
}

MemorySpaceScreen::~MemorySpaceScreen() = default;

QWidget *MemorySpaceScreen::buildHeader()
{
    const AppLocalizations t = AppLocalizations::of();
    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("memoryHeader"));
    AppTheme::fillBackground(header, Qt::white);
    auto *column = new QVBoxLayout(header);
    column->setContentsMargins(0, 0, 0, 8);
    column->setSpacing(4);

    m_bar = new PageBar(this, t.memorySpaceTitle(), {}, header);
    m_bar->leaveOnEscape();
    // The bar's own title gives way to the box below, which has room for the icon and the group's
    // name under the title.
    m_bar->titleLabel()->hide();
    auto *titleBox = new QWidget(m_bar);
    auto *titleColumn = new QVBoxLayout(titleBox);
    titleColumn->setContentsMargins(4, 0, 0, 0);
    titleColumn->setSpacing(0);
    titleColumn->addStretch(1);
    auto *titleRow = new QHBoxLayout();
    titleRow->setSpacing(6);
    titleRow->addWidget(new IconView(AppIcon::memory, 20, QColor::fromRgba(AppTheme::accent), titleBox));
    QLabel *title = label(t.memorySpaceTitle(), 18, AppTheme::textPrimary, 600);
    title->setObjectName(QStringLiteral("memoryTitle"));
    titleRow->addWidget(title);
    titleRow->addStretch(1);
    titleColumn->addLayout(titleRow);
    m_groupName = label(QString(), 11, AppTheme::textTertiary);
    m_groupName->setObjectName(QStringLiteral("memoryGroupName"));
    titleColumn->addWidget(m_groupName);
    titleColumn->addStretch(1);
    // Index 1 puts the box after the bar's first item, and the stretch of 1 lets it take the free
    // width, which keeps the trash added later at the far end.
    if (auto *row = qobject_cast<QHBoxLayout *>(m_bar->layout()))
        row->insertWidget(1, titleBox, 1);
    m_trash = new TrashCan(m_bar);
    m_trash->setObjectName(QStringLiteral("memoryTrash"));
    // Hidden until refresh() sees a drag in progress.
    m_trash->hide();
    if (auto *row = qobject_cast<QHBoxLayout *>(m_bar->layout()))
        row->addWidget(m_trash);
    column->addWidget(m_bar);

    m_search = new QLineEdit(header);
    m_search->setObjectName(QStringLiteral("memorySearch"));
    m_search->setPlaceholderText(t.searchMemories());
    m_search->addAction(AppIcons::icon(AppIcon::search, QColor::fromRgba(AppTheme::textTertiary), 18),
                        QLineEdit::LeadingPosition);
    m_search->setFrame(false);
    m_search->setFixedHeight(40);
    m_search->setStyleSheet(QStringLiteral("QLineEdit { background: %1; border: none; border-radius: 12px; "
                                           "padding: 0 10px; font-size: 14px; }")
                                .arg(AppTheme::cssColour(AppTheme::mutedFill)));
    // The query goes straight to the state and isn't kept here; the lists it leaves are read back
    // in refresh().
    connect(m_search, &QLineEdit::textChanged, m_state, &MemorySpaceScreenState::setSearchQuery);
    auto *searchRow = new QHBoxLayout();
    searchRow->setContentsMargins(16, 0, 16, 0);
    searchRow->addWidget(m_search);
    column->addLayout(searchRow);
    column->addWidget(buildTabBar());
    return header;
}

QWidget *MemorySpaceScreen::buildTabBar()
{
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("memoryTabs"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Exactly the 36 px of a tab button plus the strip's margins of 4 above and 4 below; a change
    // to one needs the others changed too. Both scroll bars are off, so none takes height from the
    // row.
    scroll->setFixedHeight(44);
    scroll->setWidgetResizable(true);
    auto *strip = new QWidget(scroll);
    AppTheme::fillBackground(strip, Qt::white);
    auto *row = new QHBoxLayout(strip);
    row->setContentsMargins(12, 4, 12, 4);
    row->setSpacing(4);
    for (const TabInfo &info : tabs()) {
        const MemoryTab tab = info.tab;
        auto *button = new TabButton(info.icon, tabLabel(tab), [this, tab] { setCurrentTab(tab); }, strip);
        button->setObjectName(QStringLiteral("memoryTab_") + info.key);
        // Kept as plain widgets in tab order. refresh() and tabBadge() cast them back to
        // TabButton, so nothing else may be added to this list.
        m_tabButtons.append(button);
        row->addWidget(button);
    }
    row->addStretch(1);
    scroll->setWidget(strip);
    return scroll;
}

// Each page is a stack of its own, with the empty notice at index 0 and the grid at index 1;
// refresh() picks one by whether the tab's list is empty.
QWidget *MemorySpaceScreen::buildPage(MemoryTab tab)
{
    const AppLocalizations t = AppLocalizations::of();
    const QString key = tabs().at(int(tab)).key;
    auto *stack = new QStackedWidget(this);
    stack->setObjectName(key);

    auto *empty = new QWidget(stack);
    empty->setObjectName(QStringLiteral("memoryEmpty_") + key);
    auto *emptyColumn = new QVBoxLayout(empty);
    emptyColumn->addStretch(1);
    auto *circle = new QLabel(empty);
    circle->setFixedSize(88, 88);
    // 176 device pixels at a ratio of 2 make 88 logical ones, matching the label, so the circle
    // stays sharp on dense displays. The drawing below is in logical pixels.
    QPixmap disc(176, 176);
    disc.setDevicePixelRatio(2);
    disc.fill(Qt::transparent);
    {
        // The painter ends with this block, so the drawing is finished before the label takes the
        // pixmap.
        QPainter p(&disc);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(AppTheme::memoryTint));
        p.drawEllipse(QRectF(0, 0, 88, 88));
        AppIcons::paint(p, QRectF(24, 24, 40, 40), AppIcon::memory, QColor::fromRgba(AppTheme::accent));
    }
    circle->setPixmap(disc);
    emptyColumn->addWidget(circle, 0, Qt::AlignHCenter);
    emptyColumn->addSpacing(12);
    emptyColumn->addWidget(label(t.noMemories(), 16, AppTheme::textPrimary, 600), 0, Qt::AlignHCenter);
    emptyColumn->addWidget(label(t.memoriesHint(), 13, AppTheme::textTertiary), 0, Qt::AlignHCenter);
    emptyColumn->addStretch(1);
    stack->addWidget(empty);

    auto *grid = new MemoryGridView(key, stack);
    grid->setThumbnailer(m_services.videoStills);
    grid->setUrlOpener(m_services.opener);
    grid->setPictureSource({m_services.serverBaseUrl,
                            m_services.storage ? m_services.storage->fileCacheFolder() : QString(), nullptr});
    connect(grid, &MemoryGridView::tapped, this, &MemorySpaceScreen::openRecord);
    // The dialog is a coroutine; the lambda drops the task it returns, and the coroutine runs on
    // by itself.
    connect(grid, &MemoryGridView::removeRequested, this, [this](const MemoryRecord &r) { showRemoveDialog(r); });
    connect(grid, &MemoryGridView::dragStarted, this,
            [this, tab](int position, const QPoint &global, const QPoint &offset) {
                // The grid reports a position within its own list, so the tab is added here to say
                // which list is meant.
                onDragStarted(tab, position, global, offset);
            });
    connect(grid, &MemoryGridView::dragMoved, this, &MemorySpaceScreen::onDragMoved);
    connect(grid, &MemoryGridView::dragReleased, this, &MemorySpaceScreen::onDragReleased);
    connect(grid, &MemoryGridView::swiped, this, &MemorySpaceScreen::swipe);
    stack->addWidget(grid);
    m_grids.append(grid);
    m_empties.append(empty);
    m_pageStacks.append(stack);
    return stack;
}

// Null for a tab outside the list, as value() doesn't fail on a bad index.
MemoryGridView *MemorySpaceScreen::grid(MemoryTab tab) const
{
    return m_grids.value(int(tab));
}

QWidget *MemorySpaceScreen::tabButton(MemoryTab tab) const
{
    return m_tabButtons.value(int(tab));
}

// Reads the number the button shows, which is that of the last refresh(). Zero becomes no value,
// just as the button draws no badge for it.
std::optional<int> MemorySpaceScreen::tabBadge(MemoryTab tab) const
{
    const int count = static_cast<TabButton *>(m_tabButtons.at(int(tab)))->count();
    return count > 0 ? std::optional<int>(count) : std::nullopt;
}

// Refused during a drag, because the dragged card belongs to the grid of one tab and that page has
// to stay in view. The tab is the screen's own field, unknown to the state, so refresh() is called
// directly.
void MemorySpaceScreen::setCurrentTab(MemoryTab tab)
{
    if (m_state->isDragging())
        return;
    m_tab = tab;
    refresh();
}

// Copies the whole state into the widgets rather than a single difference, so it may be called at
// any time after construction and as often as needed.
void MemorySpaceScreen::refresh()
{
    if (m_services.groups && m_services.groups->currentGroup()) {
        m_groupName->setText(m_services.groups->currentGroup()->value(DeviceKey::name).toString());
        m_groupName->show();
    } else {
        m_groupName->hide();
    }
    m_body->setCurrentIndex(m_state->isLoading() ? 0 : 1);
    m_pages->setCurrentIndex(int(m_tab));
    const bool dragging = m_state->isDragging();
    m_trash->setVisible(dragging);
    static_cast<TrashCan *>(m_trash)->setOver(m_state->isOverTrash());
    // Pages out of view are updated too: their badges are visible in the strip, and they are ready
    // when their tab is chosen.
    for (const TabInfo &info : tabs()) {
        const int i = int(info.tab);
        const QList<MemoryRecord> &records = m_state->list(info.tab);
        static_cast<TabButton *>(m_tabButtons[i])->setState(info.tab == m_tab, int(records.size()));
        MemoryGridView *g = m_grids[i];
        // During a drag the state can change often while the lists stay the same; the comparison
        // spares the grid from taking over equal records each time.
        if (g->records() != records)
            g->setRecords(records);
        g->setScrollLocked(dragging);
        const bool onThisPage = dragging && m_state->dragTab() == info.tab;
        MemorySpaceScreenState *state = m_state;
        // Pages other than the drag's get empty marks, which also clears those of a drag that has
        // ended. The removal test goes to each grid, since one memory can stand in several tabs,
        // and it asks the state anew at each call.
        g->setDragMarks(onThisPage ? m_state->draggedIndex() : std::nullopt,
                        onThisPage ? m_state->dragTargetIndex() : std::nullopt,
                        [state](const MemoryRecord &r) { return state->isRemoving(r); });
        m_pageStacks[i]->setCurrentIndex(records.isEmpty() ? 0 : 1);
    }
}

// --- drag ---------------------------------------------------------------------------------

void MemorySpaceScreen::onDragStarted(MemoryTab tab, int position, const QPoint &globalPos, const QPoint &grabOffset)
{
    // Without a built card at the position no drag begins in the state, and the moves and the
    // release that still follow are dropped by their isDragging() checks.
    MemoryGridView *g = grid(tab);
    MemoryCard *card = g ? g->cardAt(position) : nullptr;
    if (!card)
        return;
    // Must come before the onDragMoved() call below, which does nothing unless the state is
    // dragging. The marks this may put on the card don't get into the copy, as contentImage()
    // leaves them out.
    m_state->startDrag(tab, position);
    m_grabOffset = grabOffset;
    delete m_dragCopy;
    m_dragCopy = new DragCopy(card->contentImage(), this);
    m_dragCopy->setObjectName(QStringLiteral("memoryDragCopy"));
    m_dragCopy->show();
    m_dragCopy->raise();
    // Places the new copy under the pointer at once, without waiting for the next move, and works
    // out the first target.
    onDragMoved(globalPos);
}

void MemorySpaceScreen::onDragMoved(const QPoint &globalPos)
{
    if (!m_state->isDragging())
        return;
    if (m_dragCopy) {
        // Keeps the place at which the card was grasped, in the copy's scale.
        const QPoint at = mapFromGlobal(globalPos) - QPoint(15, 15)
                          - QPoint(int(m_grabOffset.x() * 100.0 / std::max(1, grid(m_state->dragTab())->cellSize())),
                                   int(m_grabOffset.y() * 100.0 / std::max(1, grid(m_state->dragTab())->cellSize())));
        // The first 15 is the copy's margin. In a cell of 200 px grasped at (50, 120) the offset
        // shrinks to (25, 60); with the pointer at (300, 400) the copy moves to (260, 325), its
        // box starts at (275, 340), and the pointer is again at (25, 60) within it. The max()
        // keeps a cell size of 0 from dividing by zero.
        m_dragCopy->move(at);
    }
    const bool overTrash = m_trash->isVisible() && m_trash->rect().contains(m_trash->mapFromGlobal(globalPos));
    // Reported just when the pointer crosses the edge, so the state gets an enter and a leave in
    // turn instead of one call per move.
    if (overTrash != m_state->isOverTrash()) {
        if (overTrash)
            m_state->trashEnter();
        else
            m_state->trashLeave();
    }
    // Comes after the trash calls, so that the copy follows the state as it is now.
    if (m_dragCopy)
        static_cast<DragCopy *>(m_dragCopy.data())->setSeeThrough(m_state->isOverTrash());
    // Over the trash no cell counts, so a target marked before is left by the step below.
    const std::optional<int> cell = overTrash ? std::nullopt : grid(m_state->dragTab())->positionAt(globalPos);
    const std::optional<int> target = m_state->dragTargetIndex();
    // The old target is left before the new one is entered: moving from cell 4 to cell 7 gives
    // dragLeave(4), then dragEnter(7). Moving from cell 4 to a point outside the cells gives just
    // the leave, and staying within a cell gives neither.
    if (cell != target) {
        if (target)
            m_state->dragLeave(*target);
        if (cell)
            m_state->dragEnter(*cell);
    }
}

void MemorySpaceScreen::onDragReleased(const QPoint &globalPos)
{
    if (!m_state->isDragging())
        return;
    // Handles the release point as a last move, so the trash test below is made for the place of
    // the release and not for the last move reported.
    onDragMoved(globalPos);
    if (!m_state->isOverTrash()) {
        if (const std::optional<int> cell = grid(m_state->dragTab())->positionAt(globalPos))
            m_state->dropOn(*cell);
    }
    // Runs for each release, over a cell, the trash or neither. Over the trash no drop is
    // reported, and the state still knows at this point that the pointer is there.
    m_state->endDrag();
    delete m_dragCopy;
}

// --- what a tap opens -------------------------------------------------------------------------

void MemorySpaceScreen::openRecord(const MemoryRecord &record)
{
    // A record is a pointer and may be null; kindOf() below needs the object itself.
    if (!record)
        return;
    switch (MemorySpaceScreenState::kindOf(*record)) {
    case MemoryKind::Text:
        showTextDetail(record);
        break;
    case MemoryKind::Image:
        showImagePreview(record);
        break;
    case MemoryKind::Video:
        openVideoPlayer(record);
        break;
    case MemoryKind::Audio:
        openAudioPlayer(record);
        break;
    case MemoryKind::File:
        openFile(record);
        break;
    }
}

void MemorySpaceScreen::showTextDetail(const MemoryRecord &record)
{
    // Looked up before anything is built: the page is made without a parent and gets its place
    // just by the push at the end.
    Navigator *n = Navigator::of(this);
    if (!n || !record)
        return;
    const AppLocalizations t = AppLocalizations::of();
    auto *page = new QWidget();
    page->setObjectName(QStringLiteral("memoryTextDetail"));
    AppTheme::fillBackground(page, QColor(AppTheme::memoryBackground));
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *bar = new PageBar(page, t.textDetail(), {}, page);
    bar->leaveOnEscape();
    if (auto *row = qobject_cast<QHBoxLayout *>(bar->layout()))
        row->insertWidget(1, new IconView(AppIcon::textFields, 20, QColor::fromRgba(AppTheme::accent), bar));
    column->addWidget(bar);

    auto *scroll = new QScrollArea(page);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The page's light ground shows around the white cards.
    scroll->viewport()->setAutoFillBackground(false);
    FlatScrollBarStyle::apply(scroll->verticalScrollBar());
    auto *content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    auto *cards = new QVBoxLayout(content);
    cards->setContentsMargins(16, 16, 16, 16);
    cards->setSpacing(12);
    // No selector is given, so the declarations also apply to the widgets inside a card.
    const QString cardStyle = QStringLiteral("background: white; border-radius: 12px;");

    auto *textCard = new QWidget(content);
    textCard->setAttribute(Qt::WA_StyledBackground);
    textCard->setStyleSheet(cardStyle);
    auto *textLayout = new QVBoxLayout(textCard);
    textLayout->setContentsMargins(16, 16, 16, 16);
    auto *text = new ClickableTextWidget(record->value(MessageKey::text).toString(),
                                         {.pixelSize = 16, .colour = AppTheme::textPrimary, .wordWrap = true,
                                          .lineHeight = 1.6, .letterSpacing = 0.3},
                                         true, {}, QColor::fromRgba(AppTheme::accent), textCard);
    text->setObjectName(QStringLiteral("memoryDetailText"));
    text->setUrlOpener(m_services.opener);
    text->setClipboard(m_services.clipboard);
    textLayout->addWidget(text);
    cards->addWidget(textCard);

    auto *timeCard = new QWidget(content);
    timeCard->setAttribute(Qt::WA_StyledBackground);
    timeCard->setStyleSheet(cardStyle);
    auto *timeRow = new QHBoxLayout(timeCard);
    timeRow->setContentsMargins(16, 12, 16, 12);
    timeRow->addWidget(new IconView(AppIcon::schedule, 18, QColor::fromRgba(AppTheme::accent), timeCard));
    timeRow->addWidget(label(t.saveTime(), 13, AppTheme::textSecondary, 600));
    timeRow->addStretch(1);
    // The test is for the key being there, not for a usable value: a timestamp that is present but
    // null is still chosen over createdAt. With neither key the value is undefined and the time
    // label is left out, while the card with its caption stays.
    const QJsonValue stamp = record->contains(MessageKey::timestamp) ? record->value(MessageKey::timestamp)
                                                                     : record->value(MessageKey::createdAt);
    if (!stamp.isUndefined()) {
        QLabel *when = label(MemorySpaceScreenState::formatTimestamp(stamp), 13, AppTheme::textPrimary);
        when->setObjectName(QStringLiteral("memoryDetailTime"));
        timeRow->addWidget(when);
    }
    cards->addWidget(timeCard);
    cards->addStretch(1);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);
    n->push(page);
}

void MemorySpaceScreen::showImagePreview(const MemoryRecord &record)
{
    // Gives the list to page through and the index to start at; without a result the tap has no
    // effect and no message.
    const auto opening = m_state->imagePreviewFor(record);
    if (!opening)
        return;
    openMediaViewer(opening->mediaList, opening->initialIndex, false);
}

// An opener supplied with the services replaces the built-in viewer and is the one place where
// fullScreen has an effect. Otherwise the viewer is pushed on the navigator, or nothing happens if
// there is none.
void MemorySpaceScreen::openMediaViewer(const QList<QJsonObject> &mediaList, int initialIndex, bool fullScreen)
{
    if (m_services.openMediaViewer) {
        m_services.openMediaViewer(this, mediaList, initialIndex, fullScreen);
        return;
    }
    // The viewer covers the whole window either way; it returns here unchanged.
    if (Navigator *n = Navigator::of(this))
        n->push(new MediaViewer(mediaList, initialIndex, {.shareSheet = m_services.shareSheet}));
}

void MemorySpaceScreen::openVideoPlayer(const MemoryRecord &record)
{
    const AppLocalizations t = AppLocalizations::of();
    // The state decides among three outcomes: no video and a missing file end in a message, and
    // just Open reaches the viewer, here in full screen, unlike images.
    const auto opening = m_state->videoPlayerFor(record);
    switch (opening.outcome) {
    case MemorySpaceScreenState::VideoOpening::NoVideo:
        showSnack(t.noVideoToPlay(), 4s);
        return;
    case MemorySpaceScreenState::VideoOpening::FileMissing:
        showSnack(t.videoFileNotExists(), 2s);
        return;
    case MemorySpaceScreenState::VideoOpening::Open:
        openMediaViewer(opening.viewer.mediaList, opening.viewer.initialIndex, true);
        return;
    }
}

// The returned task is dropped on purpose: a QCoro coroutine starts at once and finishes without
// its caller holding on to it.
void MemorySpaceScreen::openAudioPlayer(const MemoryRecord &record)
{
    openWithDefaultApplication(record, true);
}

void MemorySpaceScreen::openFile(const MemoryRecord &record)
{
    openWithDefaultApplication(record, false);
}

// The record is taken by value: it is copied into the coroutine, which can outlive the caller's
// reference once it waits.
QCoro::Task<> MemorySpaceScreen::openWithDefaultApplication(MemoryRecord record, bool audio)
{
    if (!record)
        co_return;
    const auto opening = MemorySpaceScreenState::fileOpeningFor(*record, audio);
    if (!opening.missingText.isEmpty()) {
        showSnack(opening.missingText, 2s);
        co_return;
    }
    // The screen can be destroyed while the opener is being awaited. The pointer turns null then,
    // and no member may be used after the wait without checking it.
    QPointer<MemorySpaceScreen> self(this);
    QString failure;
    try {
        // Three cases in one value: unset means the file was opened, a text is the reason for the
        // refusal, and an empty text is a refusal without a known reason, as from
        // QDesktopServices, which reports just success or failure.
        std::optional<QString> refused;
        if (m_services.opener) {
            auto asking = m_services.opener->openLocalFile(opening.path);
            if (const auto refusal = co_await asking)
                refused = OpeningTexts::fileRefusalReason(*refusal);
        } else if (!QDesktopServices::openUrl(QUrl::fromLocalFile(opening.path))) {
            refused = QString();
        }
        if (self && refused)
            showSnack(opening.cannotOpenText(*refused), 4s);
        co_return;
    } catch (const std::exception &e) {
        // The text is copied because the exception ends with this handler, while the message is
        // shown after it.
        failure = QString::fromUtf8(e.what());
    }
    if (self)
        showSnack(opening.failedText(failure), 4s);
}

// Takes the record by value for the same reason as openWithDefaultApplication(): the dialog may
// stay open long after the signal that passed the record has returned.
QCoro::Task<> MemorySpaceScreen::showRemoveDialog(MemoryRecord record)
{
    QPointer<MemorySpaceScreen> self(this);
    const AppLocalizations t = AppLocalizations::of();
    ConfirmDialogOptions options;
    options.isDestructive = true;
    options.icon = AppIcon::deleteOutline;
    const std::optional<bool> answer = co_await ModernDialog::showConfirmDialog(
        this, t.removeFromMemoryTitle(), t.removeFromMemoryContent(), t.removeButton(), t.cancel(), options);
    // Anything but a clear yes ends here: false, and also no value at all. The screen is checked
    // first, because m_state goes with it.
    if (!self || answer != true)
        co_return;
    // No message is shown here; the snack bar comes from the state's memoryRemoved signal,
    // connected in the constructor.
    co_await m_state->removeFromMemory(record);
}

void MemorySpaceScreen::keyPressEvent(QKeyEvent *event)
{
    QWidget::keyPressEvent(event);
}

// An empty page has no grid: its sideways wheel arrives here.
void MemorySpaceScreen::wheelEvent(QWheelEvent *event)
{
    const QPoint delta = event->angleDelta();
    // Just a mainly sideways movement turns pages; with equal amounts on both axes the event goes
    // on as an ordinary vertical wheel.
    if (std::abs(delta.x()) > std::abs(delta.y())) {
        event->accept();
        swipe(delta.x());
        return;
    }
    QWidget::wheelEvent(event);
}

void MemorySpaceScreen::swipe(int delta)
{
    // Clears the total as well, so that a movement begun before or during a drag doesn't turn the
    // page after it.
    if (m_state->isDragging()) {
        m_swipeDelta = 0;
        return;
    }
    // One page per notch, however the notches are split.
    if ((delta > 0) != (m_swipeDelta > 0))
        m_swipeDelta = 0;
    // Adds up the small steps of a touchpad. Three of -50 pass -120 at the third, turn one page
    // forward, and the surplus of 30 is dropped. A single event of 360 also turns just one page,
    // and a change of direction starts again from 0.
    m_swipeDelta += delta;
    if (std::abs(m_swipeDelta) < 120)
        return;
    // A positive delta points to the left and so to the previous tab.
    const int step = m_swipeDelta > 0 ? -1 : 1;
    m_swipeDelta = 0;
    const int next = int(m_tab) + step;
    // No wrapping round: on the first tab a step back gives -1, on the last a step forward gives
    // the list's size, and both leave the tab as it is.
    if (next >= 0 && next < int(tabs().size()))
        setCurrentTab(MemoryTab(next));
}

// Can be called after a wait, when the screen may no longer be in place; the message is then
// dropped, as it is when no host is found.
void MemorySpaceScreen::showSnack(const QString &text, std::chrono::milliseconds duration)
{
    if (!Navigator::isMounted(this))
        return;
    if (SnackBarHost *host = SnackBarHost::of(this)) {
        SnackBar bar;
        bar.text = text;
        bar.duration = duration;
        host->showSnackBar(bar);
    }
}
