/*
 * Drives MediaViewer inside a navigator window much as a user does: opens it on a list of media
 * records, sends keys, clicks and drags, and checks the page shown, the bars, the action sheet and
 * video playback. Picture files are written into a temporary folder for each test, and video comes
 * from a fixture clip or is made on the spot. Pictures decode on a worker thread and players load
 * in their own time, so the tests wait for pageShown or poll for the result. Where only gestures
 * matter, StandInPlayer replaces real playback, so nothing but play() and pause() changes its
 * playing state.
 */
#include <QApplication>
#include <QBuffer>
#include <QImageWriter>
#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>
#include <QWindow>
#include <QtTest>

#include "front/front_fixture.h"
#include "l10n/app_localizations.h"
#include "made_clips.h"
#include "media_viewer/media_viewer.h"
#include "media_viewer/video_frame_view.h"
#include "media_viewer/zoomable_image_view.h"
#include "platform/image_decoding.h"
#include "stand_in_player.h"
#include "support/fake_photo_library.h"
#include "support/fake_share_sheet.h"
#include "support/jpeg_bytes.h"
#include "support/temp_home.h"
#include "viewer_fixture.h"
#include "widgets/navigator.h"
#include "widgets/snack_bar_host.h"
#include "widgets/tap_area.h"

namespace {

QString labelText(QWidget *root, const char *name)
{
    auto *label = root->findChild<QLabel *>(QLatin1String(name));
    // The marker tells a missing label from an empty one, and lets a polled check run on until the
    // label appears.
    return label ? label->text() : QStringLiteral("<none>");
}

QPushButton *button(QWidget *root, const char *name)
{
    return root->findChild<QPushButton *>(QLatin1String(name));
}

// The names come in the order of the child widgets, so comparing the list checks the order of the
// rows as well as their presence.
QStringList sheetEntries(DialogRoute *route)
{
    QStringList names;
    for (TapArea *row : route->content()->findChildren<TapArea *>())
        names.append(row->objectName());
    return names;
}

// A picture of one colour, written in the format; empty when the format cannot be written.
QString writeSolid(const QString &folder, const QString &name, const QByteArray &format, QColor colour)
{
    QImage image(QSize(400, 300), QImage::Format_RGB32);
    image.fill(colour);
    const QString path = folder + QLatin1Char('/') + name;
    QImageWriter writer(path, format);
    // Full quality keeps a lossy format close to the colour asked for; sameColour() allows for
    // what still differs.
    writer.setQuality(100);
    return writer.write(image) ? path : QString();
}

// Each channel may be off by 8: for a red of 0xDC, which is 220, values from 212 to 228 pass.
bool sameColour(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) <= 8 && std::abs(a.green() - b.green()) <= 8
           && std::abs(a.blue() - b.blue()) <= 8;
}

// A press, a move and a release by `by`, as the window system hands them
// over: the press lands on the widget under the pointer, which keeps the
// rest of the gesture.
void dragOn(QWidget *target, QPoint local, QPoint by)
{
    QWidget *top = target->window();
    // Events go to the native window and Qt picks the widget, so the target has to be in a window
    // that is already shown.
    QWindow *window = top->windowHandle();
    const QPoint at = target->mapTo(top, local);
    QTest::mousePress(window, Qt::LeftButton, {}, at);
    // A single stop halfway: a drag by (-600, 20) from x = 700 passes 400 and ends at 100.
    QTest::mouseMove(window, at + by / 2);
    // With by = (0, 0) the three events share one point, which makes the gesture a tap.
    QTest::mouseRelease(window, Qt::LeftButton, {}, at + by);
}

// The video page's picture once its player is initialised; null when it never is.
VideoFrameView *videoFrameOf(MediaViewer *viewer)
{
    VideoFrameView *frame = nullptr;
    // Each try asks for the current page anew and stores what it finds, so frame holds the widget
    // as soon as the condition turns true.
    const auto built = [&] { return (frame = viewer->currentPage()->findChild<VideoFrameView *>()) != nullptr; };
    return QTest::qWaitFor(built, 30000) ? frame : nullptr;
}

// The records hold only paths, so home has to last for as long as a viewer may read the files.
QList<QJsonObject> twoPictures(const TempHome &home)
{
    return {mediaRecord(QStringLiteral("image"), writePicture(home.path(), QStringLiteral("a.png"))),
            mediaRecord(QStringLiteral("image"), writePicture(home.path(), QStringLiteral("b.png")))};
}

} // namespace

// In each test that uses both, TempHome is declared before FrontWindow. Locals are destroyed in
// reverse order, so the window goes while the files its pages were opened on are still there.
class TestMediaViewer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // As the application does before its first player.
        VideoPlayer::chooseBackend();
        AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en")));
    }

    void pageByFileType_data();
    void pageByFileType();
    void showsTheFilePathFileWhenLocalIsGone();
    void barsAtTheEndsOfTheList_data();
    void barsAtTheEndsOfTheList();
    void pagingByKeysButtonsAndDrag();
    void tapFadesTheBarsWhichStillAnswer();
    void actionSheetEntriesByFileType_data();
    void actionSheetEntriesByFileType();
    void sheetActionClosesTheSheetAndReports();
    void wheelZoomsTheImage();
    void brokenPictureBetweenGoodOnes_data();
    void brokenPictureBetweenGoodOnes();
    void pictureDecodedOffTheUiThread_data();
    void pictureDecodedOffTheUiThread();
    void closedWhilePictureDecodes();
    void videoPageWaitsThenPlaysOnATapInsideItsBox();
    void dragOnAVideoPagesAndATapPlays();
    void videoTapLeavesNoPressBehind();
    void closedWhilePlayerLoads();
    void clipPlaysToItsEnd_data();
    void clipPlaysToItsEnd();
};

