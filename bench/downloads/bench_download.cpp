// Downloads one large received file through the download queue into the file
// cache until its message is marked completed, and the same URL with `curl -o`
// from the loopback test server; prints the time ratio and the growth of the
// client's peak resident memory during its download.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <algorithm>

#include "bench_memory.h"
#include "chat/download_queue.h"
#include "l10n/app_localizations.h"
#include "platform/preferences_store.h"
#include "storage/local_storage_service.h"
#include "support/test_server.h"
#include "utils/console.h"

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 2;
    const QString name = mib == 1024 ? QStringLiteral("download_1g") : QStringLiteral("download_%1MiB").arg(mib);
    QTextStream out(stdout);
    Console::setSinkForTesting([](const QString &) {});
    AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en")));

    QTemporaryDir dir;
    TestServer server;
    if (!server.start()) {
        out << "test server did not start\n";
        return 1;
    }
    server.call(QStringLiteral("POST"), QStringLiteral("/_control/files"),
                QJsonObject{{"name", "big.bin"}, {"size", double(mib << 20)}});
    const QString path = QStringLiteral("/api/test-files/big.bin");
    PreferencesStore preferences(dir.path() + QStringLiteral("/preferences.json"));

    qint64 best = -1;
    qint64 bestCurl = -1;
    qint64 growthKiB = 0;
    for (int round = 0; round < rounds; ++round) {
        const QString root = dir.path() + QStringLiteral("/store%1").arg(round);
        QDir().mkpath(root);
        LocalStorageService storage(preferences, root);
        DownloadQueue::Services services;
        services.storage = &storage;
        services.serverBaseUrl = server.baseUrl();
        services.readToken = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("bench-token"); };
        DownloadQueue queue(services);
        bool done = false;
        QString failure;
        QObject::connect(&queue, &DownloadQueue::fileReady, &queue,
                         [&](const QJsonObject &, const QString &, bool stored) { done = stored; });
        QObject::connect(&queue, &DownloadQueue::notice, &queue, [&](const ChatNotice &n) {
            failure = n.text;
            done = true;
        });
        const qint64 before = BenchMemory::statusKiB("VmRSS:");
        BenchMemory::resetPeak();
        QElapsedTimer timer;
        timer.start();
        queue.autoDownloadFile(QJsonObject{{"id", "m"}, {"fileName", "big.bin"}, {"fileUrl", path},
                                           {"fileSize", double(mib << 20)}, {"fileType", "document"}});
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const qint64 ours = timer.elapsed();
        growthKiB = std::max(growthKiB, BenchMemory::statusKiB("VmHWM:") - before);
        if (!failure.isEmpty()) {
            out << "download failed: " << failure << "\n";
            return 1;
        }

        QProcess curl;
        const QString target = dir.path() + QStringLiteral("/curl.bin");
        timer.restart();
        curl.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("-o"), target, QStringLiteral("-H"),
                                            QStringLiteral("Authorization: Bearer bench-token"),
                                            server.baseUrl() + path});
        curl.waitForFinished(-1);
        const qint64 theirs = timer.elapsed();
        if (QFileInfo(target).size() != (mib << 20)) {
            out << "curl download failed: " << curl.readAllStandardError() << "\n";
            return 1;
        }
        QFile::remove(target);
        QDir(root).removeRecursively();
        best = best < 0 ? ours : std::min(best, ours);
        bestCurl = bestCurl < 0 ? theirs : std::min(bestCurl, theirs);
    }
    out << name << ": ratio " << QString::number(static_cast<double>(best) / std::max<qint64>(bestCurl, 1), 'f', 3)
        << "\n";
    out << name << ": rss_growth_mib " << QString::number(static_cast<double>(growthKiB) / 1024.0, 'f', 1) << "\n";
    out.flush();
    QTextStream(stderr) << name << ": ours " << best << " ms, curl " << bestCurl << " ms\n";
    return 0;
}
