// Storage figures, each a ratio of our time to a baseline's for the same work,
// measured in one run: "NAME: ratio R" (lower is better).
//
//   storage_bench [conversation|history|md5|dedup]...   (default: all four)
//
// Sizes come from the environment:
//   PARVELA_BENCH_MESSAGES      messages in the conversation (10000)
//   PARVELA_BENCH_MD5_BYTES     size of the hashed file (1073741824)
//   PARVELA_BENCH_DEDUP_ENTRIES FileHashMap lines of the large index (10000)
//   PARVELA_BENCH_DEDUP_BYTES   size of the de-duplicated content (262144)
//   PARVELA_BENCH_DIR           where the scratch files go (the system's temp folder)
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "bench_pairs.h"
#include "platform/preferences_store.h"
#include "sample_messages.h"
#include "storage/file_hash_map.h"
#include "storage/local_storage_service.h"
#include "utils/console.h"

namespace {

qint64 envNumber(const char *name, qint64 fallback)
{
    bool ok = false;
    const qint64 value = qEnvironmentVariable(name).toLongLong(&ok);
    return ok && value > 0 ? value : fallback;
}

// Runs both in turn, so that drift in the machine's speed hits both alike:
// `rounds` of each, in five pairs of blocks.
BenchPairs::Figure ratio(int rounds, const std::function<void()> &ours, const std::function<void()> &baseline)
{
    return BenchPairs::alternateTimed(5, std::max(1, rounds / 5), ours, baseline);
}

using BenchPairs::report;

QString scratchParent()
{
    const QString dir = qEnvironmentVariable("PARVELA_BENCH_DIR");
    return dir.isEmpty() ? QDir::tempPath() : dir;
}

void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size())
        qFatal("cannot write %s", qPrintable(path));
}

// The baseline of a save: the same list written as plain JSON.
void writeBare(const QString &path, const QList<QJsonObject> &messages)
{
    QJsonArray array;
    for (const QJsonObject &m : messages)
        array.append(m);
    writeFile(path, QJsonDocument(array).toJson(QJsonDocument::Compact));
}

void conversation()
{
    const int count = static_cast<int>(envNumber("PARVELA_BENCH_MESSAGES", 10000));
    QTemporaryDir dir(scratchParent() + QStringLiteral("/parvela-bench-XXXXXX"));
    PreferencesStore prefs(dir.filePath(QStringLiteral("preferences.json")));
    LocalStorageService storage(prefs, dir.filePath(QStringLiteral("root")));
    const QString id = QStringLiteral("group_bench");
    const QList<QJsonObject> messages = sampleMessages(count);
    storage.saveChatMessages(id, messages);
    const QString file = storage.getPermanentStoragePath() + QStringLiteral("/chat_data/chat_") + id + QStringLiteral(".json");
    const QString bare = dir.filePath(QStringLiteral("bare.json"));

    qsizetype sink = 0;
    constexpr int loads = 35;
    report("load_chat_10k", ratio(
        loads, [&] { sink += storage.loadChatMessages(id).size(); },
        [&] {
            QFile f(file);
            f.open(QIODevice::ReadOnly);
            sink += QJsonDocument::fromJson(f.readAll()).array().size();
        }));
    report("save_chat_10k", ratio(
        35, [&] { storage.saveChatMessages(id, messages); },
        [&] { writeBare(bare, messages); }));
    if (sink != 2 * loads * count)
        qFatal("loads returned %lld records", static_cast<long long>(sink));
}

// The same saves and preference writes with a user's history stored: five
// other conversations of the same size.
void history()
{
    const int count = static_cast<int>(envNumber("PARVELA_BENCH_MESSAGES", 10000));
    QTemporaryDir dir(scratchParent() + QStringLiteral("/parvela-bench-XXXXXX"));
    PreferencesStore prefs(dir.filePath(QStringLiteral("preferences.json")));
    LocalStorageService storage(prefs, dir.filePath(QStringLiteral("root")));
    const QList<QJsonObject> messages = sampleMessages(count);
    for (int i = 0; i < 5; ++i)
        storage.saveChatMessages(QStringLiteral("group_other_%1").arg(i), sampleMessages(count, QString::number(i)));
    const QString id = QStringLiteral("group_bench");
    storage.saveChatMessages(id, messages);
    const QString bare = dir.filePath(QStringLiteral("bare.json"));

    report("save_chat_10k_among_5", ratio(
        35, [&] { storage.saveChatMessages(id, messages); },
        [&] { writeBare(bare, messages); }));

    QTemporaryDir emptyDir(scratchParent() + QStringLiteral("/parvela-bench-XXXXXX"));
    PreferencesStore empty(emptyDir.filePath(QStringLiteral("preferences.json")));
    int n = 0;
    report("pref_write_with_history", ratio(
        101, [&] { prefs.setString(QStringLiteral("last_full_sync_time"), QString::number(++n)); },
        [&] { empty.setString(QStringLiteral("last_full_sync_time"), QString::number(++n)); }));
}