// The type is compared whole and with its case: "Image", "image/png" and "video/mp4" end on the
// error page although their files exist. A known type without its file gets a text that names the
// kind of file.
void TestMediaViewer::pageByFileType_data()
{
    QTest::addColumn<QString>("fileType");
    QTest::addColumn<bool>("fileThere");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("error");
    QTest::newRow("image") << "image" << true << "imagePage" << "";
    QTest::newRow("image without file") << "image" << false << "errorPage" << "Image file does not exist";
    QTest::newRow("video") << "video" << true << "videoPage" << "";
    QTest::newRow("video without file") << "video" << false << "errorPage"
                                        << "Video file does not exist, please download it from the chat page first";
    QTest::newRow("Image") << "Image" << true << "errorPage" << "Unsupported file type";
    QTest::newRow("image/png") << "image/png" << true << "errorPage" << "Unsupported file type";
    QTest::newRow("video/mp4") << "video/mp4" << true << "errorPage" << "Unsupported file type";
}

void TestMediaViewer::pageByFileType()
{
    QFETCH(QString, fileType);
    QFETCH(bool, fileThere);
    QFETCH(QString, page);
    QFETCH(QString, error);
    TempHome home;
    FrontWindow w;
    // Nothing is ever written at this path, so it serves the rows whose file is missing.
    QString path = home.path() + QStringLiteral("/gone");
    // The prefix test also gives "video/mp4" a real clip. Its error can then come only from the
    // type, not from a missing file.
    if (fileThere)
        path = fileType.startsWith(QLatin1String("video")) ? fixture(QStringLiteral("clip.mp4"))
                                                           : writePicture(home.path(), QStringLiteral("p.png"));
    auto *viewer = new MediaViewer({mediaRecord(fileType, path, QStringLiteral("name.bin"))}, 0);
    w.navigator->push(viewer);
    QWidget *shown = viewer->currentPage();
    QVERIFY(shown);
    QCOMPARE(shown->objectName(), page);
    if (!error.isEmpty())
        QCOMPARE(labelText(shown, "errorText"), error);
    // The title may be filled in after the page is up, so it is polled, while the page itself is
    // checked at once.
    QTRY_COMPARE(labelText(viewer, "mediaViewerTitle"), QStringLiteral("name.bin"));
}

void TestMediaViewer::showsTheFilePathFileWhenLocalIsGone()
{
    TempHome home;
    FrontWindow w;
    const QString stored = writePicture(home.path(), QStringLiteral("sent.png"));
    // The local path leads nowhere, the name is left empty, and the existing file is given only as
    // the last argument; the viewer has to fall back on that one.
    QJsonObject record = mediaRecord(QStringLiteral("image"), home.path() + QStringLiteral("/gone.png"), QString(),
                                     stored);
    auto *viewer = new MediaViewer({record}, 0);
    w.navigator->push(viewer);
    auto *image = qobject_cast<ZoomableImageView *>(viewer->currentPage());
    QVERIFY(image);
    QTRY_VERIFY(image->hasImage());
    // A record without a name is titled "Media".
    QTRY_COMPARE(labelText(viewer, "mediaViewerTitle"), QStringLiteral("Media"));
}

// Indexes count from 0 and the counter from 1: index 2 of three pictures reads "3 / 3". A list of
// one has no direction to go in.
void TestMediaViewer::barsAtTheEndsOfTheList_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("counter");
    QTest::addColumn<bool>("previous");
    QTest::addColumn<bool>("next");
    QTest::newRow("opened at the first") << 3 << 0 << "1 / 3" << false << true;
    QTest::newRow("opened at the last") << 3 << 2 << "3 / 3" << true << false;
    QTest::newRow("list of one") << 1 << 0 << "1 / 1" << false << false;
}

void TestMediaViewer::barsAtTheEndsOfTheList()
{
    QFETCH(int, count);
    QFETCH(int, index);
    QFETCH(QString, counter);
    QFETCH(bool, previous);
    QFETCH(bool, next);
    TempHome home;
    FrontWindow w;
    QList<QJsonObject> list;
    for (int i = 0; i < count; ++i)
        list.append(mediaRecord(QStringLiteral("image"), writePicture(home.path(), QStringLiteral("%1.png").arg(i)),
                                QStringLiteral("%1.png").arg(i)));
    auto *viewer = new MediaViewer(list, index);
    w.navigator->push(viewer);
    QCOMPARE(labelText(viewer, "mediaViewerCounter"), counter);
    QCOMPARE(button(viewer, "mediaViewerPrevious")->isEnabled(), previous);
    QCOMPARE(button(viewer, "mediaViewerNext")->isEnabled(), next);
    // A dimmed direction does nothing, by key either.
    if (!previous)
        QTest::keyClick(viewer, Qt::Key_Left);
    if (!next)
        QTest::keyClick(viewer, Qt::Key_Right);
    // A page turn just begun would show in isPaging() before the index changes, so both are
    // checked.
    QVERIFY(!viewer->isPaging());
    QCOMPARE(viewer->state()->currentIndex(), index);
}

