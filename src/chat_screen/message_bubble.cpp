/*
 * Draws one chat message as a rounded body with optional file and text widgets, a status line
 * under it, and a sideways swipe that runs an action. setMessage stores the message, then rebuilds
 * the widgets, drops the cached geometry and places everything inside one content widget, so a
 * drag has just that widget to move. Mouse and wheel input feed handleDragUpdate and then
 * handleDragEnd, which either slides the content out and reports the swipe or slides it back.
 * While a slide runs, m_animating turns further drag calls away. One long-press timer is shared
 * between presses on the bubble and presses on its text.
 */
#include "chat_screen/message_bubble.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QTimer>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "l10n/app_localizations.h"
#include "models/record_fields.h"
#include "theme/app_theme.h"
#include "theme/colour_alpha.h"
#include "utils/time_utils.h"
#include "widgets/app_icons.h"

namespace {

constexpr int kGap = 6;         // between file area and text
constexpr int kLineGap = 2;     // between body and status line
constexpr int kBelow = 8;       // under the item
constexpr int kStatusLine = 18; // the memory mark's 14 px and its padding

// The rounded body: 16 px corners but the bottom one on the bubble's side.
class BubbleBody : public QWidget
{
public:
    explicit BubbleBody(QWidget *parent) : QWidget(parent) { setObjectName(QStringLiteral("bubbleBody")); }
    QColor fill = Qt::white;
    // Laid over the fill (a selected body), so a memory's white text stays readable.
    QColor tint = Qt::transparent;
    QColor border = QColor::fromRgba(AppTheme::border);
    qreal borderWidth = 0.5;
    // Picks the bottom corner that gets the 4 px radius; rebuildParts sets it for memories, which
    // stand on the right.
    bool right = false;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The pen straddles the path, so moving the path in by half its width keeps the whole
        // stroke inside the widget. With the 2 px border of a selected body the inset is 1 px;
        // with the usual 0.5 px it is 0.25.
        const qreal inset = borderWidth / 2;
        const QRectF r = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
        const qreal big = 16, small = 4;
        const qreal bl = right ? big : small, br = right ? small : big;
        QPainterPath path;
        path.moveTo(r.left() + big, r.top());
        path.lineTo(r.right() - big, r.top());
        path.quadTo(r.right(), r.top(), r.right(), r.top() + big);
        path.lineTo(r.right(), r.bottom() - br);
        path.quadTo(r.right(), r.bottom(), r.right() - br, r.bottom());
        path.lineTo(r.left() + bl, r.bottom());
        path.quadTo(r.left(), r.bottom(), r.left(), r.bottom() - bl);
        path.lineTo(r.left(), r.top() + big);
        path.quadTo(r.left(), r.top(), r.left() + big, r.top());
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawPath(path);
        // The same path is filled a second time, so the tint covers exactly the fill. The default
        // transparent tint changes nothing.
        p.setBrush(tint);
        p.drawPath(path);
        p.setPen(QPen(border, borderWidth));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    }
};

// Paints the icon of the status it was last given. rebuildParts assigns the field and then calls
// update(), since writing the field alone causes no repaint.
class StatusIconView : public QWidget
{
public:
    explicit StatusIconView(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("messageStatusIcon"));
        setFixedSize(10, 10);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    MessageBubble::Status status;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r(0, 0, 10, 10);
        switch (status.icon) {
        case MessageBubble::StatusIcon::none:
            break;
        case MessageBubble::StatusIcon::progress:
            p.setPen(QPen(status.colour, 1.5, Qt::SolidLine, Qt::RoundCap));
            // Angles are in sixteenths of a degree and a negative span runs clockwise: the arc
            // goes from 12 o'clock round to 9 o'clock and leaves the upper left quarter open. The
            // 1 px inset makes room for half of the 1.5 px pen.
            p.drawArc(r.adjusted(1, 1, -1, -1), 90 * 16, -270 * 16);
            break;
        case MessageBubble::StatusIcon::error:
            AppIcons::paint(p, r, AppIcon::errorOutline, status.colour);
            break;
        case MessageBubble::StatusIcon::doneAll:
            AppIcons::paint(p, r, AppIcon::doneAll, status.colour);
            break;
        case MessageBubble::StatusIcon::tick:
            AppIcons::paint(p, r, AppIcon::check, status.colour);
            break;
        }
    }
};