void md5()
{
    const qint64 size = envNumber("PARVELA_BENCH_MD5_BYTES", 1073741824);
    QTemporaryDir dir(scratchParent() + QStringLiteral("/parvela-bench-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("big.bin"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(path));
        QByteArray chunk(8 * 1024 * 1024, Qt::Uninitialized);
        QRandomGenerator gen(42);
        for (qint64 written = 0; written < size; written += chunk.size()) {
            gen.fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
            f.write(chunk.constData(), std::min<qint64>(chunk.size(), size - written));
        }
    }
    QString ours, theirs;
    const auto runMd5sum = [&] {
        QProcess p;
        p.start(QStringLiteral("md5sum"), {path});
        p.waitForFinished(-1);
        theirs = QString::fromLatin1(p.readAllStandardOutput().left(32));
    };
    runMd5sum(); // both start from a warm page cache
    report("md5_1gib", ratio(5, [&] { ours = FileHashMap::contentKeyOfFile(path); }, runMd5sum));
    if (ours != theirs)
        qFatal("digests differ: %s %s", qPrintable(ours), qPrintable(theirs));
}

// A hit with a large index against the same hit with a small one, once each
// index is loaded. The URL mapping is the same small one in both.
void dedup()
{
    const qint64 entries = envNumber("PARVELA_BENCH_DEDUP_ENTRIES", 10000);
    const qint64 bytesSize = envNumber("PARVELA_BENCH_DEDUP_BYTES", 262144);
    QByteArray bytes(bytesSize, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);

    struct Setup {
        QTemporaryDir dir{scratchParent() + QStringLiteral("/parvela-bench-XXXXXX")};
        PreferencesStore prefs{dir.filePath(QStringLiteral("preferences.json"))};
        LocalStorageService storage{prefs, dir.filePath(QStringLiteral("root"))};
    };
    const auto prepare = [&](Setup &s, qint64 lines) {
        const QString cache = s.storage.getPermanentStoragePath() + QStringLiteral("/files_cache");
        QDir().mkpath(cache);
        QByteArray index;
        for (qint64 i = 0; i < lines - 1; ++i) {
            const QString key = FileHashMap::md5Hex(QByteArray::number(i));
            index += (key + QLatin1Char('|') + cache + QStringLiteral("/received_") + key.left(8) + QStringLiteral(".jpg\n")).toUtf8();
        }
        writeFile(cache + QStringLiteral("/.file_hash_map"), index);
        QCoro::waitFor(s.storage.saveFileToCache(QStringLiteral("http://s/api/files/1"), bytes, QStringLiteral("photo.jpg")));
    };
    Setup large, small;
    prepare(large, entries);
    prepare(small, 10);
    const auto hit = [&](Setup &s) {
        if (!QCoro::waitFor(s.storage.saveFileToCache(QStringLiteral("http://s/api/files/2"), bytes, QStringLiteral("again.jpg"))))
            qFatal("no hit");
    };
    report("dedup_hit_10k_vs_10", ratio(
        41, [&] { hit(large); }, [&] { hit(small); }));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Console::setSinkForTesting([](const QString &) {});
    QStringList parts = app.arguments().mid(1);
    if (parts.isEmpty())
        parts = {QStringLiteral("conversation"), QStringLiteral("history"), QStringLiteral("md5"),
                 QStringLiteral("dedup")};
    for (const QString &part : parts) {
        if (part == QLatin1String("conversation"))
            conversation();
        else if (part == QLatin1String("history"))
            history();
        else if (part == QLatin1String("md5"))
            md5();
        else if (part == QLatin1String("dedup"))
            dedup();
        else
            qFatal("unknown part %s", qPrintable(part));
    }
    return 0;
}
