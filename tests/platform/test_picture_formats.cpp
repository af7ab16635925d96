// Crafted pictures met by the type check and the reader in this process:
// files of a type that is not shown, or whose signature is wrong, are never
// read; those that claim more than the budget are refused before a pixel is
// decoded; honest ones of the same shapes decode at their own size. Files
// that would make a reader allocate gigabytes are only typed here: holding
// them is the decoding helper's kernel limit's work, not this process's.
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QTest>
#include <algorithm>
#include <functional>
#include <thread>

#include "platform/picture_reading.h"
#include "support/picture_bytes.h"

// The picture fuzz target, built here with the normal compiler.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

enum class Expect { Decoded, Refused, NotRead };

const QColor kOrange(255, 140, 0);

// Large enough that no picture below is scaled.
const ImageDecoding::Bound kWhole{QSize(8192, 8192), Qt::KeepAspectRatio, 8192};

// Off the main thread, where the reader refuses to wait for its budget. (Not
// through QtConcurrent: waiting for a task not yet started runs it here.)
ImageDecoding::Picture readElsewhere(const QByteArray &file, const ImageDecoding::Bound &bound = kWhole)
{
    ImageDecoding::Picture picture;
    std::thread([&] {
        QBuffer buffer;
        buffer.setData(file);
        buffer.open(QIODevice::ReadOnly);
        picture = ImageDecoding::read(buffer, [&bound](QSize) { return bound; });
    }).join();
    return picture;
}

// Samples of bits each that rise smoothly across and down, each channel at
// its own slope; with alpha, the last channel falls from opaque to a fifth
// across. (Palette indices: one channel of the palette's bits.)
std::function<quint32(int, int, int)> ramps(QSize size, int bits, int channels, bool alpha)
{
    const qint64 most = (qint64(1) << bits) - 1;
    const qint64 w = std::max(1, size.width() - 1);
    const qint64 h = std::max(1, size.height() - 1);
    return [=](int x, int y, int c) {
        if (alpha && c == channels - 1)
            return quint32(most - most * 4 / 5 * x / w);
        return quint32(most * (x * (c + 1) * h + y * (3 - c % 3) * w) / ((c + 1) * h * w + (3 - c % 3) * h * w));
    };
}

// A palette of 2^bits colours along a ramp; from opaque to a fifth when transparent.
QByteArray rampPalette(int bits, bool transparent)
{
    const int count = 1 << bits;
    QList<QColor> colours;
    for (int i = 0; i < count; ++i) {
        const int v = i * 255 / (count - 1);
        colours << QColor(v, 255 - v, 128, transparent ? 255 - i * 204 / (count - 1) : 255);
    }
    return PictureBytes::pngPalette(colours);
}

QByteArray transparencyOf(int bytes) // every sample 0: the colour at the top left
{
    return PictureBytes::detail::pngChunk("tRNS", QByteArray(bytes, '\0'));
}

// The most any channel of a pixel differs between the two, and where.
int worstDifference(const QImage &a, const QImage &b, QPoint *where)
{
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                    std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
            if (d > worst) {
                worst = d;
                *where = QPoint(x, y);
            }
        }
    }
    return worst;
}

} // namespace

Q_DECLARE_METATYPE(Expect)

