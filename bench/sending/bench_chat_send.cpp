// The time from a text send to its tick (the record turns "sent"), through ChatSender, against
// the bare ChatService::sendGroupMessage round trip in the same run: the
// median of each, and their ratio.
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <algorithm>

#include "l10n/app_localizations.h"
#include "platform/preferences_store.h"
#include "services/chat_sender.h"
#include "services/chat_service.h"
#include "services/local_storage_service.h"
#include "support/test_server.h"
#include "utils/console.h"

namespace {
// A screen holding a conversation of some length. As the chat screen does,
// it draws a change at once and stores the conversation in the background
// after it (one save for the changes of a short while); the tick is the
// moment the record turns "sent".
class Screen : public ChatSendTarget
{
public:
    Screen(LocalStorageService &storage, QString id) : storage(storage), id(std::move(id))
    {
        save.setSingleShot(true);
        save.setInterval(200);
        QObject::connect(&save, &QTimer::timeout, [this] { this->storage.saveChatMessages(this->id, messages, "chat"); });
    }
    LocalStorageService &storage;
    QString id;
    QList<QJsonObject> messages;
    QList<QJsonObject> pending;
    QTimer save;
    QElapsedTimer *clock = nullptr;
    qint64 tickUs = -1;
    void appendMessage(const QJsonObject &record) override
    {
        messages.append(record);
        save.start();
    }
    bool applyOutcome(const QString &recordId, const std::optional<QString> &serverId, const Change &change) override
    {
        const bool found = applyToList(messages, pending, recordId, serverId, change);
        if (found && clock && messages.last().value("status").toString() == QLatin1String("sent"))
            tickUs = clock->nsecsElapsed() / 1000;
        save.start();
        return found;
    }
    bool updateProgress(const QString &, const Change &) override { return false; }
    bool memoryMode() const override { return false; }
    void showNotice(const SendNotice &) override { }
    void rememberFilePath(const QString &, const QString &) override { }
};

double median(QList<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0.0 : static_cast<double>(values.at(values.size() / 2));
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int sends = argc > 1 ? QByteArray(argv[1]).toInt() : 60;
    QTextStream out(stdout);
    Console::setSinkForTesting([](const QString &) {});
    AppLocalizations::setCurrent(AppLocalizations::load(QStringLiteral("en")));
    QTemporaryDir dir;
    TestServer server;
    if (!server.start()) {
        out << "test server did not start\n";
        return 1;
    }
    const QJsonObject registered = server
                                       .call(QStringLiteral("POST"), QStringLiteral("/api/device-auth/register"),
                                             QJsonObject{{"deviceId", "bench-device"}, {"name", "bench"}})
                                       .toObject();
    const QString groupId = registered.value("group").toObject().value("id").toString();
    PreferencesStore preferences(dir.path() + QStringLiteral("/preferences.json"));
    preferences.setString(QStringLiteral("auth_token"), registered.value("token").toString());
    preferences.setString(QStringLiteral("server_device_data"),
                          QString::fromUtf8(QJsonDocument(registered.value("device").toObject()).toJson()));
    LocalStorageService storage(preferences, dir.path() + QStringLiteral("/store"));
    auto chat = std::make_shared<ChatService>(server.baseUrl() + QStringLiteral("/api"), &preferences);
    ChatSender sender(chat, storage, preferences, ChatSender::Options{server.baseUrl()});
    const QString conversation = QStringLiteral("group_") + groupId;
    Screen screen(storage, conversation);
    for (int i = 0; i < 500; ++i) // a lived-in conversation
        screen.messages.append(QJsonObject{{"id", QStringLiteral("old_%1").arg(i)},
                                           {"text", QStringLiteral("earlier message %1").arg(i)},
                                           {"timestamp", "2026-01-01T00:00:00.000Z"},
                                           {"isMe", i % 2 == 0},
                                           {"status", "sent"}});
    sender.attach(conversation, &screen);

    QList<qint64> ours;
    QList<qint64> bare;
    for (int i = 0; i < sends; ++i) {
        QElapsedTimer timer;
        timer.start();
        QCoro::waitFor(chat->sendGroupMessage(QStringLiteral("bare %1").arg(i), groupId));
        bare << timer.nsecsElapsed() / 1000;
        timer.restart();
        screen.clock = &timer;
        screen.tickUs = -1;
        QCoro::waitFor(sender.sendTextMessage(SendDestination{conversation, groupId}, QStringLiteral("chat %1").arg(i)));
        ours << screen.tickUs;
        if (screen.tickUs < 0 || screen.messages.last().value("status").toString() != QLatin1String("sent")) {
            out << "send did not complete\n";
            return 1;
        }
    }
    const double ratio = median(ours) / std::max(1.0, median(bare));
    out << "chat_send_text_p50: ratio " << QString::number(ratio, 'f', 3) << "\n";
    out.flush();
    QTextStream(stderr) << "chat_send_text_p50: ours " << median(ours) << " us, bare " << median(bare) << " us\n";
    return 0;
}
