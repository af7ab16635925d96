// Downloads one large received file through the download queue into the file
// cache until its message is marked completed, against the same URL fetched by
// standard tools from the loopback test server: `curl -o` (download_1g) and
// `curl -s URL | tee FILE | md5sum` (download_1g_same_work: fetched, written
// and hashed, as the client does). Each round runs ours between two runs of
// each tool (curl, pipeline, ours, pipeline, curl) and takes ours over the
// tool's faster run, which holds the tools' noise down without favouring ours;
// each line is the median of the rounds' ratios, with their spread (largest
// over smallest), and the growth of the client's peak resident memory is
// printed. A first round warms up and is not counted. The files go to
// /dev/shm where it exists (or PARVELA_BENCH_DIR).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <functional>
#include <optional>

#include "bench_memory.h"
#include "chat/download_queue.h"
#include "l10n/app_localizations.h"
#include "platform/preferences_store.h"
#include "storage/local_storage_service.h"
#include "support/test_server.h"
#include "utils/console.h"

namespace {

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

void printRatios(QTextStream &out, const QString &name, const QList<double> &ratios)
{
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    out << name << ": ratio " << QString::number(median(ratios), 'f', 3) << "\n";
    out << name << ": spread " << QString::number(*high / *low, 'f', 3) << "\n";
}

// Milliseconds of one run of a shell pipeline, or nullopt when it failed.
std::optional<qint64> timeShell(const QString &script, QByteArray *output)
{
    QProcess shell;
    QElapsedTimer timer;
    timer.start();
    shell.start(QStringLiteral("bash"), {QStringLiteral("-c"), QStringLiteral("set -o pipefail; ") + script});
    shell.waitForFinished(-1);
    const qint64 ms = timer.elapsed();
    if (output)
        *output = shell.readAllStandardOutput();
    if (shell.exitStatus() != QProcess::NormalExit || shell.exitCode() != 0) {
        QTextStream(stderr) << shell.readAllStandardError();
        return std::nullopt;
    }
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    const int rounds = std::max(5, argc > 2 ? QByteArray(argv[2]).toInt() : 5);
    const QString name = mib == 1024 ? QStringLiteral("download_1g") : QStringLiteral("download_%1MiB").arg(mib);
    QTextStream out(stdout);
    QTextStream err(stderr);
    Console::setSinkForTesting([](const QString &) {});
    AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en")));

    // On a memory-backed folder where there is one: the disk's write-back,
    // which the other builds on the machine share, would swamp both sides.
    const QString base = qEnvironmentVariable("PARVELA_BENCH_DIR", QDir(QStringLiteral("/dev/shm")).exists()
                                                                        ? QStringLiteral("/dev/shm")
                                                                        : QDir::tempPath());
    QTemporaryDir dir(base + QStringLiteral("/parvela-bench-XXXXXX"));
    TestServer server;
    if (!server.start()) {
        out << "test server did not start\n";
        return 1;
    }
    server.call(QStringLiteral("POST"), QStringLiteral("/_control/files"),
                QJsonObject{{"name", "big.bin"}, {"size", double(mib << 20)}});
    const QString path = QStringLiteral("/api/test-files/big.bin");
    const QString url = server.baseUrl() + path;
    PreferencesStore preferences(dir.path() + QStringLiteral("/preferences.json"));
    const QString target = dir.path() + QStringLiteral("/tool.bin");
    const QString header = QStringLiteral("-H 'Authorization: Bearer bench-token' '") + url + QStringLiteral("'");

    qint64 growthKiB = 0;
    QString oursName; // the stored file, named after its digest
    const std::function<std::optional<qint64>(int)> ours = [&](int round) -> std::optional<qint64> {
        const QString root = dir.path() + QStringLiteral("/store%1").arg(round);
        QDir().mkpath(root);
        const auto cleanUp = qScopeGuard([root] { QDir(root).removeRecursively(); });
        LocalStorageService storage(preferences, root);
        DownloadQueue::Services services;
        services.storage = &storage;
        services.serverBaseUrl = server.baseUrl();
        services.readToken = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("bench-token"); };
        DownloadQueue queue(services);
        bool done = false;
        QString failure;
        QObject::connect(&queue, &DownloadQueue::fileReady, &queue,
                         [&](const QJsonObject &, const QString &stored, bool fromDownload) {
                             done = fromDownload;
                             oursName = QFileInfo(stored).fileName();
                         });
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
        const qint64 ms = timer.elapsed();
        growthKiB = std::max(growthKiB, BenchMemory::statusKiB("VmHWM:") - before);
        if (!failure.isEmpty()) {
            err << "download failed: " << failure << "\n";
            return std::nullopt;
        }
        return ms;
    };
    const std::function<std::optional<qint64>(int)> curl = [&](int) -> std::optional<qint64> {
        const auto ms = timeShell(QStringLiteral("curl -sS -o '") + target + QStringLiteral("' ") + header, nullptr);
        const bool whole = QFileInfo(target).size() == (mib << 20);
        QFile::remove(target);
        return ms && whole ? ms : std::nullopt;
    };
    QString toolsDigest;
    const std::function<std::optional<qint64>(int)> sameWork = [&](int) -> std::optional<qint64> {
        QByteArray digest;
        const auto ms = timeShell(QStringLiteral("curl -sS ") + header + QStringLiteral(" | tee '") + target
                                      + QStringLiteral("' | md5sum"),
                                  &digest);
        const bool whole = QFileInfo(target).size() == (mib << 20);
        QFile::remove(target);
        toolsDigest = QString::fromLatin1(digest.left(32));
        return ms && whole ? ms : std::nullopt;
    };

    struct Side {
        const std::function<std::optional<qint64>(int)> *run;
        qint64 best = 0; // the fastest of its runs in the round
        double ms() const { return double(best); }
    };
    QList<double> curlRatios;
    QList<double> sameWorkRatios;
    // Round 0 warms the server, the page cache and the tools, and is not counted.
    for (int round = 0; round <= rounds; ++round) {
        Side a{&ours}, b{&curl}, c{&sameWork};
        // Each tool runs right before and right after ours, so that a change
        // of the machine's load during the round falls on both sides alike.
        for (Side *side : {&b, &c, &a, &c, &b}) {
            const std::optional<qint64> ms = (*side->run)(round);
            if (!ms) {
                out << name << ": a run failed\n";
                return 1;
            }
            side->best = side->best ? std::min(side->best, *ms) : std::max<qint64>(*ms, 1);
        }
        if (!oursName.contains(QLatin1Char('_') + toolsDigest.left(8) + QLatin1Char('.'))) {
            out << name << ": digest differs from md5sum's " << toolsDigest << "\n";
            return 1;
        }
        err << name << (round ? " round " : " warm-up ") << round << ": ours " << a.ms() << " ms, curl -o "
            << b.ms() << " ms, curl|tee|md5sum " << c.ms() << " ms\n";
        err.flush();
        if (round == 0)
            continue;
        curlRatios << a.ms() / b.ms();
        sameWorkRatios << a.ms() / c.ms();
    }
    printRatios(out, name, curlRatios);
    printRatios(out, name + QStringLiteral("_same_work"), sameWorkRatios);
    out << name << ": rss_growth_mib " << QString::number(static_cast<double>(growthKiB) / 1024.0, 'f', 1) << "\n";
    out.flush();
    return 0;
}
