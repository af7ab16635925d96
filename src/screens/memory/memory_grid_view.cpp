/*
 * Shows records as a three-column grid of square cards and turns mouse, wheel and key input into
 * signals for dragging, tapping, swiping and removing. New records, resizing, scrolling and
 * showing all lead to relayout(), which builds cards just for the rows near the viewport and
 * reuses those that have left it. Cards are found by record pointer but pictures by record id, so
 * a late picture reaches whichever card shows that record by then. The grid filters the events of
 * its cards and of their text views, while the cards do the painting and own the remove button.
 */
#include "screens/memory/memory_grid_view.h"

#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <algorithm>

#include "l10n/app_localizations.h"
#include "memory/memory_space_screen_state.h"
#include "models/record_fields.h"
#include "platform/video_thumbnailer.h"
#include "theme/app_theme.h"
#include "utils/time_scale.h"
#include "widgets/app_icons.h"
#include "widgets/clickable_text_widget.h"
#include "widgets/flat_scroll_bar.h"
#include "widgets/spinner.h"
#include "widgets/widget_factories.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kHoldDelay = 250ms;
constexpr int kMarkMs = 300;

// A key as a card draws it: a text as it is, a number with up to 17
// significant digits, anything else (a boolean too) the empty text.
QString cardText(const QJsonObject &r, QLatin1String key)
{
    // A missing key gives an undefined value, which is neither string nor number and so ends in
    // the empty text too. A stored 5.0 is shown as 5, while 0.1 comes out as 0.10000000000000001.
    const QJsonValue v = r.value(key);
    if (v.isString())
        return v.toString();
    if (v.isDouble())
        return QString::number(v.toDouble(), 'g', 17);
    return QString();
}

// The key of the picture cache and of the pending requests. A record without an id is known by the
// address of its JSON object, which tells it from other live records but changes when the same
// data is loaded into a new object.
QString idKey(const MemoryRecord &r)
{
    return RecordField::idOf(*r).value_or(QString::number(reinterpret_cast<quintptr>(r.get())));
}

// Scaled to cover the box, centred.
void drawCover(QPainter &p, const QRectF &box, const QImage &image)
{
    // One side may exceed the box: a 200 by 100 image in a 100 by 100 box keeps its size and
    // starts 50 to the left of it. Nothing is cut off here, so the caller must have set a clip.
    const QSizeF scaled = QSizeF(image.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
    const QRectF target(box.center().x() - scaled.width() / 2, box.center().y() - scaled.height() / 2, scaled.width(),
                        scaled.height());
    p.drawImage(target, image);
}

void badge(QPainter &p, const QRectF &r, AppIcon icon, const QColor &colour, const QColor &background)
{
    p.setPen(Qt::NoPen);
    p.setBrush(background);
    p.drawRoundedRect(r, 6, 6);
    AppIcons::paint(p, r.adjusted(3, 3, -3, -3), icon, colour);
}

} // namespace

// --- card -------------------------------------------------------------------------------

MemoryCard::MemoryCard(MemoryRecord record, QWidget *parent) : QWidget(parent), m_record(std::move(record))
{
    // Click focus gives a card the keyboard, so that Delete reaches the grid's event filter,
    // without adding the card to the Tab order.
    setFocusPolicy(Qt::ClickFocus);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    // The removal within reach of the pointer: the hold-and-drag and the
    // right click are not seen until tried.
    m_remove = makeIconButton(AppIcon::deleteOutline, QColor::fromRgba(AppTheme::error),
                              AppLocalizations::of().removeFromMemoryTitle(), this, 16);
    m_remove->setObjectName(QStringLiteral("memoryCardRemove"));
    m_remove->setFixedSize(28, 28);
    // A click on the button must not pull the focus away from the card, as the button's visibility
    // depends on that focus.
    m_remove->setFocusPolicy(Qt::NoFocus);
    m_remove->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %1; background: white; border-radius: 14px; }"
                                           "QPushButton:hover { background: %2; }")
                                .arg(AppTheme::cssColour(AppTheme::trashBorder), AppTheme::cssColour(AppTheme::iconButtonHover)));
    m_remove->hide();
    connect(m_remove, &QPushButton::clicked, this, &MemoryCard::removeClicked);
    updateTextView();
}

// Places the button as well as showing it, so this must follow a change of size, hover, focus,
// marks or record. On a card 100 wide the 28 px button starts at x = 66, which leaves 6 px to the
// edge. It is raised because the text view and the spinner are created later and would otherwise
// lie above it.
void MemoryCard::updateRemoveButton()
{
    m_remove->move(width() - m_remove->width() - 6, 6);
    const bool show = (m_hovered || hasFocus()) && !m_dragged && !m_removing && m_record;
    m_remove->setVisible(show);
    if (show)
        m_remove->raise();
}

bool MemoryCard::event(QEvent *event)
{
    // The base class's answer is passed on unchanged, so watching hover and focus here consumes no
    // event.
    const bool handled = QWidget::event(event);
    switch (event->type()) {
    case QEvent::Enter:
    case QEvent::Leave:
        m_hovered = event->type() == QEvent::Enter;
        updateRemoveButton();
        break;
    case QEvent::FocusIn:
    case QEvent::FocusOut:
        updateRemoveButton();
        break;
    default:
        break;
    }
    return handled;
}