// The multi-select box: accent colour, corners of radius 4, a tick when selected.
class SelectBox : public QWidget
{
public:
    static constexpr int kSize = 24;
    explicit SelectBox(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("messageSelectBox"));
        setFixedSize(kSize, kSize);
        // The bubble takes the taps.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    bool checked = false;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box(4, 4, 16, 16);
        const QColor accent = QColor::fromRgba(AppTheme::accent);
        if (checked) {
            p.setPen(Qt::NoPen);
            p.setBrush(accent);
            p.drawRoundedRect(box, 4, 4);
            AppIcons::paint(p, box.adjusted(2, 2, -2, -2), AppIcon::check, Qt::white);
        } else {
            p.setPen(QPen(accent, 2));
            p.setBrush(Qt::NoBrush);
            // Half the 2 px pen lies outside its path, so the 1 px inset gives the empty box the
            // same outer edge as the filled one.
            p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 4, 4);
        }
    }
};

constexpr int kSelectGap = 8;     // between the box and the body
constexpr int kSelectIndent = 40; // of a left-hand status line while selecting

// The message text as plain selectable text.
QLabel *plainText(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QStringLiteral("messageText"));
    // Message text is shown literally, with no markup read from it. The format together with word
    // wrap is also what makes measured() choose wrappedSize for this label.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setCursor(Qt::IBeamCursor);
    // Replaces the label's built-in menu with a signal, which rebuildParts connects to
    // showTextMenu.
    label->setContextMenuPolicy(Qt::CustomContextMenu);
    QFont f = label->font();
    f.setPixelSize(14);
    label->setFont(f);
    return label;
}

QLabel *fileName(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QStringLiteral("messageFileName"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont f = label->font();
    f.setPixelSize(13);
    f.setWeight(QFont::DemiBold);
    label->setFont(f);
    return label;
}

// The size a wrapped plain label needs, up to the width limit: one layout of
// the text instead of the label's own measuring.
QSize wrappedSize(const QLabel *label, int limit)
{
    QString text = label->text();
    // QTextLayout breaks lines at the line separator character, not at '\n', so without this a
    // text of several lines would be measured as one paragraph.
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, label->font());
    QTextOption option;
    // Permits a break inside a word that is wider than the limit, such as a long address, so that
    // it adds lines instead of overrunning.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    qreal height = 0, widest = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(limit);
        height += line.height();
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    // Fractions are rounded up and a little slack is added, so that the label does not wrap once
    // more than the layout did. A widest line of 120.3 under a limit of 300 gives 121 + 2 = 123
    // px; a line that fills the limit stays at the limit.
    return QSize(std::min(limit, int(std::ceil(widest)) + 2), int(std::ceil(height)) + 1);
}

QSize measured(const QWidget *w, int limit)
{
    // Plain wrapped labels take the single-layout route. Other widgets, such as those from a parts
    // builder, are asked for their hint, with the width capped at the limit.
    if (const auto *label = qobject_cast<const QLabel *>(w); label && label->wordWrap()
        && label->textFormat() == Qt::PlainText)
        return wrappedSize(label, limit);
    const int width = std::min(limit, w->sizeHint().width());
    int height = w->hasHeightForWidth() ? w->heightForWidth(width) : -1;
    // Reached with -1 when the widget has no height-for-width, or when it reports a negative
    // height itself; the hint's height then stands in.
    if (height < 0)
        height = w->sizeHint().height();
    return QSize(width, height);
}

} // namespace

using RecordField::isTrue;
using RecordField::present;

MessageBubble::MessageBubble(MessageBubbleParts parts, MessageBubbleActions actions, QWidget *parent)
    : QWidget(parent), m_parts(std::move(parts)), m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("messageBubble"));
    // Everything but the swipe hint is a child of this widget. The hint is painted on the bubble
    // itself, behind it, and so stays put while the content slides.
    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("bubbleContent"));
    m_body = new BubbleBody(m_content);
    m_time = new QLabel(m_content);
    m_time->setObjectName(QStringLiteral("messageTime"));
    QFont f = m_time->font();
    f.setPixelSize(9);
    m_time->setFont(f);
    QPalette timePalette = m_time->palette();
    timePalette.setColor(QPalette::WindowText, QColor::fromRgba(AppTheme::textTertiary));
    m_time->setPalette(timePalette);
    m_time->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_status = new StatusIconView(m_content);
    m_mark = new QWidget(m_content);
    m_mark->setObjectName(QStringLiteral("memoryMark"));
    // The 14 px icon sits at (6, 2), which leaves 6 px at each side and 2 px above and below: 6 +
    // 14 + 6 = 26 wide, 2 + 14 + 2 = 18 high. measureNow repeats the 26.
    m_mark->setFixedSize(26, kStatusLine);
    m_mark->setCursor(Qt::PointingHandCursor);
    // The mark is a plain widget with no handlers of its own, so eventFilter acts on its clicks.
    m_mark->installEventFilter(this);
    m_markIcon = new IconView(AppIcon::memory, 14, QColor::fromRgba(AppTheme::textTertiary), m_mark);
    m_markIcon->move(6, 2);

    m_animation = new QVariantAnimation(this);
    m_animation->setDuration(kSlideMs);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    m_longPress = new QTimer(this);
    m_longPress->setSingleShot(true);
    m_longPress->setInterval(kLongPressMs);
    m_wheelEnd = new QTimer(this);
    m_wheelEnd->setSingleShot(true);
    m_wheelEnd->setInterval(200);
    // Ends a wheel swipe once 200 ms pass without another event, for devices that do not report
    // the end of a scroll. wheelEvent restarts the timer with each step.
    connect(m_wheelEnd, &QTimer::timeout, this, [this] {
        m_swiping = false;
        handleDragEnd();
    });
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Layouts ask for heightForWidth only when the size policy carries this flag; the override
    // alone is not enough.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

