/*
 * Draws the player's current frame, fitted and centred on black, and repaints whenever the player
 * reports a new frame or a change of playing. A press is noted but passed to the parent; the
 * release is then either kept and emitted as tapped, or passed on too, so that the parent can
 * judge a drag.
 */
#include "media_viewer/video_frame_view.h"

#include <QMouseEvent>
#include <QPainter>

#include "media_viewer/viewer_taps.h"
#include "platform/video_player.h"
#include "widgets/app_icons.h"

VideoFrameView::VideoFrameView(VideoPlayer *player, QWidget *parent) : QWidget(parent), m_player(player)
{
    setObjectName(QStringLiteral("videoFrame"));
    setCursor(Qt::PointingHandCursor);
    if (player) {
        // QWidget::update has several overloads; qOverload picks the one without arguments.
        connect(player, &VideoPlayer::frameChanged, this, qOverload<>(&QWidget::update));
        connect(player, &VideoPlayer::playingChanged, this, qOverload<>(&QWidget::update));
    }
}

bool VideoFrameView::showsPlaySymbol() const
{
    // A player that was deleted or never given counts as not playing.
    return !m_player || !m_player->isPlaying();
}

void VideoFrameView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (m_player) {
        const QImage frame = m_player->currentFrame();
        if (!frame.isNull()) {
            QSizeF fitted = QSizeF(frame.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
            const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawImage(target, frame);
        }
    }
    if (showsPlaySymbol()) {
        const QRectF symbol(width() / 2.0 - 32, height() / 2.0 - 32, 64, 64);
        AppIcons::paint(p, symbol, AppIcon::playArrow, Qt::white);
    }
}

void VideoFrameView::mousePressEvent(QMouseEvent *event)
{
    // Passed on, so that the viewer sees the start of a drag; the release
    // still comes here, which took the press under the pointer.
    m_pressed = event->button() == Qt::LeftButton;
    m_pressPos = event->position();
    event->ignore();
}

void VideoFrameView::mouseReleaseEvent(QMouseEvent *event)
{
    // Must match what the viewer regards as a tap: a release kept here is hidden from it, one
    // ignored here it judges itself.
    const bool tap = event->button() == Qt::LeftButton && m_pressed && ViewerTaps::isTap(event->position() - m_pressPos)
                     && rect().contains(event->position().toPoint());
    if (event->button() == Qt::LeftButton)
        m_pressed = false;
    if (!tap) {
        event->ignore();
        return;
    }
    event->accept();
    Q_EMIT tapped();
}