void MemoryCard::setRecord(MemoryRecord record)
{
    m_record = std::move(record);
    // The old picture goes at once; otherwise it would stand for the new record until that one's
    // own picture arrives, or for good if none does.
    m_picture = QImage();
    setLoading(false);
    // A recycled card starts without the marks of the record it showed.
    m_targetLevel = m_fadeLevel = 0;
    // Resetting the level is not enough: a running animation would write its next step over the
    // zero.
    if (m_targetAnimation)
        m_targetAnimation->stop();
    if (m_fadeAnimation)
        m_fadeAnimation->stop();
    m_dragged = m_target = m_removing = false;
    // Comes after the marks are cleared, because the visibility of the text view is derived from
    // them.
    updateTextView();
    updateRemoveButton();
    update();
}

void MemoryCard::setPicture(const QImage &picture)
{
    m_picture = picture;
    update();
}

void MemoryCard::setLoading(bool loading)
{
    if (loading == m_loading)
        return;
    m_loading = loading;
    updateSpinner();
    update();
}

void MemoryCard::updateSpinner()
{
    const bool show = m_loading && !m_dragged && !m_removing;
    if (!show) {
        if (m_spinner)
            m_spinner->hide();
        return;
    }
    // Light on a video's dark tile, accent on an image's grey one.
    const bool video = m_record && MemorySpaceScreenState::kindOf(*m_record) == MemoryKind::Video;
    const QColor colour = QColor::fromRgba(video ? AppTheme::memoryVideoSpinner : AppTheme::accent);
    // The colour is fixed when the spinner is made, so a card that changes between video and
    // another kind needs a new one. The dynamic property remembers which sort the present spinner
    // is.
    if (!m_spinner || m_spinner->property("video").toBool() != video) {
        delete m_spinner;
        m_spinner = new Spinner(colour, 20, 2, this);
        m_spinner->setProperty("video", video);
        // The spinner lies over the card and would take the presses meant for it, which the grid
        // filters on the card.
        m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    m_spinner->resize(m_spinner->sizeHint());
    m_spinner->move(rect().center() - m_spinner->rect().center());
    m_spinner->show();
}

void MemoryCard::setUrlOpener(UrlOpener *opener)
{
    // Kept as well as passed on, because the text view may be created later and then takes the
    // opener from here.
    m_opener = opener;
    if (m_text)
        m_text->setUrlOpener(opener);
}

// A recycled card keeps its text view, hidden, while it shows another kind. Null is returned then,
// so that callers do not mistake the leftover widget for the current content.
ClickableTextWidget *MemoryCard::textView() const
{
    return m_text && m_record && MemorySpaceScreenState::kindOf(*m_record) == MemoryKind::Text ? m_text : nullptr;
}

QRect MemoryCard::textRect() const
{
    // The 1.5 is the inset of the painted box in paintEvent(), and 8 and 34 are the text insets in
    // paintContent(); they must change together, or the text jumps when painting takes over from
    // the widget. Rounding goes outwards: on a 100 px card the span from 9.5 to 90.5 becomes 9 to
    // 91.
    return QRectF(rect()).adjusted(1.5 + 8, 1.5 + 34, -1.5 - 8, -1.5 - 8).toAlignedRect();
}

void MemoryCard::updateTextView()
{
    const bool text = m_record && MemorySpaceScreenState::kindOf(*m_record) == MemoryKind::Text;
    if (!text) {
        if (m_text)
            m_text->hide();
        return;
    }
    const QString content = m_record->value(MessageKey::text).toString();
    if (!m_text) {
        m_text = new ClickableTextWidget(content,
                                         {.pixelSize = 11, .colour = AppTheme::textMemoryCard, .wordWrap = true,
                                          .lineHeight = 1.2},
                                         false, {}, QColor::fromRgba(AppTheme::accent), this);
        m_text->setObjectName(QStringLiteral("memoryCardText"));
        // Focus, the wheel and the hold stay with the card and its grid.
        m_text->setFocusPolicy(Qt::NoFocus);
        m_text->setUrlOpener(m_opener);
        // Mouse and wheel events of a scroll area arrive at its viewport, so the filter goes
        // there. The card's parent is the grid's viewport, hence the grid is two steps up; a card
        // placed elsewhere gets no filter.
        if (auto *grid = qobject_cast<MemoryGridView *>(parentWidget() ? parentWidget()->parentWidget() : nullptr))
            m_text->viewport()->installEventFilter(grid);
    } else {
        m_text->setText(content);
    }
    m_text->setGeometry(textRect());
    m_text->setVisible(!m_dragged && !m_removing);
}

void MemoryCard::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_text)
        m_text->setGeometry(textRect());
    if (m_spinner)
        m_spinner->move(rect().center() - m_spinner->rect().center());
    updateRemoveButton();
}

