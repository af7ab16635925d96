// Conversation screen figures, each a ratio of our time to a baseline's,
// measured in turn in one run: "NAME: ratio R" and "NAME: spread S" (lower is
// better; the spread is the largest pair ratio over the smallest).
//
//   chat_open_10k    building the screen on the conversation to the end of the
//                    first paint of its newest message, against reading the file
//                    and QJsonDocument::fromJson; then the memory the screen adds
//                    after scrolling to the top and back ("rss_growth_mib")
//   chat_open_100k   the same on ten times the messages, against the parse of
//                    that file; its memory after jumping to the top and back
//   chat_scroll_10k  time per viewport step from the bottom to the top, 10,000
//                    messages against 1,000
//   chat_scroll_100k the same, 100,000 against 1,000 (five stretches of 400
//                    steps from evenly spaced heights)
//   chat_batch_10k   one live batch of 10 messages, its save included, against a
//                    bare write of the conversation
//
//   chat_bench [open|open100k|scroll|scroll100k|batch]...   (default: all)
//
// PARVELA_BENCH_MESSAGES sets the size (10000); a third are file messages.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QWindow>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "api/chat_service.h"
#include "bench_memory.h"
#include "bench_pairs.h"
#include "chat/chat_screen_state.h"
#include "chat_screen/chat_screen.h"
#include "chat_screen/message_list_view.h"
#include "l10n/app_localizations.h"
#include "net/api_client.h"
#include "platform/preferences_store.h"
#include "platform/video_thumbnailer.h"
#include "realtime/websocket_manager.h"
#include "realtime/websocket_service.h"
#include "storage/local_storage_service.h"
#include "storage/thumbnail_cache.h"
#include "theme/app_theme.h"
#include "utils/console.h"

