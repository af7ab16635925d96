// Image preview sizes, their computation off the user-interface thread, the
// image keys and the bounded thumbnail cache; and what a picture looks like
// once decoded for the chat and for the viewer, whatever its format, bit
// depth or orientation.
#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QTest>

#include "chat/image_preview_data.h"
#include "platform/image_decoding.h"
#include "rest/rest_fixture.h"
#include "storage/thumbnail_cache.h"
#include "support/jpeg_bytes.h"
#include "support/picture_bytes.h"

namespace {
// Gives PNG bytes of a plain picture for tests that look only at sizes, so the colour is
// arbitrary. The fill still matters, because a new QImage has uninitialised pixels.
QByteArray pngOf(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    // The buffer writes straight into bytes, so the array is complete as soon as the save returns
    // and needs no flush or close.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The two colours lie far apart in every channel (235, 100 and 200 levels), so neither can pass
// for the other under the tolerances used below.
const QColor kOrange(255, 140, 0);
const QColor kBlue(20, 40, 200);
// What the media viewer decodes a picture within.
const ImageDecoding::Bound kViewerBound{QSize(4096, 4096), Qt::KeepAspectRatio, 4096};

// Encodes through QImageWriter so that a caller can choose the quality; -1 leaves the format's own
// default. The result of the write is not reported: a format Qt cannot write leaves the array
// empty, and the reader of the bytes has to notice.
QByteArray written(const QImage &image, const char *format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

// A one-colour picture in the given format. For Format_Mono the colour goes into the colour table,
// since such a pixel holds only an index of 0 or 1.
QImage filled(QSize size, QColor colour, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(size, format);
    if (format == QImage::Format_Mono) {
        // Entry 1 is a different colour on purpose: if a reader mixes up the indexes, the picture
        // turns blue and the colour check fails.
        image.setColorTable({colour.rgb(), kBlue.rgb()});
        // For a 1-bit image this fill takes an index, not a colour, so 0 selects the first table
        // entry.
        image.fill(0);
    } else {
        image.fill(colour);
    }
    return image;
}

// Every pixel within a few levels of colour (lossy formats blur a little).
bool allOf(const QImage &image, QColor colour)
{
    // The loop reads each line as an array of QRgb, which is valid only for 32-bit pixels; indexed
    // and 1-bit images have to be converted first.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            if (std::abs(qRed(line[x]) - colour.red()) > 6 || std::abs(qGreen(line[x]) - colour.green()) > 6
                || std::abs(qBlue(line[x]) - colour.blue()) > 6) {
                qWarning("pixel %d,%d is %08x, not %08x", x, y, line[x], colour.rgb());
                return false;
            }
        }
    }
    // A null image has no rows, so the loops pass without comparing anything. This makes a failed
    // decode count as a mismatch.
    return !rgb.isNull();
}

// The colour a reader should give for a grey sample of the given bit depth: the sample range is
// stretched to 0..255. Level 1 is 255 at 1 bit, 255 / 3 = 85 at 2 bits, 255 / 15 = 17 at 4 bits
// and 1 at 8 bits.
QColor grey(int level, int bitDepth)
{
    const int v = level * 255 / ((1 << bitDepth) - 1);
    return QColor(v, v, v);
}

// A photo whose top-left quarter is orange and the rest blue, stored
// landscape with the orientation a phone gives a portrait it took.
QByteArray portraitPhoto(QSize stored, int orientation)
{
    QImage image = filled(stored, kBlue);
    // Only one quarter differs from the rest, so each of the tested orientations puts the orange
    // in a different corner and a wrong turn cannot go unnoticed.
    for (int y = 0; y < stored.height() / 2; ++y)
        for (int x = 0; x < stored.width() / 2; ++x)
            image.setPixelColor(x, y, kOrange);
    // The pixels are encoded as stored and the orientation is added to the finished JPEG bytes, so
    // turning the picture is left to the code under test.
    return PictureBytes::withOrientation(written(image, "jpeg", 95), orientation);
}

// Samples by fraction of the width and height, so one position serves the preview and the full
// picture alike. The factor is the size less one, which keeps 1.0 on the last pixel: 0.9 of a
// width of 3000 reads column 2699.
QColor near(const QImage &image, qreal fx, qreal fy)
{
    return image.pixelColor(int(fx * (image.width() - 1)), int(fy * (image.height() - 1)));
}

// Much looser than allOf, because JPEG coding and scaling shift the colours a little; 40 levels is
// still far below the distance between the orange and the blue.
bool close(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40
           && std::abs(a.blue() - b.blue()) < 40;
}