MessageBubble::~MessageBubble() = default;

bool MessageBubble::isMemory() const
{
    return isTrue(m_message.value(MessageKey::isMemory));
}

double MessageBubble::windowWidth() const
{
    return window() ? window()->width() : width();
}

void MessageBubble::setMessage(const QJsonObject &message)
{
    // The emptiness test covers the first call: an empty m_message has an undefined id, which
    // would equal that of a message without one.
    const bool sameMessage = m_message.value(MessageKey::id) == message.value(MessageKey::id)
                             && !m_message.isEmpty();
    const bool memoryChanged = isTrue(m_message.value(MessageKey::isMemory))
                               != isTrue(message.value(MessageKey::isMemory));
    if (!sameMessage) {
        // Recycled for another message: no slide goes on.
        disconnect(m_offsetListener);
        m_animation->stop();
        m_animating = false;
        setAnimatingLook(false);
        // The field is set directly, since place() below moves the content to it.
        m_dragOffset = 0;
        m_pressed = m_swiping = false;
        m_longPress->stop();
    } else if (memoryChanged && !m_animating) {
        // Becoming a memory, or ceasing to be one, reverses the permitted drag direction, so a
        // leftover offset would have the wrong sign. During a slide the offset is left to the
        // animation, whose end step returns it to 0.
        m_dragOffset = 0;
    }
    // rebuildParts reads the stored message, and place() needs the widgets and the emptied
    // geometry cache that rebuildParts leaves behind, so these steps keep this order.
    m_message = message;
    rebuildParts();
    updateGeometry();
    place();
    update();
}

