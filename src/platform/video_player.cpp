#include "platform/video_player.h"

#include <QAudioOutput>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

VideoPlayer::VideoPlayer(QString path, QObject *parent)
    : QObject(parent),
      m_path(std::move(path)),
      m_player(new QMediaPlayer(this)),
      m_audio(new QAudioOutput(this)),
      m_sink(new QVideoSink(this))
{
    m_player->setAudioOutput(m_audio);
    m_player->setVideoOutput(m_sink);
    connect(m_sink, &QVideoSink::videoFrameChanged, this, &VideoPlayer::onFrame);
    connect(m_player, &QMediaPlayer::playbackStateChanged, this,
            [this](QMediaPlayer::PlaybackState state) { Q_EMIT playingChanged(state == QMediaPlayer::PlayingState); });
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

void VideoPlayer::fail(const QString &error)
{
    if (m_failed || m_initialized)
        return;
    m_failed = true;
    Q_EMIT failed(error.isEmpty() ? QStringLiteral("the file cannot be played") : error);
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
    m_frame = frame.toImage();
    m_frameSize = m_frame.size();
    Q_EMIT frameChanged();
}
