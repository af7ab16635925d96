#pragma once

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <memory>

#include "chat/chat_screen_state.h"
#include "net/api_client.h"
#include "platform/preferences_store.h"
#include "platform/video_thumbnailer.h"
#include "realtime/websocket_manager.h"
#include "realtime/websocket_service.h"
#include "storage/local_storage_service.h"
#include "storage/thumbnail_cache.h"
#include "support/fake_clipboard.h"
#include "support/fake_file_revealer.h"
#include "support/fake_url_opener.h"
#include "support/temp_home.h"

// A scroll position the test sets; each jump is recorded, and `grow` adds to
// the extent after each jump, as a list that is still laying out would.
struct FakeScroll : ChatScrollPosition
{
    bool attached = true;
    double position = 0;
    double extent = 0;
    QList<double> grow;
    QList<double> jumps;
    mutable int extentReads = 0;

    bool hasPosition() const override { return attached; }
    double pixels() const override { return position; }
    double maxScrollExtent() const override
    {
        ++extentReads;
        return extent;
    }
    void jumpTo(double p) override
    {
        jumps.append(p);
        position = p;
        if (!grow.isEmpty())
            extent += grow.takeFirst();
    }
};

inline QJsonObject textMessage(const QString &id, const QString &timestamp, const QString &text = QStringLiteral("hi"))
{
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("text"), text},
                       {QStringLiteral("timestamp"), timestamp},
                       {QStringLiteral("isMe"), false},
                       {QStringLiteral("status"), QStringLiteral("sent")}};
}

// A file another device sent, as the conversation file holds it; no
// fileUrl when fileUrl is empty.
inline QJsonObject receivedFile(const QString &id, const QString &name, const QString &fileUrl, const QString &type,
                                qint64 size = 1000)
{
    QJsonObject m{{QStringLiteral("id"), id},           {QStringLiteral("text"), QString()},
                  {QStringLiteral("timestamp"), QStringLiteral("2024-05-01T08:00:00.000Z")},
                  {QStringLiteral("isMe"), false},      {QStringLiteral("status"), QStringLiteral("sent")},
                  {QStringLiteral("fileName"), name},   {QStringLiteral("fileType"), type},
                  {QStringLiteral("fileSize"), size}};
    if (!fileUrl.isEmpty())
        m.insert(QStringLiteral("fileUrl"), fileUrl);
    return m;
}

inline QStringList idsOf(const QList<QJsonObject> &list)
{
    QStringList ids;
    for (const QJsonObject &m : list)
        ids.append(m.value(QLatin1String("id")).toString());
    return ids;
}

// Connects the realtime service; false when it does not come up.
inline bool connectSocket(WebSocketService &socket)
{
    auto run = [](WebSocketService &s) -> QCoro::Task<bool> {
        try {
            co_await s.connect();
        } catch (...) {
            co_return false;
        }
        co_return true;
    };
    return QCoro::waitFor(run(socket));
}

// The test's maker of video stills. Its processes may still run when a test
// function has ended, so it lives as long as the test program.
inline VideoThumbnailer &testThumbnailer()
{
    static VideoThumbnailer thumbnailer;
    return thumbnailer;
}

// One conversation ("group_g1") with its storage in a temporary home and the
// desktop's facilities faked; the realtime service is not connected unless a
// test connects it.
struct ChatRig
{
    TempHome home;
    PreferencesStore prefs{home.path() + QStringLiteral("/prefs.json")};
    LocalStorageService storage{prefs, home.path() + QStringLiteral("/root")};
    FakeClipboard clipboard;
    ApiClient http;
    FakeFileRevealer revealer;
    FakeUrlOpener opener;
    ThumbnailCache thumbnails;
    QTcpServer reachable; // what the connection's network check reaches
    std::unique_ptr<WebSocketManager> manager;
    std::unique_ptr<WebSocketService> socket;
    QString serverBaseUrl = QStringLiteral("http://127.0.0.1:9");

    explicit ChatRig(const QString &baseUrl = QString())
    {
        if (!baseUrl.isEmpty())
            serverBaseUrl = baseUrl;
        reachable.listen(QHostAddress::LocalHost, 0);
        manager = std::make_unique<WebSocketManager>(WebSocketManager::Settings{
            serverBaseUrl, {QStringLiteral("127.0.0.1:%1").arg(reachable.serverPort())}});
        RealtimeCredentials credentials;
        credentials.serverDeviceId = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("me"); };
        credentials.authToken = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("tok"); };
        socket = std::make_unique<WebSocketService>(manager.get(), credentials);
        prefs.setString(QStringLiteral("server_device_data"), QStringLiteral(R"({"id":"me"})"));
    }

    static ConversationRecord conversation(const QString &groupId = QStringLiteral("g1"))
    {
        return ConversationRecord{{QStringLiteral("id"), QStringLiteral("group_") + groupId},
                                  {QStringLiteral("type"), QStringLiteral("group")},
                                  {QStringLiteral("groupData"), QJsonObject{{QStringLiteral("id"), groupId}}}};
    }

    ChatScreenState::Services stateServices()
    {
        ChatScreenState::Services s;
        s.socket = socket.get();
        s.connection = manager.get();
        s.storage = &storage;
        s.preferences = &prefs;
        s.serverBaseUrl = serverBaseUrl;
        s.http = &http;
        s.clipboard = &clipboard;
        s.revealer = &revealer;
        s.opener = &opener;
        s.thumbnails = &thumbnails;
        s.thumbnailer = &testThumbnailer();
        return s;
    }

    std::unique_ptr<ChatScreenState> makeState(const QString &groupId = QStringLiteral("g1"))
    {
        return std::make_unique<ChatScreenState>(conversation(groupId), stateServices());
    }

    QString cacheDir() const { return storage.getPermanentStoragePath() + QStringLiteral("/files_cache"); }
    QString fileOf(const QString &conversationId = QStringLiteral("group_g1")) const
    {
        return storage.getPermanentStoragePath() + QStringLiteral("/chat_data/chat_") + conversationId
               + QStringLiteral(".json");
    }
    // What the conversation file holds, read past the storage service.
    QList<QJsonObject> stored(const QString &conversationId = QStringLiteral("group_g1")) const
    {
        QFile f(fileOf(conversationId));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QList<QJsonObject> out;
        for (const QJsonValue &v : QJsonDocument::fromJson(f.readAll()).array())
            out.append(v.toObject());
        return out;
    }
    // Writes the file past the storage service, so that nobody is told.
    void writeFile(const QList<QJsonObject> &list, const QString &conversationId = QStringLiteral("group_g1"))
    {
        QDir().mkpath(storage.getPermanentStoragePath() + QStringLiteral("/chat_data"));
        QJsonArray array;
        for (const QJsonObject &m : list)
            array.append(m);
        QFile f(fileOf(conversationId));
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(QJsonDocument(array).toJson(QJsonDocument::Compact));
    }
    void touch(const QString &path)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("x");
    }
};