// Takes the animation by reference, so that the first call creates it and later calls reuse it.
// The captured pointer to the level stays valid because level and animation both belong to this
// card.
void MemoryCard::animate(QVariantAnimation *&animation, qreal &level, bool on)
{
    if (!animation) {
        animation = new QVariantAnimation(this);
        animation->setDuration(kMarkMs);
        animation->setEasingCurve(QEasingCurve::OutCubic);
        qreal *target = &level;
        connect(animation, &QVariantAnimation::valueChanged, this, [this, target](const QVariant &v) {
            *target = v.toReal();
            update();
        });
    }
    animation->stop();
    // Starting from the present level lets a mark turn round without a jump: switched off at 0.6,
    // it runs from 0.6 down to 0.
    animation->setStartValue(level);
    animation->setEndValue(on ? 1.0 : 0.0);
    animation->start();
}

void MemoryCard::setMarks(bool dragged, bool target, bool removing)
{
    // relayout() passes the marks on with each scroll step, so unchanged ones must return before
    // they cause a repaint.
    if (dragged == m_dragged && target == m_target && removing == m_removing)
        return;
    // The old marks are still needed to see what changed, so the members are assigned after these
    // checks. Dragging has no animation; paintEvent() dims the card at once.
    if (target != m_target)
        animate(m_targetAnimation, m_targetLevel, target);
    if (removing != m_removing)
        animate(m_fadeAnimation, m_fadeLevel, removing);
    m_dragged = dragged;
    m_target = target;
    m_removing = removing;
    // The text view cannot fade: while marked the card paints its text itself.
    if (m_text && textView())
        m_text->setVisible(!m_dragged && !m_removing);
    updateSpinner();
    updateRemoveButton();
    update();
}

QImage MemoryCard::contentImage() const
{
    // Drawn at the copy's own size, so that its text stays readable.
    const QSize box(87, 87);
    QImage image(box * 2, QImage::Format_ARGB32_Premultiplied);
    // Must be set before the painter opens: from then on the 174 px image is painted in logical
    // units from 0 to 87, with two pixels to each.
    image.setDevicePixelRatio(2);
    // A new QImage has undefined pixels, which would show in the corners outside the rounded card.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    paintContent(p, QRectF(QPointF(0, 0), QSizeF(box)), true);
    return image;
}

void MemoryCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half of the 3 px accent frame falls outside the box, and the inset of 1.5 is just the room
    // for it.
    QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    if (m_fadeLevel > 0) {
        // Shrinks to 0.8 while it fades out.
        const qreal scale = 1.0 - 0.2 * m_fadeLevel;
        // Moving the centre to the origin and back makes the card shrink towards its middle. At a
        // level of 0.5 it is drawn at 0.9 of its size with half opacity.
        p.translate(box.center());
        p.scale(scale, scale);
        p.translate(-box.center());
        p.setOpacity(1.0 - m_fadeLevel);
    }
    // Replaces the opacity of the fade rather than multiplying it, so a dragged card stays in its
    // cell as a faint ghost.
    if (m_dragged)
        p.setOpacity(0.2);
    // The text is painted just when no text view shows it; otherwise the letters would be drawn
    // twice.
    paintContent(p, box, !m_text || !m_text->isVisible());
    if (m_targetLevel > 0) {
        // The frame follows the animated level, not the mark itself, so it also fades out after
        // the mark is gone. The wide glow comes first because the accent line has to lie on top.
        p.setOpacity(m_targetLevel);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor::fromRgba(AppTheme::dropTargetGlow), 6));
        p.drawRoundedRect(box, 12, 12);
        p.setPen(QPen(QColor::fromRgba(AppTheme::accent), 3));
        p.drawRoundedRect(box, 12, 12);
    }
    if (hasFocus() && !m_dragged && !m_removing) {
        // The target frame may have left the opacity at its own level.
        p.setOpacity(1.0);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor::fromRgba(AppTheme::textTertiary), 1.5, Qt::DashLine));
        p.drawRoundedRect(box.adjusted(2, 2, -2, -2), 10, 10);
    }
}

