// Decodes pictures the way one part of the application does, all of them at
// once, and prints how far that raised the resident memory of the process
// and its decoding helper together:
//
//     decode_probe WAY FILE...
//     raise_kib=123456 decoded=300x225,none
//
// WAY: preview (the chat's preview data from the file), bytes (the same from
// the file's bytes), bubble (the chat bubble's picture of the file), card
// (a memory card's picture), viewer (the media viewer's page), composer (an
// attachment's thumbnail). Run by test_image_decoding in a process of its
// own, so that nothing else of the test counts.
#include <QApplication>
#include <QCoro/QCoroTask>
#include <QFile>
#include <QImage>
#include <QJsonObject>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

#include "chat/chat_composer.h"
#include "chat/image_preview_data.h"
#include "chat_screen/file_preview_cards.h"
#include "l10n/app_localizations.h"
#include "media_viewer/media_viewer.h"
#include "media_viewer/zoomable_image_view.h"
#include "memory/memory_card_picture.h"
#include "platform/image_decoding.h"
#include "support/process_status.h"

namespace {

qint64 statusKib(const char *key, const QString &process = QStringLiteral("self"))
{
    return processStatusKib(key, process);
}

// From here on VmHWM counts from what is resident now.
bool resetPeak(const QString &process = QStringLiteral("self"))
{
    QFile refs(QStringLiteral("/proc/%1/clear_refs").arg(process));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// The highest peak of any decoding helper seen since start(): the helper
// that runs now is asked often, so that one that ends (killed at its limit)
// is counted as it last stood.
class HelperPeaks
{
public:
    bool start()
    {
        const QList<qint64> pids = ImageDecoding::helperProcessIds();
        if (pids.size() != 1 || !resetPeak(QString::number(pids.first())))
            return false;
        m_before = statusKib("VmRSS", QString::number(pids.first()));
        m_timer.callOnTimeout([this] { look(); });
        m_timer.start(2);
        return m_before > 0;
    }
    qint64 raiseKib()
    {
        look();
        return m_peak - m_before;
    }

private:
    void look()
    {
        for (const qint64 pid : ImageDecoding::helperProcessIds())
            m_peak = std::max(m_peak, statusKib("VmHWM", QString::number(pid)));
    }

    QTimer m_timer;
    qint64 m_before = 0;
    qint64 m_peak = 0;
};

QString sizeText(const QImage &image)
{
    return image.isNull() ? QStringLiteral("none")
                          : QStringLiteral("%1x%2").arg(image.width()).arg(image.height());
}

using Done = std::function<void(QString)>;

QCoro::Task<> awaitImage(QCoro::Task<QImage> decoding, Done done)
{
    const QImage image = co_await std::move(decoding);
    done(sizeText(image));
}

QCoro::Task<> awaitPreview(QCoro::Task<std::optional<ImagePreviewData>> computing, Done done)
{
    const std::optional<ImagePreviewData> data = co_await std::move(computing);
    done(data ? sizeText(QImage::fromData(data->bytes, "PNG")) : QStringLiteral("none"));
}

// Starts one decode of path the way named; done gets the decoded size.
bool start(const QString &way, const QString &path, QWidget *owner, const Done &done)
{
    if (way == QLatin1String("preview")) {
        awaitPreview(ImagePreviewData::compute(path), done);
    } else if (way == QLatin1String("bytes")) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        awaitPreview(ImagePreviewData::computeFromBytes(file.readAll()), done);
    } else if (way == QLatin1String("card")) {
        awaitImage(MemoryCardPicture::decodeFile(path), done);
    } else if (way == QLatin1String("bubble")) {
        auto *widget = new ImagePreviewWidget(std::nullopt, std::nullopt, path, owner);
        QObject::connect(widget, &ImagePreviewWidget::fileDecoded, widget, [widget, done] {
            done(widget->showsPlaceholder() ? QStringLiteral("none") : QStringLiteral("shown"));
        });
    } else if (way == QLatin1String("viewer")) {
        const QJsonObject record{{"id", path}, {"fileType", "image"}, {"localFilePath", path}};
        auto *viewer = new MediaViewer({record}, 0, {}, owner);
        viewer->resize(1000, 720);
        auto *page = qobject_cast<ZoomableImageView *>(viewer->currentPage());
        if (!page)
            return false;
        auto *poll = new QTimer(viewer);
        QObject::connect(poll, &QTimer::timeout, viewer, [page, poll, done] {
            if (page->isLoading())
                return;
            poll->stop();
            done(sizeText(page->image()));
        });
        poll->start(10);
    } else if (way == QLatin1String("composer")) {
        auto *composer = new ChatComposer(owner);
        QObject::connect(composer, &ChatComposer::thumbnailDecoded, composer, [composer, done](const QString &id) {
            done(sizeText(composer->attachment(id)->thumbnail));
        });
        composer->addFileToPreview(path, QStringLiteral("picture.jpg"), QFile(path).size());
    } else {
        return false;
    }
    return true;
}

// Decodes every path at once; calls finished with their sizes in order.
void decodeAll(const QString &way, const QStringList &paths, QWidget *owner,
               std::function<void(QStringList)> finished)
{
    auto results = std::make_shared<QStringList>(paths.size(), QString());
    auto left = std::make_shared<qsizetype>(paths.size());
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const bool started = start(way, paths.at(i), owner, [results, left, i, finished](QString size) {
            (*results)[i] = size;
            if (--*left == 0)
                finished(*results);
        });
        if (!started) {
            std::fprintf(stderr, "cannot decode %s by %s\n", qPrintable(paths.at(i)), qPrintable(way));
            QCoreApplication::exit(2);
            return;
        }
    }
}

} // namespace

// Under AddressSanitizer, memory freed is given back at once instead of being
// kept in quarantine, where it would count as the application's.
extern "C" __attribute__((used, visibility("default"))) const char *__asan_default_options()
{
    return "quarantine_size_mb=0";
}

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen"); // nothing is shown
    QApplication app(argc, argv);
    // The viewer says in words why a picture cannot be shown, as the application does.
    AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en")));
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: decode_probe WAY WARM-UP-PICTURE FILE...\n");
        return 2;
    }
    const QString way = args.at(0);
    const QString warmUp = args.at(1);
    const QStringList paths = args.mid(2);
    QWidget owner; // of every widget that decodes, never shown
    qint64 before = 0;
    HelperPeaks helper;
    // A small picture first, so that what every decode loads once (the
    // plugin, the threads, the widgets' fonts) is not counted.
    decodeAll(way, {warmUp}, &owner, [&](const QStringList &) {
        if (!resetPeak() || !helper.start()) {
            std::fprintf(stderr, "cannot reset the peaks\n");
            QCoreApplication::exit(2);
            return;
        }
        before = statusKib("VmRSS");
        decodeAll(way, paths, &owner, [&](const QStringList &sizes) {
            const qint64 own = statusKib("VmHWM") - before;
            const qint64 helpers = helper.raiseKib();
            std::fprintf(stderr, "application +%lld MiB, decoding helper +%lld MiB\n",
                         static_cast<long long>(own / 1024), static_cast<long long>(helpers / 1024));
            std::printf("raise_kib=%lld decoded=%s\n", static_cast<long long>(own + helpers),
                        qPrintable(sizes.join(QLatin1Char(','))));
            std::fflush(stdout);
            QCoreApplication::exit(0);
        });
    });
    return app.exec();
}
