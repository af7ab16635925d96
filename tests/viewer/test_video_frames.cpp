// Video frames turned into pictures on the CPU: frames of known colours in
// each format the converter takes, in each matrix and range, a stream of
// frames that changes its size and colours, a format left to Qt, and clips of
// colour bars as the backend in use hands their frames to the player.
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QVideoFrame>
#include <QVideoSink>
#include <QtTest>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <unistd.h>

#include "made_clips.h"
#include "platform/video_frame_converter.h"
#include "platform/video_player.h"
#include "support/temp_home.h"

namespace {

using F = QVideoFrameFormat;

struct Rgba {
    int r, g, b, a = 255;
};

// Eight blocks, four across and two down: the primaries, white, black, two
// greys (the dark one tells the ranges apart) and one mixed colour, which is
// half transparent in the formats with alpha.
const Rgba kColours[8] = {{255, 0, 0}, {0, 255, 0},     {0, 0, 255},    {255, 255, 255},
                          {0, 0, 0},   {128, 128, 128}, {40, 40, 40},   {200, 100, 50}};

// The bytes of one pixel of the packed RGB formats, as Qt names them.
const char *rgbOrder(F::PixelFormat format)
{
    switch (format) {
    case F::Format_XRGB8888:
        return "XRGB";
    case F::Format_BGRX8888:
        return "BGRX";
    case F::Format_XBGR8888:
        return "XBGR";
    case F::Format_RGBX8888:
        return "RGBX";
    case F::Format_ARGB8888:
    case F::Format_ARGB8888_Premultiplied:
        return "ARGB";
    case F::Format_BGRA8888:
    case F::Format_BGRA8888_Premultiplied:
        return "BGRA";
    case F::Format_ABGR8888:
        return "ABGR";
    case F::Format_RGBA8888:
        return "RGBA";
    default:
        return nullptr;
    }
}

bool hasAlpha(F::PixelFormat format)
{
    const char *order = rgbOrder(format);
    return order && std::strchr(order, 'A');
}

bool premultiplied(F::PixelFormat format)
{
    return format == F::Format_ARGB8888_Premultiplied || format == F::Format_BGRA8888_Premultiplied;
}

int blockAt(QSize size, int x, int y)
{
    return (y * 2 / size.height()) * 4 + x * 4 / size.width();
}

Rgba colourAt(F::PixelFormat format, QSize size, int x, int y)
{
    Rgba c = kColours[blockAt(size, x, y)];
    if (c.r == 200 && hasAlpha(format))
        c.a = 128;
    return c;
}

// Within two pixels of a block's inner edge subsampled chroma mixes two colours.
bool nearAnEdge(QSize size, int x, int y)
{
    const int block = blockAt(size, x, y);
    for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) {
            const int nx = std::clamp(x + dx, 0, size.width() - 1);
            const int ny = std::clamp(y + dy, 0, size.height() - 1);
            if (blockAt(size, nx, ny) != block)
                return true;
        }
    }
    return false;
}

struct Matrix {
    double kr, kb;
};
const Matrix kBt601{0.299, 0.114};
const Matrix kBt709{0.2126, 0.0722};
const Matrix kBt2020{0.2627, 0.0593};

struct Yuv {
    int y, u, v;
};

// The colour in Y'CbCr of `bits` bits, by the standard's own equations.
Yuv encode(Rgba c, Matrix m, bool fullRange, int bits)
{
    const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
    const double y = m.kr * r + (1 - m.kr - m.kb) * g + m.kb * b;
    const double pb = (b - y) / (2 * (1 - m.kb));
    const double pr = (r - y) / (2 * (1 - m.kr));
    const double top = (1 << bits) - 1;
    const double scale = 1 << (bits - 8);
    const double middle = 1 << (bits - 1);
    const auto whole = [top](double v) { return int(std::lround(std::clamp(v, 0.0, top))); };
    if (fullRange)
        return {whole(y * top), whole(middle + pb * top), whole(middle + pr * top)};
    return {whole((16 + 219 * y) * scale), whole(middle + 224 * pb * scale), whole(middle + 224 * pr * scale)};
}

// One sample of `bytes` bytes, in the machine's order, shifted up by `shift` bits.
void put(uchar *at, int bytes, int value, int shift = 0)
{
    if (bytes == 1) {
        *at = uchar(value);
        return;
    }
    const quint16 word = quint16(value << shift);
    std::memcpy(at, &word, sizeof word);
}