// Brings the child widgets in line with m_message and with the current selection state. It reads
// the selection callbacks just here, so a change of mode or selection shows after the next
// setMessage, even one with the same message.
void MessageBubble::rebuildParts()
{
    const bool hasFile = present(m_message, MessageKey::fileType);
    const QString text = m_message.value(MessageKey::text).toString();
    const bool memory = isMemory();
    m_selecting = m_actions.multiSelectMode && m_actions.multiSelectMode();
    // The id goes through a variant so that a numeric one works too: 42 is looked up as "42".
    m_selected = m_selecting && m_actions.isSelected
                 && m_actions.isSelected(m_message.value(MessageKey::id).toVariant().toString());

    // The default labels stay for the next message; a part's widget that is
    // not returned again goes.
    const auto swap = [this](QWidget *&slot, QWidget *next, QLabel *keep) {
        if (slot && slot != next) {
            if (slot == keep)
                slot->hide();
            else
                delete slot;
        }
        slot = next;
        if (slot && slot->parentWidget() != m_body)
            slot->setParent(m_body);
    };
    QWidget *file = nullptr;
    if (hasFile) {
        if (m_parts.fileContent) {
            // A builder is given only a widget it returned earlier. The default label is not
            // passed as the previous one, and on a first call both pointers are null, which gives
            // null as well.
            file = m_parts.fileContent(m_message, m_file == m_fileLabel ? nullptr : m_file, m_body);
        } else {
            if (!m_fileLabel)
                m_fileLabel = fileName(m_body);
            m_fileLabel->setText(m_message.value(MessageKey::fileName).toString());
            file = m_fileLabel;
        }
    }
    swap(m_file, file, m_fileLabel);

    QWidget *textWidget = nullptr;
    if (!text.isEmpty()) {
        if (m_parts.textContent) {
            textWidget = m_parts.textContent(m_message, m_text == m_textLabel ? nullptr : m_text, m_body);
        } else {
            if (!m_textLabel) {
                m_textLabel = plainText(m_body);
                QLabel *label = m_textLabel;
                connect(label, &QWidget::customContextMenuRequested, this,
                        [this, label](const QPoint &at) { showTextMenu(label->mapToGlobal(at)); });
            }
            if (m_textLabel->text() != text)
                m_textLabel->setText(text);
            // White text belongs to the accent fill, which a memory without a file gets further
            // down. The two conditions have to change together, or white text would land on a
            // white body.
            const QColor colour = memory && !hasFile ? QColor(Qt::white) : QColor::fromRgba(AppTheme::textPrimary);
            QPalette pal = m_textLabel->palette();
            if (pal.color(QPalette::WindowText) != colour) {
                pal.setColor(QPalette::WindowText, colour);
                m_textLabel->setPalette(pal);
            }
            textWidget = m_textLabel;
        }
    }
    // This has to come before the swap, while m_text still names the old widget, so that a reused
    // widget is left alone. Should the default label return after an empty message, Qt moves the
    // existing filter rather than calling it twice.
    if (textWidget && textWidget != m_text)
        textWidget->installEventFilter(this);
    swap(m_text, textWidget, m_textLabel);
    // Cached geometry is keyed by widths alone, so new content at the same width would otherwise
    // keep its old height.
    m_geometry.reset();

    // While selecting, taps on the text and file area select the message instead.
    if (m_file)
        m_file->setAttribute(Qt::WA_TransparentForMouseEvents, m_selecting);
    if (m_text)
        m_text->setAttribute(Qt::WA_TransparentForMouseEvents, m_selecting);
    if (m_selecting && !m_check)
        m_check = new SelectBox(m_content);
    if (m_check) {
        static_cast<SelectBox *>(m_check)->checked = m_selected;
        m_check->setVisible(m_selecting);
        m_check->update();
    }

    auto *body = static_cast<BubbleBody *>(m_body);
    body->fill = hasFile || !memory ? QColor(Qt::white) : QColor::fromRgba(AppTheme::accent);
    // The same body is reused for later messages, so the unselected look is restored before a
    // selection may override it.
    body->tint = Qt::transparent;
    body->border = QColor::fromRgba(AppTheme::border);
    body->borderWidth = 0.5;
    if (m_selected) {
        body->tint = AppTheme::selectedBubbleTint();
        body->border = AppTheme::selectedBubbleBorder();
        body->borderWidth = 2;
    }
    body->right = memory;
    body->update();

    m_time->setText(TimeUtils::formatChatDateTime(m_message.value(MessageKey::timestamp).toVariant()));
    const bool own = isTrue(m_message.value(MessageKey::isMe));
    auto *status = static_cast<StatusIconView *>(m_status);
    status->status = statusOf(m_message);
    status->setVisible(own);
    status->update();
    m_markIcon->setColour(memory ? QColor::fromRgba(AppTheme::accent) : AppTheme::memoryMarkIdle());
}

// Layout queries and place() ask for the same width repeatedly, and laying out text is costly, so
// the last result is kept. The window's width is part of the key because the body's maximum
// depends on it.
MessageBubble::Geometry MessageBubble::measure(int width) const
{
    const int window = int(windowWidth());
    if (m_geometry && m_geometry->width == width && m_geometry->window == window)
        return m_geometry->geometry;
    Geometry g = measureNow(width);
    m_geometry = Measured{width, window, g};
    return g;
}

