#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <chrono>

#include "platform/video_frame_converter.h"

class QMediaPlayer;
class QTimer;
class QVideoFrame;
class QVideoSink;

// The player of one local video file: a media player, with an audio output
// when the machine has an audio device, and a video sink whose frames,
// converted on the CPU (VideoFrameConverter), a widget of our own paints. It
// never starts by itself: once loaded it waits, paused, on its first frame.
// While it plays, an error or a position that stops moving is a failure like
// a file that cannot be loaded: a frozen picture is not playback.
class VideoPlayer : public QObject
{
    Q_OBJECT
public:
    // How long a playing video may keep its position before it has failed.
    static constexpr std::chrono::milliseconds kProgressLimit{5000};

    // Before the application object: plays through the FFmpeg backend unless
    // the user named one in QT_MEDIA_BACKEND. The processes the application
    // starts do not inherit the choice.
    static void chooseBackend();

    explicit VideoPlayer(QString path, QObject *parent = nullptr);
    ~VideoPlayer() override;

    QString path() const { return m_path; }

    // Starts loading the file; initialized() or failed() follows.
    void initialize();
    bool isInitialized() const { return m_initialized; }

    // Virtual so that a test can stand in for the playback itself.
    virtual void play();
    virtual void pause();
    virtual bool isPlaying() const;
    // Milliseconds into the video.
    virtual qint64 position() const;

    // Replaces kProgressLimit (the caller scales it).
    void setProgressLimit(std::chrono::milliseconds limit);

    // Width over height of the frames (of the file's metadata before the first frame).
    qreal aspectRatio() const;
    // The latest frame, or a null image before the first.
    QImage currentFrame() const { return m_frame; }

Q_SIGNALS:
    void initialized();
    // Once, before or after initialized().
    void failed(const QString &error);
    void playingChanged(bool playing);
    void positionChanged(qint64 position);
    void frameChanged();

private:
    void onFrame(const QVideoFrame &frame);
    void watchProgress(bool playing);
    void fail(const QString &error);

    QString m_path;
    QMediaPlayer *m_player;
    QVideoSink *m_sink;
    QTimer *m_progress;
    qint64 m_progressMark = 0;
    VideoFrameConverter m_converter;
    QImage m_frame;
    QSize m_frameSize;
    bool m_initialized = false;
    bool m_failed = false;
};
