#pragma once

#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QWidget>

class Spinner;

// An image fitted whole into the widget, zoomed with the wheel and, while
// zoomed, panned with a drag. Unzoomed it leaves the mouse
// to its parent (taps and swipes); zoomed, a click without a drag is tapped().
// Made without an image it shows a spinner until setImage, or until
// showInstead when no picture could be decoded.
class ZoomableImageView : public QWidget
{
    Q_OBJECT
public:
    explicit ZoomableImageView(QImage image = QImage(), QWidget *parent = nullptr);

    static constexpr qreal kMaxZoom = 4.0;

    qreal zoom() const { return m_zoom; }
    // Zooms to factor (1 to kMaxZoom) keeping the image point under anchor in place.
    void setZoom(qreal factor, QPointF anchor);
    bool hasImage() const { return !m_image.isNull(); }
    const QImage &image() const { return m_image; }
    // The decoded picture (null: none could be decoded); the spinner goes.
    void setImage(QImage image);
    // No picture could be decoded: replacement fills the view in its place;
    // the spinner goes.
    void showInstead(QWidget *replacement);
    bool isLoading() const { return m_spinner != nullptr; }

Q_SIGNALS:
    void tapped();

protected:
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QRectF fittedRect() const;
    QRectF shownRect() const;
    void clampOffset();

    QImage m_image;
    Spinner *m_spinner = nullptr;
    QPointer<QWidget> m_replacement;
    qreal m_zoom = 1.0;
    QPointF m_offset; // of the zoomed image from its fitted place
    QPointF m_pressPos;
    QPointF m_pressOffset;
    bool m_dragging = false;
    bool m_moved = false;
};