// Works out the rectangles from top to bottom. Body, box and status line are in the content's
// coordinates, while file and text are in the body's, matching their parent widgets.
MessageBubble::Geometry MessageBubble::measureNow(int width) const
{
    Geometry g;
    const bool hasFile = m_file != nullptr;
    const bool memory = isMemory();
    // Padding follows the message's file type, while the gap and file area follow the actual
    // widget, since a builder may return null for a file.
    const int pad = present(m_message, MessageKey::fileType) ? 6 : 10;
    // The selection box stands before the body while selecting.
    const int checkW = m_selecting ? SelectBox::kSize + kSelectGap : 0;
    const double share = m_selecting ? 0.65 : 0.75;
    // The smallest of three limits wins. With window and list both 400 wide that is 300; while
    // selecting it is the smaller of 260 and 400 - 32 = 368, so 260. The floor of 40 keeps the
    // inner width positive in a very narrow list: 40 - 20 = 20.
    const int maxBody = std::max(40, std::min({int(share * windowWidth()), 600, width - checkW}));
    const int innerMax = maxBody - 2 * pad;

    int fileW = 0, fileH = 0, textW = 0, textH = 0;
    if (hasFile) {
        const QSize size = measured(m_file, innerMax);
        fileW = size.width();
        fileH = size.height();
    }
    if (m_text) {
        const QSize size = measured(m_text, innerMax);
        textW = size.width();
        textH = size.height();
    }
    const int innerW = std::max({fileW, textW, 8});
    const int bodyW = innerW + 2 * pad;
    const int bodyH = 2 * pad + fileH + textH + (hasFile && m_text ? kGap : 0);
    const int bodyX = memory ? width - bodyW : checkW;
    g.body = QRect(bodyX, 0, bodyW, bodyH);
    if (m_selecting) {
        const int checkX = memory ? bodyX - SelectBox::kSize : 0;
        // The box lines up with the body's bottom edge: for a body 60 high it starts at 36. A body
        // lower than the box puts it at 0.
        g.check = QRect(checkX, std::max(0, bodyH - SelectBox::kSize), SelectBox::kSize, SelectBox::kSize);
    }
    if (hasFile)
        g.file = QRect(pad, pad, std::max(fileW, innerW), fileH);
    if (m_text)
        g.text = QRect(pad, pad + fileH + (hasFile ? kGap : 0), textW, textH);

    // The status line, on the bubble's side: time, status icon, memory mark.
    const int lineTop = bodyH + kLineGap;
    const int timeW = m_time->sizeHint().width();
    const bool own = isTrue(m_message.value(MessageKey::isMe));
    const int statusW = own ? 3 + 10 : 0;
    // Adds up the time, the optional icon with its 3 px gap, then 4 px and the 26 px mark. For an
    // own memory with a 70 px time in a width of 400 this is 113: time at 287, icon at 360, mark
    // at 374, ending exactly at the right edge.
    const int lineW = timeW + statusW + 4 + 26;
    int x = memory ? width - lineW : (m_selecting ? kSelectIndent : 0);
    g.time = QRect(x, lineTop + (kStatusLine - m_time->sizeHint().height()) / 2, timeW, m_time->sizeHint().height());
    x += timeW;
    if (own) {
        g.status = QRect(x + 3, lineTop + 4, 10, 10);
        x += statusW;
    }
    g.mark = QRect(x + 4, lineTop, 26, kStatusLine);
    // A body 60 high puts the line at 62 and makes the bubble 62 + 18 + 8 = 88 high.
    g.height = lineTop + kStatusLine + kBelow;
    return g;
}

int MessageBubble::heightForWidth(int width) const
{
    return measure(width).height;
}

QSize MessageBubble::sizeHint() const
{
    // Before the bubble has a width, 400 stands in for it.
    const int w = width() > 0 ? width() : 400;
    return QSize(w, heightForWidth(w));
}

void MessageBubble::resizeEvent(QResizeEvent *)
{
    place();
}

void MessageBubble::place()
{
    const Geometry g = measure(width());
    m_content->setGeometry(int(std::lround(m_dragOffset)), 0, width(), std::max(height(), g.height));
    m_body->setGeometry(g.body);
    // Shown once placed, so that they are never measured for a size of their own.
    if (m_file) {
        m_file->setGeometry(g.file);
        m_file->setVisible(true);
    }
    if (m_text) {
        m_text->setGeometry(g.text);
        m_text->setVisible(true);
    }
    m_time->setGeometry(g.time);
    // A message that is not one's own leaves the status rectangle empty; its icon is hidden, so
    // the fallback merely gives it a valid size.
    m_status->setGeometry(g.status.isValid() ? g.status : QRect(0, 0, 10, 10));
    m_mark->setGeometry(g.mark);
    if (m_check && m_selecting)
        m_check->setGeometry(g.check);
}

// ---- the swipe

void MessageBubble::setDragOffset(double offset)
{
    // The offset stays fractional and only the position is rounded, so small steps add up. The
    // content moves without a new measure; the update repaints the hint behind it.
    m_dragOffset = offset;
    m_content->move(int(std::lround(m_dragOffset)), 0);
    update();
}

// Takes the step since the last call, not the distance from the press. In a window 1000 wide the
// limit is 500: a left-hand message at 480 moved by 40 stops at 500, and a pull to the left stops
// at 0. A memory has the mirrored range, -500 to 0.
void MessageBubble::handleDragUpdate(double dx)
{
    if (m_animating || (m_actions.swipeDisabled && m_actions.swipeDisabled()))
        return;
    const double limit = kLimit * windowWidth();
    double offset = m_dragOffset + dx;
    offset = isMemory() ? std::clamp(offset, -limit, 0.0) : std::clamp(offset, 0.0, limit);
    setDragOffset(offset);
}