class TestPictureFormats : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void typedAndRead_data()
    {
        using namespace PictureBytes;
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<Expect>("expect");
        QTest::addColumn<QString>("because"); // words of a refusal's reason
        QTest::addColumn<QSize>("size");      // of the decoded picture

        // Texts are passed over unread, whatever they claim or inflate to.
        QTest::newRow("PNG whose text claims 2 GiB")
            << pngWithTextClaiming(0x80000000u) << QByteArray("png") << Expect::Refused << QString() << QSize();
        QTest::newRow("PNG of 60 texts inflating to 7.9 MB each")
            << pngWithInflatingText(QSize(100, 100), 60, 7'900'000) << QByteArray("png") << Expect::Decoded
            << QString() << QSize(100, 100);
        QTest::newRow("PNG of 2 texts inflating to 100 KB each")
            << pngWithInflatingText(QSize(30, 20), 2, 100'000) << QByteArray("png") << Expect::Decoded << QString()
            << QSize(30, 20);

        // 65,536 sets of tables: libwebp asks for 738 MiB at once and touches
        // about 340 MiB of it; only the helper's limit refuses that.
        QTest::newRow("lossless WebP of 65,536 prefix-code groups")
            << losslessWebpWithGroups(QSize(1024, 1024), 2) << QByteArray("webp") << Expect::NotRead << QString()
            << QSize();
        QTest::newRow("lossless WebP of 4,096 prefix-code groups")
            << losslessWebpWithGroups(QSize(256, 256), 2) << QByteArray("webp") << Expect::Decoded << QString()
            << QSize(256, 256);
        QTest::newRow("lossless WebP of 60 prefix-code groups, odd sides")
            << losslessWebpWithGroups(QSize(37, 21), 2) << QByteArray("webp") << Expect::Decoded << QString()
            << QSize(37, 21);

        QTest::newRow("CMYK TIFF") << tiffClaiming(QSize(300, 200)) << QByteArray() << Expect::Refused
                                   << QStringLiteral("type") << QSize();
        QTest::newRow("GIF of a wrong signature")
            << withSignature(gifOf(QSize(10, 10), {kOrange, Qt::black}, 0), "GIF80a") << QByteArray()
            << Expect::Refused << QStringLiteral("type") << QSize();

        // Qt's reader reports the frame's size, or the screen's height alone,
        // and decodes into the whole screen.
        QTest::newRow("GIF of a 60000x800 screen over 1x1")
            << gifWithScreen(QSize(60000, 800), QSize(1, 1)) << QByteArray("gif") << Expect::Refused
            << QStringLiteral("a 60000x800 picture takes too much memory") << QSize();
        QTest::newRow("GIF of a 6900x6900 screen over 1x1")
            << gifWithScreen(QSize(6900, 6900), QSize(1, 1)) << QByteArray("gif") << Expect::Refused
            << QStringLiteral("a 6900x6900 picture takes too much memory") << QSize();
        QTest::newRow("GIF of a 300x200 screen over 10x10")
            << gifWithScreen(QSize(300, 200), QSize(10, 10)) << QByteArray("gif") << Expect::Decoded << QString()
            << QSize(300, 200);

        QTest::newRow("BMP stored top down") << topDownBmp(QSize(11, 6)) << QByteArray("bmp") << Expect::Decoded
                                             << QString() << QSize(11, 6);

        QTest::newRow("animated WebP, a 64x64 frame on a 300x200 canvas")
            << animatedWebpOfFrame(QSize(300, 200), QSize(64, 64), kOrange) << QByteArray("webp")
            << Expect::Decoded << QString() << QSize(300, 200);
        // Within the budget: what is held is the canvas, not the frame.
        QTest::newRow("animated WebP, a 64x64 frame on a 5790x5790 canvas")
            << animatedWebpOfFrame(QSize(5790, 5790), QSize(64, 64), kOrange) << QByteArray("webp")
            << Expect::Decoded << QString() << QSize(5790, 5790);
    }

    void typedAndRead()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, format);
        QFETCH(Expect, expect);
        QFETCH(QString, because);
        QFETCH(QSize, size);
        QCOMPARE(ImageDecoding::formatOf(file.left(ImageDecoding::kSniffBytes)), format);
        if (expect == Expect::NotRead)
            return;
        const ImageDecoding::Picture picture = readElsewhere(file);
        if (expect == Expect::Refused) {
            QVERIFY(picture.image.isNull());
            QVERIFY(!picture.error.isEmpty());
            QVERIFY2(picture.error.contains(because), qPrintable(picture.error));
            QCOMPARE(picture.fault, ImageDecoding::Fault::File); // held against the file: it says so itself
            return;
        }
        QEXPECT_FAIL("BMP stored top down", "Qt's BMP reader reports its height negative, which is taken as no size",
                     Abort);
        QVERIFY2(!picture.image.isNull(), qPrintable(picture.error));
        QCOMPARE(picture.fault, ImageDecoding::Fault::None);
        QCOMPARE(picture.full, size);
        QCOMPARE(picture.image.size(), size);
        QCOMPARE(picture.image.pixelColor(0, 0), kOrange); // every file above starts with it
    }

    // Every kind of PNG gives the pixels Qt's own reader gives, read whole
    // (within 1 a channel: 16 bits are reduced to 8 before, not after,
    // premultiplying) or scaled. Scaled while read it is an exact area
    // average, which Qt's smooth scaling comes within 2 levels of; a
    // picture of one colour stays exactly that colour. Interlaced pictures,
    // and pictures made larger, are read whole and scaled as Qt scales.
    void pngKinds_data()
    {
        using PictureBytes::pngOfSamples;
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QSize>("size"); // of the result; invalid: its own
        QTest::addColumn<int>("tolerance");
        QTest::addColumn<bool>("flat"); // every pixel the colour Qt reads at the top left
        // What Qt reads instead (when it misreads the file): the picture
        // without its tRNS, which names the colour at the top left alone.
        QTest::addColumn<QByteArray>("untransparent");

        const QSize own(37, 23);
        struct Kind {
            const char *name;
            int bits;
            int type;
            QByteArray chunks;
            bool qtMisreads = false; // Qt's reader makes noise of 16-bit RGB with a tRNS
        };
        const QList<Kind> kinds{
            {"grey 1 bit", 1, 0, {}},
            {"grey 2 bits", 2, 0, {}},
            {"grey 4 bits", 4, 0, {}},
            {"grey 8 bits", 8, 0, {}},
            {"grey 16 bits", 16, 0, {}},
            {"grey 8 bits, tRNS", 8, 0, transparencyOf(2)},
            {"grey 16 bits, tRNS", 16, 0, transparencyOf(2)},
            {"grey and alpha 8 bits", 8, 4, {}},
            {"grey and alpha 16 bits", 16, 4, {}},
            {"RGB 8 bits", 8, 2, {}},
            {"RGB 16 bits", 16, 2, {}},
            {"RGB 8 bits, tRNS", 8, 2, transparencyOf(6)},
            {"RGB 16 bits, tRNS", 16, 2, transparencyOf(6), true},
            {"RGBA 8 bits", 8, 6, {}},
            {"RGBA 16 bits", 16, 6, {}},
            {"palette 1 bit", 1, 3, rampPalette(1, false)},
            {"palette 2 bits", 2, 3, rampPalette(2, false)},
            {"palette 4 bits", 4, 3, rampPalette(4, false)},
            {"palette 8 bits", 8, 3, rampPalette(8, false)},
            {"palette 2 bits, tRNS", 2, 3, rampPalette(2, true)},
            {"palette 8 bits, tRNS", 8, 3, rampPalette(8, true)},
        };
        const auto fileOf = [](const Kind &kind, QSize size, bool interlaced) {
            const int channels = kind.type == 2 ? 3 : kind.type == 4 ? 2 : kind.type == 6 ? 4 : 1;
            return pngOfSamples(size, kind.bits, kind.type, ramps(size, kind.bits, channels, kind.type & 4),
                                kind.chunks, interlaced);
        };
        for (const Kind &kind : kinds) {
            const auto untransparent = [&](QSize size, bool interlaced) {
                return kind.qtMisreads ? fileOf(Kind{kind.name, kind.bits, kind.type, {}}, size, interlaced)
                                       : QByteArray();
            };
            QTest::addRow("%s, read whole", kind.name)
                << fileOf(kind, own, false) << QSize() << 1 << false << untransparent(own, false);
            QTest::addRow("%s, interlaced", kind.name)
                << fileOf(kind, own, true) << QSize() << 1 << false << untransparent(own, true);
            QTest::addRow("%s, scaled while read", kind.name) << fileOf(kind, QSize(101, 67), false) << QSize(30, 17)
                                                              << 2 << false << untransparent(QSize(101, 67), false);
            QTest::addRow("%s, interlaced, read whole and scaled", kind.name)
                << fileOf(kind, QSize(101, 67), true) << QSize(30, 17) << 1 << false
                << untransparent(QSize(101, 67), true);
        }
        const Kind rgba16 = kinds.at(14);
        QTest::newRow("RGBA 16 bits, made larger: read whole and scaled")
            << fileOf(rgba16, own, false) << QSize(50, 30) << 1 << false << QByteArray();
        QTest::newRow("RGBA 16 bits, scaled across only") << fileOf(rgba16, own, false) << QSize(20, 23) << 2 << false << QByteArray();
        QTest::newRow("RGBA 16 bits, scaled down only") << fileOf(rgba16, own, false) << QSize(37, 4) << 2 << false << QByteArray();
        QTest::newRow("RGBA 16 bits, one row scaled") << fileOf(rgba16, QSize(300, 1), false) << QSize(7, 1) << 2
                                                       << false << QByteArray();
        QTest::newRow("RGBA 16 bits, one column scaled")
            << fileOf(rgba16, QSize(1, 300), false) << QSize(1, 7) << 2 << false << QByteArray();
        QTest::newRow("RGBA 16 bits, to one pixel") << fileOf(rgba16, own, false) << QSize(1, 1) << 2 << false << QByteArray();

        const auto flat = [](int bits, int type, QList<quint32> values) {
            return pngOfSamples(QSize(301, 203), bits, type, [values](int, int, int c) { return values.at(c); });
        };
        QTest::newRow("flat RGBA 8 bits, half transparent, scaled while read")
            << flat(8, 6, {255, 140, 0, 128}) << QSize(7, 5) << 0 << true << QByteArray();
        QTest::newRow("flat RGBA 16 bits, scaled while read")
            << flat(16, 6, {65535, 36000, 257, 50000}) << QSize(9, 8) << 1 << true << QByteArray();
        QTest::newRow("flat grey 16 bits, scaled while read") << flat(16, 0, {40000}) << QSize(100, 3) << 0 << true << QByteArray();
        QTest::newRow("flat palette, tRNS, scaled while read")
            << pngOfSamples(QSize(301, 203), 2, 3, [](int, int, int) { return 2u; }, rampPalette(2, true))
            << QSize(13, 11) << 0 << true << QByteArray();
    }

    void pngKinds()
    {
        QFETCH(QByteArray, file);
        QFETCH(QSize, size);
        QFETCH(int, tolerance);
        QFETCH(bool, flat);
        QFETCH(QByteArray, untransparent);
        QImage qtRead = QImage::fromData(untransparent.isEmpty() ? file : untransparent, "png")
                            .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QVERIFY2(!qtRead.isNull(), "Qt reads the file");
        if (!untransparent.isEmpty())
            qtRead.setPixel(0, 0, 0);
        const QSize at = size.isValid() ? size : qtRead.size();
        const ImageDecoding::Picture picture = readElsewhere(file, {at, Qt::IgnoreAspectRatio, 8192});
        QVERIFY2(!picture.image.isNull(), qPrintable(picture.error));
        QCOMPARE(picture.full, qtRead.size());
        QCOMPARE(picture.image.size(), at);
        QVERIFY(picture.image.format() == QImage::Format_RGB32
                || picture.image.format() == QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(picture.image.hasAlphaChannel(), QImage::fromData(file, "png").hasAlphaChannel());
        const QImage ours = picture.image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QImage expected;
        if (flat) {
            expected = QImage(at, QImage::Format_ARGB32_Premultiplied);
            expected.fill(qtRead.pixel(0, 0));
        } else {
            expected = qtRead.scaled(at, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
        QPoint where;
        const int worst = worstDifference(ours, expected, &where);
        QVERIFY2(worst <= tolerance, qPrintable(QStringLiteral("%1 at (%2, %3): %4 where %5 was expected")
                                                    .arg(worst)
                                                    .arg(where.x())
                                                    .arg(where.y())
                                                    .arg(ours.pixel(where), 8, 16)
                                                    .arg(expected.pixel(where), 8, 16)));
    }

    // A broken file is a picture not decoded, with a reason, and no more.
    void brokenPngs_data()
    {
        using namespace PictureBytes;
        QTest::addColumn<QByteArray>("file");
        const QByteArray good = pngOfSamples(QSize(64, 48), 8, 2, ramps(QSize(64, 48), 8, 3, false));
        const qsizetype idat = good.indexOf("IDAT") - 4;
        QTest::newRow("truncated image data") << good.left(idat + 8 + (good.size() - idat - 8) / 2);
        QByteArray badCrc = good;
        badCrc[29] = char(~badCrc.at(29));
        QTest::newRow("bad CRC in IHDR") << badCrc;
        QByteArray pastTheFile = good;
        qToBigEndian<quint32>(quint32(good.size() - idat) + 100'000, pastTheFile.data() + idat);
        QTest::newRow("image data of a length past the file") << pastTheFile;
        QTest::newRow("no image data") << pngHead(QSize(64, 48), 8, 2) + detail::pngChunk("IEND", QByteArray());
        QTest::newRow("RGB of 4 bits") << pngOfSamples(QSize(8, 8), 4, 2, [](int, int, int) { return 1u; });
        QTest::newRow("palette without its palette") << pngOfSamples(QSize(8, 8), 8, 3, [](int, int, int) { return 1u; });
        QTest::newRow("1x100000000") << detail::pngFile(pngHead(QSize(1, 100'000'000), 8, 0), QByteArray(),
                                                        QByteArray(2000, '\0'));
        QTest::newRow("1x1000000, 1000 rows of it")
            << detail::pngFile(pngHead(QSize(1, 1'000'000), 8, 0), QByteArray(), QByteArray(2000, '\0'));
        QTest::newRow("1000000x2, a row of 10 pixels")
            << detail::pngFile(pngHead(QSize(1'000'000, 2), 8, 6), QByteArray(), QByteArray(41, '\0'));
    }

    void brokenPngs()
    {
        QFETCH(QByteArray, file);
        QCOMPARE(ImageDecoding::formatOf(file.left(ImageDecoding::kSniffBytes)), QByteArray("png"));
        for (const QSize at : {QSize(8192, 8192), QSize(5, 5)}) {
            const ImageDecoding::Picture picture = readElsewhere(file, {at, Qt::KeepAspectRatio, 8192});
            QVERIFY2(picture.image.isNull(), "not decoded");
            QVERIFY(!picture.error.isEmpty());
            QCOMPARE(picture.fault, ImageDecoding::Fault::File);
            qInfo("%s", qPrintable(picture.error));
        }
    }

    // A file whose indices pass its palette is shown, those pixels black
    // (Qt's own reader takes them as the palette's first colour).
    void paletteIndicesPastThePalette()
    {
        const QByteArray file = PictureBytes::pngOfSamples(QSize(16, 8), 8, 3, [](int x, int, int) { return quint32(x); },
                                                           PictureBytes::pngPalette({kOrange, Qt::blue}));
        const ImageDecoding::Picture picture = readElsewhere(file);
        QVERIFY2(!picture.image.isNull(), qPrintable(picture.error));
        QCOMPARE(picture.image.pixelColor(0, 0), kOrange);
        QCOMPARE(picture.image.pixelColor(1, 0), QColor(Qt::blue));
        QCOMPARE(picture.image.pixelColor(15, 0), QColor(Qt::black));
    }

    // The fuzz target's seeds, each checked as the target checks it (a
    // failed check aborts), in this build and under its sanitizers.
    void fuzzSeeds()
    {
        const QDir dir(QStringLiteral(PARVELA_SOURCE_DIR "/fuzz/corpus_pictures"));
        const QStringList names = dir.entryList(QDir::Files);
        QVERIFY(names.size() >= 30);
        std::thread([&] {
            for (const QString &name : names) {
                QFile file(dir.filePath(name));
                if (!file.open(QIODevice::ReadOnly))
                    std::abort();
                const QByteArray bytes = file.readAll();
                LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()));
            }
        }).join();
    }

    // What keeps the TIFF out is its type alone: Qt's own reader takes its header.
    void theTiffIsOneQtReads()
    {
        if (!QImageReader::supportedImageFormats().contains("tiff"))
            QSKIP("no TIFF reader installed");
        QByteArray file = PictureBytes::tiffClaiming(QSize(30000, 30000));
        QBuffer buffer(&file);
        buffer.open(QIODevice::ReadOnly);
        QCOMPARE(QImageReader(&buffer, "tiff").size(), QSize(30000, 30000));
    }
};

QTEST_GUILESS_MAIN(TestPictureFormats)
#include "test_picture_formats.moc"
