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
ImageDecoding::Picture readElsewhere(const QByteArray &file)
{
    ImageDecoding::Picture picture;
    std::thread([&] {
        QBuffer buffer;
        buffer.setData(file);
        buffer.open(QIODevice::ReadOnly);
        picture = ImageDecoding::read(buffer, [](QSize) { return kWhole; });
    }).join();
    return picture;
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

        QTest::newRow("PNG whose text claims 2 GiB")
            << pngWithTextClaiming(0x80000000u) << QByteArray("png") << Expect::NotRead << QString() << QSize();
        QTest::newRow("PNG of 60 texts inflating to 7.9 MB each")
            << pngWithInflatingText(QSize(100, 100), 60, 7'900'000) << QByteArray("png") << Expect::NotRead
            << QString() << QSize();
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
            QVERIFY2(picture.error.contains(because), qPrintable(picture.error));
            return;
        }
        QEXPECT_FAIL("BMP stored top down", "Qt's BMP reader reports its height negative, which is taken as no size",
                     Abort);
        QVERIFY2(!picture.image.isNull(), qPrintable(picture.error));
        QCOMPARE(picture.full, size);
        QCOMPARE(picture.image.size(), size);
        QCOMPARE(picture.image.pixelColor(0, 0), kOrange); // every file above starts with it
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
