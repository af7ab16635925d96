#pragma once

#include <QImage>
#include <QSize>
#include <QVideoFrameFormat>

class QVideoFrame;
struct SwsContext;

// Turns a player's video frames into pictures on the CPU, with libswscale.
// QVideoFrame::toImage() renders through the graphics stack, which on a
// machine without a GPU loads a software renderer that then stays for the
// life of the process. The YUV formats the backends deliver (4:2:0 planar and
// semi-planar, 10-bit among them, 4:2:2 planar and packed) and the packed
// 32-bit RGB ones are converted here, in the frame's own matrix and range;
// any other format still goes through toImage(), which the console is told
// once per format. One converter serves one stream of frames: it keeps the
// scaler of the last frame's size and format for the next.
class VideoFrameConverter
{
public:
    VideoFrameConverter() = default;
    ~VideoFrameConverter();
    VideoFrameConverter(const VideoFrameConverter &) = delete;
    VideoFrameConverter &operator=(const VideoFrameConverter &) = delete;

    // Whether frames of the format are converted here rather than by toImage().
    static bool converts(QVideoFrameFormat::PixelFormat format);

    // Replaces into with the frame's picture: RGB32, or ARGB32 (premultiplied
    // as the frame is) for a format with alpha. into's pixels are written
    // over when they are of that size and format and nobody else holds them.
    // A frame that cannot be read gives a null picture.
    void convert(const QVideoFrame &frame, QImage &into);

private:
    bool convertMapped(const QVideoFrame &frame, QImage &into);

    SwsContext *m_context = nullptr;
    // What m_context was made for, and last told of the frames' colours.
    QSize m_size;
    int m_pixels = -1;
    int m_matrix = -1;
    bool m_fullRange = false;
};
