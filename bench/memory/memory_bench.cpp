// Opens the memory space on a stored list of N memories (every kind, one in
// ten a video with a file) and times it to the first painted grid. The ratio
// of 1,000 against 12 shows whether opening costs what is on screen. Video
// stills go through the real thumbnailer with a tool that writes nothing.
// The same against 10,000 shows whether the cost grows with the list. Large
// and small open in turn; each pair gives a ratio, whose median and spread
// are printed.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <tuple>

#include "api/chat_service.h"
#include "bench_pairs.h"
#include "l10n/app_localizations.h"
#include "memory/memory_provider.h"
#include "platform/preferences_store.h"
#include "platform/video_thumbnailer.h"
#include "screens/memory/memory_space_screen.h"
#include "storage/local_storage_service.h"
#include "utils/console.h"

namespace {

QList<QJsonObject> memories(int n, const QString &videoPath)
{
    static const char *types[] = {"", "image/png", "document", "audio/mpeg", "application/pdf", "", "image", "", "text/plain", ""};
    QList<QJsonObject> out;
    for (int i = 0; i < n; ++i) {
        QJsonObject r{{"id", QStringLiteral("m%1").arg(i)},
                      {"text", QStringLiteral("Memory number %1 with a line of text to wrap").arg(i)},
                      {"isMemory", true},
                      {"memoryOrder", n - i},
                      {"timestamp", "2024-03-01T08:00:00.000Z"}};
        if (i % 10 == 9) {
            r.insert("fileType", "video/mp4");
            r.insert("fileName", QStringLiteral("clip%1.mp4").arg(i));
            r.insert("filePath", videoPath);
        } else if (*types[i % 10]) {
            r.insert("fileType", QString::fromLatin1(types[i % 10]));
            r.insert("fileName", QStringLiteral("file%1.bin").arg(i));
        }
        out.append(r);
    }
    return out;
}

// Milliseconds from building the screen to its grid's first paint.
double openOnce(LocalStorageService &storage, PreferencesStore &prefs, MemoryProvider &provider, const QString &key,
                int *thumbnailsAsked)
{
    QWidget window;
    window.resize(1000, 800);
    window.show();
    MemorySpaceScreen::Services services;
    services.storage = &storage;
    services.preferences = &prefs;
    services.memory = &provider;
    // No server answers here: the sync fails in the background, as offline.
    static ApiClient http;
    services.chat = std::make_shared<ChatService>(QStringLiteral("http://127.0.0.1:9/api"), prefs, http);
    static VideoThumbnailer thumbnailer(VideoThumbnailer::Options{.program = QStringLiteral("true")});
    const MemoryGridView::Thumbnailer stills = MemoryGridView::videoThumbnails(thumbnailer);
    services.videoStills = [thumbnailsAsked, stills](const QString &path, QObject *context, std::function<void(QImage)> done) {
        ++*thumbnailsAsked;
        stills(path, context, std::move(done));
    };
    QElapsedTimer timer;
    timer.start();
    auto *screen = new MemorySpaceScreen(services, key, std::nullopt, &window);
    screen->resize(window.size());
    bool painted = false;
    QObject::connect(screen->grid(MemoryTab::All), &MemoryGridView::firstPainted, [&] { painted = true; });
    screen->show();
    while (!painted && timer.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double ms = timer.nsecsElapsed() / 1e6;
    delete screen;
    QCoreApplication::processEvents();
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en")));
    Console::setSinkForTesting([](const QString &) {});
    QTemporaryDir dir;
    PreferencesStore prefs(dir.filePath("preferences.json"));
    prefs.setString(QStringLiteral("auth_token"), QStringLiteral("bench-token"));
    LocalStorageService storage(prefs, dir.filePath("store"));
    const QString video = dir.filePath("clip.mp4");
    QFile file(video);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.write(QByteArray(4096, 'v'));
    file.close();
    storage.saveMemories(QStringLiteral("small"), memories(12, video));
    storage.saveMemories(QStringLiteral("large"), memories(1000, video));
    storage.saveMemories(QStringLiteral("huge"), memories(10000, video));
    MemoryProvider provider;

    int askedSmall = 0;
    openOnce(storage, prefs, provider, QStringLiteral("small"), &askedSmall); // warm-up
    for (const auto &[key, count, name] : {std::tuple{"large", 1000, "memory_open_1000"},
                                           std::tuple{"huge", 10000, "memory_open_10k"}}) {
        int askedLarge = 0;
        const auto figure = BenchPairs::alternate(
            5, 5,
            [&] {
                askedLarge = 0;
                return openOnce(storage, prefs, provider, QString::fromLatin1(key), &askedLarge);
            },
            [&] {
                askedSmall = 0;
                return openOnce(storage, prefs, provider, QStringLiteral("small"), &askedSmall);
            });
        std::printf("# memory open, 12 memories: %.1f ms (%d thumbnails asked)\n", figure.baseline, askedSmall);
        std::printf("# memory open, %d memories: %.1f ms (%d thumbnails asked)\n", count, figure.ours, askedLarge);
        BenchPairs::report(name, figure);
    }
    return 0;
}