void TestMediaViewer::pagingByKeysButtonsAndDrag()
{
    TempHome home;
    FrontWindow w;
    QList<QJsonObject> list;
    for (int i = 0; i < 3; ++i)
        list.append(mediaRecord(QStringLiteral("image"), writePicture(home.path(), QStringLiteral("%1.png").arg(i)),
                                QStringLiteral("photo%1.png").arg(i)));
    auto *viewer = new MediaViewer(list, 0);
    w.navigator->push(viewer);
    // wait() answers to an emission that comes after it is called, so each step below triggers one
    // page turn and waits for it before the next.
    QSignalSpy shown(viewer, &MediaViewer::pageShown);

    QTest::keyClick(viewer, Qt::Key_Right);
    QVERIFY(shown.wait(10000));
    QCOMPARE(labelText(viewer, "mediaViewerCounter"), QStringLiteral("2 / 3"));
    QTRY_COMPARE(labelText(viewer, "mediaViewerTitle"), QStringLiteral("photo1.png"));

    QTest::mouseClick(button(viewer, "mediaViewerNext"), Qt::LeftButton);
    QVERIFY(shown.wait(10000));
    QCOMPARE(viewer->state()->currentIndex(), 2);
    QVERIFY(!button(viewer, "mediaViewerNext")->isEnabled());

    // A drag to the right goes back one page; only the page shown is built.
    const QPoint middle = viewer->rect().center();
    // Press and release alone, 300 pixels apart and with no move sent between them, have to be
    // enough for a swipe; the 10 pixels down must not spoil it.
    QTest::mousePress(viewer->currentPage(), Qt::LeftButton, {}, middle);
    QTest::mouseRelease(viewer->currentPage(), Qt::LeftButton, {}, middle + QPoint(300, 10));
    QVERIFY(shown.wait(10000));
    QCOMPARE(viewer->state()->currentIndex(), 1);
    QCOMPARE(viewer->findChildren<ZoomableImageView *>().size(), 1);

    QTest::keyClick(viewer, Qt::Key_Left);
    QVERIFY(shown.wait(10000));
    QCOMPARE(labelText(viewer, "mediaViewerCounter"), QStringLiteral("1 / 3"));

    // Escape takes the viewer off the navigator.
    QPointer<MediaViewer> guard(viewer);
    QTest::keyClick(viewer, Qt::Key_Escape);
    // The navigator lets go of the viewer at once, while the deletion checked next may wait for
    // the event loop.
    QVERIFY(!w.navigator->contains(viewer));
    QTRY_VERIFY(!guard);
}

void TestMediaViewer::tapFadesTheBarsWhichStillAnswer()
{
    TempHome home;
    FrontWindow w;
    auto *viewer = new MediaViewer(twoPictures(home), 0);
    w.navigator->push(viewer);
    // Waits until the bars are fully there, so that the fall to 0.0 below is the work of the tap.
    QTRY_COMPARE_WITH_TIMEOUT(viewer->barsOpacity(), 1.0, 10000);

    QTest::mouseClick(viewer->currentPage(), Qt::LeftButton, {}, viewer->rect().center());
    // The state turns with the click itself; the opacity follows over time and is therefore
    // polled.
    QVERIFY(!viewer->state()->uiVisible());
    QTRY_COMPARE_WITH_TIMEOUT(viewer->barsOpacity(), 0.0, 10000);

    // Faded out, the bars stay in place and their buttons answer.
    QPushButton *next = button(viewer, "mediaViewerNext");
    // Fading changes the opacity only. A hidden button would fail here.
    QVERIFY(next->isVisible());
    QSignalSpy shown(viewer, &MediaViewer::pageShown);
    QTest::mouseClick(next, Qt::LeftButton);
    QVERIFY(shown.wait(10000));
    QCOMPARE(viewer->state()->currentIndex(), 1);

    // This tap lands on another page than the first did, yet it brings the bars back: their state
    // belongs to the viewer and not to the page.
    QTest::mouseClick(viewer->currentPage(), Qt::LeftButton, {}, viewer->rect().center());
    QVERIFY(viewer->state()->uiVisible());
    QTRY_COMPARE_WITH_TIMEOUT(viewer->barsOpacity(), 1.0, 10000);
}

// Saving to the gallery is offered only for the exact types "image" and "video". The other types
// here, which have no page of their own, still offer saving and sharing.
void TestMediaViewer::actionSheetEntriesByFileType_data()
{
    QTest::addColumn<QString>("fileType");
    QTest::addColumn<QStringList>("entries");
    const QStringList two{QStringLiteral("mediaActionSaveToLocal"), QStringLiteral("mediaActionShare")};
    QTest::newRow("image") << "image" << (two + QStringList{QStringLiteral("mediaActionSaveToGallery")});
    QTest::newRow("video") << "video" << (two + QStringList{QStringLiteral("mediaActionSaveToGallery")});
    QTest::newRow("image/png") << "image/png" << two;
    QTest::newRow("Image") << "Image" << two;
}

void TestMediaViewer::actionSheetEntriesByFileType()
{
    QFETCH(QString, fileType);
    QFETCH(QStringList, entries);
    TempHome home;
    FrontWindow w;
    // No file is written at this path: the entries depend on the type alone, and the sheet opens
    // over an error page too.
    auto *viewer = new MediaViewer({mediaRecord(fileType, home.path() + QStringLiteral("/x"))}, 0);
    w.navigator->push(viewer);
    // A right click is the long press.
    QTest::mouseClick(viewer->currentPage(), Qt::RightButton, {}, viewer->rect().center());
    QCOMPARE(w.navigator->dialogs().size(), 1);
    QCOMPARE(sheetEntries(w.navigator->dialogs().at(0)), entries);
    // Closed before the second way is tried, so that the one dialog counted below is the new
    // sheet.
    w.navigator->dialogs().at(0)->close();
    // The top bar's "more" button opens the same sheet.
    QTest::mouseClick(button(viewer, "mediaViewerMore"), Qt::LeftButton);
    QCOMPARE(w.navigator->dialogs().size(), 1);
    QCOMPARE(sheetEntries(w.navigator->dialogs().at(0)), entries);
}

