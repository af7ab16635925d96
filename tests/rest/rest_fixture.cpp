/*
 * Gives REST tests a test server that lives as long as the fixture, and local state that is
 * rebuilt for each test. The constructor only starts the server, so reset() has to run before a
 * test touches the home directory or the preferences, which are null until then. The registering
 * helpers talk to the server itself, and loginLocally() also copies the reply into the
 * preferences. The request helpers read back what the server recorded, while console lines arrive
 * through a sink bound to this object.
 */
#include "rest_fixture.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include "utils/console.h"
#include "utils/time_scale.h"

RestFixture::RestFixture()
{
    // qFatal ends the process, so no test goes on to fail for want of a server.
    if (!server.start())
        qFatal("test server did not start: %s", qPrintable(server.output()));
}

RestFixture::~RestFixture()
{
    // The sink set by reset() captures this object; replacing it keeps later console output from
    // being appended to a destroyed list.
    Console::setSinkForTesting({});
}

void RestFixture::reset()
{
    server.reset();
    TimeScale::setScaleForTesting(1.0);
    // The old store is destroyed before the home whose path it was given is replaced.
    preferences.reset();
    home = std::make_unique<TempHome>();
    preferences = std::make_unique<PreferencesStore>(home->path() + QStringLiteral("/preferences.json"));
    platform = FakePlatformProfile();
    platform.facts = {QStringLiteral("test-host"), QStringLiteral("Test Model 1"), QStringLiteral("6.1.0-test"),
                      QStringLiteral("0123456789abcdef0123456789abcdef")};
    // The sink of the previous test is still installed up to here, so clearing now also drops
    // lines written during this reset.
    console.clear();
    Console::setSinkForTesting([this](const QString &line) { console << line; });
}

QJsonObject RestFixture::registerAtServer(const QString &localId, const QString &name)
{
    return server
        .call(QStringLiteral("POST"), QStringLiteral("/api/device-auth/register"),
              QJsonObject{{"deviceId", localId}, {"name", name}, {"type", "Linux电脑"}})
        .toObject();
}

QJsonObject RestFixture::loginLocally(const QString &localId)
{
    const QJsonObject reply = registerAtServer(localId, QStringLiteral("me"));
    preferences->setString(QStringLiteral("auth_token"), reply.value("token").toString());
    preferences->setString(
        QStringLiteral("server_device_data"),
        QString::fromUtf8(QJsonDocument(reply.value("device").toObject()).toJson(QJsonDocument::Compact)));
    return reply;
}

QJsonArray RestFixture::requests(const QString &path)
{
    return server.requests(path);
}

QJsonObject RestFixture::lastRequest(const QString &path)
{
    const QJsonArray all = server.requests(path);
    return all.isEmpty() ? QJsonObject() : all.last().toObject();
}

QByteArray RestFixture::rawRecord()
{
    QNetworkAccessManager network;
    // The body is returned as received, because parsing it into a QJsonObject would sort the keys.
    QNetworkReply *reply = network.get(QNetworkRequest(QUrl(server.baseUrl() + QStringLiteral("/_control/requests"))));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The reply reports finished from the event loop, so connecting before exec() cannot miss it.
    // A failed request finishes too, and then the body may be empty.
    loop.exec();
    const QByteArray body = reply->readAll();
    reply->deleteLater();
    return body;
}

QJsonObject RestFixture::ownHeaders(const QJsonObject &request, const QStringList &named)
{
    static const QStringList transport = {QStringLiteral("host"),
                                          QStringLiteral("connection"),
                                          QStringLiteral("content-length"),
                                          QStringLiteral("accept-encoding"),
                                          QStringLiteral("accept-language"),
                                          QStringLiteral("user-agent")};
    QJsonObject headers = request.value("headers").toObject();
    for (const QString &name : transport) {
        // The comparison is case-sensitive, so callers must give the names in lower case.
        if (!named.contains(name))
            headers.remove(name);
    }
    return headers;
}

bool RestFixture::consoleContains(const QString &text) const
{
    for (const QString &line : console) {
        if (line.contains(text))
            return true;
    }
    return false;
}
