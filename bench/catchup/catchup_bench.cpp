// chat_catchup_10k: the UI thread's CPU time for one reconnect sequence of an
// open 10,000-message conversation (reload from the file, the newest 200 and
// 100 over REST, and the four sync answers, every record already known),
// against reading the file and QJsonDocument::fromJson on the same thread.
// The server runs in its own process, so waiting for it costs nothing here.
//
//   catchup_bench [view]   view: the conversation screen is on show as well
//
// The two alternate in pairs (the median pair ratio and the spread are printed).
// PARVELA_BENCH_MESSAGES sets the size (10000), PARVELA_BENCH_ROUNDS the pairs
// (at least 5); PARVELA_BENCH_VERBOSE adds the times of the reload, the two
// REST merges and two sync answers on their own.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "api/chat_service.h"
#include "bench_pairs.h"
#include "chat/chat_screen_state.h"
#include "chat_screen/chat_screen.h"
#include "l10n/app_localizations.h"
#include "net/api_client.h"
#include "platform/preferences_store.h"
#include "platform/video_thumbnailer.h"
#include "realtime/websocket_manager.h"
#include "realtime/websocket_service.h"
#include "storage/local_storage_service.h"
#include "storage/thumbnail_cache.h"
#include "support/test_server.h"
#include "utils/console.h"
#include "utils/time_scale.h"