void TestMediaViewer::sheetActionClosesTheSheetAndReports()
{
    // The first action saves a copy under Downloads in the home folder. This asks for a temporary
    // home, and the end of the test looks for the copy there.
    TempHome home(TempHome::Home::temporary);
    FrontWindow w;
    SnackLog snacks(w.snacks);
    FakeShareSheet share;
    // Sharing is made to fail, so the three rounds cover a reported failure as well as successes.
    share.answer = {ShareSheet::Outcome::failed, QStringLiteral("nothing takes it")};
    FakePhotoLibrary library;
    const QString picture = writePicture(home.path(), QStringLiteral("p.png"));
    auto *viewer = new MediaViewer({mediaRecord(QStringLiteral("image"), picture, QStringLiteral("p.png"))}, 0,
                                   {.shareSheet = &share, .photoLibrary = &library});
    w.navigator->push(viewer);

    const QStringList rows{QStringLiteral("mediaActionSaveToLocal"), QStringLiteral("mediaActionShare"),
                           QStringLiteral("mediaActionSaveToGallery")};
    // Matched with rows by index. The first text is expected in Chinese although the English table
    // is loaded.
    const QStringList texts{QStringLiteral("已保存到Downloads"), QStringLiteral("Share Failed"),
                            QStringLiteral("Saved to gallery")};
    for (int i = 0; i < rows.size(); ++i) {
        DialogRoute *route = viewer->showActionMenu();
        QVERIFY(route);
        auto *row = route->content()->findChild<TapArea *>(rows.at(i));
        QVERIFY(row);
        QTest::mouseClick(row, Qt::LeftButton);
        // The sheet is gone as soon as the click returns, without waiting for the action to
        // finish; the report is awaited separately.
        QVERIFY(w.navigator->dialogs().isEmpty());
        // One text is logged per round, so round i ends with i + 1 of them.
        QTRY_COMPARE_WITH_TIMEOUT(snacks.texts.size(), i + 1, 10000);
        QCOMPARE(snacks.texts.at(i), texts.at(i));
        // Empties the host, so the next round's bar does not have to wait behind this one.
        w.snacks->clear();
    }
    QVERIFY(QFileInfo::exists(home.home() + QStringLiteral("/Downloads/Parvela/p.png")));
    // The sheet and the library are handed the path of the record's own file, not that of the copy
    // saved in the first round.
    QCOMPARE(share.shared, QStringList{picture});
    QCOMPARE(library.saved, QStringList{QStringLiteral("image:") + picture});
}