// Draws into any box, either the widget's or that of contentImage(): first shadow and ground, then
// the content of the kind, then the outline. Child widgets are not part of it, which is why the
// caller says whether the text has to be painted.
void MemoryCard::paintContent(QPainter &p, const QRectF &box, bool paintText) const
{
    if (!m_record)
        return;
    const QJsonObject &r = *m_record;
    const AppLocalizations t = AppLocalizations::of();
    const MemoryKind kind = MemorySpaceScreenState::kindOf(r);
    QPainterPath shape;
    shape.addRoundedRect(box, 12, 12);

    // Card ground: white, tinted for audio, dark for video; a faint border.
    QColor ground = Qt::white;
    if (kind == MemoryKind::Video)
        ground = QColor(AppTheme::videoPlaceholder);
    else if (kind == MemoryKind::Audio)
        ground = QColor::fromRgba(AppTheme::memoryTint);
    else if (kind == MemoryKind::Image)
        ground = QColor(AppTheme::memoryImageCard);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(AppTheme::memoryCardShadow));
    p.drawRoundedRect(box.translated(0, 1.5), 12, 12);
    p.setBrush(ground);
    p.drawPath(shape);

    // The clip keeps pictures and strips within the rounded corners. It is lifted again before the
    // outline, which would otherwise lose the outer half of its line.
    p.save();
    p.setClipPath(shape);
    const QString name = cardText(r, MessageKey::fileName);
    QFont font = p.font();
    switch (kind) {
    case MemoryKind::Text: {
        badge(p, QRectF(box.left() + 8, box.top() + 8, 20, 20), AppIcon::textFields, QColor::fromRgba(AppTheme::accent),
              QColor::fromRgba(AppTheme::memoryTint));
        if (!paintText)
            break; // the card's text view shows it, with its links
        font.setPixelSize(11);
        p.setFont(font);
        p.setPen(QColor::fromRgba(AppTheme::textMemoryCard));
        const QRectF textBox = box.adjusted(8, 34, -8, -8);
        p.drawText(textBox, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, cardText(r, MessageKey::text));
        break;
    }
    case MemoryKind::Image:
        // Without a picture, be it still loading or failed, the ground alone is seen.
        if (!m_picture.isNull())
            drawCover(p, box, m_picture);
        break;
    case MemoryKind::Video: {
        if (!m_picture.isNull()) {
            drawCover(p, box, m_picture);
        } else {
            const qreal s = std::min(box.width(), box.height()) * 0.4;
            AppIcons::paint(p, QRectF(box.center().x() - s / 2, box.center().y() - s / 2 - 8, s, s), AppIcon::videoLibrary,
                            QColor::fromRgba(AppTheme::memoryVideoGlyph));
        }
        // Order matters here: the veil covers the still or the glyph, and the play disc, the name
        // strip and the name go over the veil.
        p.fillRect(box, QColor::fromRgba(AppTheme::memoryVideoVeil));
        const qreal play = 36;
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(AppTheme::memoryPlayDisc));
        p.drawEllipse(box.center(), play / 2, play / 2);
        AppIcons::paint(p, QRectF(box.center().x() - 12, box.center().y() - 12, 24, 24), AppIcon::playCircle, Qt::white);
        // Runs from transparent to the strip colour over the bottom 30 px, so the strip has no
        // hard upper edge.
        QLinearGradient strip(box.bottomLeft() - QPointF(0, 30), box.bottomLeft());
        strip.setColorAt(0, Qt::transparent);
        strip.setColorAt(1, QColor::fromRgba(AppTheme::memoryNameStrip));
        p.fillRect(QRectF(box.left(), box.bottom() - 30, box.width(), 30), strip);
        AppIcons::paint(p, QRectF(box.left() + 6, box.bottom() - 20, 14, 14), AppIcon::videoLibrary, Qt::white);
        font.setPixelSize(10);
        p.setFont(font);
        p.setPen(Qt::white);
        const QRectF nameBox(box.left() + 24, box.bottom() - 22, box.width() - 30, 18);
        p.drawText(nameBox, Qt::AlignVCenter | Qt::AlignLeft,
                   p.fontMetrics().elidedText(name.isEmpty() ? t.video() : name, Qt::ElideRight, int(nameBox.width())));
        break;
    }
    case MemoryKind::Audio: {
        const qreal s = 36;
        // In a box 100 high the disc is centred at 32 and spans 14 to 50, and the name starts at
        // 54.
        const QPointF c(box.center().x(), box.top() + box.height() * 0.32);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(AppTheme::accent));
        p.drawEllipse(c, s / 2, s / 2);
        AppIcons::paint(p, QRectF(c.x() - 10, c.y() - 10, 20, 20), AppIcon::musicNote, Qt::white);
        font.setPixelSize(11);
        font.setWeight(QFont::DemiBold);
        p.setFont(font);
        p.setPen(QColor(AppTheme::textMemoryCard));
        const QRectF nameBox(box.left() + 6, c.y() + s / 2 + 4, box.width() - 12, 30);
        p.drawText(nameBox, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, name.isEmpty() ? t.audioFile() : name);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(AppTheme::accent));
        p.drawEllipse(QPointF(box.center().x(), box.bottom() - 12), 6, 6);
        break;
    }
    case MemoryKind::File: {
        const QRectF inner = box.adjusted(6, 6, -6, -6);
        // Icon and name share the height that is left, each within limits. A box of 97 has an
        // inner height of 85 and so h = 73: the icon gets 43.8 and the name 29.2, while the font
        // size of 11.68 is cut to 10. The two are then centred together, with 6 px between them.
        const qreal h = inner.height() - 12;
        const qreal iconArea = std::clamp(0.6 * h, 28.0, 45.0);
        const qreal nameArea = std::clamp(0.4 * h, 18.0, 35.0);
        const qreal fontSize = std::clamp(0.4 * nameArea, 8.0, 10.0);
        const qreal top = inner.center().y() - (iconArea + 6 + nameArea) / 2;
        const QRectF tile(inner.center().x() - iconArea / 2, top, iconArea, iconArea);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(AppTheme::memoryTint));
        p.drawRoundedRect(tile, 8, 8);
        // Looks for the letters anywhere in the type and in either case, so "application/pdf" and
        // "PDF" both match.
        const bool pdf = cardText(r, MessageKey::fileType).toLower().contains(QLatin1String("pdf"));
        const qreal is = iconArea / 2;
        AppIcons::paint(p, QRectF(tile.center().x() - is / 2, tile.center().y() - is / 2, is, is),
                        pdf ? AppIcon::pictureAsPdf : AppIcon::insertDriveFile, QColor::fromRgba(AppTheme::accent));
        font.setPixelSize(int(fontSize));
        font.setWeight(QFont::DemiBold);
        p.setFont(font);
        p.setPen(QColor(AppTheme::textMemoryCard));
        const QRectF nameBox(inner.left(), tile.bottom() + 6, inner.width(), nameArea);
        const QString label = name.isEmpty() ? t.fileLabel() : name;
        // The name may wrap, so it is elided at twice the width of its box, roughly two lines,
        // instead of one.
        p.drawText(nameBox, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                   p.fontMetrics().elidedText(label, Qt::ElideRight, int(nameBox.width() * 2)));
        break;
    }
    }
    p.restore();
    p.setPen(QPen(QColor::fromRgba(AppTheme::memoryCardOutline), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
}

// --- grid -------------------------------------------------------------------------------

namespace {

// Path and callback are taken by value because the coroutine runs on after its caller has
// returned. The thumbnailer is held by reference and must outlive it. The context may be deleted
// during either wait, so it is looked at again after each one, and without it the callback is not
// called.
QCoro::Task<> makeStill(VideoThumbnailer &thumbnailer, QString path, QPointer<QObject> context,
                        std::function<void(QImage)> done)
{
    // Waiting here rather than inside the thumbnailer lets the cards of a
    // closed screen drop out before their process starts.
    while (context && thumbnailer.running() >= thumbnailer.options().maxRunning) {
        auto pause = TimeScale::sleep(25ms);
        co_await std::move(pause);
    }
    if (!context)
        co_return;
    auto making = thumbnailer.thumbnailPng(path);
    const QByteArray png = co_await std::move(making);
    // Data that is no valid PNG gives a null image, which is passed on as well, so that the grid
    // can end its wait.
    if (context)
        done(QImage::fromData(png, "PNG"));
}

} // namespace

// The returned function may call done before it returns, for a known result, or later from the
// coroutine; loadPicture() is prepared for both. It refers to the thumbnailer, which must live as
// long as the function is in use.
MemoryGridView::Thumbnailer MemoryGridView::videoThumbnails(VideoThumbnailer &thumbnailer)
{
    return [&thumbnailer](const QString &path, QObject *context, std::function<void(QImage)> done) {
        // A still made before, or a video the tool failed on, needs no free process.
        if (const std::optional<QByteArray> png = thumbnailer.known(path)) {
            done(QImage::fromData(*png, "PNG"));
            return;
        }
        makeStill(thumbnailer, path, QPointer<QObject>(context), std::move(done));
    };
}

MemoryGridView::MemoryGridView(QString pageKey, QWidget *parent) : QAbstractScrollArea(parent), m_pageKey(std::move(pageKey))
{
    setObjectName(QStringLiteral("memory_grid_") + m_pageKey);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A bar that came and went would change the viewport's width, hence the cell size and the
    // content height, and that height would decide on the bar again.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setAutoFillBackground(false);
    FlatScrollBarStyle::apply(verticalScrollBar());
    verticalScrollBar()->setSingleStep(40);
    // While this timer is active a press is undecided; pointerEvent() reads that state to tell a
    // tap from a drag.
    m_hold = TimeScale::makeTimer(kHoldDelay, this, [this] { startDrag(); });
}

// Reached from the timer or from an early move; stopping the timer keeps it from starting the same
// drag twice. The position is looked up by record, as a card does not know its index, and is -1 if
// the list no longer holds the record. The offset is the point at which the card was grabbed, not
// where the pointer is now.
void MemoryGridView::startDrag()
{
    m_hold->stop();
    if (!m_pressed)
        return;
    m_dragging = true;
    const int position = int(m_records.indexOf(m_pressed->record()));
    const QPoint offset = m_pressed->mapFromGlobal(m_pressPos);
    Q_EMIT dragStarted(position, m_pressPos, offset);
}

int MemoryGridView::columnsWidth() const
{
    return std::max(0, viewport()->width() - 2 * kPadding);
}

int MemoryGridView::cellSize() const
{
    // Three cells and two gaps fill the width, with up to 2 px left over by the division. The
    // lower bound keeps cells from getting a zero or negative size in a very narrow viewport.
    return std::max(1, (columnsWidth() - 2 * kSpacing) / 3);
}

QRect MemoryGridView::cellRect(int position) const
{
    // The result is in viewport coordinates and holds until the next scroll. Position 7, for
    // instance, is row 2, column 1.
    const int cell = cellSize();
    const int row = position / 3;
    const int col = position % 3;
    return QRect(kPadding + col * (cell + kSpacing), kPadding + row * (cell + kSpacing) - verticalScrollBar()->value(), cell,
                 cell);
}

void MemoryGridView::setRecords(const QList<MemoryRecord> &records)
{
    m_records = records;
    relayout();
}

void MemoryGridView::setDragMarks(std::optional<int> dragged, std::optional<int> target,
                                  std::function<bool(const MemoryRecord &)> removing)
{
    // Stored as well as applied, because relayout() marks the cards it builds later. The predicate
    // is called again there, so what it refers to must stay valid. A target counts only during a
    // drag and on another card: with dragged and target both 2, card 2 is marked as dragged alone.
    m_dragged = dragged;
    m_target = target;
    m_removing = std::move(removing);
    for (qsizetype i = 0; i < m_records.size(); ++i) {
        if (MemoryCard *card = m_cards.value(m_records.at(i).get()))
            card->setMarks(m_dragged == i, m_target == i && m_dragged != i && m_dragged.has_value(),
                           m_removing && m_removing(m_records.at(i)));
    }
}

void MemoryGridView::setScrollLocked(bool locked)
{
    // Stops scrolling by wheel and by bar; code can still set the bar's value.
    m_locked = locked;
    verticalScrollBar()->setEnabled(!locked);
}

void MemoryGridView::wheelEvent(QWheelEvent *event)
{
    const QPoint delta = event->angleDelta();
    if (std::abs(delta.x()) > std::abs(delta.y())) {
        // Sideways is the swipe from page to page.
        event->accept();
        if (!m_locked)
            Q_EMIT swiped(delta.x());
        return;
    }
    if (m_locked) {
        // Accepted although nothing moves, or the event would go on to the parent widget.
        event->accept();
        return;
    }
    QAbstractScrollArea::wheelEvent(event);
}

void MemoryGridView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

void MemoryGridView::scrollContentsBy(int, int)
{
    // Cards are not shifted by the scroll distance but placed anew, which also builds the rows
    // that come into view.
    relayout();
}

bool MemoryGridView::viewportEvent(QEvent *event)
{
    const bool handled = QAbstractScrollArea::viewportEvent(event);
    // Reported once in the life of the grid; painting it without records does not count.
    if (event->type() == QEvent::Paint && !m_painted && !m_records.isEmpty()) {
        m_painted = true;
        Q_EMIT firstPainted();
    }
    return handled;
}

void MemoryGridView::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    // Makes up for the calls that returned at once while the grid was hidden.
    relayout();
}

