/*
 * Runs the Node script as a child process and talks to it over loopback HTTP. start() reads the
 * port from the child's output, keeps it in m_port and polls /health until the server answers.
 * After that the record, script and event methods are thin wrappers that build a /_control request
 * and hand it to call(), which waits for the reply. They all reach the server through baseUrl(),
 * and so through m_port, which is 0 before start() and after stop().
 */
#include "support/test_server.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>

TestServer::TestServer(QStringList extraArgs) : m_args(std::move(extraArgs)) {}

TestServer::~TestServer()
{
    stop();
}

bool TestServer::start(int timeoutMs)
{
    // A second start() replaces the running process. stop() also sets m_port back to 0, so the
    // port check further down can't pass on the number of the earlier server.
    stop();
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PARVELA_SERVER_EXIT_ON_STDIN_END"), QStringLiteral("1"));
    m_process->setProcessEnvironment(env);
    const QString script = QStringLiteral(PARVELA_TEST_SERVER_SCRIPT);
    m_process->setWorkingDirectory(QFileInfo(script).absolutePath());
    // Port 0 makes the system pick a free port, so test programs running side by side don't
    // collide. The number picked comes back in the PORT line read below.
    QStringList args{script, QStringLiteral("--port"), QStringLiteral("0")};
    args += m_args;
    m_process->start(QStringLiteral(PARVELA_NODE_EXECUTABLE), args);
    if (!m_process->waitForStarted(5000))
        return false;

    QDeadlineTimer deadline(timeoutMs);
    QByteArray out;
    // Waits in slices of 100 ms, so that an early exit of the child ends the loop long before the
    // deadline. The output is gathered in one buffer because the PORT line may arrive in pieces.
    while (!deadline.hasExpired()) {
        m_process->waitForReadyRead(100);
        out += m_process->readAllStandardOutput();
        const int at = out.indexOf("PORT ");
        const int end = out.indexOf('\n', at);
        // Without the newline the number could be cut short, so the line must be complete. For
        // "PORT 51234\n" at is 0 and end is 10, and mid(5, 5) gives "51234".
        if (at >= 0 && end > at) {
            m_port = out.mid(at + 5, end - at - 5).trimmed().toInt();
            break;
        }
        if (m_process->state() != QProcess::Running)
            break;
    }
    m_output = QString::fromUtf8(out + m_process->readAllStandardError());
    if (m_port <= 0) {
        qWarning("test server did not start: %s", qPrintable(m_output));
        return false;
    }
    // Connected only now: during the loop above these slots would take the bytes it searches for
    // the port. From here on m_output grows whenever events are processed.
    QObject::connect(m_process.get(), &QProcess::readyReadStandardOutput, m_process.get(),
                     [this] { m_output += QString::fromUtf8(m_process->readAllStandardOutput()); });
    QObject::connect(m_process.get(), &QProcess::readyReadStandardError, m_process.get(),
                     [this] { m_output += QString::fromUtf8(m_process->readAllStandardError()); });
    // The health check gets what is left of the deadline, but at least one second: with 200 ms
    // left it still polls for 1000 ms.
    return waitFor([this] {
        int status = 0;
        call(QStringLiteral("GET"), QStringLiteral("/health"), QJsonValue(), &status);
        return status == 200;
    }, static_cast<int>(qMax<qint64>(deadline.remainingTime(), 1000)));
}

// Does nothing without a process, so start() and the destructor can call it at any time. The child
// is asked to end first and killed if it is still there after three seconds.
void TestServer::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->closeWriteChannel();
        m_process->terminate();
        if (!m_process->waitForFinished(3000)) {
            m_process->kill();
            m_process->waitForFinished(3000);
        }
    }
    m_process.reset();
    m_port = 0;
}

bool TestServer::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

QString TestServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