void TestMediaViewer::wheelZoomsTheImage()
{
    TempHome home;
    FrontWindow w;
    auto *viewer = new MediaViewer(twoPictures(home), 0);
    w.navigator->push(viewer);
    auto *image = qobject_cast<ZoomableImageView *>(viewer->currentPage());
    QVERIFY(image);
    QTRY_VERIFY(image->hasImage());
    // The zoom is set by a direct call, about the centre of the view.
    image->setZoom(2.0, image->rect().center());
    QCOMPARE(image->zoom(), 2.0);
    // Zoomed, a drag pans the picture instead of turning the page.
    const QPoint middle = image->rect().center();
    QTest::mousePress(image, Qt::LeftButton, {}, middle);
    // Built by hand so that the left button counts as held during the move: the button that
    // changed is none, and the buttons down are the left one.
    QMouseEvent move(QEvent::MouseMove, QPointF(middle + QPoint(-300, 0)), image->mapToGlobal(QPointF(middle + QPoint(-300, 0))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(image, &move);
    QTest::mouseRelease(image, Qt::LeftButton, {}, middle + QPoint(-300, 0));
    // Gives a page turn that was only queued the chance to begin, so that the checks below would
    // notice it.
    QCoreApplication::processEvents();
    QVERIFY(!viewer->isPaging());
    QCOMPARE(viewer->state()->currentIndex(), 0);
    // A factor far beyond the limit is cut to kMaxZoom and not refused.
    image->setZoom(100, middle);
    QCOMPARE(image->zoom(), ZoomableImageView::kMaxZoom);
}

// A picture that gives nothing to show, between two that do: its page says
// so, as the chat does (a file card), and the pages around it and the
// swipes past it work as ever. Back on it, it is not read again.
void TestMediaViewer::brokenPictureBetweenGoodOnes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("decodes");
    // The same bytes every run; they begin as a JPEG does, so the JPEG
    // decoder itself is what finds them broken.
    QRandomGenerator generator(6105);
    // Left uninitialised because the loop writes all 4096 bytes, each from 0 to 255.
    QByteArray random(4096, Qt::Uninitialized);
    for (qsizetype i = 0; i < random.size(); ++i)
        random[i] = char(generator.bounded(256));
    random[0] = char(0xFF);
    random[1] = char(0xD8);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // The same red that the test expects. The half that is kept holds the top of the picture, so
    // the pixel at (10, 10) still has this colour.
    QImage red(QSize(400, 300), QImage::Format_RGB32);
    red.fill(QColor(0xDC, 0x26, 0x26));
    QImageWriter(&buffer, "jpeg").write(red);
    const QByteArray jpeg = buffer.data();
    QTest::newRow("random bytes") << random << false;
    // Cut where the scan begins: the headers are there, but no picture data follows.
    QTest::newRow("JPEG cut in its header") << jpeg.left(segmentOf(jpeg, isScan)) << false;
    // A picture of 64 by 48 made to claim 30000 by 30000, which is 900 million pixels. It has to
    // be turned down for the size it claims.
    QTest::newRow("JPEG refused by the decoding budget")
        << claiming(jpegOf(QSize(64, 48), true), QSize(30000, 30000)) << false;
    // The decoder gives the top it has and grey below: a picture, not an error.
    QTest::newRow("JPEG cut in half") << jpeg.left(jpeg.size() / 2) << true;
}

void TestMediaViewer::brokenPictureBetweenGoodOnes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, decodes);
    TempHome home;
    FrontWindow w;
    const QColor green(0x16, 0xA3, 0x4A);
    const QColor orange(0xF5, 0x9E, 0x0B);
    const QColor red(0xDC, 0x26, 0x26);
    const QString webp = writeSolid(home.path(), QStringLiteral("first.webp"), "webp", green);
    // WebP support comes from an image plugin that Qt may lack; the message tells that case from a
    // fault in the viewer.
    QVERIFY2(!webp.isEmpty(), "no WebP writer");
    const QString broken = writeBytes(home.path(), QStringLiteral("broken.jpg"), bytes);
    const QString png = writeSolid(home.path(), QStringLiteral("last.png"), "png", orange);
    const QList<QJsonObject> list{mediaRecord(QStringLiteral("image"), webp, QStringLiteral("first.webp")),
                                  mediaRecord(QStringLiteral("image"), broken, QStringLiteral("broken.jpg")),
                                  mediaRecord(QStringLiteral("image"), png, QStringLiteral("last.png"))};
    // An invalid colour marks the page that must show an error, and check() chooses its branch by
    // it.
    const QList<QColor> colours{green, decodes ? red : QColor(), orange};
    auto *viewer = new MediaViewer(list, 0);
    w.navigator->push(viewer);
    QSignalSpy shown(viewer, &MediaViewer::pageShown);

    // Checks everything about the page at index: counter, title and buttons first, then either the
    // picture's colour or the error view. visitedBefore is true on the way back, when a file
    // without a picture has to be known already.
    const auto check = [&](int index, bool visitedBefore) {
        QWidget *page = viewer->currentPage();
        QVERIFY(page);
        QCOMPARE(labelText(viewer, "mediaViewerCounter"), QStringLiteral("%1 / 3").arg(index + 1));
        QCOMPARE(labelText(viewer, "mediaViewerTitle"), list.at(index).value("fileName").toString());
        QCOMPARE(button(viewer, "mediaViewerPrevious")->isEnabled(), index > 0);
        QCOMPARE(button(viewer, "mediaViewerNext")->isEnabled(), index < 2);
        if (colours.at(index).isValid()) {
            auto *image = qobject_cast<ZoomableImageView *>(page);
            QVERIFY(image);
            // Waiting for the end of loading and not for a picture lets a failed decoding fail at
            // the next line instead of running into the timeout.
            QTRY_VERIFY_WITH_TIMEOUT(!image->isLoading(), 10000);
            QVERIFY(image->hasImage());
            QVERIFY(!page->findChild<QWidget *>(QStringLiteral("errorPage")));
            QVERIFY2(sameColour(image->image().pixelColor(10, 10), colours.at(index)),
                     qPrintable(image->image().pixelColor(10, 10).name()));
            return;
        }
        // Seen once, the file is known to give no picture: the error comes at once.
        if (visitedBefore)
            QCOMPARE(page->objectName(), QStringLiteral("errorPage"));
        // On a first visit the error shows only after the decoder has given up, so it is polled.
        QTRY_VERIFY_WITH_TIMEOUT(page->findChild<QLabel *>(QStringLiteral("errorText")), 10000);
        // The error view takes two forms: on a return it is the page itself, and on the first
        // visit it is a child of the picture page that was opened before the outcome was known.
        auto *error = page->objectName() == QLatin1String("errorPage")
                          ? page
                          : page->findChild<QWidget *>(QStringLiteral("errorPage"));
        QVERIFY(error);
        QVERIFY(error->isVisible());
        // As a child, too, the error view has to cover the whole page.
        QCOMPARE(error->size(), page->size());
        QCOMPARE(labelText(error, "errorText"), QStringLiteral("Unsupported file type"));
        if (auto *image = qobject_cast<ZoomableImageView *>(page)) {
            QVERIFY(!image->isLoading());
            QVERIFY(!image->hasImage());
        }
        // This memory is what lets the next visit go straight to the error page.
        QVERIFY(ImageDecoding::knownUndecodable(broken));
    };
    // A drag across the page, pressed where the user would press: on the
    // error view too.
    const auto swipe = [&](int by) {
        const QPoint middle = viewer->rect().center();
        // The deepest widget at the centre, which on the broken page may belong to the error view.
        // The gesture has to reach the viewer from there too.
        QWidget *target = viewer->childAt(middle);
        QVERIFY(target);
        const QPoint at = target->mapFrom(viewer, middle);
        QTest::mousePress(target, Qt::LeftButton, {}, at);
        // With by = 1 the release is 300 pixels to the left, which goes to the next page; -1 goes
        // back.
        QTest::mouseRelease(target, Qt::LeftButton, {}, at + QPoint(-300 * by, 10));
        QVERIFY(shown.wait(10000));
    };

    // The lambdas' checks return from the lambda only.
    check(0, false);
    // A failure inside a lambda is recorded but does not stop this function, so each call is
    // followed by this check.
    QVERIFY(!QTest::currentTestFailed());
    // Forward past the broken picture to the last page, each page seen for the first time.
    for (int index = 1; index <= 2; ++index) {
        swipe(1);
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(viewer->state()->currentIndex(), index);
        check(index, false);
        QVERIFY(!QTest::currentTestFailed());
    }
    // Back over the same pages. At index 1 a file that gave no picture must now open as the error
    // page at once.
    for (int index = 1; index >= 0; --index) {
        swipe(-1);
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(viewer->state()->currentIndex(), index);
        check(index, true);
        QVERIFY(!QTest::currentTestFailed());
    }
    // Only files that give nothing are remembered: the JPEG cut in half still shows a picture, so
    // it must not be among them.
    QCOMPARE(ImageDecoding::knownUndecodable(broken), !decodes);
    QVERIFY(!ImageDecoding::knownUndecodable(webp));
}

