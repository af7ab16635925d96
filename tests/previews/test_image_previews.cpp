// Image preview sizes, their computation off the user-interface thread, the
// image keys and the bounded thumbnail cache.
#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include "chat/image_preview_data.h"
#include "rest/rest_fixture.h"
#include "storage/thumbnail_cache.h"

namespace {
QByteArray pngOf(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}
} // namespace

class TestImagePreviews : public QObject
{
    Q_OBJECT
private Q_SLOTS:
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
        file.close();
        for (const bool fromBytes : {false, true}) {
            const auto data = fromBytes ? await(ImagePreviewData::computeFromBytes(png))
                                        : await(ImagePreviewData::compute(path));
            QVERIFY(data);
            QCOMPARE(data->displayWidth, 300.0);
            QCOMPARE(data->displayHeight, 150.0);
            QCOMPARE(data->originalWidth, 1000.0);
            QCOMPARE(data->originalHeight, 500.0);
            QCOMPARE(QImage::fromData(data->bytes, "PNG").size(), QSize(600, 300));
        }
        QVERIFY(!await(ImagePreviewData::compute(dir.filePath("missing.png"))));
        QFile text(dir.filePath("not-an-image.png"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("plain text");
        text.close();
        QVERIFY(!await(ImagePreviewData::compute(text.fileName())));
    }

    void keysAndApply()
    {
        QCOMPARE(ImagePreviewData::cacheKey({{"id", "temp_file_1"}, {"filePath", "/x"}}),
                 std::optional<QString>("image_thumb_temp_file_1"));
        QCOMPARE(ImagePreviewData::cacheKey({{"id", 42}}), std::optional<QString>("image_thumb_42"));
        QCOMPARE(ImagePreviewData::cacheKey({{"localFilePath", "/l"}, {"filePath", "/f"}}),
                 std::optional<QString>("image_thumb_/l"));
        QCOMPARE(ImagePreviewData::cacheKey({{"filePath", "/f"}}), std::optional<QString>("image_thumb_/f"));
        QCOMPARE(ImagePreviewData::cacheKey({{"fileName", "a"}}), std::optional<QString>());
        QJsonObject message{{"id", "m"}, {"imageThumbnailBase64", "AAAA"}};
        ImagePreviewData::applyTo(message, ImagePreviewData{300, 150, 1000, 500, "x"});
        QCOMPARE(message, (QJsonObject{{"id", "m"}, {"imageDisplayWidth", 300}, {"imageDisplayHeight", 150},
                                       {"imageOriginalWidth", 1000}, {"imageOriginalHeight", 500}}));
    }

    void cacheDropsLeastRecentlyUsedBytes()
    {
        ThumbnailCache cache(100);
        cache.insert("a", QByteArray(40, 'a'));
        cache.insert("b", QByteArray(40, 'b'));
        QVERIFY(cache.get("a"));
        cache.insert("c", QByteArray(40, 'c'));
        QVERIFY(cache.contains("a") && cache.contains("c") && !cache.contains("b"));
        QCOMPARE(cache.bytes(), qint64(80));
        cache.insert("a", QByteArray(10, 'A')); // replacing counts its new size
        QCOMPARE(cache.bytes(), qint64(50));
        cache.insert("empty", QByteArray());
        cache.insert("huge", QByteArray(101, 'h'));
        QVERIFY(!cache.contains("empty") && !cache.contains("huge"));
        QCOMPARE(cache.size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestImagePreviews)
#include "test_image_previews.moc"
