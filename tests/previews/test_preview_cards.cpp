// The cards and dialogs of received files as widgets: what each shows and
// what its buttons do. PARVELA_GRAB=<folder> saves a picture of each.
#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <QTextDocument>

#include "chat/chat_composer.h"
#include "chat/download_queue.h"
#include "chat/thumbnail_queue.h"
#include "chat_screen/chat_composer_widget.h"
#include "chat_screen/download_dialogs.h"
#include "chat_screen/file_preview_cards.h"
#include "chat_screen/transfer_progress_card.h"
#include "l10n/app_localizations.h"
#include "platform/video_thumbnailer.h"
#include "previews/widget_texts.h"
#include "rest/rest_fixture.h"
#include "storage/thumbnail_cache.h"
#include "support/png_bytes.h"
#include "support/still_tool.h"
#include "theme/app_theme.h"
#include "utils/time_scale.h"
#include "widgets/navigator.h"
#include "widgets/snack_bar_host.h"

using namespace std::chrono_literals;

namespace {
void grab(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("PARVELA_GRAB");
    if (!folder.isEmpty())
        widget->grab().save(folder + "/" + name + ".png");
}

// A text as the user reads it: markup where the widget takes it as such.
QString asRead(const QString &text, Qt::TextFormat format)
{
    if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(text)))
        return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

// Every label's text and every tooltip inside widget, as read.
QStringList readTexts(QWidget *widget)
{
    QStringList list;
    QList<QWidget *> all = widget->findChildren<QWidget *>();
    all.prepend(widget);
    for (QWidget *w : all) {
        if (auto *label = qobject_cast<QLabel *>(w); label && !label->text().isEmpty())
            list << asRead(label->text(), label->textFormat());
        if (!w->toolTip().isEmpty())
            list << asRead(w->toolTip(), Qt::AutoText);
    }
    return list;
}

// A video file ("clip.mp4" of these bytes) and the stand-in still tool with a
// limit long enough for a run that answers, on a busy machine too.
struct StillRig {
    QTemporaryDir dir;
    StillTool tool;
    VideoThumbnailer thumbnailer{VideoThumbnailer::Options{.program = tool.program(), .limit = 3s}};
    ThumbnailCache cache;
    QString clip = dir.filePath("clip.mp4");

    explicit StillRig(const QByteArray &content)
    {
        TimeScale::setScaleForTesting(0.01); // the tile's 3 s wait for the queue
        cache.keepStillsOf(thumbnailer);
        QFile file(clip);
        if (file.open(QIODevice::WriteOnly))
            file.write(content);
    }
    // A received video's tile.
    std::unique_ptr<VideoGifPreview> tile()
    {
        return std::make_unique<VideoGifPreview>(clip, "/api/files/clip", &cache, &thumbnailer,
                                                 [](const QString &u) { return "http://srv" + u; });
    }
};

} // namespace