void MessageBubble::handleDragEnd()
{
    if (m_animating)
        return;
    const double trigger = kTrigger * windowWidth();
    // The threshold itself does not count: in a window 1000 wide a release at 300 slides back and
    // one at 301 completes.
    const bool past = isMemory() ? std::abs(m_dragOffset) > trigger : m_dragOffset > trigger;
    if (past) {
        QPointer<MessageBubble> self(this);
        completeSwipeAnimation([self] {
            if (self && self->m_actions.onSwipe)
                self->m_actions.onSwipe(self->m_message);
        });
    } else {
        resetPosition();
    }
}

// Slides from the current offset to the target and then calls done. It sets m_animating but does
// not clear it; done has to see to that, or the bubble would ignore all later swipes.
void MessageBubble::slideTo(double target, std::function<void()> done)
{
    m_animating = true;
    setAnimatingLook(true);
    disconnect(m_offsetListener);
    m_animation->stop();
    m_animation->setStartValue(m_dragOffset);
    m_animation->setEndValue(target);
    m_offsetListener = connect(m_animation, &QVariantAnimation::valueChanged, this,
                               [this](const QVariant &v) { setDragOffset(v.toDouble()); });
    // The handler needs its own connection to remove itself when it runs, but the handle exists
    // only once connect has returned, hence the shared holder.
    auto finished = std::make_shared<QMetaObject::Connection>();
    *finished = connect(m_animation, &QVariantAnimation::finished, this, [this, finished, done = std::move(done)] {
        disconnect(*finished);
        disconnect(m_offsetListener);
        // The listener is dropped before done runs, so done finds no offset connection left from
        // this slide.
        m_offsetListener = {};
        done();
    });
    m_animation->start();
}

// A call during a slide is dropped, and its callback is then not run.
void MessageBubble::completeSwipeAnimation(std::function<void()> onDone)
{
    if (m_animating)
        return;
    const double target = (isMemory() ? -kLimit : kLimit) * windowWidth();
    QPointer<MessageBubble> self(this);
    slideTo(target, [self, onDone = std::move(onDone)] {
        // m_animating is still true here, so the callback cannot start another drag on this
        // message. The callback may also destroy the bubble, which is why the pointer is tested
        // before anything else is touched.
        onDone();
        if (!self)
            return;
        // After the next frame, so the toggle's redraw comes first.
        QTimer::singleShot(0, self, [self] {
            // The bubble is the timer's context object, so this does not run once the bubble is
            // gone and needs no null test.
            self->m_animating = false;
            self->setAnimatingLook(false);
            self->setDragOffset(0);
        });
    });
}

void MessageBubble::resetPosition()
{
    if (m_animating)
        return;
    slideTo(0, [this] {
        m_animating = false;
        setAnimatingLook(false);
        setDragOffset(0);
    });
}

void MessageBubble::setAnimatingLook(bool on)
{
    // m_fade doubles as the flag for the look, so repeated calls with the same value do nothing.
    // The content owns the effect, and the pointer has to be cleared as soon as the content
    // deletes it.
    if (on && !m_fade) {
        m_fade = new QGraphicsOpacityEffect(m_content);
        m_fade->setOpacity(0.6);
        m_content->setGraphicsEffect(m_fade);
    } else if (!on && m_fade) {
        m_content->setGraphicsEffect(nullptr); // deletes the effect
        m_fade = nullptr;
    }
}

void MessageBubble::paintEvent(QPaintEvent *)
{
    if (!hintShown())
        return;
    // The hint grows with the drag and is complete at the trigger distance. In a window 1000 wide
    // an offset of 150 gives 0.5: a 14 px icon at half opacity. The background was given its share
    // through its own alpha, so the painter's opacity is set after it.
    const double p = std::clamp(std::abs(m_dragOffset) / (kTrigger * windowWidth()), 0.0, 1.0);
    const bool memory = isMemory();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(8, 0, -8, -kBelow);
    painter.setPen(Qt::NoPen);
    painter.setBrush(memory ? withAlpha(AppTheme::swipeRemove, 0.1 * p) : withAlpha(AppTheme::accent, 0.15 * p));
    painter.drawRoundedRect(area, 16, 16);

    painter.setOpacity(p);
    const QRgb colour = memory ? AppTheme::swipeRemove : AppTheme::accent;
    const double iconSize = 28 * p;
    QFont f = font();
    f.setPixelSize(14);
    f.setWeight(QFont::DemiBold);
    painter.setFont(f);
    painter.setPen(QColor::fromRgba(colour));
    const AppLocalizations t = AppLocalizations::of();
    const QRectF inner = area.adjusted(20, 0, -20, 0);
    if (memory) {
        const QRectF icon(inner.left(), inner.center().y() - iconSize / 2, iconSize, iconSize);
        AppIcons::paint(painter, icon, AppIcon::removeCircleOutline, QColor::fromRgba(colour));
        const QRectF text = inner.adjusted(iconSize + 8, 0, 0, 0);
        // Cutting the text at twice the available width and then wrapping it allows for about two
        // lines.
        painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
                         painter.fontMetrics().elidedText(t.removeFromMemory(), Qt::ElideRight, int(text.width()) * 2));
    } else {
        const QRectF icon(inner.right() - iconSize, inner.center().y() - iconSize / 2, iconSize, iconSize);
        AppIcons::paint(painter, icon, AppIcon::memory, QColor::fromRgba(colour));
        const QRectF text = inner.adjusted(0, 0, -(iconSize + 8), 0);
        painter.drawText(text, Qt::AlignRight | Qt::AlignVCenter | Qt::TextWordWrap,
                         painter.fontMetrics().elidedText(t.addToMemory(), Qt::ElideRight, int(text.width()) * 2));
    }
}