// The page comes at once with a spinner and the picture follows from a worker
// thread, never held larger than 4096 pixels; a file that is no picture
// shows the error view in its place.
void TestMediaViewer::pictureDecodedOffTheUiThread_data()
{
    QTest::addColumn<QSize>("file");
    QTest::addColumn<QSize>("shown");
    QTest::newRow("ordinary") << QSize(400, 300) << QSize(400, 300);
    // Scaled to the bound in width and in proportion in height: 100 * 4096 / 5000 = 81.92, rounded
    // to 82.
    QTest::newRow("wider than the bound") << QSize(5000, 100) << QSize(4096, 82);
    // An invalid size stands for a file that holds no picture, both in what is written and in what
    // is expected.
    QTest::newRow("no picture") << QSize() << QSize();
}

void TestMediaViewer::pictureDecodedOffTheUiThread()
{
    QFETCH(QSize, file);
    QFETCH(QSize, shown);
    TempHome home;
    FrontWindow w;
    const QString path = file.isValid() ? writePicture(home.path(), QStringLiteral("p.png"), file)
                                        : writeBytes(home.path(), QStringLiteral("p.png"), QByteArray(2048, 'x'));
    auto *viewer = new MediaViewer({mediaRecord(QStringLiteral("image"), path)}, 0);
    w.navigator->push(viewer);
    auto *image = qobject_cast<ZoomableImageView *>(viewer->currentPage());
    QVERIFY(image);
    // The event loop has not run since the push, so a result from the worker cannot have been
    // delivered yet; the spinner has to be there first.
    QVERIFY(!image->hasImage());
    QVERIFY(image->findChild<QWidget *>(QStringLiteral("imageSpinner")));
    QTRY_VERIFY(!image->isLoading());
    QVERIFY(!image->findChild<QWidget *>(QStringLiteral("imageSpinner")));
    // Without a picture the invalid QSize() is compared, which is what the row "no picture"
    // expects.
    QCOMPARE(image->hasImage() ? image->image().size() : QSize(), shown);
    QCOMPARE(labelText(image, "errorText"), shown.isValid() ? QStringLiteral("<none>")
                                                            : QStringLiteral("Unsupported file type"));
}

// A viewer closed before its picture is decoded: the picture finds no page.
void TestMediaViewer::closedWhilePictureDecodes()
{
    TempHome home;
    FrontWindow w;
    // A large picture gives the decoder enough work to be still busy when the viewer closes.
    auto *viewer = new MediaViewer(
        {mediaRecord(QStringLiteral("image"), writePicture(home.path(), QStringLiteral("p.png"), QSize(3000, 2000)))}, 0);
    w.navigator->push(viewer);
    QPointer<QWidget> page = viewer->currentPage();
    QVERIFY(qobject_cast<ZoomableImageView *>(page.data())->isLoading());
    QPointer<MediaViewer> guard(viewer);
    QTest::mouseClick(button(viewer, "mediaViewerBack"), Qt::LeftButton);
    QTRY_VERIFY(!guard);
    // The page goes together with its viewer and is not left behind for the decoding to finish.
    QVERIFY(!page);
    // Lets work in the global pool run out and then delivers what it posted, so that a result
    // aimed at the deleted page would do its harm here and not in a later test.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
}

void TestMediaViewer::videoPageWaitsThenPlaysOnATapInsideItsBox()
{
    TempHome home;
    FrontWindow w;
    auto *viewer = new MediaViewer({mediaRecord(QStringLiteral("video"), fixture(QStringLiteral("clip.mp4")))}, 0);
    w.navigator->push(viewer);
    QWidget *page = viewer->currentPage();
    QCOMPARE(page->objectName(), QStringLiteral("videoPage"));
    QVERIFY(page->findChild<QWidget *>(QStringLiteral("videoSpinner"))->isVisible());

    // The frame view is built only once the player is initialised, so its appearance marks the end
    // of loading. The time limit allows for a slow start of the media backend.
    QTRY_VERIFY_WITH_TIMEOUT(page->findChild<VideoFrameView *>(), 30000);
    auto *frame = page->findChild<VideoFrameView *>();
    // The spinner still exists at this point, hidden, so the lookup does not give null.
    QVERIFY(!page->findChild<QWidget *>(QStringLiteral("videoSpinner"))->isVisible());
    QVERIFY(frame->showsPlaySymbol());
    // The box keeps the video's 16:9 inside the page.
    QVERIFY(qAbs(qreal(frame->width()) / frame->height() - 16.0 / 9.0) < 0.02);

    QTest::mouseClick(frame, Qt::LeftButton, {}, frame->rect().center());
    // A tap inside the box belongs to the video, and the bars must not fade with it.
    QVERIFY(viewer->state()->uiVisible());
    QTRY_VERIFY_WITH_TIMEOUT(viewer->state()->videoController()->isPlaying(), 30000);
    QTRY_VERIFY(!frame->showsPlaySymbol());
    QTest::mouseClick(frame, Qt::LeftButton, {}, frame->rect().center());
    QTRY_VERIFY_WITH_TIMEOUT(!viewer->state()->videoController()->isPlaying(), 30000);

    // Outside the box a click fades the bars, and a second brings them back.
    const QPoint outside(page->width() / 2, frame->geometry().bottom() + 4);
    // The point lies 4 pixels below the box, in the space the 16:9 picture leaves free on the
    // page. This check makes sure it really is outside.
    QVERIFY(!frame->geometry().contains(outside));
    QTest::mouseClick(page, Qt::LeftButton, {}, outside);
    QVERIFY(!viewer->state()->uiVisible());
    QTest::mouseClick(page, Qt::LeftButton, {}, outside);
    QVERIFY(viewer->state()->uiVisible());
}