class TestPreviewCards : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en"))); }
    void cleanup() { TimeScale::setScaleForTesting(1.0); }

    void cardsShowTheirState()
    {
        QWidget page;
        auto *column = new QVBoxLayout(&page);
        int retries = 0;
        int details = 0;
        QWidget *queued = FilePreviewCards::queued("image", 1, &page);
        QWidget *prepare = FilePreviewCards::prepareDownload("video", [] {}, &page);
        QWidget *loading = FilePreviewCards::loading([] {}, &page);
        QWidget *failed = FilePreviewCards::downloadFailed("document", "report.pdf", 2, [&] { ++retries; },
                                                           [&] { ++details; }, &page);
        QWidget *firstFailure = FilePreviewCards::downloadFailed("audio", "a.mp3", 0, {}, {}, &page);
        QWidget *missing = FilePreviewCards::notFound("image", [] {}, &page);
        for (QWidget *w : {queued, prepare, loading, failed, firstFailure, missing})
            column->addWidget(w);
        page.resize(300, 900);
        page.show();
        QVERIFY(texts(queued).contains("Queue Position: 1"));
        QVERIFY(texts(failed).contains("Retried 2/3 times"));
        QVERIFY(!firstFailure->findChild<QLabel *>("retriedLine"));
        QCOMPARE(firstFailure->height(), 80);
        QCOMPARE(failed->height(), 150);
        QTest::mouseClick(failed->findChild<QPushButton *>("retryButton"), Qt::LeftButton);
        QTest::mouseClick(failed->findChild<QPushButton *>("detailsButton"), Qt::LeftButton);
        QCOMPARE(retries, 1);
        QCOMPARE(details, 1);
        grab(&page, "cards");
    }

    // The waiting card's text is read whole in the area's width, on a tall
    // card and a short one, in the longer languages too.
    void retryWaitingCardHoldsItsText_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("fileType");
        for (const char *locale : {"en", "de", "fr", "ja"}) {
            QTest::addRow("%s, tall", locale) << QString::fromLatin1(locale) << "document";
            QTest::addRow("%s, short", locale) << QString::fromLatin1(locale) << "audio";
        }
    }
    void retryWaitingCardHoldsItsText()
    {
        QFETCH(QString, locale);
        QFETCH(QString, fileType);
        AppLocalizations::setCurrent(AppLocalizations::load(locale));
        const auto english = qScopeGuard([] { AppLocalizations::setCurrent(AppLocalizations::load("en")); });
        QWidget page;
        auto *column = new QVBoxLayout(&page);
        column->setContentsMargins(0, 0, 0, 0);
        QWidget *card = FilePreviewCards::retryWaiting(fileType, 2, &page);
        column->addWidget(card);
        column->addStretch();
        page.resize(300, 200);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QCOMPARE(card->height(), fileType == "document" ? 150 : 80);
        auto *line = card->findChild<QLabel *>("retryWaitingText");
        QVERIFY(line);
        QCOMPARE(line->text(), AppLocalizations::of().downloadFailedRetry(5, 2, 3));
        QVERIFY(line->geometry().top() >= 0 && line->geometry().bottom() < card->height());
        QVERIFY2(line->heightForWidth(line->width()) <= line->height(),
                 qPrintable(QStringLiteral("%1 of %2").arg(line->height()).arg(line->heightForWidth(line->width()))));
        grab(card, "retry_waiting_" + QString(QTest::currentDataTag()).replace(", ", "_"));
    }

    // A file name from a message is never taken for markup, by the snack bar,
    // the failed card, the transfer card or the attachment tile.
    void outsideNamesReadAsWritten_data()
    {
        QTest::addColumn<QString>("name");
        // Short enough that no label cuts them.
        QTest::newRow("bold") << QStringLiteral("<b>x</b>");
        QTest::newRow("image") << QStringLiteral("<img src=a>");
        QTest::newRow("entity") << QStringLiteral("&amp;.txt");
    }
    void outsideNamesReadAsWritten()
    {
        QFETCH(QString, name);
        QWidget page;
        new SnackBarHost(&page);
        auto *column = new QVBoxLayout(&page);
        QWidget *failed = FilePreviewCards::downloadFailed("image", name, 0, {}, {}, &page);
        TransferProgress values;
        values.fileName = name;
        auto *transfer = new TransferProgressCard(values, &page);
        AttachmentRecord record;
        record.id = "1";
        record.name = name;
        record.type = "image";
        auto *tile = new AttachmentTile(record, &page);
        for (QWidget *w : {failed, static_cast<QWidget *>(transfer), static_cast<QWidget *>(tile)})
            column->addWidget(w);
        page.resize(400, 600);
        page.show();
        SnackBar bar;
        bar.text = "Shared " + name;
        QVERIFY(SnackBarHost::show(&page, bar));

        QVERIFY(readTexts(failed).contains(name));
        QCOMPARE(readTexts(transfer).count(name), 2); // the name and its tooltip
        QCOMPARE(readTexts(tile).count(name), 2);
        QVERIFY(readTexts(&page).contains("Shared " + name));
        grab(&page, QStringLiteral("outside-name-") + QTest::currentDataTag());
    }

    // A long name takes two lines of the card, the second cut in its middle so
    // that the extension shows; a short one stays whole.
    void documentNameInTwoLines()
    {
        const QString longName = QStringLiteral("quarterly-planning-minutes-with-every-team-and-their-notes-").repeated(4)
                                 + QStringLiteral("v2.txt");
        QWidget *card = FilePreviewCards::document(longName, nullptr, 200);
        const QStringList lines = texts(card).value(0).split(u'\n');
        QLabel *name = card->findChildren<QLabel *>().constLast();
        const QFontMetrics metrics(name->font());
        // Inside the card's own width.
        QVERIFY(name->maximumWidth() < 200);
        QCOMPARE(lines.size(), 2);
        QVERIFY(longName.startsWith(lines[0]));
        QVERIFY(lines[1].contains(QChar(0x2026)));
        QVERIFY2(lines[1].endsWith(QStringLiteral("notes-v2.txt")), qPrintable(lines[1]));
        for (const QString &line : lines)
            QVERIFY(metrics.horizontalAdvance(line) <= name->maximumWidth());
        delete card;
        card = FilePreviewCards::document(QStringLiteral("report.pdf"));
        QCOMPARE(texts(card), QStringList{QStringLiteral("report.pdf")});
        delete card;
    }

    void errorDialogActionsCloseIt()
    {
        Navigator navigator;
        auto *page = new QWidget;
        navigator.push(page);
        navigator.resize(600, 700);
        navigator.show();
        DownloadQueue::Services services;
        DownloadQueue queue(services);
        const auto details = DownloadErrorDetails::of(QJsonObject{{"fileName", "w.bin"}}, queue);
        int retried = 0;
        DialogRoute *route = DownloadDialogs::showDownloadErrorDetails(page, details, {}, [&] { ++retried; });
        QVERIFY(route);
        QWidget *card = route->content();
        QVERIFY(texts(card).contains(QStringLiteral("未知错误")));
        QVERIFY(texts(card).contains("0/3"));
        QVERIFY(!texts(card).contains(AppLocalizations::of().lastRetryLabel() + ":"));
        grab(&navigator, "error_dialog");
        QPointer<DialogRoute> open(route);
        QTest::mouseClick(card->findChild<QPushButton *>("retryButton"), Qt::LeftButton);
        QCOMPARE(retried, 1);
        QTRY_VERIFY(!open || !open->isOpen());
    }

    void storageDialogFigures()
    {
        Navigator navigator;
        auto *page = new QWidget;
        navigator.push(page);
        navigator.resize(600, 800);
        navigator.show();
        DownloadDialogs::StorageFigures figures;
        figures.rootPath = "/home/me/.local/share/Parvela";
        figures.storage = {2048, 1024, 0, 5 * 1024 * 1024, 5 * 1024 * 1024 + 3072};
        figures.cache = {4, 3, 1234, 1};
        figures.processedMessageIds = 12;
        figures.interfaceMessages = 30;
        int resets = 0;
        DialogRoute *route = DownloadDialogs::showStorageInfo(
            page, figures, [](qint64 b) { return QString::number(b) + " B"; }, [&] { ++resets; }, {});
        QWidget *card = route->content();
        const QStringList shown = texts(card);
        QVERIFY(shown.contains("File cache: 5242880 B"));
        QVERIFY(shown.contains("Invalid files: 1"));
        QVERIFY(!card->findChild<QLabel *>("lastMessageLine"));
        grab(&navigator, "storage_dialog");
        QTest::mouseClick(card->findChild<QPushButton *>("resetDownloadsButton"), Qt::LeftButton);
        QCOMPARE(resets, 1);
    }

    // An image's preview: the cached PNG when it has bytes and a size, else
    // the file itself, decoded off the user-interface thread into the
    // stored size's box (after a restart the cache is empty); a missing file
    // or one that is no picture leaves the grey box.
    void imagePreviewShowsTheFileUntilItsPng_data()
    {
        QTest::addColumn<bool>("withBytes");
        QTest::addColumn<bool>("withSize");
        QTest::addColumn<QString>("file"); // "picture", "garbage" or "none"
        QTest::addColumn<QString>("shown"); // "png", "file" or "placeholder"
        QTest::newRow("bytes and size") << true << true << "picture" << "png";
        QTest::newRow("size, no bytes") << false << true << "picture" << "file";
        QTest::newRow("bytes, no size") << true << false << "picture" << "file";
        QTest::newRow("no file") << false << true << "none" << "placeholder";
        QTest::newRow("no picture") << false << true << "garbage" << "placeholder";
    }
    void imagePreviewShowsTheFileUntilItsPng()
    {
        QFETCH(bool, withBytes);
        QFETCH(bool, withSize);
        QFETCH(QString, file);
        QFETCH(QString, shown);
        QTemporaryDir dir;
        const QString path = dir.filePath("photo.png");
        if (file == "picture") {
            QImage picture(300, 500, QImage::Format_RGB32);
            picture.fill(Qt::red);
            QVERIFY(picture.save(path));
        } else if (file == "garbage") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(512, 'x'));
        }
        const QByteArray png = pngOf(QSize(60, 100), Qt::blue);
        const std::optional<QSizeF> size = withSize ? std::optional<QSizeF>(QSizeF(90, 150)) : std::nullopt;
        ImagePreviewWidget preview(withBytes ? std::optional<QByteArray>(png) : std::nullopt, size, path);
        QCOMPARE(preview.size(), withSize ? QSize(90, 150) : QSize(150, 150));
        if (file != "none" && shown != "png") {
            QSignalSpy decoded(&preview, &ImagePreviewWidget::fileDecoded);
            QVERIFY(preview.showsPlaceholder()); // not decoded in place
            if (shown == "file")
                QTRY_VERIFY(!preview.showsPlaceholder());
            else
                QVERIFY(decoded.wait(10000));
        }
        const QColor centre = preview.grab().toImage().pixelColor(preview.width() / 2, preview.height() / 2);
        QCOMPARE(preview.showsPlaceholder(), shown == "placeholder");
        if (shown == "png")
            QCOMPARE(centre, QColor(Qt::blue));
        else if (shown == "file")
            QCOMPARE(centre, QColor(Qt::red));
        else
            QCOMPARE(centre, QColor(AppTheme::imagePlaceholder));
        grab(&preview, "image_preview_" + QString(QTest::currentDataTag()).replace(' ', '_'));
    }

    // A tile without path and URL, or without a cache and a thumbnailer,
    // shows its error look at once; a cached still is shown without the tool.
    void videoTiles()
    {
        ThumbnailCache cache;
        VideoThumbnailer::Options options;
        options.program = "/nonexistent-tool";
        VideoThumbnailer thumbnailer(options);
        const auto absolute = [](const QString &u) { return "http://srv" + u; };
        VideoGifPreview broken("", "", &cache, &thumbnailer, absolute);
        QTRY_VERIFY(!broken.isLoading());
        QVERIFY(broken.hasError());
        cache.insert("http://srv/api/files/v", pngOf(QSize(160, 90), Qt::darkGreen));
        VideoGifPreview tile("", "/api/files/v", &cache, &thumbnailer, absolute);
        QCOMPARE(tile.cacheKey(), QString("http://srv/api/files/v"));
        QVERIFY(tile.hasPicture());
        VideoGifPreview bare("", "/api/files/v", nullptr, nullptr, absolute);
        QVERIFY(!bare.isLoading() && bare.hasError());
        tile.resize(200, 150);
        grab(&tile, "video_tile");
    }

    // However often a conversation shows a video, the tool runs once for it:
    // the queue again after a second download of the same file, and every
    // new tile (a bubble built again) for a video whose still the queue made
    // under its URL or the tool failed on.
    void videoStillsOncePerFile()
    {
        TimeScale::setScaleForTesting(0.01); // the tile's 3 s wait for the queue
        QTemporaryDir dir;
        StillTool tool;
        VideoThumbnailer thumbnailer(VideoThumbnailer::Options{.program = tool.program()});
        ThumbnailCache cache;
        cache.keepStillsOf(thumbnailer);
        const auto absolute = [](const QString &u) { return "http://srv" + u; };
        ThumbnailQueue queue(thumbnailer, cache, absolute);
        const QString clip = dir.filePath("clip.mp4");
        const QString bad = dir.filePath("bad.mp4");
        for (const auto &[path, bytes] : {std::pair{clip, QByteArray("video")}, std::pair{bad, QByteArray("broken")}}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        const QDateTime t = QDateTime::currentDateTime();
        for (int download = 0; download < 2; ++download) {
            queue.addThumbnailGenerationTask(clip, "/api/files/clip", "video", "m1", t);
            queue.addThumbnailGenerationTask(bad, "/api/files/bad", "video", "m2", t);
            QTRY_COMPARE_WITH_TIMEOUT(queue.activeTasks(), 0, 30000);
        }
        QVERIFY(cache.contains("http://srv/api/files/clip"));
        for (int build = 0; build < 4; ++build) {
            VideoGifPreview shown(clip, "/api/files/clip", &cache, &thumbnailer, absolute);
            VideoGifPreview broken(bad, "/api/files/bad", &cache, &thumbnailer, absolute);
            QTRY_VERIFY_WITH_TIMEOUT(!shown.isLoading() && !broken.isLoading(), 30000);
            QVERIFY(shown.hasPicture());
            QVERIFY(broken.hasError());
        }
        QStringList runs = tool.runs();
        runs.sort(); // the queue runs two at once
        QCOMPARE(runs, (QStringList{bad, clip}));
    }

    // A tile whose still timed out (the stand-in hangs on a "slow" video's
    // first run only) looks again when shown again and finds it; a second
    // time-out, or the tool's failure, stays remembered and later showings
    // ask nothing. A tile asks nothing more while its search runs.
    void tileLooksAgainAfterATimeOut_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("awaiting"); // after the first search
        QTest::addColumn<bool>("picture");  // after three showings
        QTest::addColumn<int>("runs");
        QTest::newRow("timed out, then answered") << QByteArray("slow video") << true << true << 2;
        QTest::newRow("timed out twice") << QByteArray("hangs video") << true << false << 2;
        QTest::newRow("tool failed") << QByteArray("broken video") << false << false << 1;
    }
    void tileLooksAgainAfterATimeOut()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, awaiting);
        QFETCH(bool, picture);
        QFETCH(int, runs);
        StillRig rig(content);
        const QString &clip = rig.clip;
        // The first run waits for the hold to go, while the tile is shown again.
        QFile hold(clip + ".hold");
        QVERIFY(hold.open(QIODevice::WriteOnly));
        hold.close();
        const std::unique_ptr<VideoGifPreview> tile = rig.tile();
        QTRY_COMPARE_WITH_TIMEOUT(rig.tool.runs().size(), 1, 30000);
        tile->lookAgain();
        QVERIFY(tile->isLoading());
        QVERIFY(hold.remove());
        QTRY_VERIFY_WITH_TIMEOUT(!tile->isLoading(), 30000);
        QVERIFY(tile->hasError());
        QCOMPARE(rig.tool.runs().size(), 1);
        QCOMPARE(tile->awaitsAnotherLook(), awaiting);
        for (int showing = 0; showing < 3; ++showing) {
            tile->lookAgain();
            QTRY_VERIFY_WITH_TIMEOUT(!tile->isLoading(), 30000);
        }
        QCOMPARE(tile->hasPicture(), picture);
        QCOMPARE(tile->hasError(), !picture);
        QCOMPARE(rig.tool.runs().size(), runs);
        QCOMPARE(rig.thumbnailer.running(), 0);
        QVERIFY(!tile->awaitsAnotherLook());
        QCOMPARE(rig.cache.contains(clip), picture);
    }

    // A still of the tile's file that another caller makes (the memory
    // space's card) shows in a tile whose own run timed out, without a
    // showing; a tile built later finds it without the tool.
    void tileShowsAStillMadeElsewhere()
    {
        StillRig rig("slow video");
        const QString &clip = rig.clip;
        const std::unique_ptr<VideoGifPreview> tile = rig.tile();
        QTRY_VERIFY_WITH_TIMEOUT(!tile->isLoading(), 30000);
        QVERIFY(tile->hasError());

        const QByteArray png = await(rig.thumbnailer.thumbnailPng(rig.dir.filePath("./clip.mp4")));
        QVERIFY(png.startsWith("\x89PNG"));
        QVERIFY(tile->hasPicture());
        QVERIFY(!tile->hasError());
        rig.cache.remove(clip);
        const std::unique_ptr<VideoGifPreview> later = rig.tile();
        QVERIFY(later->hasPicture());
        QCOMPARE(rig.tool.runs().size(), 2);
    }
};

QTEST_MAIN(TestPreviewCards)
#include "test_preview_cards.moc"
