#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

class QAudioOutput;
class QMediaPlayer;
class QVideoFrame;
class QVideoSink;

// The player of one local video file: a media player with an audio output
// (without one a player is silent) and a video sink whose frames a widget of
// our own paints. It never starts by itself: once loaded it waits, paused, on
// its first frame.
class VideoPlayer : public QObject
{
    Q_OBJECT
public:
    explicit VideoPlayer(QString path, QObject *parent = nullptr);
    ~VideoPlayer() override;

    QString path() const { return m_path; }

    // Starts loading the file; initialized() or failed() follows, once.
    void initialize();
    bool isInitialized() const { return m_initialized; }
    bool hasFailed() const { return m_failed; }

    void play();
    void pause();
    bool isPlaying() const;

    // Width over height of the frames (of the file's metadata before the first frame).
    qreal aspectRatio() const;
    // The latest frame, or a null image before the first.
    QImage currentFrame() const { return m_frame; }

Q_SIGNALS:
    void initialized();
    void failed(const QString &error);
    void playingChanged(bool playing);
    void frameChanged();

private:
    void onFrame(const QVideoFrame &frame);
    void fail(const QString &error);

    QString m_path;
    QMediaPlayer *m_player;
    QAudioOutput *m_audio;
    QVideoSink *m_sink;
    QImage m_frame;
    QSize m_frameSize;
    bool m_initialized = false;
    bool m_failed = false;
};
