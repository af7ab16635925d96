/*
 * Turns a pull at the top of a scroll area into one call of an action. Wheel turns, mouse drags
 * and the scroll bar's handle each measure the pull in their own way and meet in trigger; drags
 * and the handle also show their progress through showPull. m_refreshing, set from outside through
 * setRefreshing, keeps the indicator up and blocks a second run until the work is reported done.
 */
#include "widgets/pull_to_refresh.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>

#include "theme/app_theme.h"
#include "widgets/spinner.h"

// A white disc with the accent's ring: an arc as long as the pull, or a
// spinning ring while the work runs.
class RefreshIndicator : public QWidget
{
public:
    static constexpr int kSize = 40;
    static constexpr int kRing = 20;

    explicit RefreshIndicator(QWidget *parent)
        : QWidget(parent), m_spinner(new Spinner(QColor::fromRgba(AppTheme::accent), kRing, 2.5, this))
    {
        setObjectName(QStringLiteral("refreshIndicator"));
        // The disc lies over the list, so the mouse has to pass through it to the rows.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedSize(kSize, kSize);
        // Centres the ring in the disc: (40 - 20) / 2 puts it 10 pixels in.
        m_spinner->move((kSize - kRing) / 2, (kSize - kRing) / 2);
        m_spinner->hide();
        hide();
    }

    void setPull(double fraction, bool spinning)
    {
        m_fraction = std::clamp(fraction, 0.0, 1.0);
        m_spinner->setVisible(spinning);
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF disc = QRectF(rect()).adjusted(2, 2, -2, -2);
        p.setPen(QPen(QColor(0, 0, 0, 30), 1));
        p.setBrush(Qt::white);
        p.drawEllipse(disc);
        // isHidden tells whether the spinner was switched off itself, whatever its parents' state;
        // while it is on, it draws the ring.
        if (!m_spinner->isHidden())
            return;
        // Inset by half the pen width, so that the stroke stays within the spinner's bounds.
        const QRectF ring = QRectF(m_spinner->geometry()).adjusted(1.25, 1.25, -1.25, -1.25);
        p.setPen(QPen(QColor::fromRgba(AppTheme::accent), 2.5, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // Qt counts arcs in sixteenths of a degree, and negative spans run clockwise. From twelve
        // o'clock a pull of 0.5 draws 150 degrees, a full one 300.
        p.drawArc(ring, 90 * 16, int(-m_fraction * 300 * 16));
    }

private:
    Spinner *m_spinner;
    double m_fraction = 0;
};

PullToRefresh::PullToRefresh(QAbstractScrollArea *area, std::function<void()> action)
    : QObject(area), m_area(area), m_action(std::move(action))
{
    m_indicator = new RefreshIndicator(area);
    // The rows take the mouse before the viewport sees it, so the events of
    // the whole application are watched (and each seen once, here).
    qApp->installEventFilter(this);
    QScrollBar *bar = area->verticalScrollBar();
    // Only dragging the handle counts here; values changed by wheel or code are ignored.
    connect(bar, &QScrollBar::valueChanged, this, [this, bar] {
        if (bar->isSliderDown() && !m_refreshing)
            showPull(atTop() ? 1.0 : 0.0);
    });
    connect(bar, &QScrollBar::sliderReleased, this, [this] {
        if (atTop())
            trigger();
        else if (!m_refreshing)
            showPull(0);
    });
}

QWidget *PullToRefresh::indicator() const
{
    return m_indicator;
}

bool PullToRefresh::atTop() const
{
    const QScrollBar *bar = m_area->verticalScrollBar();
    // Also true for a list too short to scroll, where minimum and maximum are equal.
    return bar->value() <= bar->minimum();
}

bool PullToRefresh::inList(QObject *watched) const
{
    if (!watched->isWidgetType())
        return false;
    const auto *widget = static_cast<QWidget *>(watched);
    return widget == m_area->viewport() || m_area->viewport()->isAncestorOf(widget);
}

void PullToRefresh::setRefreshing(bool refreshing)
{
    if (refreshing == m_refreshing)
        return;
    m_refreshing = refreshing;
    showPull(refreshing ? 1.0 : 0.0);
}

void PullToRefresh::trigger()
{
    // Cleared even while refreshing, so that a pull made during the work does not count
    // afterwards.
    m_pulled = 0;
    m_dragging = false;
    if (m_refreshing)
        return;
    showPull(1.0);
    // The action may call setRefreshing(true) before it returns; the indicator then stays until
    // setRefreshing(false). Otherwise it is hidden right after the call.
    if (m_action)
        m_action();
    if (!m_refreshing)
        showPull(0);
}

void PullToRefresh::showPull(double fraction)
{
    if (!m_indicator)
        return;
    if (fraction <= 0) {
        m_indicator->hide();
        return;
    }
    const QRect view = m_area->viewport()->geometry();
    const double shown = std::min(fraction, 1.0);
    // The disc slides down from just above the viewport: at 0.5 its top is 12 pixels above the
    // view's edge (-40 + 28), at 1.0 it is 16 below. Pulling further does not move it.
    const int y = view.top() - RefreshIndicator::kSize + int(shown * (RefreshIndicator::kSize + 16));
    m_indicator->move(view.center().x() - RefreshIndicator::kSize / 2, y);
    m_indicator->setPull(fraction, m_refreshing);
    m_indicator->show();
    m_indicator->raise();
}

bool PullToRefresh::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Wheel: {
        // Only where the area handles it: a row's wheel reaches it too.
        if (watched != m_area->viewport())
            return false;
        const int dy = static_cast<QWheelEvent *>(event)->angleDelta().y();
        // Scrolling down, or up while not yet at the top, discards what was gathered, so a fling
        // that merely arrives at the top does not count in full.
        if (dy <= 0 || !atTop()) {
            m_pulled = 0;
            return false;
        }
        // A pause ends a pull; the next one starts again from nothing.
        if (m_lastPull.isValid() && m_lastPull.elapsed() > 800)
            m_pulled = 0;
        m_lastPull.start();
        // Adds up small steps, as touchpads send them; a usual mouse wheel notch is 120.
        m_pulled += dy;
        if (m_pulled >= kThreshold)
            trigger();
        return false;
    }
    // A press ignored by a row comes once more for each parent: every step
    // below gives the same result when repeated.
    case QEvent::MouseButtonPress: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton && inList(watched)) {
            // A drag must begin at the top; reaching the top during a drag does not start a pull.
            m_dragging = atTop() && !m_refreshing;
            // Global, because the press and later moves may arrive at different rows with their
            // own coordinates.
            m_dragStartY = mouse->globalPosition().y();
        }
        return false;
    }
    case QEvent::MouseMove: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        // Dragging above the starting point gives a negative fraction, which hides the indicator.
        if (m_dragging && inList(watched) && (mouse->buttons() & Qt::LeftButton))
            showPull((mouse->globalPosition().y() - m_dragStartY) / kDragDistance);
        return false;
    }
    case QEvent::MouseButtonRelease: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (m_dragging && inList(watched) && mouse->button() == Qt::LeftButton) {
            // Cleared first, so that the same release arriving again at a parent cannot trigger a
            // second time.
            m_dragging = false;
            if (mouse->globalPosition().y() - m_dragStartY >= kDragDistance)
                trigger();
            else if (!m_refreshing)
                showPull(0);
        }
        return false;
    }
    default:
        return false;
    }
}
