#pragma once

#include <QPointer>
#include <QWidget>

class VideoPlayer;

// Paints the frames of a VideoPlayer's sink, fitted whole into the widget,
// with a white play symbol over them while the video is not playing. Unlike
// a native video window it lies in the widget tree, so bars laid over it
// show and a grab of the window holds the picture.
class VideoFrameView : public QWidget
{
    Q_OBJECT
public:
    explicit VideoFrameView(VideoPlayer *player, QWidget *parent = nullptr);

    VideoPlayer *player() const { return m_player; }
    // Whether the play symbol is drawn.
    bool showsPlaySymbol() const;

Q_SIGNALS:
    // A left click inside the picture that did not move: a tap. A press that
    // moves on is the viewer's (a drag turns the page).
    void tapped();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QPointer<VideoPlayer> m_player;
    QPointF m_pressPos;
    bool m_pressed = false;
};