namespace {

double threadMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

using BenchPairs::median;

// Every other message is this device's; every third one carries a file.
QJsonObject serverRecord(int i)
{
    const QDateTime at = QDateTime(QDate(2025, 3, 1), QTime(8, 0), Qt::UTC).addSecs(qint64(i) * 45);
    QJsonObject r{{"id", QStringLiteral("srv_%1").arg(i)},
                  {"content", QStringLiteral("note %1: ").arg(i) + QStringLiteral("lorem ipsum ").repeated(1 + i % 5)},
                  {"createdAt", at.toString(Qt::ISODateWithMs)},
                  {"status", "sent"},
                  {"groupId", "g1"},
                  {"sourceDeviceId", i % 2 ? "peer" : "me"}};
    if (i % 3 == 1) {
        r.insert("fileName", QStringLiteral("scan%1.png").arg(i));
        r.insert("fileUrl", QStringLiteral("/api/files/scan%1").arg(i));
        r.insert("fileSize", 20000 + i);
    }
    return r;
}

QJsonObject stored(const QJsonObject &r, const QString &base)
{
    QJsonObject m{{"id", r.value("id")},
                  {"text", r.value("content")},
                  {"timestamp", r.value("createdAt")},
                  {"isMe", r.value("sourceDeviceId") == QJsonValue("me")},
                  {"status", "sent"},
                  {"sourceDeviceId", r.value("sourceDeviceId")}};
    if (r.contains("fileName")) {
        m.insert("fileType", "image");
        for (const char *key : {"fileName", "fileUrl", "fileSize"})
            m.insert(QLatin1String(key), r.value(QLatin1String(key)));
        m.insert("filePath", base + QStringLiteral("/missing/") + r.value("fileName").toString());
    }
    return m;
}

QJsonArray newest(const QList<QJsonObject> &records, int n)
{
    QJsonArray out;
    for (qsizetype i = records.size() - n; i < records.size(); ++i)
        out.append(records.at(i));
    return out;
}

QJsonObject answer(const QString &type, const QJsonArray &records)
{
    return QJsonObject{{"type", type}, {"data", QJsonObject{{"messages", records}}}};
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const bool withView = argc > 1 && QByteArray(argv[1]) == "view";
    bool ok = false;
    int count = qEnvironmentVariable("PARVELA_BENCH_MESSAGES").toInt(&ok);
    if (!ok || count < 200)
        count = 10000;
    Console::setSinkForTesting([](const QString &) {});
    AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en")));
    // The reconnect's own 1 s pause is not the UI thread's work.
    TimeScale::setScaleForTesting(0.001);

    TestServer server;
    if (!server.start()) {
        std::fprintf(stderr, "test server did not start\n");
        return 1;
    }
    QTemporaryDir dir;
    PreferencesStore prefs(dir.filePath("prefs.json"));
    prefs.setString("auth_token", "tok");
    prefs.setString("server_device_data", R"({"id":"me"})");
    LocalStorageService storage(prefs, dir.filePath("root"));
    QList<QJsonObject> records;
    QList<QJsonObject> conversation;
    for (int i = 0; i < count; ++i) {
        records << serverRecord(i);
        conversation << stored(records.last(), dir.path());
    }
    storage.saveChatMessages("group_g1", conversation, "bench");
    const QString file = storage.getPermanentStoragePath() + "/chat_data/chat_group_g1.json";
    const QJsonObject page200{{"messages", newest(records, 200)}};
    const QJsonObject page100{{"messages", newest(records, 100)}};

    WebSocketManager manager(WebSocketManager::Settings{server.baseUrl(), {}});
    WebSocketService socket(&manager, RealtimeCredentials{});
    ThumbnailCache thumbnails;
    VideoThumbnailer thumbnailer;
    // The screen's and the bare state's collaborators are the same.
    ApiClient http;
    const auto chat = std::make_shared<ChatService>(server.baseUrl() + "/api", prefs, http);
    const auto wire = [&](auto services) {
        services.thumbnails = &thumbnails;
        services.thumbnailer = &thumbnailer;
        services.socket = &socket;
        services.connection = &manager;
        services.storage = &storage;
        services.preferences = &prefs;
        services.serverBaseUrl = server.baseUrl();
        services.chat = chat;
        return services;
    };
    const ConversationRecord record{{"id", "group_g1"}, {"type", "group"}, {"groupData", QJsonObject{{"id", "g1"}}}};

    std::unique_ptr<QWidget> window;
    std::unique_ptr<ChatScreenState> bare;
    ChatScreenState *state = nullptr;
    if (withView) {
        window = std::make_unique<QWidget>();
        window->resize(1024, 700);
        auto *screen = new ChatScreen(wire(ChatScreen::Services{}), record, false, std::nullopt, {}, {}, window.get());
        screen->resize(1024, 700);
        window->show();
        state = screen->state();
    } else {
        bare = std::make_unique<ChatScreenState>(record, wire(ChatScreenState::Services{}));
        bare->initState();
        state = bare.get();
    }
    while (!state->firstLoadDone())
        QApplication::processEvents();
    // The opening's own catch-up and memory sync are over before the rounds.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 1000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    server.reset();

    // What the server sends back for the four requests of the sequence.
    const QList<QJsonObject> answers{answer("offline_messages", newest(records, 200)),
                                     answer("sync_group_messages_response", newest(records, 100)),
                                     answer("recent_messages", newest(records, 50)),
                                     answer("group_messages_synced", newest(records, 50))};
    qsizetype sink = 0;
    int rounds = 0;
    const auto catchUp = [&] {
        ++rounds;
        server.script("GET", "/api/messages/group/g1", 200, page200, 0, 1);
        server.script("GET", "/api/messages/group/g1", 200, page100, 0, 1);
        const double start = threadMs();
        QCoro::waitFor(state->performReconnectMessageSync());
        for (const QJsonObject &a : answers)
            state->handleChatEvent(a);
        QApplication::processEvents();
        const double ms = threadMs() - start;
        sink += state->messages().size();
        if (state->messages().size() != count)
            qFatal("the catch-up changed the list: %lld", qlonglong(state->messages().size()));
        return ms;
    };
    const auto bareParse = [&] {
        const double bareStart = threadMs();
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        sink += QJsonDocument::fromJson(f.readAll()).array().size();
        return threadMs() - bareStart;
    };
    // One sample is about 10 ms of CPU time, so that one disturbed sample
    // could decide a pair of 7: a pair takes 15, after as many of each that
    // only warm the caches and the allocator.
    constexpr int kSamplesPerPair = 15;
    for (int i = 0; i < kSamplesPerPair; ++i) {
        catchUp();
        bareParse();
    }
    const auto figure = BenchPairs::alternate(std::max(qEnvironmentVariableIntValue("PARVELA_BENCH_ROUNDS"), 5),
                                              kSamplesPerPair, catchUp, bareParse);
    if (server.requests("/api/messages/group/g1", "GET").size() != 2 * qsizetype(rounds))
        qFatal("the catch-up did not ask the server");
    if (qEnvironmentVariableIsSet("PARVELA_BENCH_VERBOSE")) {
        std::vector<double> load, twoAnswers;
        for (int round = 0; round < 5; ++round) {
            double t = threadMs();
            QCoro::waitFor(state->loadLocalMessages());
            load.push_back(threadMs() - t);
            t = threadMs();
            state->handleChatEvent(answers.at(0));
            state->handleChatEvent(answers.at(1));
            twoAnswers.push_back(threadMs() - t);
        }
        std::vector<double> rest;
        for (int round = 0; round < 5; ++round) {
            server.script("GET", "/api/messages/group/g1", 200, page200, 0, 1);
            server.script("GET", "/api/messages/group/g1", 200, page100, 0, 1);
            const double t = threadMs();
            QCoro::waitFor(state->syncLatestMessages());
            QCoro::waitFor(state->forceRefreshCurrentConversation());
            rest.push_back(threadMs() - t);
        }
        std::printf("rest %.2f ms\n", median(rest));
        std::vector<double> storeLoad;
        for (int round = 0; round < 5; ++round) {
            const double t = threadMs();
            sink += storage.loadChatMessages("group_g1").size();
            storeLoad.push_back(threadMs() - t);
        }
        std::printf("load %.2f ms (storage %.2f ms), two answers %.2f ms\n", median(load), median(storeLoad),
                    median(twoAnswers));
    }
    if (qEnvironmentVariableIsSet("PARVELA_BENCH_VERBOSE"))
        std::printf("catch-up %.2f ms, bare %.2f ms (sink %lld)\n", figure.ours, figure.baseline, qlonglong(sink));
    BenchPairs::report("chat_catchup_10k", figure);
    if (bare)
        bare->dispose();
    return 0;
}
