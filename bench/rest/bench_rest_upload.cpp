// Uploads one large file with ChatService::sendGroupFile and with `curl -F` to
// the same route of the loopback test server, and prints the time ratio and the
// growth of the client's peak resident memory during its upload. The two take
// turns, one pair a round (at least five); the median pair ratio and the
// spread ("NAME: spread S") are printed.
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <cstdio>

#include "api/chat_service.h"
#include "bench_memory.h"
#include "bench_pairs.h"
#include "platform/preferences_store.h"
#include "support/test_server.h"
#include "utils/console.h"

namespace {

// Fills the file by repeating one 4 MiB block, with the last write cut to what remains: 10 MiB
// goes out as 4, 4 and 2. A size of zero leaves an empty file and counts as success; a failed open
// or a short write gives false.
bool writeFile(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(4 << 20, Qt::Uninitialized);
    auto *words = reinterpret_cast<quint32 *>(block.data());
    // The fixed seed gives the same bytes in every run, so runs can be compared.
    QRandomGenerator generator(42);
    // fillRange counts 32-bit words, not bytes: 4194304 / 4 = 1048576 words cover the
    // uninitialized block exactly, as its size is a multiple of four.
    generator.fillRange(words, block.size() / 4);
    for (qint64 written = 0; written < size;) {
        const qint64 n = std::min<qint64>(block.size(), size - written);
        if (file.write(block.constData(), n) != n)
            return false;
        written += n;
    }
    return true;
}

// Reads the file through and drops the bytes, so that the page cache holds it before the first
// timed upload. Ours goes first in each round and would otherwise carry any disk reads alone. A
// file that does not open is passed over, since only the timing depends on this.
void warm(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QByteArray buffer(8 << 20, Qt::Uninitialized);
    while (file.read(buffer.data(), buffer.size()) > 0) { }
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    // Asking for 3 rounds still gives 5, asking for 8 gives 8, and text that is no number converts
    // to 0 and so also gives 5.
    const int rounds = std::max(5, argc > 2 ? QByteArray(argv[2]).toInt() : 5);
    const QString name = QStringLiteral("sendGroupFile_%1MiB").arg(mib);
    QTextStream out(stdout);
    Console::setSinkForTesting([](const QString &) {});

    QTemporaryDir dir;
    const QString filePath = dir.path() + QStringLiteral("/payload.bin");
    if (!writeFile(filePath, mib << 20)) {
        out << "cannot write the payload file\n";
        return 1;
    }
    warm(filePath);

    TestServer server({QStringLiteral("--discard-uploads")});
    if (!server.start()) {
        out << "test server did not start\n";
        return 1;
    }
    const QJsonObject registered = server
                                       .call(QStringLiteral("POST"), QStringLiteral("/api/device-auth/register"),
                                             QJsonObject{{"deviceId", "bench-device"}, {"name", "bench"}})
                                       .toObject();
    // Both sides use this token, group and device id, so curl's requests carry the same identity
    // as the client's. The device id is the one in the server's reply, not the "bench-device" sent
    // to it.
    const QString token = registered.value("token").toString();
    const QString groupId = registered.value("group").toObject().value("id").toString();
    const QString deviceId = registered.value("device").toObject().value("id").toString();

    PreferencesStore preferences(dir.path() + QStringLiteral("/preferences.json"));
    preferences.setString(QStringLiteral("auth_token"), token);
    preferences.setString(QStringLiteral("server_device_data"), QStringLiteral("{\"id\":\"%1\"}").arg(deviceId));
    ApiClient http;
    ChatService chat(server.baseUrl() + QStringLiteral("/api"), preferences, http);
    const QString url = server.baseUrl() + QStringLiteral("/api/messages/group/") + groupId + QStringLiteral("/file");

    std::vector<double> ourTimes;
    std::vector<double> curlTimes;
    qint64 growthKiB = 0;
    for (int round = 0; round < rounds; ++round) {
        // The resident size must be read before the upload, as the growth is the later peak
        // (VmHWM) minus this value. Resetting the peak keeps an earlier round's high mark out of
        // this one.
        const qint64 before = BenchMemory::statusKiB("VmRSS:");
        BenchMemory::resetPeak();
        // As the chat sends: progress reported, a cancel handle and the idle limit attached.
        qint64 reports = 0;
        qint64 lastWritten = 0;
        // The callback holds references to the two counters above, so they have to outlive the
        // transfer; all three live for one round.
        auto transfer = std::make_shared<HttpTransfer>([&](qint64 written, qint64) {
            ++reports;
            lastWritten = written;
        });
        const SendControl control{transfer, HttpLimits::idleFor(std::chrono::seconds(60))};
        QElapsedTimer timer;
        timer.start();
        // waitFor runs an event loop until the coroutine ends, so the time includes the server's
        // reply as well as the sending.
        const QJsonObject reply = QCoro::waitFor(chat.sendGroupFile(filePath, QStringLiteral("payload.bin"),
                                                                    QStringLiteral("document"), groupId, control));
        const qint64 ours = timer.elapsed();
        // Keeps the largest growth of all rounds. curl runs as a process of its own, so its memory
        // does not enter here.
        growthKiB = std::max(growthKiB, BenchMemory::statusKiB("VmHWM:") - before);
        // A fast but partial upload must not count: the reply has to name the full size, and
        // progress has to have been reported up to at least that size. The size is compared as a
        // double because JSON numbers are read that way; whole numbers up to 2^53 stay exact.
        if (reply.value("fileSize").toDouble() != static_cast<double>(mib << 20) || reports == 0
            || lastWritten < (mib << 20)) {
            out << "upload incomplete: " << QJsonDocument(reply).toJson(QJsonDocument::Compact) << "\n";
            return 1;
        }

        QProcess curl;
        // Started before the process is, so launching curl is part of its time.
        timer.restart();
        // The reply body goes to /dev/null and -w prints the status code, so standard output holds
        // nothing but the code compared below.
        curl.start(QStringLiteral("curl"),
                   {QStringLiteral("-sS"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
                    QStringLiteral("%{http_code}"), QStringLiteral("-H"),
                    QStringLiteral("Authorization: Bearer ") + token, QStringLiteral("-H"),
                    QStringLiteral("X-Device-Id: ") + deviceId, QStringLiteral("-F"),
                    QStringLiteral("fileName=payload.bin"), QStringLiteral("-F"), QStringLiteral("fileType=document"),
                    QStringLiteral("-F"),
                    QStringLiteral("file=@") + filePath + QStringLiteral(";type=application/octet-stream"), url});
        // -1 lifts QProcess's default limit of 30 seconds, which a large upload could exceed.
        curl.waitForFinished(-1);
        const qint64 theirs = timer.elapsed();
        // If curl cannot start, the output is empty and the run ends here too.
        if (curl.readAllStandardOutput() != "201") {
            out << "curl upload failed: " << curl.readAllStandardError() << "\n";
            return 1;
        }
        ourTimes.push_back(static_cast<double>(ours));
        // A run under one millisecond reads as 0 and is raised to 1, which keeps a zero out of the
        // times the ratio is taken from.
        curlTimes.push_back(static_cast<double>(std::max<qint64>(theirs, 1)));
    }

    const BenchPairs::Figure figure = BenchPairs::figureOf(ourTimes, curlTimes);
    out << name << ": ratio " << QString::number(figure.ratio, 'f', 3) << "\n";
    out << name << ": spread " << QString::number(figure.spread, 'f', 3) << "\n";
    out << name << ": rss_growth_mib " << QString::number(static_cast<double>(growthKiB) / 1024.0, 'f', 1) << "\n";
    out.flush();
    QTextStream(stderr) << name << ": ours " << figure.ours << " ms, curl " << figure.baseline << " ms\n";
    return 0;
}
