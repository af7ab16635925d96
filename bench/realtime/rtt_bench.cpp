// Measures the round-trip time of a small JSON event echoed by the test
// server. Prints one JSON line: {"p50_us":..., "p99_us":..., "rounds":..., "us":[every sample]}.
// With --blocks N it prints "ready" after the warm-up and then measures N
// blocks of rounds, each when a line arrives on stdin, one JSON line a block.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

#include "platform/socketio/socketio_client.h"

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({"url", "server base URL", "url"});
    parser.addOption({"transport", "websocket or polling", "name", "websocket"});
    parser.addOption({"rounds", "measured rounds", "n", "2000"});
    parser.addOption({"warmup", "rounds before measuring", "n", "200"});
    parser.addOption({"blocks", "blocks of rounds, each started by a line on stdin", "n", "0"});
    parser.process(app);

    SocketIoOptions options;
    options.url = QUrl(parser.value("url"));
    options.path = QStringLiteral("/ws");
    options.query = {{"deviceId", "bench"}, {"token", "bench"}};
    options.transports = {parser.value("transport")};
    const int rounds = parser.value("rounds").toInt();
    const int warmup = parser.value("warmup").toInt();
    const int blocks = parser.value("blocks").toInt();

    SocketIoClient client(options);
    std::vector<qint64> samples;
    samples.reserve(rounds);
    QElapsedTimer clock;
    int sent = 0;
    int blocksDone = 0;
    bool measuring = false;
    auto sendNext = [&] {
        clock.start();
        client.emitEvent("echo", {QJsonObject{{"seq", sent}, {"text", "ping"}}});
        ++sent;
    };
    auto report = [&] {
        std::sort(samples.begin(), samples.end());
        auto pct = [&](double p) { return samples[std::min(samples.size() - 1, size_t(p * samples.size()))] / 1000.0; };
        std::printf("{\"p50_us\":%.1f,\"p99_us\":%.1f,\"rounds\":%zu,\"us\":[", pct(0.50), pct(0.99), samples.size());
        // Every sample, so that a caller can pool blocks taken in turn.
        for (size_t i = 0; i < samples.size(); ++i)
            std::printf(i ? ",%.1f" : "%.1f", samples[i] / 1000.0);
        std::printf("]}\n");
        std::fflush(stdout);
        samples.clear();
    };
    // A line on stdin starts the next block; its end ends the run.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    input.setEnabled(false);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            app.exit(4);
            return;
        }
        input.setEnabled(false);
        measuring = true;
        sendNext();
    });
    client.on("connect", [&](const QJsonArray &) { sendNext(); });
    client.on("echo", [&](const QJsonArray &args) {
        const qint64 ns = clock.nsecsElapsed();
        if (args.at(0).toObject().value("seq").toInt() != sent - 1)
            return;
        if (!measuring && sent >= warmup) {
            if (blocks > 0) {
                std::printf("ready\n");
                std::fflush(stdout);
                input.setEnabled(true);
                return;
            }
            measuring = true;
        } else if (measuring) {
            samples.push_back(ns);
            if (int(samples.size()) >= rounds) {
                report();
                if (++blocksDone >= std::max(blocks, 1)) {
                    app.quit();
                    return;
                }
                measuring = false;
                input.setEnabled(true);
                return;
            }
        }
        sendNext();
    });
    auto fail = [&](const QJsonArray &args) {
        std::fprintf(stderr, "connection failed: %s\n", QJsonDocument(args).toJson(QJsonDocument::Compact).constData());
        app.exit(1);
    };
    client.on("connect_error", fail);
    client.on("disconnect", fail);
    QTimer::singleShot(300000, &app, [&] { app.exit(2); });
    const int rc = app.exec();
    return rc != 0 ? rc : (blocksDone == 0 ? 3 : 0);
}
