#pragma once

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>
#include <memory>

#include "platform/video_player.h"

// Runs GStreamer's own tool to write the file at `path`; false when it could not.
inline bool runGstLaunch(const QStringList &arguments, const QString &path)
{
    QProcess tool;
    tool.start(QStringLiteral(PARVELA_GST_LAUNCH), QStringList{QStringLiteral("-q"), QStringLiteral("-e")} + arguments);
    if (!tool.waitForFinished(60000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return false;
    return QFileInfo(path).size() > 0;
}

// A clip made at test time by GStreamer's own tool: 1.5 s of a moving ball at
// 320x180 and 30 frames a second, VP8 in WebM, with a Vorbis tone when
// withAudio. Empty when it could not be made.
inline QString makeClip(const QString &folder, const QString &name, bool withAudio)
{
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name;
    QStringList arguments{QStringLiteral("videotestsrc"), QStringLiteral("num-buffers=45"), QStringLiteral("pattern=ball"),
                          QStringLiteral("!"), QStringLiteral("video/x-raw,width=320,height=180,framerate=30/1"),
                          QStringLiteral("!"), QStringLiteral("vp8enc"), QStringLiteral("deadline=1"),
                          QStringLiteral("!"), QStringLiteral("webmmux"), QStringLiteral("name=mux"),
                          QStringLiteral("!"), QStringLiteral("filesink"), QStringLiteral("location=") + path};
    if (withAudio)
        arguments << QStringLiteral("audiotestsrc") << QStringLiteral("num-buffers=70") << QStringLiteral("!")
                  << QStringLiteral("audio/x-raw,rate=48000,channels=2") << QStringLiteral("!")
                  << QStringLiteral("audioconvert") << QStringLiteral("!") << QStringLiteral("vorbisenc")
                  << QStringLiteral("!") << QStringLiteral("mux.");
    return runGstLaunch(arguments, path) ? path : QString();
}

// The seven colour bars of full strength across the top two thirds of the picture,
// left to right.
inline const QList<QColor> &barColours()
{
    static const QList<QColor> bars{Qt::white, Qt::yellow, Qt::cyan, Qt::green, Qt::magenta, Qt::red, Qt::blue};
    return bars;
}

// A third of a second of colour bars at 320x180, with pixels of GStreamer's
// format `raw` (I420, Y42B, I420_10LE, BGRx...) kept as they are: FFV1, which
// loses nothing, in Matroska. Empty when it could not be made.
inline QString makeBarsClip(const QString &folder, const QString &name, const QString &raw)
{
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name;
    const QStringList arguments{QStringLiteral("videotestsrc"), QStringLiteral("num-buffers=10"),
                                QStringLiteral("pattern=smpte"), QStringLiteral("!"),
                                QStringLiteral("video/x-raw,width=320,height=180,framerate=30/1"), QStringLiteral("!"),
                                QStringLiteral("videoconvert"), QStringLiteral("!"),
                                QStringLiteral("video/x-raw,format=") + raw, QStringLiteral("!"),
                                QStringLiteral("avenc_ffv1"), QStringLiteral("!"), QStringLiteral("matroskamux"),
                                QStringLiteral("!"), QStringLiteral("filesink"), QStringLiteral("location=") + path};
    return runGstLaunch(arguments, path) ? path : QString();
}

// Holds the user-interface thread for `ms` when the player's frame number
// `frame` arrives (counted from the first after this call; 0: never), as a
// busy window does.
inline void holdUpAtFrame(VideoPlayer *player, int frame, int ms, QObject *context)
{
    if (frame <= 0)
        return;
    auto count = std::make_shared<int>(0);
    QObject::connect(player, &VideoPlayer::frameChanged, context, [count, frame, ms] {
        if (++*count == frame)
            QThread::msleep(static_cast<unsigned long>(ms));
    });
}

// Whether a player played its file to its end, in the word of the media player
// inside it.
class EndOfMedia
{
public:
    explicit EndOfMedia(VideoPlayer *player) : m_media(player->findChild<QMediaPlayer *>())
    {
        if (m_media)
            QObject::connect(m_media, &QMediaPlayer::mediaStatusChanged, &m_context,
                             [this](QMediaPlayer::MediaStatus status) { m_reached |= status == QMediaPlayer::EndOfMedia; });
    }
    // False when the player holds no media player to listen to.
    bool watches() const { return m_media != nullptr; }
    bool reached() const { return m_reached; }

private:
    QMediaPlayer *m_media;
    QObject m_context;
    bool m_reached = false;
};
