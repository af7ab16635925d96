#include "platform/video_player.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QDir>
#include <QLibraryInfo>
#include <QMediaDevices>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QTimer>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

#include "platform/child_environment.h"

void VideoPlayer::chooseBackend()
{
    if (!qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        return;
    // Qt 6.4's GStreamer video sink ends the stream with an error when the
    // user-interface thread takes a frame more than 300 ms late, as a busy
    // window does; the FFmpeg backend keeps its own clock. A backend named
    // without its plugin would leave none at all.
    // The choice is the application's own: a Qt program it starts (a file
    // manager, a player) may have no FFmpeg plugin.
    const QDir plugins(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/multimedia"));
    if (!plugins.entryList({QStringLiteral("*ffmpegmediaplugin*")}, QDir::Files).isEmpty())
        setOwnEnvironmentVariable("QT_MEDIA_BACKEND", "ffmpeg");
}

VideoPlayer::VideoPlayer(QString path, QObject *parent)
    : QObject(parent),
      m_path(std::move(path)),
      m_player(new QMediaPlayer(this)),
      m_sink(new QVideoSink(this)),
      m_progress(new QTimer(this))
{
    // Without an audio device the FFmpeg backend's audio renderer writes into
    // a sink that never opened and crashes; the picture plays silent instead.
    if (!QMediaDevices::audioOutputs().isEmpty())
        m_player->setAudioOutput(new QAudioOutput(this));
    m_player->setVideoOutput(m_sink);
    connect(m_sink, &QVideoSink::videoFrameChanged, this, &VideoPlayer::onFrame);
    connect(m_player, &QMediaPlayer::playbackStateChanged, this,
            [this](QMediaPlayer::PlaybackState state) { Q_EMIT playingChanged(state == QMediaPlayer::PlayingState); });
    connect(m_player, &QMediaPlayer::positionChanged, this, &VideoPlayer::positionChanged);
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::LoadedMedia && !m_initialized && !m_failed) {
            m_initialized = true;
            // Paused, the player shows the first frame and waits.
            m_player->pause();
            Q_EMIT initialized();
        } else if (status == QMediaPlayer::InvalidMedia) {
            fail(m_player->errorString());
        }
    });
    connect(m_player, &QMediaPlayer::errorOccurred, this,
            [this](QMediaPlayer::Error, const QString &text) { fail(text); });

    // Through our own signals, so that a stand-in's playback is watched alike.
    m_progress->setSingleShot(true);
    m_progress->setInterval(kProgressLimit);
    connect(this, &VideoPlayer::playingChanged, this, &VideoPlayer::watchProgress);
    connect(this, &VideoPlayer::positionChanged, this, [this](qint64 at) {
        if (m_progress->isActive() && at != m_progressMark) {
            m_progressMark = at;
            m_progress->start();
        }
    });
    connect(m_progress, &QTimer::timeout, this, [this] {
        if (!isPlaying())
            return;
        // Read again: after a busy spell its signals may still be queued.
        if (position() != m_progressMark) {
            watchProgress(true);
            return;
        }
        fail(QStringLiteral("no progress for %1 ms while playing").arg(m_progress->interval()));
    });
}

VideoPlayer::~VideoPlayer()
{
    // Nothing may reach this object from the player's last signals.
    m_player->disconnect(this);
    m_sink->disconnect(this);
    m_player->stop();
}

void VideoPlayer::initialize()
{
    m_player->setSource(QUrl::fromLocalFile(m_path));
}

void VideoPlayer::setProgressLimit(std::chrono::milliseconds limit)
{
    m_progress->setInterval(limit);
}

void VideoPlayer::watchProgress(bool playing)
{
    if (!playing) {
        m_progress->stop();
        return;
    }
    m_progressMark = position();
    m_progress->start();
}

void VideoPlayer::fail(const QString &error)
{
    if (m_failed)
        return;
    m_failed = true;
    m_progress->stop();
    // Posted: the FFmpeg backend reports a file it cannot open while
    // initialize() still runs, before its caller is ready for an answer.
    const QString text = error.isEmpty() ? QStringLiteral("the file cannot be played") : error;
    QMetaObject::invokeMethod(this, [this, text] { Q_EMIT failed(text); }, Qt::QueuedConnection);
}

void VideoPlayer::play()
{
    if (m_initialized)
        m_player->play();
}

void VideoPlayer::pause()
{
    if (m_initialized)
        m_player->pause();
}

bool VideoPlayer::isPlaying() const
{
    return m_player->playbackState() == QMediaPlayer::PlayingState;
}

qint64 VideoPlayer::position() const
{
    return m_player->position();
}

qreal VideoPlayer::aspectRatio() const
{
    QSize size = m_frameSize;
    if (size.isEmpty())
        size = m_player->metaData().value(QMediaMetaData::Resolution).toSize();
    if (size.isEmpty())
        return 16.0 / 9.0;
    return static_cast<qreal>(size.width()) / size.height();
}

void VideoPlayer::onFrame(const QVideoFrame &frame)
{
    if (!frame.isValid())
        return;
    m_converter.convert(frame, m_frame);
    m_frameSize = m_frame.size();
    Q_EMIT frameChanged();
}
