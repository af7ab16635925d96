// Opens the media viewer on the committed media files and saves pictures of
// it into the folder given as the first argument. Not a test: a way to look.
#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QtTest>

#include "front/front_fixture.h"
#include "l10n/app_localizations.h"
#include "media_viewer/media_viewer.h"
#include "media_viewer/video_frame_view.h"
#include "media_viewer/zoomable_image_view.h"
#include "support/fake_photo_library.h"
#include "support/temp_home.h"
#include "theme/app_theme.h"
#include "viewer_fixture.h"

namespace {

// Set once in main, before the first call of shoot.
QString g_dir;

// The wait runs the event loop, so loading and animations go on before the window is grabbed. The
// folder must exist already, since saving creates none.
void shoot(FrontWindow &w, const QString &name, int settleMs = 700)
{
    QTest::qWait(settleMs);
    w.window.grab().save(g_dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

QString drawScene(const QString &folder)
{
    QImage image(1200, 800, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, 800);
    sky.setColorAt(0, QColor(0x60, 0xA5, 0xFA));
    sky.setColorAt(1, QColor(0xFD, 0xE6, 0x8A));
    p.fillRect(image.rect(), sky);
    p.setBrush(QColor(0x16, 0xA3, 0x4A));
    p.setPen(Qt::NoPen);
    // The centre lies below the picture's 800 rows: with a radius of 380 the top is at 900 - 380 =
    // 520, so only a hill shows.
    p.drawEllipse(QPoint(300, 900), 700, 380);
    p.setBrush(QColor(0xF5, 0x9E, 0x0B));
    p.drawEllipse(QPoint(900, 200), 90, 90);
    p.setPen(QPen(Qt::white, 6));
    p.drawText(QRect(0, 40, 1200, 80), Qt::AlignCenter, QStringLiteral("Parvela"));
    // Ends the painting on the image before it is written out.
    p.end();
    const QString path = folder + QStringLiteral("/landscape.jpg");
    image.save(path);
    return path;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    AppTheme::applyLightTheme(app);
    AppLocalizations::setCurrent(AppLocalizations::load(argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("en")));
    g_dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath();
    TempHome home(TempHome::Home::temporary);
    const QString scene = drawScene(home.path());
    const QString clip = fixture(QStringLiteral("clip.mp4"));
    // The order matters, as the viewers below open these by index: 0 and 1 in their own blocks, 2
    // to 5 in the last loop. The two "gone" paths are never written, and broken.jpg has the two
    // bytes that start a JPEG with plain text after them, so it exists but can't be decoded.
    const QList<QJsonObject> list{
        mediaRecord(QStringLiteral("image"), scene, QStringLiteral("landscape_from_the_trip_to_the_mountains.jpg")),
        mediaRecord(QStringLiteral("video"), clip, QStringLiteral("clip.mp4")),
        mediaRecord(QStringLiteral("image/png"), scene, QStringLiteral("screenshot.png")),
        mediaRecord(QStringLiteral("image"), home.path() + QStringLiteral("/gone.jpg"), QStringLiteral("gone.jpg")),
        mediaRecord(QStringLiteral("video"), home.path() + QStringLiteral("/gone.mp4"), QStringLiteral("gone.mp4")),
        mediaRecord(QStringLiteral("image"),
                    writeBytes(home.path(), QStringLiteral("broken.jpg"), QByteArray("\xFF\xD8 no picture follows")),
                    QStringLiteral("broken.jpg")),
    };
    const QSize size(1000, 720);
    // Declared outside the block, so it outlives the window and the viewer that is given its
    // address.
    FakePhotoLibrary library;

    {
        FrontWindow w(size);
        auto *viewer = new MediaViewer(list, 0, {.photoLibrary = &library});
        w.navigator->push(viewer);
        shoot(w, QStringLiteral("viewer_image"));
        auto *image = qobject_cast<ZoomableImageView *>(viewer->currentPage());
        image->setZoom(2.2, QPointF(700, 250));
        shoot(w, QStringLiteral("viewer_image_zoomed"));
        viewer->state()->toggleUI();
        shoot(w, QStringLiteral("viewer_bars_faded"));
        // Toggled a second time to undo the first, with time to settle before the menu opens.
        viewer->state()->toggleUI();
        QTest::qWait(400);
        viewer->showActionMenu();
        shoot(w, QStringLiteral("viewer_sheet_image"));
        // The sheet is closed first, so that it is not in the next picture.
        w.navigator->dialogs().at(0)->close();
        viewer->state()->saveToLocal(viewer->state()->currentItem());
        shoot(w, QStringLiteral("viewer_saved_snack"), 400);
    }
    {
        FrontWindow w(size);
        auto *viewer = new MediaViewer(list, 1);
        w.navigator->push(viewer);
        QWidget *page = viewer->currentPage();
        // Looks for the video's view every 50 ms, at most 300 times, so about 15 seconds; after
        // that the picture is taken with or without it.
        for (int i = 0; i < 300 && !page->findChild<VideoFrameView *>(); ++i)
            QTest::qWait(50);
        shoot(w, QStringLiteral("viewer_video_waiting"));
    }
    const QStringList names{QStringLiteral("viewer_sheet_png"), QStringLiteral("viewer_error_image"),
                            QStringLiteral("viewer_error_video"), QStringLiteral("viewer_error_undecodable")};
    // Name i belongs to record 2 + i: 0 is the PNG record with its menu open, 1 the missing image,
    // 2 the missing video and 3 the undecodable file. Each gets a window of its own, so nothing
    // carries over from the one before.
    for (int i = 0; i < names.size(); ++i) {
        FrontWindow w(size);
        auto *viewer = new MediaViewer(list, 2 + i);
        w.navigator->push(viewer);
        if (i == 0)
            viewer->showActionMenu();
        shoot(w, names.at(i));
    }
    return 0;
}