// ---- pointer input

void MessageBubble::mousePressEvent(QMouseEvent *event)
{
    // The text's rectangle is relative to the body, so both the drag shift and the body's position
    // come off. A press at x = 150 with the content shifted by 20 and the body at 32 lies at 98 in
    // the body.
    const QPoint inContent = m_content->mapFrom(this, event->position().toPoint());
    const QPoint inBody = inContent - m_body->pos();
    // The text has a menu of its own; the file's preview takes its own presses.
    const bool ownMenu = !m_selecting && m_text && m_text->geometry().contains(inBody);
    if (event->button() == Qt::RightButton) {
        if (m_selecting)
            toggleSelection();
        else if (!ownMenu && m_actions.onLongPress)
            m_actions.onLongPress(m_message);
        event->accept();
        return;
    }
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_pressed = true;
    m_swiping = false;
    m_pressAt = event->position().toPoint();
    // The timer also serves presses on the text, so the earlier handler is removed first;
    // otherwise one timeout would run both.
    m_longPress->disconnect();
    connect(m_longPress, &QTimer::timeout, this, [this] {
        // Keeps the release that follows from counting as a tap or a swipe after the long press
        // has been handled.
        m_pressed = false;
        if (m_selecting)
            toggleSelection();
        else if (m_actions.onLongPress)
            m_actions.onLongPress(m_message);
    });
    m_longPress->start();
    event->accept();
}

void MessageBubble::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressed)
        return QWidget::mouseMoveEvent(event);
    const QPoint at = event->position().toPoint();
    const QPoint moved = at - m_pressAt;
    // Movement in any direction ends the long press, and with it the tap, because a tap needs the
    // timer still running.
    if (!m_swiping && moved.manhattanLength() > QApplication::startDragDistance())
        m_longPress->stop();
    // A swipe must pass the start distance sideways and be more sideways than vertical. With a
    // distance of 10, a move of (12, 5) starts one, while (8, 9) only ends the long press.
    if (!m_swiping && std::abs(moved.x()) > QApplication::startDragDistance() && std::abs(moved.x()) > std::abs(moved.y()))
        m_swiping = true;
    if (m_swiping) {
        handleDragUpdate(at.x() - m_pressAt.x());
        // Moving the reference point turns positions into steps. From a press at 100, moving to
        // 112 and then 115 passes on 12 and then 3, so the distance covered before the swipe was
        // recognised is not lost.
        m_pressAt = at;
    }
    event->accept();
}

void MessageBubble::mouseReleaseEvent(QMouseEvent *event)
{
    // Read before the timer is stopped below, since a running timer is what tells a tap from a
    // press already handled as a long one.
    const bool tapped = m_pressed && !m_swiping && m_longPress->isActive() && event->button() == Qt::LeftButton;
    m_longPress->stop();
    if (m_pressed && m_swiping)
        handleDragEnd();
    m_pressed = m_swiping = false;
    event->accept();
    if (!tapped)
        return;
    if (m_selecting) {
        toggleSelection();
        return;
    }
    // A tap on a part with a tap of its own (a file card) is that part's,
    // when it also ends there.
    TapTarget *target = TapTarget::at(this, m_pressAt);
    // m_pressAt is still where the press began, because only a swipe moves it.
    if (target && target == TapTarget::at(this, event->position().toPoint()))
        target->tap();
}

