#pragma once

#include "platform/video_player.h"

// A player that loads its file for real (first frame, aspect ratio,
// initialised like any other) but whose playback is the test's: play() only
// says it plays, and the position moves only by moveTo().
class StandInPlayer : public VideoPlayer
{
public:
    using VideoPlayer::VideoPlayer;

    void play() override
    {
        if (isInitialized())
            setPlaying(true);
    }
    void pause() override { setPlaying(false); }
    bool isPlaying() const override { return m_playing; }
    qint64 position() const override { return m_position; }

    void moveTo(qint64 position)
    {
        m_position = position;
        Q_EMIT positionChanged(position);
    }

private:
    void setPlaying(bool playing)
    {
        if (m_playing == playing)
            return;
        m_playing = playing;
        Q_EMIT playingChanged(playing);
    }

    bool m_playing = false;
    qint64 m_position = 0;
};
