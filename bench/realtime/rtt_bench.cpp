// Measures the round-trip time of a small JSON event echoed by the test
// server. Prints one JSON line: {"p50_us":..., "p99_us":..., "rounds":...}.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <algorithm>
#include <cstdio>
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
    parser.process(app);

    SocketIoOptions options;
    options.url = QUrl(parser.value("url"));
    options.path = QStringLiteral("/ws");
    options.query = {{"deviceId", "bench"}, {"token", "bench"}};
    options.transports = {parser.value("transport")};
    const int rounds = parser.value("rounds").toInt();
    const int warmup = parser.value("warmup").toInt();

    SocketIoClient client(options);
    std::vector<qint64> samples;
    samples.reserve(rounds);
    QElapsedTimer clock;
    int sent = 0;
    auto sendNext = [&] {
        clock.start();
        client.emitEvent("echo", {QJsonObject{{"seq", sent}, {"text", "ping"}}});
        ++sent;
    };
    client.on("connect", [&](const QJsonArray &) { sendNext(); });
    client.on("echo", [&](const QJsonArray &args) {
        const qint64 ns = clock.nsecsElapsed();
        if (args.at(0).toObject().value("seq").toInt() != sent - 1)
            return;
        if (sent > warmup)
            samples.push_back(ns);
        if (sent >= warmup + rounds) {
            app.quit();
            return;
        }
        sendNext();
    });
    auto fail = [&](const QJsonArray &args) {
        std::fprintf(stderr, "connection failed: %s\n", QJsonDocument(args).toJson(QJsonDocument::Compact).constData());
        app.exit(1);
    };
    client.on("connect_error", fail);
    client.on("disconnect", fail);
    QTimer::singleShot(120000, &app, [&] { app.exit(2); });
    const int rc = app.exec();
    if (rc != 0 || samples.empty())
        return rc ? rc : 3;
    std::sort(samples.begin(), samples.end());
    auto pct = [&](double p) { return samples[std::min(samples.size() - 1, size_t(p * samples.size()))] / 1000.0; };
    std::printf("{\"p50_us\":%.1f,\"p99_us\":%.1f,\"rounds\":%zu}\n", pct(0.50), pct(0.99), samples.size());
    return 0;
}