// Over picture, video, picture: a long drag across the video's picture turns
// the page either way and leaves playback alone; only a tap plays and pauses.
void TestMediaViewer::dragOnAVideoPagesAndATapPlays()
{
    TempHome home;
    FrontWindow w;
    const QList<QJsonObject> list{
        mediaRecord(QStringLiteral("image"), writePicture(home.path(), QStringLiteral("before.png")),
                    QStringLiteral("before.png")),
        mediaRecord(QStringLiteral("video"), fixture(QStringLiteral("clip.mp4")), QStringLiteral("clip.mp4")),
        mediaRecord(QStringLiteral("image"), writePicture(home.path(), QStringLiteral("after.png")),
                    QStringLiteral("after.png"))};
    MediaViewerState::Services services;
    services.makePlayer = [](const QString &path) { return new StandInPlayer(path); };
    auto *viewer = new MediaViewer(list, 1, services);
    w.navigator->push(viewer);
    QSignalSpy shown(viewer, &MediaViewer::pageShown);

    struct Drag {
        int by;
        int landsOn;
        const char *back; // the button that returns to the video
    };
    // Two rounds: left by 600 to index 2 and back with Previous, then right by 600 to index 0 and
    // back with Next.
    for (const Drag drag : {Drag{-600, 2, "mediaViewerPrevious"}, Drag{600, 0, "mediaViewerNext"}}) {
        // Looked up again in each round, since only the page shown is built and returning to the
        // video makes a new one.
        VideoFrameView *frame = videoFrameOf(viewer);
        QVERIFY(frame);
        QPointer<VideoPlayer> player = viewer->state()->videoController();
        QSignalSpy playing(player.data(), &VideoPlayer::playingChanged);
        // Started where the drag keeps inside the picture, so that its release lands on it too.
        const QPoint from(drag.by < 0 ? frame->width() - 100 : 100, frame->height() / 2);
        // The picture has to be more than 700 pixels wide for this: a drag to the left begins at
        // width - 100 and ends at width - 700.
        QVERIFY(frame->rect().contains(from + QPoint(drag.by, 0)));
        dragOn(frame, from, QPoint(drag.by, 20));
        QVERIFY(shown.wait(10000));
        // The signal's first argument is the index of the page that came up.
        QCOMPARE(shown.last().at(0).toInt(), drag.landsOn);
        QCOMPARE(viewer->state()->currentIndex(), drag.landsOn);
        QCOMPARE(labelText(viewer, "mediaViewerCounter"), QStringLiteral("%1 / 3").arg(drag.landsOn + 1));
        // The spy keeps its own list, so it can be read even when the player went with its page.
        QVERIFY(playing.isEmpty());
        // Nor may the viewer take the drag for a tap, which would have faded the bars.
        QVERIFY(viewer->state()->uiVisible());

        QTest::mouseClick(button(viewer, drag.back), Qt::LeftButton);
        QVERIFY(shown.wait(10000));
        QCOMPARE(viewer->state()->currentIndex(), 1);
    }

    // A tap, and one that shakes by a few pixels, play and pause in place.
    VideoFrameView *frame = videoFrameOf(viewer);
    QVERIFY(frame);
    const QPoint centre = frame->rect().center();
    // A drag by nothing is a tap, sent through the window so that both the viewer and the picture
    // take part as they would for a user.
    dragOn(frame, centre, QPoint());
    QTRY_VERIFY(viewer->state()->videoController()->isPlaying());
    dragOn(frame, centre, QPoint(3, -2));
    QTRY_VERIFY(!viewer->state()->videoController()->isPlaying());
    QCOMPARE(viewer->state()->currentIndex(), 1);
    QVERIFY(!viewer->isPaging());
    QVERIFY(viewer->state()->uiVisible());
    // Two drags and two returns make four page turns; the taps have added none.
    QCOMPARE(shown.size(), 4);
}

// The picture keeps a tap's release from the viewer, which saw its press;
// the viewer's press ends with the tap all the same. A release that reaches
// the viewer later without a press of its own (Qt's window hands over none;
// this one is sent to it straight) is then no swipe from where the tap was.
void TestMediaViewer::videoTapLeavesNoPressBehind()
{
    TempHome home;
    FrontWindow w;
    const QList<QJsonObject> list{
        mediaRecord(QStringLiteral("video"), fixture(QStringLiteral("clip.mp4")), QStringLiteral("clip.mp4")),
        mediaRecord(QStringLiteral("image"), writePicture(home.path(), QStringLiteral("after.png")),
                    QStringLiteral("after.png"))};
    MediaViewerState::Services services;
    services.makePlayer = [](const QString &path) { return new StandInPlayer(path); };
    auto *viewer = new MediaViewer(list, 0, services);
    w.navigator->push(viewer);
    VideoFrameView *frame = videoFrameOf(viewer);
    QVERIFY(frame);
    const QPoint centre = frame->rect().center();
    dragOn(frame, centre, QPoint());
    QTRY_VERIFY(viewer->state()->videoController()->isPlaying());

    const QPoint farLeft = frame->mapTo(viewer, centre - QPoint(frame->width() / 3, 0));
    // The distance from the tap has to be long enough for a swipe, or the release would turn no
    // page in any case. In a viewer 800 wide the larger of 40 and 80 counts, so it has to be more
    // than 80.
    QVERIFY(frame->width() / 3 > std::max(40, viewer->width() / 10));
    // A release as Qt reports it: the left button is the one that changed, and none is down any
    // more.
    QMouseEvent release(QEvent::MouseButtonRelease, farLeft, viewer->mapToGlobal(farLeft), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewer, &release);
    // A picture follows the video in this list, so a swipe to the left would have had a page to
    // turn to.
    QCOMPARE(viewer->state()->currentIndex(), 0);
    QVERIFY(!viewer->isPaging());
    QVERIFY(viewer->state()->videoController()->isPlaying());
    QVERIFY(viewer->state()->uiVisible());
}