// A frame of the eight blocks, written in the format by hand (Qt lays out
// the frame's planes).
QVideoFrame blocksFrame(F::PixelFormat format, QSize size, F::ColorSpace space, F::ColorRange range, Matrix matrix)
{
    F surface(size, format);
    surface.setColorSpace(space);
    surface.setColorRange(range);
    QVideoFrame frame(surface);
    if (!frame.map(QVideoFrame::WriteOnly))
        return {};
    const bool full = range == F::ColorRange_Full;
    // P010: ten bits at the top of each 16-bit word.
    const bool deep = format == F::Format_P010;
    const int bytes = deep ? 2 : 1;
    const int shift = deep ? 6 : 0;
    const auto yuvAt = [&](int x, int y) { return encode(colourAt(format, size, x, y), matrix, full, deep ? 10 : 8); };
    const auto row = [&](int plane, int y) { return frame.bits(plane) + qsizetype(y) * frame.bytesPerLine(plane); };
    const int w = size.width(), h = size.height();
    switch (format) {
    case F::Format_YUV420P:
    case F::Format_YV12:
    case F::Format_NV12:
    case F::Format_NV21:
    case F::Format_P010: {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                put(row(0, y) + x * bytes, bytes, yuvAt(x, y).y, shift);
        const bool semiPlanar = format == F::Format_NV12 || format == F::Format_NV21 || format == F::Format_P010;
        for (int cy = 0; cy < (h + 1) / 2; ++cy) {
            for (int cx = 0; cx < (w + 1) / 2; ++cx) {
                const Yuv c = yuvAt(cx * 2, cy * 2);
                if (semiPlanar) {
                    const bool vFirst = format == F::Format_NV21;
                    put(row(1, cy) + cx * 2 * bytes, bytes, vFirst ? c.v : c.u, shift);
                    put(row(1, cy) + (cx * 2 + 1) * bytes, bytes, vFirst ? c.u : c.v, shift);
                } else {
                    const bool vFirst = format == F::Format_YV12;
                    put(row(vFirst ? 2 : 1, cy) + cx * bytes, bytes, c.u);
                    put(row(vFirst ? 1 : 2, cy) + cx * bytes, bytes, c.v);
                }
            }
        }
        break;
    }
    case F::Format_UYVY:
    case F::Format_YUYV:
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; x += 2) {
                const Yuv left = yuvAt(x, y), right = yuvAt(std::min(x + 1, w - 1), y);
                uchar *at = row(0, y) + x * 2;
                const int uyvy[4] = {left.u, left.y, left.v, right.y};
                const int yuyv[4] = {left.y, left.u, right.y, left.v};
                for (int i = 0; i < 4; ++i)
                    at[i] = uchar(format == F::Format_UYVY ? uyvy[i] : yuyv[i]);
            }
        }
        break;
    default: {
        const char *order = rgbOrder(format);
        if (!order)
            return {};
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const Rgba c = colourAt(format, size, x, y);
                const auto scaled = [&](int v) { return premultiplied(format) ? (v * c.a + 127) / 255 : v; };
                uchar *at = row(0, y) + x * 4;
                for (int i = 0; i < 4; ++i) {
                    switch (order[i]) {
                    case 'R': at[i] = uchar(scaled(c.r)); break;
                    case 'G': at[i] = uchar(scaled(c.g)); break;
                    case 'B': at[i] = uchar(scaled(c.b)); break;
                    case 'A': at[i] = uchar(c.a); break;
                    default: at[i] = 0; // what is left of X is no alpha
                    }
                }
            }
        }
    }
    }
    frame.unmap();
    return frame;
}

// Empty when every pixel away from the blocks' inner edges is its block's
// colour within `tolerance`; else the first one that is not.
QString differences(const QImage &picture, F::PixelFormat format, int tolerance = 3)
{
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            if (nearAnEdge(picture.size(), x, y))
                continue;
            const Rgba want = colourAt(format, picture.size(), x, y);
            QRgb got = picture.pixel(x, y);
            if (picture.format() == QImage::Format_ARGB32_Premultiplied)
                got = qUnpremultiply(got);
            const bool same = std::abs(qRed(got) - want.r) <= tolerance && std::abs(qGreen(got) - want.g) <= tolerance
                              && std::abs(qBlue(got) - want.b) <= tolerance
                              && std::abs(qAlpha(got) - want.a) <= tolerance;
            if (!same)
                return QStringLiteral("(%1, %2): #%3 instead of rgba(%4, %5, %6, %7)")
                    .arg(x)
                    .arg(y)
                    .arg(got, 8, 16, QLatin1Char('0'))
                    .arg(want.r)
                    .arg(want.g)
                    .arg(want.b)
                    .arg(want.a);
        }
    }
    return {};
}

