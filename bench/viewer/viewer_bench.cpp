// The media viewer opened on 1,000 image records to its first painted page
// with its picture, against the same viewer opened on one record, in one run:
// "viewer_open_1000: ratio R" (lower is better; 1 means the list costs nothing).
//
//   PARVELA_BENCH_VIEWER_RECORDS  records in the long list (1000)
//   PARVELA_BENCH_ROUNDS          openings of each (45), in turn, in five pairs
//                                 of blocks; "viewer_open_1000: spread S" too
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "bench_pairs.h"
#include "l10n/app_localizations.h"
#include "media_viewer/media_viewer.h"
#include "media_viewer/zoomable_image_view.h"
#include "widgets/navigator.h"

namespace {

int envNumber(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariable(name).toInt(&ok);
    return ok && value > 0 ? value : fallback;
}

// Pushes a viewer on the list and paints it once its picture, decoded on a
// worker thread, is there; the time in ms.
double openOnce(Navigator &navigator, QWidget &window, const QList<QJsonObject> &list)
{
    QElapsedTimer timer;
    timer.start();
    auto *viewer = new MediaViewer(list, 0);
    navigator.push(viewer);
    const auto *page = qobject_cast<ZoomableImageView *>(viewer->currentPage());
    while (page && page->isLoading() && timer.elapsed() < 30000)
        QCoreApplication::processEvents();
    window.repaint();
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    navigator.removePage(viewer);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en")));
    const int records = envNumber("PARVELA_BENCH_VIEWER_RECORDS", 1000);
    // The picture comes from a worker thread, whose wake-up a busy machine
    // delays now and then: more openings a pair keep the figure steady.
    const int rounds = envNumber("PARVELA_BENCH_ROUNDS", 45);

    QTemporaryDir dir;
    QImage picture(1600, 1200, QImage::Format_RGB32);
    picture.fill(QColor(0x3B, 0x82, 0xF6));
    QList<QJsonObject> longList;
    for (int i = 0; i < records; ++i) {
        const QString path = dir.path() + QStringLiteral("/p%1.jpg").arg(i);
        // A few distinct files are enough: only the first page is ever read.
        if (i < 4)
            picture.save(path);
        longList.append(QJsonObject{{"id", QString::number(i)}, {"fileType", "image"},
                                    {"localFilePath", dir.path() + QStringLiteral("/p%1.jpg").arg(i % 4)},
                                    {"fileName", QStringLiteral("p%1.jpg").arg(i)}});
    }
    const QList<QJsonObject> oneRecord{longList.first()};

    QWidget window;
    window.resize(1000, 720);
    auto *navigator = new Navigator(&window);
    navigator->setGeometry(window.rect());
    window.show();
    // Warm up both paths (image decoder, fonts, icons).
    openOnce(*navigator, window, oneRecord);
    openOnce(*navigator, window, longList);

    const auto figure = BenchPairs::alternate(
        5, std::max(1, rounds / 5), [&] { return openOnce(*navigator, window, longList); },
        [&] { return openOnce(*navigator, window, oneRecord); });
    BenchPairs::report("viewer_open_1000", figure);
    std::fprintf(stderr, "  %d records %.2f ms, 1 record %.2f ms (medians of %d)\n", records, figure.ours,
                 figure.baseline, rounds);
    return 0;
}
