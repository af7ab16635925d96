// The painted icon set: every glyph draws inside its box, no two glyphs draw
// the same picture, and PARVELA_ICON_SHEET=path writes a contact sheet of
// every glyph at 48 px with its name, for a look by eye.
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QtTest>
#include <utility>

#include "widgets/app_icons.h"

namespace {

// In the enum's order; the first test holds the two together.
const std::pair<AppIcon, const char *> kGlyphs[] = {
    {AppIcon::add, "add"},
    {AppIcon::groupAdd, "groupAdd"},
    {AppIcon::groups, "groups"},
    {AppIcon::groupOff, "groupOff"},
    {AppIcon::settings, "settings"},
    {AppIcon::logout, "logout"},
    {AppIcon::devices, "devices"},
    {AppIcon::memory, "memory"},
    {AppIcon::filterList, "filterList"},
    {AppIcon::arrowDownward, "arrowDownward"},
    {AppIcon::arrowBack, "arrowBack"},
    {AppIcon::send, "send"},
    {AppIcon::errorOutline, "errorOutline"},
    {AppIcon::warning, "warning"},
    {AppIcon::info, "info"},
    {AppIcon::systemUpdate, "systemUpdate"},
    {AppIcon::download, "download"},
    {AppIcon::close, "close"},
    {AppIcon::edit, "edit"},
    {AppIcon::personRemove, "personRemove"},
    {AppIcon::groupRemove, "groupRemove"},
    {AppIcon::qrScanner, "qrScanner"},
    {AppIcon::calendar, "calendar"},
    {AppIcon::moreVert, "moreVert"},
    {AppIcon::exitToApp, "exitToApp"},
    {AppIcon::people, "people"},
    {AppIcon::qrCode, "qrCode"},
    {AppIcon::keyboard, "keyboard"},
    {AppIcon::key, "key"},
    {AppIcon::flashOn, "flashOn"},
    {AppIcon::flashOff, "flashOff"},
    {AppIcon::refresh, "refresh"},
    {AppIcon::phoneIphone, "phoneIphone"},
    {AppIcon::tablet, "tablet"},
    {AppIcon::android, "android"},
    {AppIcon::laptopMac, "laptopMac"},
    {AppIcon::laptopWindows, "laptopWindows"},
    {AppIcon::desktop, "desktop"},
    {AppIcon::web, "web"},
    {AppIcon::devicesOther, "devicesOther"},
    {AppIcon::deviceHub, "deviceHub"},
    {AppIcon::phone, "phone"},
    {AppIcon::fingerprint, "fingerprint"},
    {AppIcon::help, "help"},
    {AppIcon::apps, "apps"},
    {AppIcon::infoOutline, "infoOutline"},
    {AppIcon::privacy, "privacy"},
    {AppIcon::description, "description"},
    {AppIcon::openInNew, "openInNew"},
    {AppIcon::sync, "sync"},
    {AppIcon::message, "message"},
    {AppIcon::speed, "speed"},
    {AppIcon::check, "check"},
    {AppIcon::checkCircle, "checkCircle"},
    {AppIcon::errorCircle, "errorCircle"},
    {AppIcon::attachFile, "attachFile"},
    {AppIcon::image, "image"},
    {AppIcon::videocam, "videocam"},
    {AppIcon::audiotrack, "audiotrack"},
    {AppIcon::camera, "camera"},
    {AppIcon::cloudUpload, "cloudUpload"},
    {AppIcon::cloudDownload, "cloudDownload"},
    {AppIcon::memoryFilled, "memoryFilled"},
    {AppIcon::contentCopy, "contentCopy"},
    {AppIcon::share, "share"},
    {AppIcon::folderOpen, "folderOpen"},
    {AppIcon::deleteOutline, "deleteOutline"},
    {AppIcon::checklist, "checklist"},
    {AppIcon::save, "save"},
    {AppIcon::photoLibrary, "photoLibrary"},
    {AppIcon::playArrow, "playArrow"},
    {AppIcon::chevronLeft, "chevronLeft"},
    {AppIcon::chevronRight, "chevronRight"},
    {AppIcon::search, "search"},
    {AppIcon::dashboard, "dashboard"},
    {AppIcon::textFields, "textFields"},
    {AppIcon::imageOutline, "imageOutline"},
    {AppIcon::videoLibrary, "videoLibrary"},
    {AppIcon::insertDriveFile, "insertDriveFile"},
    {AppIcon::musicNote, "musicNote"},
    {AppIcon::deleteSweep, "deleteSweep"},
    {AppIcon::playCircle, "playCircle"},
    {AppIcon::pictureAsPdf, "pictureAsPdf"},
    {AppIcon::schedule, "schedule"},
    {AppIcon::doneAll, "doneAll"},
    {AppIcon::removeCircleOutline, "removeCircleOutline"},
    {AppIcon::chatBubbleOutline, "chatBubbleOutline"},
};
// Also the first value past the last glyph, as long as the table matches the enum.
constexpr int kGlyphCount = int(std::size(kGlyphs));

// Two names for one glyph, on purpose.
bool sameGlyphByDesign(AppIcon a, AppIcon b)
{
    // Both have to be phones: phone with phoneIphone passes, phone with tablet does not.
    const auto phones = [](AppIcon i) { return i == AppIcon::phone || i == AppIcon::phoneIphone; };
    return phones(a) && phones(b);
}

// Fully opaque, so that a pixel with alpha 0 is one the glyph did not touch.
const QColor kInk = QColor::fromRgba(0xFF1F2937);

// The glyph as the screens get it: its own transparent layer, at 1:1.
QImage layerOf(AppIcon icon, int size)
{
    // The ratio of 1.0 gives an image of exactly size by size pixels, and the one fixed format
    // lets QImage's == compare two glyphs pixel by pixel.
    return AppIcons::pixmap(icon, size, kInk, 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
}

// The glyph's 48 px box in the middle of a canvas twice its size, so that
// anything drawn beyond the box shows.
QImage canvasOf(AppIcon icon)
{
    // 24 + 48 + 24 = 96: a margin of 24 px on each side catches what a glyph draws too far out.
    QImage canvas(96, 96, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels; without the fill they would count as drawn.
    canvas.fill(Qt::transparent);
    QPainter p(&canvas);
    // Paints straight onto the canvas, since a pixmap of the glyph's own size would hide any
    // overflow.
    AppIcons::paint(p, QRectF(24, 24, 48, 48), icon, kInk);
    // Ended before the image is handed out, so that no painter is still active on it.
    p.end();
    return canvas;
}

} // namespace

class TestAppIcons : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The table names every glyph once, so that the tests below see them all.
    void tableCoversTheSet()
    {
        // The value of each glyph has to equal its index. The other tests rely on this when they
        // turn an index or an int back into an AppIcon, and a glyph left out in the middle shifts
        // the rest and fails here.
        for (int i = 0; i < kGlyphCount; ++i)
            QCOMPARE(int(kGlyphs[i].first), i);
        // A value past the last glyph is none: it paints nothing.
        const QImage past = layerOf(static_cast<AppIcon>(kGlyphCount), 24);
        // Every pixel has to be fully transparent. This also catches a glyph added at the end of
        // the enum but not to the table: kGlyphCount would then be a real glyph and leave ink.
        for (int y = 0; y < past.height(); ++y)
            for (int x = 0; x < past.width(); ++x)
                QCOMPARE(qAlpha(past.pixel(x, y)), 0);
    }

    void paintsInsideItsBox_data()
    {
        // Passed as an int, which needs no metatype of its own; the row's name tells which glyph
        // failed.
        QTest::addColumn<int>("glyph");
        for (const auto &[icon, name] : kGlyphs)
            QTest::newRow(name) << int(icon);
    }

    // Something inside the box, nothing outside it (a pixmap would cut it off).
    void paintsInsideItsBox()
    {
        QFETCH(int, glyph);
        const QImage canvas = canvasOf(static_cast<AppIcon>(glyph));
        // Covers the pixels 24 to 71 in both directions; 72 is already outside.
        const QRect box(24, 24, 48, 48);
        int inside = 0;
        QList<QPoint> outside;
        for (int y = 0; y < canvas.height(); ++y) {
            for (int x = 0; x < canvas.width(); ++x) {
                // Any trace of alpha counts as drawn, so a faint antialiased edge that spills over
                // the box is found too.
                if (qAlpha(canvas.pixel(x, y)) == 0)
                    continue;
                if (box.contains(x, y))
                    ++inside;
                else
                    outside << QPoint(x, y);
            }
        }
        // A low bar against empty or nearly empty glyphs: more than 40 of the box's 48 x 48 = 2304
        // pixels.
        QVERIFY2(inside > 40, qPrintable(QStringLiteral("%1 pixels").arg(inside)));
        // The message may be built even when the check passes, so first() is kept off an empty
        // list.
        QVERIFY2(outside.isEmpty(), qPrintable(QStringLiteral("%1 pixels outside, the first at %2,%3")
                                                   .arg(outside.size())
                                                   .arg(outside.isEmpty() ? 0 : outside.first().x())
                                                   .arg(outside.isEmpty() ? 0 : outside.first().y())));
    }

    void noTwoGlyphsAlike()
    {
        // Drawn once up front and indexed like kGlyphs, so that the pairs below only compare.
        QList<QImage> pictures;
        for (const auto &[icon, name] : kGlyphs)
            pictures << layerOf(icon, 24);
        // Collected and reported together, so that one run names all the pairs that look the same.
        QStringList alike;
        for (int a = 0; a < kGlyphCount; ++a) {
            // Starting at a + 1 takes each pair once and never compares a glyph with itself.
            for (int b = a + 1; b < kGlyphCount; ++b) {
                if (pictures[a] == pictures[b] && !sameGlyphByDesign(kGlyphs[a].first, kGlyphs[b].first))
                    alike << QStringLiteral("%1 = %2").arg(kGlyphs[a].second, kGlyphs[b].second);
            }
        }
        QVERIFY2(alike.isEmpty(), qPrintable(alike.join(QStringLiteral(", "))));
    }

    // Only with PARVELA_ICON_SHEET set: every glyph on a grid, its box
    // outlined and its name under it.
    void contactSheet()
    {
        const QString path = qEnvironmentVariable("PARVELA_ICON_SHEET");
        // An unset variable and an empty one both skip the test; QSKIP returns from the function.
        if (path.isEmpty())
            QSKIP("PARVELA_ICON_SHEET names no file");
        constexpr int columns = 8, cellWidth = 120, cellHeight = 84, glyph = 48;
        // Rounds up, so that a last row that is only partly filled still gets its space: 87 glyphs
        // give (87 + 7) / 8 = 11 rows.
        const int rowsNeeded = (kGlyphCount + columns - 1) / columns;
        QImage sheet(columns * cellWidth, rowsNeeded * cellHeight, QImage::Format_ARGB32_Premultiplied);
        sheet.fill(Qt::white);
        QPainter p(&sheet);
        QFont font = p.font();
        // Set in pixels, not points, so that the names fit their cells at any screen resolution.
        font.setPixelSize(11);
        p.setFont(font);
        for (int i = 0; i < kGlyphCount; ++i) {
            // Fills row by row: glyph 10 is in column 2 of row 1, so its cell starts at 240, 84.
            const QPoint cell((i % columns) * cellWidth, (i / columns) * cellHeight);
            // Centred across the cell, (120 - 48) / 2 = 36 px from its left edge, and 8 px from
            // its top.
            const QRect box(cell.x() + (cellWidth - glyph) / 2, cell.y() + 8, glyph, glyph);
            p.setPen(QColor(0xE5, 0xE7, 0xEB));
            p.setBrush(Qt::NoBrush);
            // A one pixel pen draws one pixel past the rectangle's width and height. Moving the
            // top left corner out by one therefore puts the line just around the 48 px box, where
            // it covers no part of the glyph.
            p.drawRect(box.adjusted(-1, -1, 0, 0));
            p.drawPixmap(box.topLeft(), AppIcons::pixmap(kGlyphs[i].first, glyph, kInk, 1.0));
            p.setPen(Qt::black);
            // QRect::bottom() is the last row inside, here 55 px below the cell's top. The name
            // takes the rows from 59 on, 18 px high, and stays within the 84 px cell.
            p.drawText(QRect(cell.x(), box.bottom() + 4, cellWidth, 18), Qt::AlignHCenter | Qt::AlignTop,
                       QString::fromLatin1(kGlyphs[i].second));
        }
        p.end();
        // Written as PNG whatever the path's extension; a path that cannot be written fails the
        // test.
        QVERIFY2(sheet.save(path, "PNG"), qPrintable(path));
    }
};

// Pixmaps and fonts need a GUI application object, so the guiless main would not do.
QTEST_MAIN(TestAppIcons)
#include "test_app_icons.moc"