// Tests pred before the clock, so a condition that already holds succeeds even with a timeout of
// 0. processEvents returns at once when nothing is pending, and the short sleep keeps the loop
// from spinning.
bool TestServer::waitFor(const std::function<bool()> &pred, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (true) {
        if (pred())
            return true;
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

QJsonValue TestServer::call(const QString &method, const QString &path, const QJsonValue &body, int *status)
{
    static QNetworkAccessManager *nam = nullptr;
    // One manager serves all TestServer objects and belongs to the application object, which must
    // therefore exist before the first call.
    if (!nam)
        nam = new QNetworkAccessManager(QCoreApplication::instance());
    QNetworkRequest request(QUrl(baseUrl() + path));
    request.setTransferTimeout(10000);
    QByteArray data;
    if (!body.isNull() && !body.isUndefined()) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        data = body.isObject() ? QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact)
                               : QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);
    }
    QNetworkReply *reply = nam->sendCustomRequest(request, method.toUtf8(), data);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // finished also comes after an error or the transfer timeout, so the loop ends in those cases
    // too. Without an HTTP answer the status attribute is invalid and *status becomes 0, which
    // start() takes as not ready yet.
    loop.exec();
    if (status)
        *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray bytes = reply->readAll();
    reply->deleteLater();
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
    // An empty reply doesn't parse either and comes back as an empty string. The wrappers'
    // toArray() and toObject() turn such a string into an empty array or object, so a failed call
    // looks like an empty record.
    if (err.error != QJsonParseError::NoError)
        return QString::fromUtf8(bytes);
    if (doc.isArray())
        return doc.array();
    return doc.object();
}

namespace {
// Leaves out empty values, so a filter that isn't given doesn't reach the server. Values are
// percent-encoded beforehand because QUrlQuery passes a "+" through unchanged.
QString withQuery(const QString &path, const QList<QPair<QString, QString>> &items)
{
    QUrlQuery q;
    for (const auto &[k, v] : items) {
        if (!v.isEmpty())
            q.addQueryItem(k, QString::fromUtf8(QUrl::toPercentEncoding(v)));
    }
    return q.isEmpty() ? path : path + QLatin1Char('?') + q.toString(QUrl::FullyEncoded);
}
} // namespace

QJsonArray TestServer::requests(const QString &path, const QString &method)
{
    return call(QStringLiteral("GET"), withQuery(QStringLiteral("/_control/requests"), {{"path", path}, {"method", method}}))
        .toArray();
}

QJsonArray TestServer::events(const QString &event, const QString &deviceId)
{
    return call(QStringLiteral("GET"), withQuery(QStringLiteral("/_control/events"), {{"event", event}, {"deviceId", deviceId}}))
        .toArray();
}

QJsonArray TestServer::connections(const QString &deviceId)
{
    return call(QStringLiteral("GET"), withQuery(QStringLiteral("/_control/connections"), {{"deviceId", deviceId}}))
        .toArray();
}

QJsonObject TestServer::state()
{
    return call(QStringLiteral("GET"), QStringLiteral("/_control/state")).toObject();
}

void TestServer::reset()
{
    call(QStringLiteral("POST"), QStringLiteral("/_control/reset"), QJsonObject{});
}

void TestServer::script(const QJsonObject &s)
{
    call(QStringLiteral("POST"), QStringLiteral("/_control/script"), s);
}

void TestServer::script(const QString &method, const QString &path, int status, const QJsonValue &body, int delayMs,
                        int times)
{
    // Optional fields are sent only when they differ from the defaults: script("GET", "/x", 500)
    // sends just method, path and status. A times of 0 is sent, a negative one is not.
    QJsonObject s{{"method", method}, {"path", path}, {"status", status}};
    if (!body.isNull() && !body.isUndefined())
        s.insert(QStringLiteral("body"), body);
    if (delayMs > 0)
        s.insert(QStringLiteral("delayMs"), delayMs);
    if (times >= 0)
        s.insert(QStringLiteral("times"), times);
    script(s);
}

void TestServer::clearScripts()
{
    call(QStringLiteral("DELETE"), QStringLiteral("/_control/script"));
}

// Returns the count the server reports, or 0 when the reply has none, so a caller can check that
// the event reached a socket.
int TestServer::emitEvent(const QString &event, const QJsonArray &args, const QString &deviceId)
{
    QJsonObject body{{"event", event}, {"args", args}};
    if (!deviceId.isEmpty())
        body.insert(QStringLiteral("deviceId"), deviceId);
    return call(QStringLiteral("POST"), QStringLiteral("/_control/emit"), body).toObject().value("count").toInt();
}

int TestServer::disconnect(const QString &mode, const QString &deviceId)
{
    QJsonObject body{{"mode", mode}};
    if (!deviceId.isEmpty())
        body.insert(QStringLiteral("deviceId"), deviceId);
    return call(QStringLiteral("POST"), QStringLiteral("/_control/disconnect"), body).toObject().value("count").toInt();
}
