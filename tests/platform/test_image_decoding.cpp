// What decoding a picture costs in memory, measured through every way the
// application decodes one (decode_probe, in a process of its own): a small
// file whose header claims a huge frame is refused whatever the way, several
// at once too, and real camera photos still decode, several at once
// within the same bound; so do WebPs of a few dozen bytes that claim the
// largest canvas Qt allocates, and large lossless pictures open in the viewer,
// 16-bit PNGs among them at the cost of 8-bit ones.
#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

#include "platform/picture_reading.h"
#include "support/jpeg_bytes.h"
#include "support/large_png.h"
#include "support/png_bytes.h"
#include "support/picture_bytes.h"

namespace {

constexpr qint64 kMaxRaiseKib = 400 * 1024;
// What decoding holds beyond the pixels of its results.
constexpr qint64 kMarginKib = 32 * 1024;

// The same file, its frame header claiming every component at full
// resolution (the chroma of a camera's photo has half of it).
QByteArray inFullChroma(QByteArray jpeg)
{
    const qsizetype frame = segmentOf(jpeg, isFrame);
    Q_ASSERT(frame > 0);
    const int count = uchar(jpeg.at(frame + 9));
    for (int c = 0; c < count; ++c)
        jpeg[frame + 11 + 3 * c] = char(0x11);
    return jpeg;
}

// The same frame, its first scan naming only the first component, as a
// sequential file whose components come in scans of their own has it.
QByteArray firstScanOfOneComponent(const QByteArray &jpeg)
{
    const qsizetype scan = segmentOf(jpeg, isScan);
    Q_ASSERT(scan > 0);
    const int length = (uchar(jpeg.at(scan + 2)) << 8) | uchar(jpeg.at(scan + 3));
    QByteArray oneComponent("\xFF\xDA\x00\x08\x01", 5);
    oneComponent += jpeg.mid(scan + 5, 2); // the first component and its tables
    oneComponent += QByteArray("\x00\x3F\x00", 3);
    return jpeg.left(scan) + oneComponent + jpeg.mid(scan + 2 + length);
}

bool write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool write(const QString &path, QSize size, const char *format)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(30, 120, 200));
    return image.save(path, format);
}

const QSize kSixteenMp(4608, 3456);

QString sixteenBitName(QSize size, bool alpha)
{
    return QStringLiteral("16bit-%1x%2%3.png").arg(size.width()).arg(size.height()).arg(alpha ? "-alpha" : "");
}

// Just under 128 MiB at 4 bytes a pixel, Qt's default limit for one image.
const QSize kLargestCanvas(5790, 5790);

} // namespace

class TestImageDecoding : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void memoryOfDecoding_data();
    void memoryOfDecoding();
    void textBombBesideHonestPictures_data();
    void textBombBesideHonestPictures();
    void noDecodeWaitsOnTheMainThread();

private:
    void probe(const QString &way, const QStringList &pictures, qint64 *raiseKib, QList<QByteArray> *decoded);
    QString picture(const QString &name) const
    {
        return m_dir.filePath(name.contains(u'.') ? name : name + QStringLiteral(".jpg"));
    }

    QTemporaryDir m_dir;
};

