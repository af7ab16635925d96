/*
 * Shows an image fitted into the widget, zooms it with the wheel and pans it by dragging. The view
 * is held as m_zoom and m_offset, the shift of the image's centre from its fitted place; shownRect
 * derives the painted rectangle from them, and clampOffset must follow each change to keep it in
 * bounds. At zoom 1 mouse events are left to the parent.
 */
#include "media_viewer/zoomable_image_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "widgets/spinner.h"

namespace {
constexpr qreal kTapSlop = 6;
}

ZoomableImageView::ZoomableImageView(QImage image, QWidget *parent) : QWidget(parent), m_image(std::move(image))
{
    setObjectName(QStringLiteral("zoomableImage"));
    if (m_image.isNull()) {
        m_spinner = new Spinner(Qt::white, 36, 4, this);
        m_spinner->setObjectName(QStringLiteral("imageSpinner"));
        m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
}

void ZoomableImageView::setImage(QImage image)
{
    // Deleting a null pointer does nothing, so this may be called again. No spinner returns, even
    // for a null image.
    delete m_spinner;
    m_spinner = nullptr;
    m_image = std::move(image);
    m_zoom = 1.0;
    m_offset = QPointF();
    update();
}

void ZoomableImageView::showInstead(QWidget *replacement)
{
    // Drops the spinner and resets the zoom to 1, so clicks pass through to the parent. The view
    // then owns the replacement.
    setImage(QImage());
    delete m_replacement.data();
    m_replacement = replacement;
    replacement->setParent(this);
    replacement->setGeometry(rect());
    replacement->show();
}

QRectF ZoomableImageView::fittedRect() const
{
    if (m_image.isNull())
        return QRectF();
    const QSizeF fitted = QSizeF(m_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    return QRectF(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
}

QRectF ZoomableImageView::shownRect() const
{
    const QRectF fitted = fittedRect();
    const QPointF centre = fitted.center() + m_offset;
    const QSizeF size = fitted.size() * m_zoom;
    return QRectF(centre - QPointF(size.width() / 2, size.height() / 2), size);
}

void ZoomableImageView::clampOffset()
{
    // The zoomed image may move until its edge meets the widget's edge, not further.
    const QRectF fitted = fittedRect();
    // Half of what sticks out. A picture fitted to 1000 x 500 in a view of 1000 x 800 is 2000 x
    // 1000 at zoom 2, so it may move 500 sideways and 100 up or down.
    const qreal spareX = std::max<qreal>(0, (fitted.width() * m_zoom - width()) / 2);
    const qreal spareY = std::max<qreal>(0, (fitted.height() * m_zoom - height()) / 2);
    const QPointF towardsCentre = QPointF(width() / 2.0, height() / 2.0) - fitted.center();
    m_offset.setX(std::clamp(m_offset.x(), towardsCentre.x() - spareX, towardsCentre.x() + spareX));
    m_offset.setY(std::clamp(m_offset.y(), towardsCentre.y() - spareY, towardsCentre.y() + spareY));
    // Also clears what the clamp leaves when there is no image, whose empty rectangle is not
    // centred.
    if (m_zoom <= 1.0)
        m_offset = QPointF();
}

void ZoomableImageView::setZoom(qreal factor, QPointF anchor)
{
    const qreal zoom = std::clamp(factor, 1.0, kMaxZoom);
    const QRectF before = shownRect();
    if (before.isEmpty())
        return;
    // Keep the image point under the anchor where it is.
    const QPointF relative((anchor.x() - before.left()) / before.width(), (anchor.y() - before.top()) / before.height());
    // With an image fitted from x 0 to 1000, going from zoom 1 to 2 at anchor 250 keeps the
    // relative place 0.25: the left edge becomes 250 - 500 = -250 and the offset 250.
    m_zoom = zoom;
    const QRectF fitted = fittedRect();
    const QSizeF size = fitted.size() * m_zoom;
    const QPointF topLeft(anchor.x() - relative.x() * size.width(), anchor.y() - relative.y() * size.height());
    m_offset = topLeft + QPointF(size.width() / 2, size.height() / 2) - fitted.center();
    clampOffset();
    update();
}

void ZoomableImageView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (m_image.isNull())
        return;
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(shownRect(), m_image);
}

void ZoomableImageView::wheelEvent(QWheelEvent *event)
{
    // A usual wheel notch is 120, so each multiplies the zoom by 1.25. Finer devices give
    // fractions that compound to the same.
    const qreal steps = event->angleDelta().y() / 120.0;
    if (steps == 0) {
        event->ignore();
        return;
    }
    setZoom(m_zoom * std::pow(1.25, steps), event->position());
    event->accept();
}

void ZoomableImageView::mousePressEvent(QMouseEvent *event)
{
    // Ignoring the press leaves m_dragging false, so the move and release are ignored too and the
    // parent sees the whole gesture.
    if (event->button() != Qt::LeftButton || m_zoom <= 1.0) {
        event->ignore();
        return;
    }
    m_dragging = true;
    m_moved = false;
    m_pressPos = event->position();
    m_pressOffset = m_offset;
    event->accept();
}

void ZoomableImageView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging) {
        event->ignore();
        return;
    }
    const QPointF delta = event->position() - m_pressPos;
    // Stays set once passed: a drag that returns to its start is still no tap.
    if (delta.manhattanLength() > kTapSlop)
        m_moved = true;
    // Measured from the press, not from the last move, so clamped steps do not add up and the
    // image stays with the pointer.
    m_offset = m_pressOffset + delta;
    clampOffset();
    update();
    event->accept();
}

void ZoomableImageView::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_dragging || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_dragging = false;
    event->accept();
    if (!m_moved)
        Q_EMIT tapped();
}

void ZoomableImageView::resizeEvent(QResizeEvent *)
{
    // The fitted size has changed, so an offset allowed before may now lie out of bounds.
    clampOffset();
    if (m_replacement)
        m_replacement->setGeometry(rect());
    if (m_spinner) {
        const QSize s = m_spinner->sizeHint();
        m_spinner->setGeometry(QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s));
    }
}