void TestMediaViewer::closedWhilePlayerLoads()
{
    TempHome home;
    FrontWindow w;
    QPointer<VideoPlayer> player;
    auto *viewer = new MediaViewer({mediaRecord(QStringLiteral("video"), fixture(QStringLiteral("clip.mp4")))}, 0);
    w.navigator->push(viewer);
    player = viewer->state()->videoController();
    QVERIFY(player);
    // The event loop has not run since the push, so the player is caught in the middle of its
    // loading.
    QVERIFY(!player->isInitialized());
    QPointer<MediaViewer> guard(viewer);
    QTest::mouseClick(button(viewer, "mediaViewerBack"), Qt::LeftButton);
    QVERIFY(!w.navigator->contains(viewer));
    // The player is deleted in the course of closing and does not wait for the event loop, while
    // the viewer itself may go later.
    QVERIFY(!player);
    QTRY_VERIFY(!guard);
    // A second player loads the same clip from start to end. This keeps the event loop running, so
    // that anything left over from the deleted player would show up, and proves that loading still
    // works.
    VideoPlayer witness(fixture(QStringLiteral("clip.mp4")));
    QSignalSpy loaded(&witness, &VideoPlayer::initialized);
    witness.initialize();
    QVERIFY(loaded.wait(30000));
}

void TestMediaViewer::clipPlaysToItsEnd_data()
{
    QTest::addColumn<bool>("withAudio");
    QTest::addColumn<int>("holdAtFrame"); // 0: the user-interface thread is never held up
    // No audio device here: the sound track has nowhere to go.
    QTest::newRow("picture and sound") << true << 0;
    QTest::newRow("picture only") << false << 0;
    // At the fifth frame the thread sleeps for a second, most of the 1.5 seconds the clip lasts,
    // and playback still has to reach the end.
    QTest::newRow("window busy for 1 s") << true << 5;
}

void TestMediaViewer::clipPlaysToItsEnd()
{
    QFETCH(bool, withAudio);
    QFETCH(int, holdAtFrame);
    TempHome home;
    // Recording begins before there is a player, so its messages are complete when a failure
    // prints them.
    ConsoleLog console;
    const QString clip = makeClip(home.path(), QStringLiteral("ball.webm"), withAudio);
    QVERIFY(!clip.isEmpty());
    FrontWindow w;
    auto *viewer = new MediaViewer({mediaRecord(QStringLiteral("video"), clip)}, 0);
    w.navigator->push(viewer);
    QWidget *page = viewer->currentPage();
    QTRY_VERIFY_WITH_TIMEOUT(page->findChild<VideoFrameView *>(), 30000);
    auto *frame = page->findChild<VideoFrameView *>();
    QPointer<VideoPlayer> player = viewer->state()->videoController();
    // The first picture must have arrived before it is copied, as it is compared with the last one
    // at the end.
    QTRY_VERIFY_WITH_TIMEOUT(!player->currentFrame().isNull(), 30000);
    const QImage first = player->currentFrame();
    // The highest position seen is kept and not the latest, so a position that falls back after
    // the end does not matter.
    qint64 furthest = 0;
    // Declared after furthest and so destroyed before it, which cuts the connection before the
    // variable it writes to is gone.
    QObject context;
    connect(player, &VideoPlayer::positionChanged, &context,
            [&furthest](qint64 at) { furthest = std::max(furthest, at); });
    // Frames are counted from this call, so it has to come before the click that starts playback.
    holdUpAtFrame(player, holdAtFrame, 1000, &context);
    // Listens from before the start, since an end reported earlier than the connection would be
    // missed.
    const EndOfMedia end(player.data());
    // With no media player to listen to, reached() would stay false and the wait below could only
    // time out.
    QVERIFY(end.watches());

    QTest::mouseClick(frame, Qt::LeftButton, {}, frame->rect().center());
    QTRY_VERIFY(!frame->showsPlaySymbol());
    QTRY_VERIFY2_WITH_TIMEOUT(end.reached(), qPrintable(console.lines.join(QLatin1Char('\n'))), 30000);
    // Reaching the end must not cost the viewer its player; the next line checks that it is still
    // the same one.
    QVERIFY(player);
    QCOMPARE(viewer->state()->videoController(), player.data());
    // The picture moved on with the position, and the play symbol is back.
    QVERIFY2(furthest >= 1000, qPrintable(QString::number(furthest)));
    // The ball in the clip moves, so a picture that has advanced differs from the first.
    QVERIFY(player->currentFrame() != first);
    QTRY_VERIFY(frame->showsPlaySymbol());
    QVERIFY(!console.contains(QStringLiteral("VideoPlayer初始化错误: ")));
}

QTEST_MAIN(TestMediaViewer)
#include "test_media_viewer.moc"