// What this process writes to its standard error while it lives.
class StandardError
{
public:
    StandardError()
    {
        m_file.open();
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(m_file.handle(), STDERR_FILENO);
    }
    ~StandardError() { restore(); }
    QString text()
    {
        restore();
        m_file.seek(0);
        return QString::fromUtf8(m_file.readAll());
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }
    QTemporaryFile m_file;
    int m_saved = -1;
};

} // namespace

Q_DECLARE_METATYPE(F::PixelFormat)
Q_DECLARE_METATYPE(F::ColorSpace)
Q_DECLARE_METATYPE(F::ColorRange)

class TestVideoFrames : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void knownColours_data();
    void knownColours();
    void streamThatChangesItsFrames();
    void otherFormatsGoToQt();
    void framesOfTheBackend_data();
    void framesOfTheBackend();
};

void TestVideoFrames::knownColours_data()
{
    QTest::addColumn<F::PixelFormat>("format");
    QTest::addColumn<F::ColorSpace>("space");
    QTest::addColumn<F::ColorRange>("range");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<double>("kr"); // of the matrix the frame was written in
    QTest::addColumn<double>("kb");
    QTest::addColumn<QImage::Format>("picture");
    const QSize small(32, 16);
    // Even in height: Qt 6.4's own frames of an odd height lack the last
    // chroma row, as its 4:2:2 and 10-bit planar ones are laid out wrongly
    // (frames of the backends are right; see framesOfTheBackend).
    const QSize odd(37, 18);
    const auto row = [](const char *name, F::PixelFormat format, F::ColorSpace space, F::ColorRange range, QSize size,
                        Matrix m, QImage::Format picture = QImage::Format_RGB32) {
        QTest::newRow(name) << format << space << range << size << m.kr << m.kb << picture;
    };
    row("I420, BT.601, video range", F::Format_YUV420P, F::ColorSpace_BT601, F::ColorRange_Video, small, kBt601);
    row("I420, BT.709, video range", F::Format_YUV420P, F::ColorSpace_BT709, F::ColorRange_Video, small, kBt709);
    row("I420, BT.601, full range", F::Format_YUV420P, F::ColorSpace_BT601, F::ColorRange_Full, small, kBt601);
    row("I420, BT.709, full range", F::Format_YUV420P, F::ColorSpace_BT709, F::ColorRange_Full, small, kBt709);
    row("I420, BT.2020, video range", F::Format_YUV420P, F::ColorSpace_BT2020, F::ColorRange_Video, small, kBt2020);
    // Unsaid: video range, and the matrix by the height, as Qt takes them.
    row("I420, unsaid, SD", F::Format_YUV420P, F::ColorSpace_Undefined, F::ColorRange_Unknown, small, kBt601);
    row("I420, unsaid, HD", F::Format_YUV420P, F::ColorSpace_Undefined, F::ColorRange_Unknown, QSize(1280, 720),
        kBt709);
    // An odd width: the right edge is converted too, and nothing is written past the picture.
    row("I420, odd size", F::Format_YUV420P, F::ColorSpace_BT709, F::ColorRange_Video, odd, kBt709);
    row("YV12", F::Format_YV12, F::ColorSpace_BT709, F::ColorRange_Video, small, kBt709);
    row("NV12, BT.709", F::Format_NV12, F::ColorSpace_BT709, F::ColorRange_Video, small, kBt709);
    row("NV12, BT.601, full range", F::Format_NV12, F::ColorSpace_BT601, F::ColorRange_Full, small, kBt601);
    row("NV12, odd size", F::Format_NV12, F::ColorSpace_BT709, F::ColorRange_Video, odd, kBt709);
    row("NV21", F::Format_NV21, F::ColorSpace_BT709, F::ColorRange_Video, small, kBt709);
    row("UYVY", F::Format_UYVY, F::ColorSpace_BT601, F::ColorRange_Video, small, kBt601);
    row("YUYV", F::Format_YUYV, F::ColorSpace_BT709, F::ColorRange_Video, small, kBt709);
    row("P010", F::Format_P010, F::ColorSpace_BT709, F::ColorRange_Full, small, kBt709);
    row("XRGB", F::Format_XRGB8888, F::ColorSpace_Undefined, F::ColorRange_Unknown, small, kBt601);
    row("BGRX", F::Format_BGRX8888, F::ColorSpace_Undefined, F::ColorRange_Unknown, small, kBt601);
    row("BGRX, odd size", F::Format_BGRX8888, F::ColorSpace_Undefined, F::ColorRange_Unknown, odd, kBt601);
    row("XBGR", F::Format_XBGR8888, F::ColorSpace_Undefined, F::ColorRange_Unknown, small, kBt601);
    row("RGBX", F::Format_RGBX8888, F::ColorSpace_Undefined, F::ColorRange_Unknown, small, kBt601);
    row("ARGB", F::Format_ARGB8888, F::ColorSpace_Undefined, F::ColorRange_Unknown, small, kBt601,
        QImage::Format_ARGB32);
    row("ARGB premultiplied", F::Format_ARGB8888_Premultiplied, F::ColorSpace_Undefined, F::ColorRange_Unknown, small,
        kBt601, QImage::Format_ARGB32_Premultiplied);
    row("BGRA", F::Format_BGRA8888, F::ColorSpace_Undefined, F::ColorRange_Unknown, small, kBt601,
        QImage::Format_ARGB32);
    row("BGRA premultiplied", F::Format_BGRA8888_Premultiplied, F::ColorSpace_Undefined, F::ColorRange_Unknown, small,
        kBt601, QImage::Format_ARGB32_Premultiplied);
    row("ABGR", F::Format_ABGR8888, F::ColorSpace_Undefined, F::ColorRange_Unknown, small, kBt601,
        QImage::Format_ARGB32);
    row("RGBA", F::Format_RGBA8888, F::ColorSpace_Undefined, F::ColorRange_Unknown, small, kBt601,
        QImage::Format_ARGB32);
}

