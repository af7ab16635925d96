#pragma once

#include <QJsonValue>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringList>
#include <QTcpServer>
#include <map>
#include <memory>

#include "support/test_server.h"

// Test servers by their arguments, started on first use and reset on each
// hand-out, so that a test file starts each kind of server once.
class ServerPool
{
public:
    TestServer &get(const QStringList &args = {})
    {
        auto &slot = m_servers[args.join(QLatin1Char(' '))];
        if (!slot) {
            slot = std::make_unique<TestServer>(args);
            if (!slot->start())
                qFatal("test server did not start: %s", qPrintable(slot->output()));
        }
        slot->reset();
        return *slot;
    }

private:
    std::map<QString, std::unique_ptr<TestServer>> m_servers;
};

// A loopback port nothing listens on (it was free a moment ago).
inline int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A free port below the range the system hands out for port 0, for a test
// that binds it again later: another test's server asking for any port
// cannot take it in between.
inline int freePortToReuse()
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int port = 20000 + int(QRandomGenerator::global()->bounded(12000));
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, quint16(port)))
            return port;
    }
    return freePort();
}

// A local time as the application sends it: "2026-12-18T21:05:03.120".
inline bool isLocalIso(const QJsonValue &v)
{
    static const QRegularExpression re(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}$"));
    return v.isString() && re.match(v.toString()).hasMatch();
}
