#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

// Starts the Node test server on a free loopback port, waits until it answers
// and stops it when destroyed. The control calls block on a local event loop;
// that is fine in tests and only there.
class TestServer
{
public:
    // extraArgs: e.g. {"--ping-interval", "300", "--ping-timeout", "200"} or {"--transports", "polling"}.
    explicit TestServer(QStringList extraArgs = {});
    ~TestServer();

    bool start(int timeoutMs = 15000);
    void stop();
    bool isRunning() const;

    int port() const { return m_port; }
    QString baseUrl() const; // "http://127.0.0.1:<port>"

    // The record.
    QJsonArray requests(const QString &path = {}, const QString &method = {});
    QJsonArray events(const QString &event = {}, const QString &deviceId = {});
    QJsonArray connections(const QString &deviceId = {});
    QJsonObject state();

    // Clears record, scripts and state.
    void reset();
    // Scripts the reply of a route; see tests/server/areas/99_control.js.
    void script(const QJsonObject &script);
    void script(const QString &method, const QString &path, int status, const QJsonValue &body = QJsonValue(),
                int delayMs = 0, int times = -1);
    void clearScripts();
    // Pushes a Socket.IO event to the device's sockets (all when deviceId is empty); returns how many.
    int emitEvent(const QString &event, const QJsonArray &args, const QString &deviceId = {});
    // mode: "server", "transport", "kill" or "silence".
    int disconnect(const QString &mode = QStringLiteral("server"), const QString &deviceId = {});

    // Blocks (with the event loop running) until pred() or the time is up.
    static bool waitFor(const std::function<bool()> &pred, int timeoutMs = 5000);

    // Any request to the server; returns the decoded JSON (or raw text as a string).
    QJsonValue call(const QString &method, const QString &path, const QJsonValue &body = QJsonValue(),
                    int *status = nullptr);

    QString output() const { return m_output; }

private:
    QStringList m_args;
    std::unique_ptr<QProcess> m_process;
    int m_port = 0;
    QString m_output;
};
