/*
 * Replaces the geometry, hit testing and painting of scroll bars with a plain groove and handle,
 * and leaves other controls to the proxied style. The handle's rectangle comes from one helper,
 * sliderRect(), so what is drawn, what can be clicked and what QScrollBar asks for agree. A single
 * style object is shared by the bars given to apply().
 */
#include "widgets/flat_scroll_bar.h"

#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <algorithm>

#include "theme/app_theme.h"

namespace {
// Gives null when the option is not a slider option; the callers then fall back to the base style.
const QStyleOptionSlider *sliderOption(const QStyleOptionComplex *option)
{
    return qstyleoption_cast<const QStyleOptionSlider *>(option);
}

// The handle within the whole bar: no arrows take room from the groove.
QRect sliderRect(const QStyleOptionSlider &bar)
{
    // The handle's share of the groove is page / (range + page). For a 400 px groove, values 0 to
    // 600 and a page of 200 it is 400 * 200 / 800 = 100 px; at position 300 it starts at 300 * 300
    // / 600 = 150. With no range it fills the groove.
    const bool vertical = bar.orientation == Qt::Vertical;
    const QRect groove = bar.rect;
    const int length = vertical ? groove.height() : groove.width();
    // Widened to 64 bits before subtracting and multiplying, as long contents could overflow an
    // int.
    const qint64 range = qint64(bar.maximum) - bar.minimum;
    int handle = length;
    if (range > 0) {
        const qint64 page = std::max(1, bar.pageStep);
        handle = int(qint64(length) * page / (range + page));
        // In a groove shorter than kSliderMin the lower bound drops to the groove's length, since
        // std::clamp needs its low bound not above its high one.
        handle = std::clamp(handle, std::min(FlatScrollBarStyle::kSliderMin, length), length);
    }
    const int offset = QStyle::sliderPositionFromValue(bar.minimum, bar.maximum, bar.sliderPosition,
                                                       length - handle, bar.upsideDown);
    return vertical ? QRect(groove.left(), groove.top() + offset, groove.width(), handle)
                    : QRect(groove.left() + offset, groove.top(), handle, groove.height());
}
} // namespace

FlatScrollBarStyle::FlatScrollBarStyle() = default;

FlatScrollBarStyle *FlatScrollBarStyle::shared()
{
    // The application deletes the style as its child; the guarded pointer then turns null, and a
    // later call makes a new one instead of returning a dangling pointer.
    static QPointer<FlatScrollBarStyle> style;
    if (!style) {
        style = new FlatScrollBarStyle;
        style->setParent(qApp);
    }
    return style;
}

void FlatScrollBarStyle::apply(QScrollBar *bar)
{
    bar->setStyle(shared());
    // Hover makes the bar repaint as the mouse enters and leaves, which the handle's active colour
    // depends on.
    bar->setAttribute(Qt::WA_Hover);
    // Holds because drawComplexControl() fills the whole rectangle first; a painting change that
    // leaves gaps would show stale pixels.
    bar->setAttribute(Qt::WA_OpaquePaintEvent);
}

int FlatScrollBarStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    switch (metric) {
    case PM_ScrollBarExtent:
        return kExtent;
    case PM_ScrollBarSliderMin:
        return kSliderMin;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

QRect FlatScrollBarStyle::subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl sub,
                                         const QWidget *widget) const
{
    const QStyleOptionSlider *bar = control == CC_ScrollBar ? sliderOption(option) : nullptr;
    if (!bar)
        return QProxyStyle::subControlRect(control, option, sub, widget);
    const QRect slider = sliderRect(*bar);
    const QRect &r = bar->rect;
    const bool vertical = bar->orientation == Qt::Vertical;
    switch (sub) {
    case SC_ScrollBarGroove:
        return r;
    case SC_ScrollBarSlider:
        return slider;
    case SC_ScrollBarSubPage:
        return vertical ? QRect(r.left(), r.top(), r.width(), slider.top() - r.top())
                        : QRect(r.left(), r.top(), slider.left() - r.left(), r.height());
    case SC_ScrollBarAddPage:
        // QRect::bottom() is the last row inside, hence the + 1. With a bar of rows 0 to 399 and a
        // handle on 150 to 249, the page below starts at 250 and is 399 - 249 = 150 rows high.
        return vertical ? QRect(r.left(), slider.bottom() + 1, r.width(), r.bottom() - slider.bottom())
                        : QRect(slider.right() + 1, r.top(), r.right() - slider.right(), r.height());
    default: // no arrows, no first and last buttons
        return {};
    }
}

QStyle::SubControl FlatScrollBarStyle::hitTestComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                                                             const QPoint &pos, const QWidget *widget) const
{
    const QStyleOptionSlider *bar = control == CC_ScrollBar ? sliderOption(option) : nullptr;
    if (!bar)
        return QProxyStyle::hitTestComplexControl(control, option, pos, widget);
    if (!bar->rect.contains(pos))
        return SC_None;
    const QRect slider = sliderRect(*bar);
    if (slider.contains(pos))
        return SC_ScrollBarSlider;
    // With no arrows, a point in the bar but off the handle is always a page area, before or after
    // it.
    const bool before = bar->orientation == Qt::Vertical ? pos.y() < slider.top() : pos.x() < slider.left();
    return before ? SC_ScrollBarSubPage : SC_ScrollBarAddPage;
}

void FlatScrollBarStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                                            QPainter *painter, const QWidget *widget) const
{
    const QStyleOptionSlider *bar = control == CC_ScrollBar ? sliderOption(option) : nullptr;
    if (!bar) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    painter->fillRect(bar->rect, bar->palette.color(QPalette::Window));
    // Nothing to scroll: the background alone is painted, though sliderRect() would give a
    // full-length handle.
    if (bar->maximum <= bar->minimum)
        return;
    const bool active = (bar->activeSubControls & SC_ScrollBarSlider)
                        && (bar->state & (State_Sunken | State_MouseOver));
    // Inset from the edges so that the handle reads as a thin bar.
    const QRect handle = sliderRect(*bar).adjusted(2, 2, -2, -2);
    painter->fillRect(handle, QColor(active ? AppTheme::textTertiary : AppTheme::scrollHandle));
}
