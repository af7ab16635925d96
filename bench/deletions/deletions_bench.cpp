// delete_100_closed_10k: the user-interface thread's busy time for 100
// deletions another device announces, one event each, into a conversation no
// screen shows (10,000 messages), until its file lacks all of them; against
// one load and one save of that conversation on the same thread.
//
// Busy time is the wall time the thread spends outside the event loop's
// waits, so that a write waiting for the disk counts as the freeze it is.
// The two alternate in pairs (the median pair ratio and the spread are
// printed). PARVELA_BENCH_MESSAGES sets the size (10000), PARVELA_BENCH_DIR
// where the files go (the system's temp folder).
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include "bench_pairs.h"
#include "chat/closed_chat_deletions.h"
#include "platform/preferences_store.h"
#include "realtime/websocket_manager.h"
#include "realtime/websocket_service.h"
#include "sample_messages.h"
#include "storage/local_storage_service.h"
#include "utils/console.h"

namespace {

// Sums the time between the event loop's waking and its next wait.
class BusyClock
{
public:
    BusyClock()
    {
        QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [this] {
            if (m_awake)
                m_busyNs += m_clock.nsecsElapsed() - m_since;
            m_awake = false;
        });
        QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [this] {
            if (!m_awake)
                m_since = m_clock.nsecsElapsed();
            m_awake = true;
        });
        m_clock.start();
    }
    void start()
    {
        m_busyNs = 0;
        m_since = m_clock.nsecsElapsed();
        m_awake = true;
    }
    double stopMs()
    {
        if (m_awake)
            m_busyNs += m_clock.nsecsElapsed() - m_since;
        m_awake = false;
        return double(m_busyNs) / 1e6;
    }

private:
    QElapsedTimer m_clock;
    qint64 m_since = 0;
    qint64 m_busyNs = 0;
    bool m_awake = true;
};

QSet<QString> idsInFile(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    QSet<QString> ids;
    for (const QJsonValue &v : QJsonDocument::fromJson(f.readAll()).array())
        ids.insert(v.toObject().value(QLatin1String("id")).toString());
    return ids;
}

} // namespace

int main(int argc, char **argv)
{
    // The glib dispatcher tells of its waking only after it dispatched.
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    Console::setSinkForTesting([](const QString &) {});
    bool ok = false;
    int count = qEnvironmentVariable("PARVELA_BENCH_MESSAGES").toInt(&ok);
    if (!ok || count < 1000)
        count = 10000;
    const QString parent = qEnvironmentVariable("PARVELA_BENCH_DIR");
    QTemporaryDir dir((parent.isEmpty() ? QDir::tempPath() : parent) + QStringLiteral("/parvela-bench-XXXXXX"));
    PreferencesStore prefs(dir.filePath(QStringLiteral("preferences.json")));
    LocalStorageService storage(prefs, dir.filePath(QStringLiteral("root")));
    const QString conversation = QStringLiteral("group_bench");
    const QList<QJsonObject> messages = sampleMessages(count);
    storage.saveChatMessages(conversation, messages);
    const QString file = storage.getPermanentStoragePath() + QStringLiteral("/chat_data/chat_") + conversation
                         + QStringLiteral(".json");

    // Nothing connects: the events are the ones its chat stream would carry.
    WebSocketManager manager(WebSocketManager::Settings{QStringLiteral("http://127.0.0.1:9"), {}});
    WebSocketService socket(&manager, RealtimeCredentials{});
    ClosedChatDeletions deletions(socket, storage);

    QStringList doomed;
    for (int i = 0; i < 100; ++i)
        doomed << QStringLiteral("m-%1").arg(i * (count / 100));
    QSet<QString> announced;
    QEventLoop *waiting = nullptr;
    QObject::connect(&storage, &LocalStorageService::chatMessagesRemoved, [&](const QString &, const QStringList &ids) {
        announced.unite(QSet<QString>(ids.begin(), ids.end()));
        if (waiting && announced.size() == doomed.size())
            waiting->quit();
    });

    BusyClock busy;
    qsizetype sink = 0;
    const auto figure = BenchPairs::alternate(
        5, 3,
        [&] {
            storage.saveChatMessages(conversation, messages);
            announced.clear();
            QEventLoop loop;
            // Each event in a turn of the loop of its own, as the socket's frames come.
            for (const QString &id : std::as_const(doomed)) {
                QTimer::singleShot(0, &socket, [&socket, id] {
                    Q_EMIT socket.onChatMessage(QJsonObject{
                        {QStringLiteral("type"), QStringLiteral("message_deleted")},
                        {QStringLiteral("data"), QJsonObject{{QStringLiteral("messageId"), id},
                                                             {QStringLiteral("groupId"), QStringLiteral("bench")}}}});
                });
            }
            waiting = &loop;
            busy.start();
            loop.exec();
            const double ms = busy.stopMs();
            waiting = nullptr;
            const QSet<QString> left = idsInFile(file);
            for (const QString &id : std::as_const(doomed)) {
                if (left.contains(id))
                    qFatal("%s is still stored", qPrintable(id));
            }
            if (left.size() != count - doomed.size())
                qFatal("the file holds %lld records", qlonglong(left.size()));
            return ms;
        },
        [&] {
            QElapsedTimer t;
            t.start();
            const QList<QJsonObject> loaded = storage.loadChatMessages(conversation);
            storage.saveChatMessages(conversation, loaded);
            sink += loaded.size();
            return double(t.nsecsElapsed()) / 1e6;
        });
    if (sink == 0)
        qFatal("nothing loaded");
    BenchPairs::report("delete_100_closed_10k", figure);
    return 0;
}