void TestImageDecoding::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QByteArray small = jpegOf(QSize(64, 48), true);
    QVERIFY(small.size() < 2048);
    QVERIFY(write(picture("warm-up"), jpegOf(QSize(64, 48), false)));
    QVERIFY(write(picture("lie30000"), claiming(small, QSize(30000, 30000))));
    QVERIFY(write(picture("lie16000"), claiming(small, QSize(16000, 16000))));
    QVERIFY(write(picture("scans16000"),
                  claiming(firstScanOfOneComponent(jpegOf(QSize(64, 48), false)), QSize(16000, 16000))));
    QVERIFY(write(picture("full-chroma8000"), inFullChroma(claiming(small, QSize(8000, 6000)))));
    QVERIFY(write(picture("camera"), jpegOf(QSize(8000, 6000), false)));
    QVERIFY(write(picture("camera-progressive"), jpegOf(QSize(8000, 6000), true)));
    const QByteArray animated = PictureBytes::animatedWebp(kLargestCanvas);
    QVERIFY(animated.size() < 2048);
    QVERIFY(write(picture("animated.webp"), animated));
    QVERIFY(write(picture("still.webp"), PictureBytes::stillWebp(kLargestCanvas)));
    // Its header chunk's own length read as signed went backwards and left
    // the frames uncounted.
    QByteArray longHeader = animated;
    qToLittleEndian<quint32>(0x8000000Au, longHeader.data() + 16);
    QVERIFY(write(picture("long-header.webp"), longHeader));
    QVERIFY(write(picture("25mp.png"), QSize(5000, 5000), "png"));
    QVERIFY(write(picture("25mp.bmp"), QSize(5000, 5000), "bmp"));
    QVERIFY(write(picture("25mp.gif"), PictureBytes::gifOf(QSize(5000, 5000), {Qt::red, Qt::blue}, 1)));
    QVERIFY(write(picture("48mp.png"), QSize(8000, 6000), "png"));
    QVERIFY(write(picture("50mp.bmp"), QSize(8160, 6120), "bmp")); // a phone's 50 MP, read whole
    // Files made to make a reader allocate far more than their pixels.
    QVERIFY(write(picture("text-claims-2gib.png"), PictureBytes::pngWithTextClaiming(0x80000000u)));
    QVERIFY(write(picture("inflating-text.png"), PictureBytes::pngWithInflatingText(QSize(100, 100), 60, 7'900'000)));
    QVERIFY(write(picture("groups.webp"), PictureBytes::losslessWebpWithGroups(QSize(1024, 1024), 2)));
    QVERIFY(write(picture("cmyk-tiff.jpg"), PictureBytes::tiffClaiming(QSize(6000, 6000))));
    QVERIFY(write(picture("wrong-signature.gif"),
                  PictureBytes::withSignature(PictureBytes::gifWithScreen(QSize(6300, 6300), QSize(1, 1)), "GIF80a")));
    QVERIFY(write(picture("wide-screen.gif"), PictureBytes::gifWithScreen(QSize(60000, 800), QSize(1, 1))));
    QVERIFY(write(picture("square-screen.gif"), PictureBytes::gifWithScreen(QSize(6900, 6900), QSize(1, 1))));
    QVERIFY(write(picture("small-frame.webp"), PictureBytes::animatedWebpOfFrame(QSize(5790, 5790), QSize(64, 64))));
    QVERIFY(write(picture("3000x2600.bmp"), QSize(3000, 2600), "bmp"));
    QVERIFY(write(picture("48mp-palette.png"),
                  PictureBytes::pngOf(QSize(8000, 6000), 8, 3, {Qt::red, Qt::blue}, 1)));
    QVERIFY(write(picture("48mp-interlaced.png"),
                  PictureBytes::pngOf(QSize(8000, 6000), 8, 3, {Qt::red, Qt::blue}, 1, true)));
    for (const QSize size : {QSize(6000, 5000), QSize(8000, 6000), kSixteenMp}) {
        for (const bool alpha : {false, true}) {
            const QByteArray png = sixteenBitPng(size, alpha);
            QCOMPARE(PictureBytes::pngDepthAndType(png), std::make_pair(16, alpha ? 6 : 2));
            QVERIFY(png.size() < 2 << 20);
            QVERIFY(write(picture(sixteenBitName(size, alpha)), png));
        }
    }
}

