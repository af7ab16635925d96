// Copying a shared file, each figure a ratio of our time to the baseline's for
// the same work in the same run (lower is better), and the growth of the
// process's peak memory while it copies:
//
//   share_copy_1gib: ratio R            copySharedFile against md5sum + cp
//   share_copy_1gib: rss_growth_mib M
//   share_copy_1gib_again: ratio R      the same content again (no copy) against md5sum
//
// Each round runs all four in turn and gives one pair of each figure; the
// median pair ratio and the spread ("NAME: spread S") are printed.
// PARVELA_BENCH_SHARE_BYTES sets the file's size (1073741824),
// PARVELA_BENCH_ROUNDS the rounds (5, at least 5), PARVELA_BENCH_DIR the scratch folder
// (/dev/shm where it exists).
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench_memory.h"
#include "bench_pairs.h"
#include "share/system_share_service.h"
#include "utils/console.h"

namespace {

qint64 envNumber(const char *name, qint64 fallback)
{
    bool ok = false;
    const qint64 value = qEnvironmentVariable(name).toLongLong(&ok);
    return ok && value > 0 ? value : fallback;
}


double runShell(const QString &script)
{
    QElapsedTimer timer;
    timer.start();
    QProcess p;
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
    p.waitForFinished(-1);
    if (p.exitCode() != 0)
        std::fprintf(stderr, "baseline failed: %s\n", p.readAllStandardError().constData());
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

double timeCopy(SystemShareService &share, const QString &source, QString *path)
{
    QElapsedTimer timer;
    timer.start();
    *path = QCoro::waitFor(share.copySharedFile(source, QStringLiteral("big.bin")));
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

void writeLargeFile(const QString &path, qint64 bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    QByteArray block(8 * 1024 * 1024, Qt::Uninitialized);
    auto *words = reinterpret_cast<quint32 *>(block.data());
    QRandomGenerator::global()->fillRange(words, block.size() / 4);
    for (qint64 written = 0; written < bytes;) {
        const qint64 n = std::min<qint64>(block.size(), bytes - written);
        f.write(block.constData(), n);
        words[0] ^= static_cast<quint32>(written); // no two blocks alike
        written += n;
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    Console::setSinkForTesting([](const QString &) {});
    const qint64 bytes = envNumber("PARVELA_BENCH_SHARE_BYTES", 1073741824);
    const int rounds = std::max(5, static_cast<int>(envNumber("PARVELA_BENCH_ROUNDS", 5)));
    // On a memory-backed folder where there is one: the disk's write-back
    // would swamp both sides, as it does for the download figures.
    const QString parent = qEnvironmentVariable("PARVELA_BENCH_DIR", QDir(QStringLiteral("/dev/shm")).exists()
                                                                          ? QStringLiteral("/dev/shm")
                                                                          : QDir::tempPath());
    QTemporaryDir scratch(parent + QStringLiteral("/share_bench_XXXXXX"));
    if (!scratch.isValid())
        qFatal("no scratch folder");
    const QString source = scratch.filePath(QStringLiteral("source.bin"));
    writeLargeFile(source, bytes);

    std::vector<double> ours, baseline, again, hashOnly;
    qint64 rssGrowthKib = 0;
    for (int round = 0; round < rounds; ++round) {
        const QString folder = scratch.filePath(QStringLiteral("shared_%1").arg(round));
        SystemShareService share(SystemShareService::Services{nullptr, nullptr, folder});
        BenchMemory::resetPeak();
        const qint64 before = BenchMemory::statusKiB("VmRSS:");
        QString copy;
        ours.push_back(timeCopy(share, source, &copy));
        rssGrowthKib = std::max(rssGrowthKib, BenchMemory::statusKiB("VmHWM:") - before);
        if (QFileInfo(copy).size() != bytes)
            qFatal("copy is incomplete");

        const QString target = scratch.filePath(QStringLiteral("cp_%1.bin").arg(round));
        baseline.push_back(runShell(QStringLiteral("md5sum '%1' >/dev/null && cp '%1' '%2'").arg(source, target)));
        QFile::remove(target);

        QString reused;
        again.push_back(timeCopy(share, source, &reused));
        if (reused != copy)
            qFatal("the same content was copied again");
        hashOnly.push_back(runShell(QStringLiteral("md5sum '%1' >/dev/null").arg(source)));
        QDir(folder).removeRecursively();
    }
    BenchPairs::report("share_copy_1gib", BenchPairs::figureOf(ours, baseline));
    std::printf("share_copy_1gib: rss_growth_mib %.1f\n", static_cast<double>(rssGrowthKib) / 1024.0);
    BenchPairs::report("share_copy_1gib_again", BenchPairs::figureOf(again, hashOnly));
    return 0;
}