// Returns the path, or a null string when the file cannot be opened or takes fewer bytes than
// given, so callers can test the path for emptiness. The file lives no longer than the caller's
// QTemporaryDir.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}
} // namespace

class TestImagePreviews : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The expected PNG is twice the display size on each side, for sharp screens, until a limit
    // applies: 300 by 150 gives 600 by 300, while a display height of 9000 would give 18000 and is
    // held at 2400.
    void sizes_data()
    {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QSizeF>("display");
        QTest::addColumn<QSize>("png");
        QTest::newRow("wide") << QSize(1000, 500) << QSizeF(300, 150) << QSize(600, 300);
        QTest::newRow("very wide") << QSize(4000, 1000) << QSizeF(500, 125) << QSize(1000, 250);
        QTest::newRow("tall") << QSize(500, 2000) << QSizeF(90, 360) << QSize(180, 720);
        QTest::newRow("one pixel") << QSize(1, 1) << QSizeF(150, 150) << QSize(300, 300);
        QTest::newRow("clamped at 2400") << QSize(100, 10000) << QSizeF(90, 9000) << QSize(180, 2400);
        // A side far past any int before the clamp (a WebP's header can claim this).
        QTest::newRow("one by 16777216") << QSize(1, 16777216) << QSizeF(90, 90.0 * 16777216) << QSize(180, 2400);
        // Twice the display height is about 0.00006 here, which would round to nothing; the
        // expected side of 1 keeps the target a picture that can exist.
        QTest::newRow("16777216 by one") << QSize(16777216, 1) << QSizeF(500, 500.0 / 16777216) << QSize(1000, 1);
    }
    void sizes()
    {
        QFETCH(QSize, image);
        QFETCH(QSizeF, display);
        QFETCH(QSize, png);
        const auto s = ImagePreviewData::sizesFor(image.width(), image.height());
        QCOMPARE(QSizeF(s.displayWidth, s.displayHeight), display);
        QCOMPARE(s.target, png);
    }

    void computesFromFileAndBytes()
    {
        QTemporaryDir dir;
        const QByteArray png = pngOf(1000, 500);
        const QString path = dir.filePath("a.png");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(png);
        // Closing flushes what QFile still buffers; compute opens the path on its own and could
        // otherwise find a short file.
        file.close();
        // Both entries have to agree on every figure, whether the picture comes from a path or
        // from memory.
        for (const bool fromBytes : {false, true}) {
            const auto data = fromBytes ? await(ImagePreviewData::computeFromBytes(png))
                                        : await(ImagePreviewData::compute(path));
            QVERIFY(data);
            QCOMPARE(data->displayWidth, 300.0);
            QCOMPARE(data->displayHeight, 150.0);
            QCOMPARE(data->originalWidth, 1000.0);
            QCOMPARE(data->originalHeight, 500.0);
            // The preview bytes are a PNG at the target size, not at the display size, so they are
            // decoded here to check the real dimensions.
            QCOMPARE(QImage::fromData(data->bytes, "PNG").size(), QSize(600, 300));
        }
        // A file that is missing, or that has an image's name but no image in it, gives an empty
        // result instead of a preview with zero sizes.
        QVERIFY(!await(ImagePreviewData::compute(dir.filePath("missing.png"))));
        QFile text(dir.filePath("not-an-image.png"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("plain text");
        text.close();
        QVERIFY(!await(ImagePreviewData::compute(text.fileName())));
    }

    // A picture shows its own colours in the chat's preview and in the
    // viewer, whatever the reader makes of it: Qt's scaling of a picture of
    // 1 bit a pixel (a PNG, a BMP) turned an orange one into black and white.
    void picturesKeepTheirColours_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QColor>("colour");
        // The order matters: the rows below name a pixel's colour by its index here, so index 0 is
        // orange and index 1 is blue.
        const QList<QColor> palette{kOrange, kBlue, QColor(0, 160, 0), QColor(200, 0, 200)};
        // Reduced below half at both sizes: 300 by 300 for the preview, 4096 wide in the viewer.
        for (const QSize size : {QSize(1000, 1000), QSize(9000, 2000)}) {
            const QByteArray tag = QByteArray::number(size.width()) + 'x' + QByteArray::number(size.height());
            for (const int depth : {1, 2, 4, 8}) {
                // A 1-bit palette can hold just two entries, so the list is cut to 1 << 1 = 2
                // there and to all four at the greater depths. Every pixel has index 1, hence the
                // blue.
                QTest::addRow("%s palette PNG of %d bits", tag.constData(), depth)
                    << "p.png" << PictureBytes::pngOf(size, depth, 3, palette.mid(0, 1 << std::min(depth, 2)), 1)
                    << kBlue;
                // Sample value 1 is white at 1 bit but almost black at 8 bits, so the expected
                // colour is worked out for each depth.
                QTest::addRow("%s grey PNG of %d bits", tag.constData(), depth)
                    << "g.png" << PictureBytes::pngOf(size, depth, 0, {}, 1) << grey(1, depth);
            }
            QTest::addRow("%s interlaced palette PNG of 1 bit", tag.constData())
                << "i.png" << PictureBytes::pngOf(size, 1, 3, palette.mid(0, 2), 0, true) << kOrange;
            QTest::addRow("%s 1-bit PNG from Qt", tag.constData())
                << "m.png" << written(filled(size, kOrange, QImage::Format_Mono), "png") << kOrange;
            QTest::addRow("%s 1-bit BMP", tag.constData())
                << "m.bmp" << written(filled(size, kOrange, QImage::Format_Mono), "bmp") << kOrange;
            QTest::addRow("%s GIF", tag.constData()) << "a.gif" << PictureBytes::gifOf(size, palette, 1) << kBlue;
            QTest::addRow("%s still WebP", tag.constData()) << "s.webp" << PictureBytes::stillWebp(size) << kOrange;
            QTest::addRow("%s animated WebP", tag.constData())
                << "a.webp" << PictureBytes::animatedWebp(size, kOrange) << kOrange;
        }
        QTest::newRow("lossy WebP from Qt") << "q.webp" << written(filled(QSize(800, 600), kBlue), "webp", 80)
                                            << kBlue;
        // The name starts with "c" to keep this row out of the bit depth check in the test, which
        // is meant for the palette and grey files.
        QTest::newRow("RGB PNG") << "c.png" << written(filled(QSize(3000, 2000), kOrange), "png") << kOrange;
    }
    void picturesKeepTheirColours()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QColor, colour);
        // Checks the input first: had an encoder stored the picture at some other depth, the row
        // would pass without exercising the low-depth path it is named for.
        if (name.endsWith(QLatin1String(".png")) && !name.startsWith(u'c')) {
            const int bits = PictureBytes::pngDepthAndType(bytes).first;
            QVERIFY(bits == 1 || bits == 2 || bits == 4 || bits == 8);
        }
        QTemporaryDir dir;
        const QString path = writeFile(dir, name, bytes);
        QVERIFY(!path.isEmpty());
        // Qt's own full-size decode supplies the reference dimensions, from which the expected
        // preview and viewer sizes are derived.
        const QImage whole = QImage::fromData(bytes);
        QVERIFY2(!whole.isNull(), "Qt reads the file");
        for (const bool fromBytes : {false, true}) {
            const auto data = fromBytes ? await(ImagePreviewData::computeFromBytes(bytes))
                                        : await(ImagePreviewData::compute(path));
            QVERIFY(data);
            QCOMPARE(QSizeF(data->originalWidth, data->originalHeight), QSizeF(whole.size()));
            const QImage preview = QImage::fromData(data->bytes, "PNG");
            QCOMPARE(preview.size(), ImagePreviewData::sizesFor(whole.width(), whole.height()).target);
            QVERIFY2(allOf(preview, colour), fromBytes ? "preview from bytes" : "preview from the file");
        }
        const QImage shown = await(ImageDecoding::decodeFile(path, kViewerBound));
        QCOMPARE(shown.size(), ImageDecoding::decodedSize(whole.size(), kViewerBound));
        QVERIFY2(allOf(shown, colour), "viewer");
    }

    // A phone stores a portrait photo landscape with an orientation to turn
    // it by: the preview, its size and the viewer show it upright (turned a
    // quarter clockwise, the top-left quarter comes to the top right).
    void photosShowUpright_data()
    {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<QPointF>("orangeAt"); // where the stored top-left quarter shows
        QTest::addColumn<bool>("sideways");
        QTest::newRow("as stored (1)") << 1 << QPointF(0.1, 0.1) << false;
        QTest::newRow("upside down (3)") << 3 << QPointF(0.9, 0.9) << false;
        // With the stored picture turned a quarter clockwise, its top-left quarter lands at 0.9
        // across and 0.1 down, and width and height change places.
        QTest::newRow("a quarter clockwise (6)") << 6 << QPointF(0.9, 0.1) << true;
        QTest::newRow("a quarter anticlockwise (8)") << 8 << QPointF(0.1, 0.9) << true;
    }
    void photosShowUpright()
    {
        QFETCH(int, orientation);
        QFETCH(QPointF, orangeAt);
        QFETCH(bool, sideways);
        const QSize stored(4000, 3000);
        // Orientations 6 and 8 make 4000 by 3000 into 3000 by 4000. All expected sizes start from
        // this one, so measuring the picture before turning it would fail.
        const QSize upright = sideways ? stored.transposed() : stored;
        const QByteArray photo = portraitPhoto(stored, orientation);
        QTemporaryDir dir;
        const QString path = writeFile(dir, "photo.jpg", photo);
        const ImagePreviewData::Sizes sizes = ImagePreviewData::sizesFor(upright.width(), upright.height());
        for (const bool fromBytes : {false, true}) {
            const auto data = fromBytes ? await(ImagePreviewData::computeFromBytes(photo))
                                        : await(ImagePreviewData::compute(path));
            QVERIFY(data);
            QCOMPARE(QSizeF(data->originalWidth, data->originalHeight), QSizeF(upright));
            QCOMPARE(QSizeF(data->displayWidth, data->displayHeight), QSizeF(sizes.displayWidth, sizes.displayHeight));
            const QImage preview = QImage::fromData(data->bytes, "PNG");
            QCOMPARE(preview.size(), sizes.target);
            QVERIFY(close(near(preview, orangeAt.x(), orangeAt.y()), kOrange));
            // The point mirrored through the centre has to be blue. Both samples stay well away
            // from the edges between the colours, where JPEG and scaling blend them.
            QVERIFY(close(near(preview, 1 - orangeAt.x(), 1 - orangeAt.y()), kBlue));
        }
        const QImage shown = await(ImageDecoding::decodeFile(path, kViewerBound));
        // Both 4000 by 3000 and its transpose fit in the 4096 box, so the viewer's picture is
        // expected at full size.
        QCOMPARE(shown.size(), upright);
        QVERIFY(close(near(shown, orangeAt.x(), orangeAt.y()), kOrange));
        QVERIFY(close(near(shown, 1 - orangeAt.x(), 1 - orangeAt.y()), kBlue));
    }

    void keysAndApply()
    {
        // The key comes from the first field present, in the order id, localFilePath, filePath. A
        // numeric id is written as text, and a message with none of the three has no key.
        QCOMPARE(ImagePreviewData::cacheKey({{"id", "temp_file_1"}, {"filePath", "/x"}}),
                 std::optional<QString>("image_thumb_temp_file_1"));
        QCOMPARE(ImagePreviewData::cacheKey({{"id", 42}}), std::optional<QString>("image_thumb_42"));
        QCOMPARE(ImagePreviewData::cacheKey({{"localFilePath", "/l"}, {"filePath", "/f"}}),
                 std::optional<QString>("image_thumb_/l"));
        QCOMPARE(ImagePreviewData::cacheKey({{"filePath", "/f"}}), std::optional<QString>("image_thumb_/f"));
        QCOMPARE(ImagePreviewData::cacheKey({{"fileName", "a"}}), std::optional<QString>());
        QJsonObject message{{"id", "m"}, {"imageThumbnailBase64", "AAAA"}};
        // The cached base64 thumbnail is removed and the four sizes are added. The preview's bytes
        // stay out of the message, which otherwise keeps its fields.
        ImagePreviewData::applyTo(message, ImagePreviewData{300, 150, 1000, 500, "x"});
        QCOMPARE(message, (QJsonObject{{"id", "m"}, {"imageDisplayWidth", 300}, {"imageDisplayHeight", 150},
                                       {"imageOriginalWidth", 1000}, {"imageOriginalHeight", 500}}));
    }

    void cacheDropsLeastRecentlyUsedBytes()
    {
        ThumbnailCache cache(100);
        cache.insert("a", QByteArray(40, 'a'));
        cache.insert("b", QByteArray(40, 'b'));
        // Reading counts as use: it puts "a" ahead of "b", so when "c" would raise the total to
        // 120 of 100 bytes, "b" is the one dropped and 80 remain.
        QVERIFY(cache.get("a"));
        cache.insert("c", QByteArray(40, 'c'));
        QVERIFY(cache.contains("a") && cache.contains("c") && !cache.contains("b"));
        QCOMPARE(cache.bytes(), qint64(80));
        cache.insert("a", QByteArray(10, 'A')); // replacing counts its new size
        QCOMPARE(cache.bytes(), qint64(50));
        cache.insert("empty", QByteArray());
        // One byte over the whole limit is refused outright. It must not push out the others
        // first, so "a" and "c" are both still there at the end.
        cache.insert("huge", QByteArray(101, 'h'));
        QVERIFY(!cache.contains("empty") && !cache.contains("huge"));
        QCOMPARE(cache.size(), 2);
    }
};

// The images here need no window system, so a core application is enough; anything based on
// QPixmap or widgets could not be used in this test.
QTEST_GUILESS_MAIN(TestImagePreviews)
#include "test_image_previews.moc"