void TestImageDecoding::memoryOfDecoding_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<QStringList>("pictures");
    // Whether each picture is shown: true or false for all, or a text of
    // one letter a picture (y, n, or ? where either may be right).
    QTest::addColumn<QVariant>("shown");
    const QStringList ways{"preview", "bytes", "bubble", "card", "viewer", "composer"};
    for (const QString &way : ways) {
        QTest::addRow("%s: progressive claiming 30000x30000", qPrintable(way))
            << way << QStringList{"lie30000"} << QVariant(false);
        QTest::addRow("%s: three claiming 16000x16000 at once", qPrintable(way))
            << way << QStringList{"lie16000", "lie16000", "lie16000"} << QVariant(false);
    }
    for (const QString &way : QStringList{"preview", "viewer"}) {
        QTest::addRow("%s: sequential in scans claiming 16000x16000", qPrintable(way))
            << way << QStringList{"scans16000"} << QVariant(false);
    }
    for (const QString &way : ways) {
        if (way == QLatin1String("bytes"))
            continue; // the same decode as preview
        QTest::addRow("%s: 48 MP photo", qPrintable(way)) << way << QStringList{"camera"} << QVariant(true);
        QTest::addRow("%s: 48 MP progressive photo", qPrintable(way))
            << way << QStringList{"camera-progressive"} << QVariant(true);
    }
    for (const QString &way : QStringList{"preview", "bubble", "card", "viewer"}) {
        QTest::addRow("%s: three 48 MP progressive photos at once", qPrintable(way))
            << way << QStringList{"camera-progressive", "camera-progressive", "camera-progressive"} << QVariant(true);
    }
    // Not the viewer's: eight of its pages would hold 64 MiB each once shown.
    for (const QString &way : QStringList{"preview", "bubble", "card"}) {
        QStringList animated;
        QStringList still;
        for (int i = 0; i < 8; ++i) {
            animated << QStringLiteral("animated.webp");
            still << QStringLiteral("still.webp");
        }
        // Three canvases at once: more than the budget.
        QTest::addRow("%s: eight animated WebPs of the largest canvas at once", qPrintable(way))
            << way << animated << QVariant(false);
        QTest::addRow("%s: eight still WebPs of the largest canvas at once", qPrintable(way))
            << way << still << QVariant(true);
        QTest::addRow("%s: eight animated WebPs whose header claims 2 GiB", qPrintable(way))
            << way << QStringList(8, QStringLiteral("long-header.webp")) << QVariant(false);
    }
    for (const char *name :
         {"25mp.png", "25mp.bmp", "25mp.gif", "48mp.png", "48mp-palette.png", "48mp-interlaced.png", "50mp.bmp"})
        QTest::addRow("viewer: %s", name) << QStringLiteral("viewer") << QStringList{QString::fromLatin1(name)} << QVariant(true);
    // Reduced to 8 bits a channel as they are read, they cost what 8-bit ones do.
    for (const QString &way : QStringList{"preview", "viewer"}) {
        for (const QSize size : {QSize(6000, 5000), QSize(8000, 6000)}) {
            for (const bool alpha : {false, true}) {
                QTest::addRow("%s: %s", qPrintable(way), qPrintable(sixteenBitName(size, alpha)))
                    << way << QStringList{sixteenBitName(size, alpha)} << QVariant(true);
            }
        }
    }
    // Crafted files, each a few bytes to a few hundred KB: whatever their
    // readers allocate, the decoding helper's limit holds it. The valid
    // pictures among them still decode; a file that costs the helper its
    // limit may show as a file card.
    const auto times = [](int n, const char *name) { return QStringList(n, QString::fromLatin1(name)); };
    for (const QString &way : QStringList{"preview", "viewer"}) {
        QTest::addRow("%s: PNG whose text chunk claims 2 GiB", qPrintable(way))
            << way << times(1, "text-claims-2gib.png") << QVariant(false);
        QTest::addRow("%s: GIFs of a wrong signature beside a TIFF named .jpg", qPrintable(way))
            << way << (times(3, "wrong-signature.gif") << "cmyk-tiff.jpg") << QVariant(false);
        QTest::addRow("%s: a TIFF named .jpg beside two 3000x2600 BMPs", qPrintable(way))
            << way << QStringList{"cmyk-tiff.jpg", "3000x2600.bmp", "3000x2600.bmp"} << QVariant("nyy");
        QTest::addRow("%s: four GIFs of a 6900x6900 screen over one pixel", qPrintable(way))
            << way << times(4, "square-screen.gif") << QVariant(false);
    }
    // Texts are passed over unread: the picture under them shows.
    QTest::addRow("preview: two PNGs whose text inflates to 474 MB")
        << QStringLiteral("preview") << times(2, "inflating-text.png") << QVariant(true);
    QTest::addRow("bubble: two PNGs whose text inflates to 474 MB")
        << QStringLiteral("bubble") << times(2, "inflating-text.png") << QVariant(true);
    QTest::addRow("preview: four lossless WebPs of 65536 prefix-code groups")
        << QStringLiteral("preview") << times(4, "groups.webp") << QVariant("????");
    QTest::addRow("preview: eight GIFs of a 60000x800 screen over one pixel")
        << QStringLiteral("preview") << times(8, "wide-screen.gif") << QVariant(false);
    QTest::addRow("preview: eight animated WebPs of a 5790x5790 canvas and one 64x64 frame")
        << QStringLiteral("preview") << times(8, "small-frame.webp") << QVariant(true);
    // Each alone within the budget, so read (as grey: there is no data), one after the other.
    for (const QString &way : QStringList{"preview", "viewer"}) {
        QTest::addRow("%s: three progressive claiming 8000x6000 in full chroma at once", qPrintable(way))
            << way << QStringList{"full-chroma8000", "full-chroma8000", "full-chroma8000"} << QVariant(true);
    }
}