void MessageBubble::wheelEvent(QWheelEvent *event)
{
    // A sideways touchpad scroll is a swipe; anything else scrolls the list.
    const QPoint pixels = event->pixelDelta();
    const QPoint angle = event->angleDelta();
    // Pixel steps are used where the device gives them. Otherwise the angle is scaled, so a usual
    // wheel notch of 120 becomes 30 px.
    const int dx = !pixels.isNull() ? pixels.x() : angle.x() / 4;
    const int dy = !pixels.isNull() ? pixels.y() : angle.y() / 4;
    if (dx == 0 || std::abs(dx) < std::abs(dy)) {
        // Once a swipe is under way, vertical steps stay with it instead of scrolling the list.
        // This also lets a closing event without any movement reach the end handling below.
        if (!m_swiping)
            return event->ignore();
    }
    m_swiping = true;
    handleDragUpdate(dx);
    if (event->phase() == Qt::ScrollEnd) {
        // Without this the timer would end the same swipe a second time.
        m_wheelEnd->stop();
        m_swiping = false;
        handleDragEnd();
    } else {
        m_wheelEnd->start();
    }
    event->accept();
}

bool MessageBubble::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_mark) {
        if (event->type() == QEvent::MouseButtonRelease
            && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            if (m_actions.onMemoryMarkTap)
                m_actions.onMemoryMarkTap(m_message);
            return true;
        }
        // Presses on the mark are consumed, so they do not reach the bubble and start a long press
        // or a swipe there.
        return event->type() == QEvent::MouseButtonPress;
    }
    if (watched == m_text) {
        // A press held still on the text opens the text's menu.
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
                // Here the position is global, unlike in the bubble's own handlers, because the
                // event's local coordinates belong to the text widget and the menu opens at a
                // global point. These events are passed on, so selecting text with the mouse still
                // works.
                m_pressAt = static_cast<QMouseEvent *>(event)->globalPosition().toPoint();
                m_longPress->disconnect();
                connect(m_longPress, &QTimer::timeout, this, [this] { showTextMenu(m_pressAt); });
                m_longPress->start();
            }
            break;
        case QEvent::MouseMove:
            if ((static_cast<QMouseEvent *>(event)->globalPosition().toPoint() - m_pressAt).manhattanLength()
                > QApplication::startDragDistance())
                m_longPress->stop();
            break;
        case QEvent::MouseButtonRelease:
            m_longPress->stop();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MessageBubble::showTextMenu(const QPoint &globalPos)
{
    const AppLocalizations t = AppLocalizations::of();
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("messageTextMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // popup() returns at once and the bubble may be given another message while the menu is open.
    // The copy ties the entries to the message the menu was opened for.
    const QJsonObject message = m_message;
    if (present(message, MessageKey::fileType)) {
        menu->addAction(t.openFileLocation(), this, [this, message] {
            if (m_actions.onOpenFileLocation)
                m_actions.onOpenFileLocation(message);
        });
    }
    menu->addAction(t.deleteAction(), this, [this, message] {
        if (m_actions.onDelete)
            m_actions.onDelete(message);
    });
    menu->popup(globalPos);
}

void MessageBubble::toggleSelection()
{
    if (m_actions.onToggleSelection)
        m_actions.onToggleSelection(m_message);
}

// Chooses icon and colour from the message alone; the tests run in order and the first match wins.
MessageBubble::Status MessageBubble::statusOf(const QJsonObject &m)
{
    const QString status = m.value(MessageKey::status).toString();
    const bool temporary = isTrue(m.value(MessageKey::isTemporary));
    const bool hasFile = present(m, MessageKey::fileType);
    const bool own = isTrue(m.value(MessageKey::isMe));
    // The status line stands on the list's light background, where white
    // would not show: the icons without a colour of their own take the time's grey.
    const QColor white = AppTheme::messageStatusIdle();
    if (status == QLatin1String("uploading") || (temporary && status == QLatin1String("sending")))
        return {StatusIcon::progress, white};
    if (status == QLatin1String("failed"))
        return {StatusIcon::error, QColor::fromRgba(AppTheme::messageFailed)};
    if (status == QLatin1String("read"))
        return {StatusIcon::doneAll, QColor::fromRgba(AppTheme::messageRead)};
    // Other values give no icon, among them an empty status and "sending" without the temporary
    // flag.
    if (status != QLatin1String("sent"))
        return {};
    if (!hasFile)
        return {StatusIcon::tick, white};
    const QJsonValue upload = m.value(MessageKey::uploadProgress);
    // A missing or non-numeric progress counts as finished. An own file at 0.4 therefore keeps the
    // idle colour, while one at 1.0 or without a value gets the delivered colour. For a received
    // file it is the absence of download progress that decides.
    const double uploaded = upload.isDouble() ? upload.toDouble() : 1.0;
    const bool downloadAbsent = !present(m, MessageKey::downloadProgress);
    if ((own && uploaded >= 1.0) || (!own && downloadAbsent))
        return {StatusIcon::tick, AppTheme::messageDelivered()};
    return {StatusIcon::tick, white};
}