namespace {

int messageCount()
{
    bool ok = false;
    const int n = qEnvironmentVariable("PARVELA_BENCH_MESSAGES").toInt(&ok);
    return ok && n > 0 ? n : 10000;
}

QList<QJsonObject> conversation(int count)
{
    QList<QJsonObject> list;
    const QDateTime start(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
    for (int i = 0; i < count; ++i) {
        QJsonObject m{{"id", QString("m%1").arg(i)},
                      {"text", QString("message %1 with some words in it ").arg(i).repeated(1 + i % 4)},
                      {"timestamp", start.addSecs(i * 30).toString(Qt::ISODateWithMs)},
                      {"isMe", i % 2 == 0},
                      {"status", "sent"},
                      {"sourceDeviceId", i % 2 == 0 ? "me" : "other"}};
        if (i % 3 == 0) {
            m.insert("text", QString());
            m.insert("fileType", "image");
            m.insert("fileName", QString("photo%1.jpg").arg(i));
            m.insert("fileUrl", QString("/api/files/%1").arg(i));
            m.insert("fileSize", 123456);
            m.insert("filePath", QString("/nowhere/photo%1.jpg").arg(i));
        }
        list.append(m);
    }
    return list;
}

// One application home with a stored conversation.
struct Home
{
    QTemporaryDir dir;
    PreferencesStore prefs{dir.filePath("prefs.json")};
    LocalStorageService storage{prefs, dir.filePath("root")};
    WebSocketManager manager{WebSocketManager::Settings{"http://127.0.0.1:9", {}}};
    WebSocketService socket{&manager, RealtimeCredentials{}};
    ThumbnailCache thumbnails;
    VideoThumbnailer thumbnailer;
    ApiClient http;

    explicit Home(int count)
    {
        prefs.setString("server_device_data", R"({"id":"me"})");
        storage.saveChatMessages("group_g1", conversation(count), "bench");
    }
    QString file() const { return storage.getPermanentStoragePath() + "/chat_data/chat_group_g1.json"; }

    ChatScreen::Services services()
    {
        ChatScreen::Services s;
        s.socket = &socket;
        s.connection = &manager;
        s.storage = &storage;
        s.preferences = &prefs;
        s.serverBaseUrl = "http://127.0.0.1:9";
        s.chat = std::make_shared<ChatService>("http://127.0.0.1:9/api", prefs, http);
        s.thumbnails = &thumbnails;
        s.thumbnailer = &thumbnailer;
        return s;
    }
    static ConversationRecord record()
    {
        return ConversationRecord{{"id", "group_g1"}, {"type", "group"}, {"groupData", QJsonObject{{"id", "g1"}}}};
    }
};

struct Open
{
    std::unique_ptr<QWidget> window;
    ChatScreen *screen = nullptr;
};

Open open(Home &home)
{
    Open o;
    o.window = std::make_unique<QWidget>();
    o.window->resize(1024, 700);
    o.screen = new ChatScreen(home.services(), Home::record(), false, std::nullopt, {}, {}, o.window.get());
    o.screen->resize(1024, 700);
    o.window->show();
    // The first paint needs an exposed window; offscreen exposes it in a
    // later turn of the event loop, and a repaint before that paints nothing.
    while (!o.window->windowHandle() || !o.window->windowHandle()->isExposed())
        QApplication::processEvents();
    o.window->repaint();
    return o;
}

// Lets an open finish what follows its first paint, as the application's event
// loop would before the user scrolls.
void settle(Open &o)
{
    while (!o.screen->state()->loadSettled())
        QApplication::processEvents();
    QApplication::processEvents();
}

// The memory an open adds once it has shown the top and come back: stepping
// through the whole list, or (`walk` false) jumping there and back.
qint64 openGrowthKiB(Home &home, bool walk)
{
    QApplication::processEvents();
    const qint64 before = BenchMemory::statusKiB("VmRSS:");
    Open o = open(home);
    MessageListView *list = o.screen->messageList();
    const double step = walk ? list->viewport()->height() : list->maxScrollExtent();
    while (list->pixels() > 0) {
        list->jumpTo(list->pixels() - step);
        o.window->repaint();
    }
    while (list->pixels() < list->maxScrollExtent()) {
        list->jumpTo(list->pixels() + step);
        o.window->repaint();
    }
    return BenchMemory::statusKiB("VmRSS:") - before;
}

// On the long conversation an open takes long enough for a busy machine's
// bursts to land in most samples; more of them a pair keep its median steady.
void openFigures(Home &home, const char *name, bool walk, int perPair)
{
    qsizetype sink = 0;
    Open o;
    const auto figure = BenchPairs::alternate(
        5, perPair,
        [&] {
            const double ms = BenchPairs::millisOf([&] {
                o = open(home);
                // The count: the records of rows not shown yet are visited
                // after the first paint, and reading them would do it now.
                sink += o.screen->state()->messageCount();
            });
            // Closing is not part of opening.
            o = Open();
            QApplication::processEvents();
            return ms;
        },
        [&] {
            return BenchPairs::millisOf([&] {
                QFile f(home.file());
                f.open(QIODevice::ReadOnly);
                sink += QJsonDocument::fromJson(f.readAll()).array().size();
            });
        });
    BenchPairs::report(name, figure);
    std::printf("%s: rss_growth_mib %.1f\n", name, double(openGrowthKiB(home, walk)) / 1024.0);
    std::fflush(stdout);
    if (sink == 0)
        qFatal("nothing loaded");
}

// One viewport step upwards and its paint, in ms; a list at its top first
// goes back to the bottom, untimed.
double stepUp(Open &o)
{
    MessageListView *list = o.screen->messageList();
    if (list->pixels() <= 0) {
        list->jumpTo(list->maxScrollExtent());
        o.window->repaint();
    }
    return BenchPairs::millisOf([&] {
        list->jumpTo(list->pixels() - list->viewport()->height());
        o.window->repaint();
    });
}

// Time per viewport step on the long list against the short one, a step of
// each in turn. The long list is walked upwards in five stretches that start
// at evenly spaced heights from the bottom; together they cover it whole, or
// 400 steps each where it is longer than that. Each stretch is one pair.
void scrollFigures(const char *name, int large, int small)
{
    Home many(large);
    Home few(small);
    Open big = open(many);
    Open little = open(few);
    settle(big);
    settle(little);
    MessageListView *list = big.screen->messageList();
    const double height = list->viewport()->height();
    const int stretch = std::min(400, int(std::ceil(list->maxScrollExtent() / height / 5)));
    std::vector<double> ours, base;
    for (int pair = 0; pair < 5; ++pair) {
        list->jumpTo(list->maxScrollExtent() * (1.0 - pair / 5.0));
        big.window->repaint();
        double a = 0, b = 0;
        for (int i = 0; i < stretch && list->pixels() > 0; ++i) {
            a += stepUp(big);
            b += stepUp(little);
        }
        ours.push_back(a);
        base.push_back(b);
    }
    BenchPairs::report(name, BenchPairs::figureOf(ours, base));
}

void batchFigures(Home &home, int count)
{
    Open o = open(home);
    settle(o);
    ChatScreenState *state = o.screen->state();
    const QList<QJsonObject> messages = conversation(count);
    const QString bare = home.dir.filePath("bare.json");
    int round = 0;
    const auto figure = BenchPairs::alternateTimed(
        5, 9,
        [&] {
            ++round;
            for (int i = 0; i < 10; ++i) {
                const QString id = QString("live%1_%2").arg(round).arg(i);
                const QJsonObject message{{"id", id}, {"content", "live"}, {"groupId", "g1"},
                                          {"sourceDeviceId", "other"},
                                          {"createdAt", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)}};
                state->handleChatEvent({{"type", "new_group_message"}, {"message", message}, {"data", QJsonObject{{"message", message}}}});
            }
            state->processPendingMessages();
            o.window->repaint();
        },
        [&] {
            QJsonArray array;
            for (const QJsonObject &m : messages)
                array.append(m);
            QFile f(bare);
            f.open(QIODevice::WriteOnly | QIODevice::Truncate);
            f.write(QJsonDocument(array).toJson(QJsonDocument::Compact));
        });
    BenchPairs::report("chat_batch_10k", figure);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Console::setSinkForTesting([](const QString &) {});
    AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en")));
    // The look the application runs with: its style sheet costs in every paint.
    AppTheme::applyLightTheme(app);
    const int count = messageCount();
    QStringList parts = app.arguments().mid(1);
    if (parts.isEmpty())
        parts = {QStringLiteral("open"), QStringLiteral("open100k"), QStringLiteral("scroll"),
                 QStringLiteral("scroll100k"), QStringLiteral("batch")};
    for (const QString &part : parts) {
        if (part == QLatin1String("open")) {
            Home home(count);
            openFigures(home, "chat_open_10k", true, 5);
        } else if (part == QLatin1String("open100k")) {
            Home home(count * 10);
            openFigures(home, "chat_open_100k", false, 11);
        } else if (part == QLatin1String("scroll")) {
            scrollFigures("chat_scroll_10k", count, count / 10);
        } else if (part == QLatin1String("scroll100k")) {
            scrollFigures("chat_scroll_100k", count * 10, count / 10);
        } else if (part == QLatin1String("batch")) {
            Home home(count);
            batchFigures(home, count);
        } else {
            qFatal("unknown part %s", qPrintable(part));
        }
    }
    return 0;
}
