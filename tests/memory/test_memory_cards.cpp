// The memory grid's cards on their own: a text card's links and taps, image
// pictures decoded within bounds, and video stills made by the thumbnailer
// for the cards that are built.
#include <QtTest>

#include <QBuffer>
#include <QFile>
#include <QJsonArray>
#include <QScrollBar>
#include <QTemporaryDir>

#include "l10n/app_localizations.h"
#include "memory/memory_card_picture.h"
#include "platform/video_thumbnailer.h"
#include "screens/memory/memory_grid_view.h"
#include "storage/thumbnail_cache.h"
#include "support/fake_url_opener.h"
#include "support/picture_bytes.h"
#include "support/still_tool.h"
#include "support/test_server.h"
#include "widgets/clickable_text_widget.h"

namespace {

MemoryRecord record(const QString &id, const QJsonObject &extra = {})
{
    auto r = std::make_shared<QJsonObject>(QJsonObject{{"id", id}, {"isMemory", true}});
    for (auto it = extra.begin(); it != extra.end(); ++it)
        r->insert(it.key(), it.value());
    return r;
}

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

} // namespace

class TestMemoryCards : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en"))); }

    // A card's picture covers its square, but a thin or huge file never
    // decodes into more than a few megabytes: a 1 by 3000 PNG of about a
    // hundred bytes once became 400 by 1,200,000 pixels (nearly 2 GB).
    void picturesDecodeWithinBounds_data()
    {
        QTest::addColumn<QSize>("file");
        QTest::addColumn<QSize>("decoded");
        QTest::newRow("1x3000") << QSize(1, 3000) << QSize(1, 1600);
        QTest::newRow("8000x2") << QSize(8000, 2) << QSize(1600, 1);
        QTest::newRow("landscape covers the square") << QSize(1000, 500) << QSize(800, 400);
        QTest::newRow("large square") << QSize(3000, 3000) << QSize(400, 400);
        QTest::newRow("small, not blown up") << QSize(120, 90) << QSize(120, 90);
    }
    void picturesDecodeWithinBounds()
    {
        QFETCH(QSize, file);
        QFETCH(QSize, decoded);
        QTemporaryDir dir;
        QImage picture(file, QImage::Format_RGB32);
        picture.fill(QColor(30, 120, 200));
        const QString path = dir.filePath(QStringLiteral("p.png"));
        QVERIFY(picture.save(path));
        const QImage image = QCoro::waitFor(MemoryCardPicture::decodeFile(path));
        QCOMPARE(image.size(), decoded);
        QCOMPARE(image.pixelColor(0, 0), QColor(30, 120, 200));
    }

    // Pictures phones send show on their cards: WebP, still or animated,
    // and a portrait photo stored landscape is turned upright before it
    // covers the square.
    void picturesOfPhonesShow_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("decoded");
        const QColor orange(255, 140, 0);
        QTest::newRow("still WebP") << "s.webp" << PictureBytes::stillWebp(QSize(1200, 800), orange) << QSize(600, 400);
        QTest::newRow("animated WebP") << "a.webp" << PictureBytes::animatedWebp(QSize(800, 1200), orange)
                                       << QSize(400, 600);
        QImage photo(QSize(1200, 800), QImage::Format_RGB32);
        photo.fill(orange);
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        photo.save(&buffer, "JPEG", 95);
        QTest::newRow("portrait JPEG") << "p.jpg" << PictureBytes::withOrientation(jpeg, 6) << QSize(400, 600);
    }
    void picturesOfPhonesShow()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, decoded);
        QTemporaryDir dir;
        const QImage image = QCoro::waitFor(MemoryCardPicture::decodeFile(writeFile(dir, name, bytes)));
        QCOMPARE(image.size(), decoded);
        const QColor centre = image.pixelColor(decoded.width() / 2, decoded.height() / 2);
        QVERIFY2(std::abs(centre.red() - 255) < 8 && std::abs(centre.green() - 140) < 8 && centre.blue() < 8,
                 qPrintable(centre.name()));
    }

    // The text shows as written, markup included; a click on a link opens
    // it and is no tap, a click beside it is; the hold and the right click
    // on the text belong to the card.
    void textCardLinksTapsAndHold()
    {
        const QString text = QStringLiteral("<b>Book</b> https://example.com/tickets now");
        MemoryGridView grid(QStringLiteral("tab_text"));
        FakeUrlOpener opener;
        grid.setUrlOpener(&opener);
        grid.resize(600, 500);
        grid.setRecords({record("t1", {{"text", text}})});
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        MemoryCard *card = grid.cardAt(0);
        QVERIFY(card);
        ClickableTextWidget *view = card->textView();
        QVERIFY(view);
        QCOMPARE(view->toPlainText(), text);
        QCOMPARE(view->links().size(), 1);
        QSignalSpy taps(&grid, &MemoryGridView::tapped);
        QSignalSpy drags(&grid, &MemoryGridView::dragStarted);
        QSignalSpy removals(&grid, &MemoryGridView::removeRequested);

        const QPoint link = view->linkRect(0).center() + QPoint(6, 0);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, link);
        QTRY_COMPARE(opener.openedLinks, QList<QUrl>{QUrl(QStringLiteral("https://example.com/tickets"))});
        QCOMPARE(taps.size(), 0);

        const QPoint beside(view->width() / 2, view->height() - 4);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, beside);
        QCOMPARE(taps.size(), 1);
        QCOMPARE(taps.first().first().value<MemoryRecord>(), grid.records().first());

        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, beside);
        QVERIFY(drags.wait(10000));
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, beside);
        QCOMPARE(taps.size(), 1);

        QTest::mousePress(view->viewport(), Qt::RightButton, {}, beside);
        QCOMPARE(removals.size(), 1);
        QCOMPARE(opener.openedLinks.size(), 1);
    }

    // A recycled card shows its new record's kind: no text view is left
    // over a picture card.
    void recycledCardsFollowTheirRecord()
    {
        MemoryGridView grid(QStringLiteral("tab_all"));
        grid.resize(600, 500);
        grid.setRecords({record("t1", {{"text", "first"}})});
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        QVERIFY(grid.cardAt(0)->textView());
        grid.setRecords({});
        grid.setRecords({record("f1", {{"fileType", "document"}, {"fileName", "a.pdf"}})});
        MemoryCard *card = grid.cardAt(0);
        QVERIFY(card);
        QVERIFY(!card->textView());
        const auto *text = card->findChild<ClickableTextWidget *>();
        QVERIFY(!text || !text->isVisible());
    }

    // A memory being removed fades in its cell; once it is gone the grid
    // stays where it was scrolled to.
    void removalFadesAndKeepsTheScrollOffset()
    {
        QList<MemoryRecord> records;
        for (int i = 0; i < 60; ++i)
            records.append(record(QStringLiteral("m%1").arg(i), {{"text", QStringLiteral("memory %1").arg(i)}}));
        MemoryGridView grid(QStringLiteral("tab_all"));
        grid.resize(600, 500);
        grid.setRecords(records);
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        grid.verticalScrollBar()->setValue(900);
        const std::optional<int> shown = grid.positionAt(grid.viewport()->mapToGlobal(QPoint(100, 100)));
        QVERIFY(shown);
        const MemoryRecord going = records.at(*shown);
        grid.setDragMarks(std::nullopt, std::nullopt, [going](const MemoryRecord &r) { return r == going; });
        QVERIFY(grid.cardAt(*shown)->isFading());
        QVERIFY(!grid.cardAt(*shown + 1)->isFading());

        records.removeAt(*shown);
        grid.setRecords(records);
        QCOMPARE(grid.verticalScrollBar()->value(), 900);
        QVERIFY(!grid.cardAt(*shown)->isFading());
        QCOMPARE(grid.cardAt(*shown)->record(), records.at(*shown));
    }

    // An image card without a file of its own asks only the server's origin,
    // without the token and without following a redirect, and gives up on a
    // picture too large; a foreign or too large one leaves the placeholder.
    void remotePicturesOnlyFromTheServer()
    {
        TestServer srv;
        QVERIFY2(srv.start(), qPrintable(srv.output()));
        QImage picture(30, 20, QImage::Format_RGB32);
        picture.fill(QColor(20, 160, 90));
        QByteArray png;
        QBuffer buffer(&png);
        QVERIFY(buffer.open(QIODevice::WriteOnly) && picture.save(&buffer, "PNG"));
        for (const char *name : {"pic.png", "foreign.png", "moved.png"})
            srv.call(QStringLiteral("POST"), QStringLiteral("/_control/files"),
                     QJsonObject{{"name", name}, {"base64", QString::fromLatin1(png.toBase64())}});
        srv.call(QStringLiteral("POST"), QStringLiteral("/_control/files"),
                 QJsonObject{{"name", "big.png"}, {"size", 30 * 1024 * 1024}});
        // The same server under another name is another origin.
        const QString server = QStringLiteral("http://localhost:%1").arg(srv.port());
        const QString foreign = srv.baseUrl();
        srv.script(QJsonObject{{"method", "GET"}, {"path", "/api/moved"}, {"status", 302},
                               {"headers", QJsonObject{{"Location", foreign + "/api/test-files/moved.png"}}}});

        QTemporaryDir folder;
        MemoryGridView grid(QStringLiteral("tab_image"));
        grid.setPictureSource({server, folder.path(), nullptr});
        grid.resize(600, 500);
        const auto image = [](const QString &id, const QString &url) {
            return record(id, {{"fileType", "image/png"}, {"fileUrl", url}});
        };
        grid.setRecords({image("own", server + "/api/test-files/pic.png"),
                         image("foreign", foreign + "/api/test-files/foreign.png"),
                         image("moved", server + "/api/moved"), image("big", server + "/api/test-files/big.png")});
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        QTRY_VERIFY_WITH_TIMEOUT(grid.cardAt(0)->hasPicture(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!grid.cardAt(2)->isLoading() && !grid.cardAt(3)->isLoading(), 20000);
        for (int i = 1; i < 4; ++i)
            QVERIFY2(!grid.cardAt(i)->hasPicture(), qPrintable(QString::number(i)));

        const QJsonArray own = srv.requests(QStringLiteral("/api/test-files/pic.png"));
        QCOMPARE(own.size(), 1);
        QVERIFY(!own.first().toObject().value("headers").toObject().contains("authorization"));
        QCOMPARE(srv.requests(QStringLiteral("/api/test-files/foreign.png")).size(), 0);
        QCOMPARE(srv.requests(QStringLiteral("/api/moved")).size(), 1);
        QCOMPARE(srv.requests(QStringLiteral("/api/test-files/moved.png")).size(), 0);
        // The large body was not read to its end.
        const QString big = QStringLiteral("/api/test-files/big.png");
        QVERIFY(TestServer::waitFor([&] { return srv.requests(big).size() == 1; }));
        QCOMPARE(srv.requests(big).first().toObject().value("aborted").toBool(), true);
        // Nothing of the transfers is left in the folder.
        QTRY_COMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // Stills are made for the cards that are built, once per video: a second
    // grid finds them made. An empty file gets no still and no process.
    void videoStillsForBuiltCards()
    {
        QTemporaryDir dir;
        StillTool tool;
        VideoThumbnailer thumbnailer(VideoThumbnailer::Options{.program = tool.program()});
        ThumbnailCache cache;
        cache.keepStillsOf(thumbnailer);
        const MemoryGridView::Thumbnailer hook = MemoryGridView::videoThumbnails(thumbnailer);

        QList<MemoryRecord> records;
        records.append(record("empty", {{"fileType", "video/mp4"},
                                        {"filePath", writeFile(dir, QStringLiteral("empty.mp4"), QByteArray())}}));
        for (int i = 0; i < 300; ++i)
            records.append(record(QStringLiteral("v%1").arg(i),
                                  {{"fileType", "video/mp4"},
                                   {"filePath", writeFile(dir, QStringLiteral("v%1.mp4").arg(i), "video")}}));

        auto grid = std::make_unique<MemoryGridView>(QStringLiteral("tab_video"));
        grid->setThumbnailer(hook);
        grid->resize(600, 500);
        grid->setRecords(records);
        grid->show();
        QVERIFY(QTest::qWaitForWindowExposed(grid.get()));
        const int built = int(grid->builtCards().size());
        QVERIFY(built > 3 && built < 200);
        QVERIFY(grid->cardAt(1)->isLoading());
        QVERIFY(!grid->cardAt(0)->isLoading());
        QTRY_VERIFY_WITH_TIMEOUT(grid->cardAt(1)->hasPicture(), 30000);
        QVERIFY(!grid->cardAt(1)->isLoading());
        QTRY_COMPARE_WITH_TIMEOUT(tool.runs().size(), built - 1, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(thumbnailer.running(), 0, 30000);
        QVERIFY(!grid->cardAt(0)->hasPicture());
        QVERIFY(!tool.runs().contains(records.first()->value("filePath").toString()));

        grid.reset();
        MemoryGridView again(QStringLiteral("tab_video"));
        again.setThumbnailer(hook);
        again.resize(600, 500);
        again.setRecords(records);
        again.show();
        QVERIFY(QTest::qWaitForWindowExposed(&again));
        QVERIFY(again.cardAt(1)->hasPicture());
        QVERIFY(!again.cardAt(1)->isLoading());
        QCOMPARE(tool.runs().size(), built - 1);
    }
};

QTEST_MAIN(TestMemoryCards)
#include "test_memory_cards.moc"