void TestVideoFrames::knownColours()
{
    QFETCH(F::PixelFormat, format);
    QFETCH(F::ColorSpace, space);
    QFETCH(F::ColorRange, range);
    QFETCH(QSize, size);
    QFETCH(double, kr);
    QFETCH(double, kb);
    QFETCH(QImage::Format, picture);
    const QVideoFrame frame = blocksFrame(format, size, space, range, Matrix{kr, kb});
    QVERIFY(frame.isValid());
    QVERIFY(VideoFrameConverter::converts(format));
    StandardError console;
    VideoFrameConverter converter;
    QImage converted;
    converter.convert(frame, converted);
    QCOMPARE(converted.size(), size);
    QCOMPARE(converted.format(), picture);
    const QString wrong = differences(converted, format);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    // Not by Qt's conversion, which would have said so.
    QCOMPARE(console.text(), QString());
}

// One converter, as a player has: a frame of the same size and format is
// written into the picture of the one before, unless someone still holds
// that; a frame of another size, format or colours is converted as itself.
void TestVideoFrames::streamThatChangesItsFrames()
{
    struct Step {
        F::PixelFormat format;
        QSize size;
        F::ColorSpace space;
        F::ColorRange range;
        Matrix matrix;
        bool held; // a copy of the picture before is kept, as a painter keeps one
        bool samePixels;
    };
    const Step steps[] = {
        {F::Format_YUV420P, QSize(32, 16), F::ColorSpace_BT709, F::ColorRange_Video, kBt709, false, false},
        {F::Format_YUV420P, QSize(32, 16), F::ColorSpace_BT709, F::ColorRange_Video, kBt709, false, true},
        {F::Format_YUV420P, QSize(32, 16), F::ColorSpace_BT601, F::ColorRange_Full, kBt601, false, true},
        {F::Format_YUV420P, QSize(40, 16), F::ColorSpace_BT601, F::ColorRange_Full, kBt601, false, false},
        {F::Format_NV12, QSize(40, 16), F::ColorSpace_BT709, F::ColorRange_Video, kBt709, false, true},
        {F::Format_NV12, QSize(40, 16), F::ColorSpace_BT709, F::ColorRange_Video, kBt709, true, false},
        {F::Format_BGRA8888, QSize(40, 16), F::ColorSpace_Undefined, F::ColorRange_Unknown, kBt601, false, false},
        {F::Format_NV12, QSize(40, 16), F::ColorSpace_BT709, F::ColorRange_Full, kBt709, false, false},
    };
    VideoFrameConverter converter;
    QImage picture;
    for (const Step &step : steps) {
        const QVideoFrame frame = blocksFrame(step.format, step.size, step.space, step.range, step.matrix);
        QVERIFY(frame.isValid());
        const uchar *pixels = picture.constBits();
        const QImage held = step.held ? picture : QImage();
        const QImage heldAsItWas = held.copy();
        converter.convert(frame, picture);
        QCOMPARE(picture.constBits() == pixels, step.samePixels);
        const QString wrong = differences(picture, step.format);
        QVERIFY2(wrong.isEmpty(), qPrintable(F::pixelFormatToString(step.format) + QStringLiteral(" ") + wrong));
        QCOMPARE(held, heldAsItWas);
    }
}