void MemoryGridView::relayout()
{
    // A page that is not shown builds no cards (and asks for no thumbnails).
    if (!isVisible())
        return;
    const int cell = cellSize();
    // Rounds up, so 7 records take 3 rows. The height counts one gap fewer than rows.
    const int rows = int((m_records.size() + 2) / 3);
    const int content = rows == 0 ? 0 : 2 * kPadding + rows * cell + (rows - 1) * kSpacing;
    // A shorter range can lower the value and so enter this method again through
    // scrollContentsBy(). It therefore has to come before the cards are sorted, and the value has
    // to be read after it.
    verticalScrollBar()->setRange(0, std::max(0, content - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());

    const int offset = verticalScrollBar()->value();
    const int top = offset - kBuildMargin;
    const int bottom = offset + viewport()->height() + kBuildMargin;
    const int firstRow = std::max(0, (top - kPadding) / (cell + kSpacing));
    const int lastRow = std::max(0, (bottom - kPadding) / (cell + kSpacing));
    // The range excludes its end, hence the row after the last one. Both ends are held to the
    // number of records, so an empty list gives an empty range.
    const int first = std::min<int>(int(m_records.size()), firstRow * 3);
    const int last = std::min<int>(int(m_records.size()), (lastRow + 1) * 3);

    QHash<const QJsonObject *, MemoryCard *> kept;
    for (int i = first; i < last; ++i) {
        const MemoryRecord &record = m_records.at(i);
        // Taking the card out of m_cards means that what remains there after the loop is out of
        // range. A null entry marks a record that still needs a card.
        MemoryCard *card = m_cards.take(record.get());
        if (!card)
            kept.insert(record.get(), nullptr);
        else
            kept.insert(record.get(), card);
    }
    // Cards no longer near the view go back to the pool.
    for (MemoryCard *card : std::as_const(m_cards)) {
        // This card took the press and goes on receiving the moves and the release; in the pool it
        // could be given another record in the middle of the drag.
        if (card == m_pressed && m_dragging) {
            // The dragged card stays until its drag ends.
            kept.insert(card->record().get(), card);
            continue;
        }
        card->hide();
        m_pool.append(card);
    }
    m_cards.clear();
    for (int i = first; i < last; ++i) {
        const MemoryRecord &record = m_records.at(i);
        MemoryCard *card = kept.value(record.get());
        if (!card) {
            if (!m_pool.isEmpty()) {
                card = m_pool.takeLast();
                card->setRecord(record);
            } else {
                card = new MemoryCard(record, viewport());
                card->installEventFilter(this);
                // The record is read when the button is clicked, not now, because a recycled card
                // will show other records under the same connection.
                connect(card, &MemoryCard::removeClicked, this, [this, card] { Q_EMIT removeRequested(card->record()); });
            }
            card->setUrlOpener(m_opener);
            loadPicture(card);
        }
        // From here on kept cards are treated like new ones, since a changed list or a scroll can
        // put the same record in another place.
        card->setObjectName(MemorySpaceScreenState::cellKey(record, i));
        card->setGeometry(cellRect(i));
        card->setMarks(m_dragged == i, m_target == i && m_dragged != i && m_dragged.has_value(),
                       m_removing && m_removing(record));
        card->show();
        m_cards.insert(record.get(), card);
    }
    // Brings back a dragged card whose record lies outside the range; otherwise a later layout or
    // an arriving picture would not find it.
    for (auto it = kept.begin(); it != kept.end(); ++it) {
        if (it.value() && !m_cards.contains(it.key()))
            m_cards.insert(it.key(), it.value());
    }
    viewport()->update();
}

// Tries the cache first, then a request already under way, and starts a new one last. Other kinds
// have no picture and leave at once.
void MemoryGridView::loadPicture(MemoryCard *card)
{
    const MemoryRecord record = card->record();
    const MemoryKind kind = MemorySpaceScreenState::kindOf(*record);
    if (kind != MemoryKind::Image && kind != MemoryKind::Video)
        return;
    const QString key = idKey(record);
    if (const auto cached = m_pictures.images.find(key); cached != m_pictures.images.end()) {
        card->setPicture(*cached);
        return;
    }
    // An earlier card started the request; pictureArrived() will find this one by the key.
    if (m_pending.contains(key)) {
        card->setLoading(true);
        return;
    }
    const QString path = cardText(*record, MessageKey::filePath);
    if (kind == MemoryKind::Image) {
        // A file on this device is preferred, and the address is looked at only when there is
        // none.
        if (!path.isEmpty() && QFileInfo(path).isFile()) {
            awaitPicture(card, key, MemoryCardPicture::decodeFile(path));
            return;
        }
        // The address as it stands, only at the server's origin.
        const QUrl url(cardText(*record, MessageKey::fileUrl));
        if (MemoryCardPicture::mayFetch(url, m_pictureSource.serverBaseUrl))
            awaitPicture(card, key, MemoryCardPicture::fetch(url, m_pictureSource));
        return;
    }
    // Video: only cards that are built ask for their picture.
    if (!m_thumbnailer || path.isEmpty() || m_pending.contains(key))
        return;
    // An empty file can give no still, so no process is spent on it.
    const QFileInfo info(path);
    if (!info.isFile() || info.size() == 0)
        return;
    // Must precede the call, which may answer at once: pictureArrived() then takes the key out
    // again, whereas a key entered afterwards would stay pending for good.
    m_pending.insert(key);
    card->setLoading(true);
    QPointer<MemoryGridView> self(this);
    m_thumbnailer(path, this, [self, key](QImage image) {
        if (self)
            self->pictureArrived(key, image);
    });
    // A still from the cache comes at once, before this card is listed.
    if (const auto done = m_pictures.images.find(key); done != m_pictures.images.end()) {
        card->setPicture(*done);
        card->setLoading(false);
    } else if (!m_pending.contains(key)) {
        card->setLoading(false);
    }
}

void MemoryGridView::awaitPicture(MemoryCard *card, const QString &key, QCoro::Task<QImage> making)
{
    m_pending.insert(key);
    card->setLoading(true);
    QPointer<MemoryGridView> self(this);
    // The lambda captures nothing and takes all it needs as parameters. Those are kept in the
    // coroutine's frame, while captures would go with the temporary lambda at the end of this
    // statement, before the picture is there.
    [](QPointer<MemoryGridView> self, QString key, QCoro::Task<QImage> making) -> QCoro::Task<> {
        const QImage image = co_await std::move(making);
        if (self)
            self->pictureArrived(key, image);
    }(self, key, std::move(making));
}

// Ends a request for an image or a video. Cards are searched by key because the one that asked may
// show another record by now; if no card shows the record, the picture just waits in the cache.
void MemoryGridView::pictureArrived(const QString &key, const QImage &image)
{
    m_pending.remove(key);
    // A failed picture is not asked for again while the grid lives.
    m_pictures.images.insert(key, image);
    for (MemoryCard *c : std::as_const(m_cards)) {
        if (idKey(c->record()) == key) {
            c->setPicture(image);
            c->setLoading(false);
        }
    }
}

// The reverse of cellRect(), with gaps and margins belonging to no position. If cells were 100
// wide and 8 apart, an x of 105 would fall in the gap, and 110 would be column 1.
std::optional<int> MemoryGridView::positionAt(const QPoint &globalPos) const
{
    const QPoint local = viewport()->mapFromGlobal(globalPos);
    if (!viewport()->rect().contains(local))
        return std::nullopt;
    const int cell = cellSize();
    const int y = local.y() + verticalScrollBar()->value() - kPadding;
    const int x = local.x() - kPadding;
    // Tested before the division, which rounds towards zero and would count a point in the margin
    // as column or row 0.
    if (x < 0 || y < 0)
        return std::nullopt;
    const int col = x / (cell + kSpacing);
    const int row = y / (cell + kSpacing);
    if (col > 2 || x % (cell + kSpacing) >= cell || y % (cell + kSpacing) >= cell)
        return std::nullopt;
    const int position = row * 3 + col;
    if (position >= m_records.size())
        return std::nullopt;
    return position;
}

// Null also stands for a valid position whose card is not built because it is too far from the
// view.
MemoryCard *MemoryGridView::cardAt(int position) const
{
    if (position < 0 || position >= m_records.size())
        return nullptr;
    return m_cards.value(m_records.at(position).get());
}

QList<MemoryCard *> MemoryGridView::builtCards() const
{
    return m_cards.values();
}

// Opens the undecided state of a press, which startDrag() turns into a drag and cancelHold() ends.
void MemoryGridView::beginHold(MemoryCard *card, const QPoint &globalPos)
{
    m_pressed = card;
    m_pressPos = globalPos;
    m_dragging = false;
    m_hold->start();
}

void MemoryGridView::cancelHold()
{
    // Serves a finished drag as well as a broken-off hold. Once both members are cleared,
    // relayout() may recycle the card.
    m_hold->stop();
    m_pressed = nullptr;
    m_dragging = false;
}

MemoryCard *MemoryGridView::cardOf(QObject *watched) const
{
    if (auto *card = qobject_cast<MemoryCard *>(watched))
        return card;
    // A text card's text: its viewport, in the text view, in the card.
    QObject *view = watched->parent();
    return view ? qobject_cast<MemoryCard *>(view->parent()) : nullptr;
}

// A press held 250 ms is a drag, a quick release a tap, a right press asks
// for removal. On a text card's text (text set) the card keeps every event
// but a quick release on a link, which the text takes and opens.
bool MemoryGridView::pointerEvent(MemoryCard *card, QEvent *event, ClickableTextWidget *text)
{
    // The result goes back through eventFilter(), where true keeps the event from the watched
    // widget.
    const bool onText = text != nullptr;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *e = static_cast<QMouseEvent *>(event);
        if (e->button() == Qt::RightButton) {
            Q_EMIT removeRequested(card->record());
            return true;
        }
        if (e->button() == Qt::LeftButton) {
            // The text view accepts no focus, so a press on it has to give the focus to the card
            // here.
            if (onText)
                card->setFocus(Qt::MouseFocusReason);
            beginHold(card, e->globalPosition().toPoint());
        }
        return onText;
    }
    case QEvent::MouseMove: {
        auto *e = static_cast<QMouseEvent *>(event);
        if (m_dragging) {
            Q_EMIT dragMoved(e->globalPosition().toPoint());
            return true;
        }
        // Moving away before the hold is over drags at once, as a mouse does.
        if (m_pressed && m_hold->isActive() && (e->buttons() & Qt::LeftButton)
            && (e->globalPosition().toPoint() - m_pressPos).manhattanLength() > 12) {
            // The distance is the sum of both axes: 7 across and 6 down make 13 and start the
            // drag.
            startDrag();
            // startDrag() reports the place of the press, so the pointer's present place has to
            // follow.
            Q_EMIT dragMoved(e->globalPosition().toPoint());
            return true;
        }
        // Without a button the text shows the link cursor.
        return onText && e->buttons() != Qt::NoButton;
    }
    case QEvent::MouseButtonRelease: {
        auto *e = static_cast<QMouseEvent *>(event);
        if (e->button() != Qt::LeftButton)
            return onText;
        if (m_dragging) {
            const QPoint at = e->globalPosition().toPoint();
            // The state is cleared before the signal, so that a slot which hands the grid new
            // records finds no drag going on.
            cancelHold();
            Q_EMIT dragReleased(at);
            return true;
        }
        // Worked out before cancelHold(), which stops the timer and forgets the card. A release
        // after the hold has run out, or over another card's press, is no tap.
        const bool tap = m_pressed == card && m_hold->isActive();
        cancelHold();
        if (tap && onText && !text->anchorAt(e->position().toPoint()).isEmpty())
            return false;
        if (tap)
            Q_EMIT tapped(card->record());
        return tap || onText;
    }
    case QEvent::MouseButtonDblClick:
    case QEvent::ContextMenu:
        return onText;
    case QEvent::Wheel:
        if (!onText)
            return false;
        // The card's text never scrolls; the grid does.
        wheelEvent(static_cast<QWheelEvent *>(event));
        return true;
    case QEvent::KeyPress: {
        auto *e = static_cast<QKeyEvent *>(event);
        if (e->key() == Qt::Key_Delete) {
            Q_EMIT removeRequested(card->record());
            return true;
        }
        return false;
    }
    default:
        return false;
    }
}

bool MemoryGridView::eventFilter(QObject *watched, QEvent *event)
{
    MemoryCard *card = cardOf(watched);
    if (!card)
        return QAbstractScrollArea::eventFilter(watched, event);
    // A watched object other than the card is the viewport of its text view.
    ClickableTextWidget *text = card != watched ? card->textView() : nullptr;
    // The card now shows another kind and its text view is a leftover, whose events are not the
    // grid's concern.
    if (card != watched && !text)
        return false;
    return pointerEvent(card, event, text);
}