// Runs the probe on the pictures at once the way named: the raise of the
// application and its helper together, and what each picture gave.
void TestImageDecoding::probe(const QString &way, const QStringList &pictures, qint64 *raiseKib,
                              QList<QByteArray> *decoded)
{
    QStringList arguments{way, picture("warm-up")};
    for (const QString &name : pictures)
        arguments << picture(name);
    QProcess probe;
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    probe.start(QStringLiteral(PARVELA_DECODE_PROBE), arguments);
    QVERIFY(probe.waitForFinished(240'000));
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.exitCode(), 0);
    // The last line: the lines before it are the application's own console.
    const QList<QByteArray> fields = probe.readAllStandardOutput().trimmed().split('\n').constLast().split(' ');
    QCOMPARE(fields.size(), 2);
    QVERIFY(fields.at(0).startsWith("raise_kib=") && fields.at(1).startsWith("decoded="));
    *raiseKib = fields.at(0).mid(10).toLongLong();
    *decoded = fields.at(1).mid(8).split(',');
    qInfo("raised by %lld MiB, decoded %s", *raiseKib / 1024, fields.at(1).mid(8).constData());
    QVERIFY2(*raiseKib < kMaxRaiseKib, qPrintable(QStringLiteral("%1 MiB").arg(*raiseKib / 1024)));
    QCOMPARE(decoded->size(), pictures.size());
}

void TestImageDecoding::memoryOfDecoding()
{
    QFETCH(QString, way);
    QFETCH(QStringList, pictures);
    QFETCH(QVariant, shown);
    qint64 raiseKib = 0;
    QList<QByteArray> decoded;
    probe(way, pictures, &raiseKib, &decoded);
    if (QTest::currentTestFailed())
        return;
    const QString expected = shown.typeId() == QMetaType::Bool ? QString(pictures.size(), shown.toBool() ? u'y' : u'n')
                                                               : shown.toString();
    QCOMPARE(expected.size(), pictures.size());
    for (qsizetype i = 0; i < decoded.size(); ++i) {
        if (expected.at(i) != u'?')
            QCOMPARE(decoded.at(i) != "none", expected.at(i) == u'y');
    }
}

void TestImageDecoding::textBombBesideHonestPictures_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<QSize>("size");
    for (const QString &way : QStringList{"preview", "viewer"}) {
        for (const QSize size : {kSixteenMp, QSize(8000, 6000)}) {
            QTest::addRow("%s, %dx%d", qPrintable(way), size.width(), size.height()) << way << size;
        }
    }
}

// A PNG of texts inflating to 474 MB decoded at once with three honest
// 16-bit ones: it takes nothing of the helper's memory from them (its texts
// took the helper's limit, and the decodes beside it were refused theirs),
// so all four show, and the raise is the pixels of the results, held by the
// helper and then by the application, and a margin.
void TestImageDecoding::textBombBesideHonestPictures()
{
    QFETCH(QString, way);
    QFETCH(QSize, size);
    const QString honest = sixteenBitName(size, true);
    qint64 raiseKib = 0;
    QList<QByteArray> decoded;
    probe(way, {"inflating-text.png", honest, honest, honest}, &raiseKib, &decoded);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(!decoded.contains("none"), decoded.join(',').constData());
    qint64 resultKib = 0;
    for (const QByteArray &size : decoded) {
        const QList<QByteArray> sides = size.split('x');
        QVERIFY2(sides.size() == 2, size.constData());
        resultKib += sides.at(0).toLongLong() * sides.at(1).toLongLong() * 4 / 1024;
    }
    QVERIFY2(raiseKib < 2 * resultKib + kMarginKib,
             qPrintable(QStringLiteral("%1 MiB for %2 MiB of results").arg(raiseKib / 1024).arg(resultKib / 1024)));
}

// A decode waits for its share of the budget: on the thread that takes the
// helper's requests that would stop every other decode, so it is refused
// there, in the shipped build too; on another thread the same picture decodes.
void TestImageDecoding::noDecodeWaitsOnTheMainThread()
{
    const auto decode = [] {
        QBuffer buffer;
        buffer.setData(pngOf(QSize(40, 30), Qt::red));
        buffer.open(QIODevice::ReadOnly);
        return ImageDecoding::read(buffer, [](QSize) { return ImageDecoding::Bound{QSize(20, 20)}; });
    };
    const ImageDecoding::Picture refused = decode();
    QVERIFY(refused.image.isNull());
    QVERIFY(!refused.error.isEmpty());
    ImageDecoding::Picture decoded;
    std::thread([&] { decoded = decode(); }).join(); // not QtConcurrent: a result() may run the task right here

    QCOMPARE(decoded.image.size(), QSize(20, 15));
}

QTEST_GUILESS_MAIN(TestImageDecoding)
#include "test_image_decoding.moc"