// A format the converter does not take is Qt's to convert, which the
// console hears of once, whichever converter met it.
void TestVideoFrames::otherFormatsGoToQt()
{
    QVERIFY(!VideoFrameConverter::converts(F::Format_AYUV));
    QVideoFrame frame(F(QSize(16, 8), F::Format_AYUV));
    QVERIFY(frame.map(QVideoFrame::WriteOnly));
    std::memset(frame.bits(0), 0x80, size_t(frame.mappedBytes(0)));
    frame.unmap();
    StandardError console;
    for (int i = 0; i < 2; ++i) {
        VideoFrameConverter converter;
        QImage picture;
        converter.convert(frame, picture);
        converter.convert(frame, picture);
        QCOMPARE(picture, frame.toImage());
    }
    const QString said = console.text();
    QCOMPARE(said.count(QStringLiteral("AYUV")), 1);
    QVERIFY2(said.contains(QStringLiteral("QVideoFrame::toImage()")), qPrintable(said));

    VideoFrameConverter converter;
    QImage picture(4, 4, QImage::Format_RGB32);
    converter.convert(QVideoFrame(), picture);
    QVERIFY(picture.isNull());
}

void TestVideoFrames::framesOfTheBackend_data()
{
    QTest::addColumn<QString>("raw"); // the clip's pixels, in GStreamer's words
    QTest::addColumn<F::PixelFormat>("ffmpeg"); // the frames each backend hands over
    QTest::addColumn<F::PixelFormat>("gstreamer");
    QTest::newRow("4:2:0") << "I420" << F::Format_YUV420P << F::Format_YUV420P;
    QTest::newRow("4:2:2") << "Y42B" << F::Format_YUV422P << F::Format_YUV422P;
    QTest::newRow("4:2:0, 10-bit") << "I420_10LE" << F::Format_YUV420P10 << F::Format_P010;
    QTest::newRow("BGRx") << "BGRx" << F::Format_BGRX8888 << F::Format_BGRX8888;
}

// The player's picture of a clip of colour bars has the bars' colours, in
// the frames the backend (FFmpeg, or GStreamer where CTest names it) delivers.
void TestVideoFrames::framesOfTheBackend()
{
    QFETCH(QString, raw);
    QFETCH(F::PixelFormat, ffmpeg);
    QFETCH(F::PixelFormat, gstreamer);
    VideoPlayer::chooseBackend();
    const F::PixelFormat delivered = qgetenv("QT_MEDIA_BACKEND") == "gstreamer" ? gstreamer : ffmpeg;
    TempHome home;
    const QString clip = makeBarsClip(home.path(), QStringLiteral("bars.mkv"), raw);
    QVERIFY(!clip.isEmpty());
    StandardError console;
    VideoPlayer player(clip);
    auto *sink = player.findChild<QVideoSink *>();
    QVERIFY(sink);
    F::PixelFormat handed = F::Format_Invalid;
    connect(sink, &QVideoSink::videoFrameChanged, &player, [&handed](const QVideoFrame &frame) {
        if (frame.isValid())
            handed = frame.pixelFormat();
    });
    QSignalSpy failed(&player, &VideoPlayer::failed);
    player.initialize();
    QTRY_VERIFY_WITH_TIMEOUT(!player.currentFrame().isNull() || !failed.isEmpty(), 30000);
    QVERIFY(failed.isEmpty());
    QCOMPARE(handed, delivered);
    const QImage picture = player.currentFrame();
    QCOMPARE(picture.size(), QSize(320, 180));
    const QList<QColor> &bars = barColours();
    for (int i = 0; i < bars.size(); ++i) {
        const QColor got = picture.pixelColor((2 * i + 1) * picture.width() / 14, picture.height() / 3);
        const QColor want = bars.at(i);
        QVERIFY2(std::abs(got.red() - want.red()) <= 3 && std::abs(got.green() - want.green()) <= 3
                     && std::abs(got.blue() - want.blue()) <= 3,
                 qPrintable(QStringLiteral("bar %1: %2 instead of %3").arg(i).arg(got.name(), want.name())));
    }
    QVERIFY2(!console.text().contains(QStringLiteral("toImage")), "the frames went to Qt's conversion");
}

QTEST_MAIN(TestVideoFrames)
#include "test_video_frames.moc"
