// The HTTP layer: deadlines measured by our own clock, reply decoding, the
// streamed upload transport, and the encoding of ids and query values.
#include <QtTest>

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "net/api_client.h"
#include "rest_fixture.h"
#include "utils/json_text.h"
#include "utils/time_scale.h"

using namespace std::chrono_literals;

namespace {
// A server that answers each connection with scripted bytes: `head` at once
// after the request's head has arrived, then `rest` after a delay (never when
// negative).
class RawServer : public QTcpServer
{
public:
    QByteArray head;
    QByteArray rest;
    // Counted in real milliseconds, which TimeScale does not shorten. When negative, the
    // connection also stays open, since the close belongs to the same timer.
    int restDelayMs = -1;
    // Shared by all connections and not cleared between them. Once it holds a blank line no
    // further request is answered, so a test that reuses the server must clear it first.
    QByteArray received;

    RawServer()
    {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // Tells whether the blank line was still outstanding before this read. Only
                    // the read that completes it triggers the answer; later reads, such as an
                    // upload's body, are just collected. Searching the whole buffer finds a blank
                    // line that is split between two reads.
                    const bool first = !received.contains("\r\n\r\n");
                    received += socket->readAll();
                    if (!first || !received.contains("\r\n\r\n"))
                        return;
                    socket->write(head);
                    // The socket is the timer's context, so a pending rest is dropped if the
                    // socket is destroyed first.
                    if (restDelayMs >= 0)
                        QTimer::singleShot(restDelayMs, socket, [socket, this] {
                            socket->write(rest);
                            // Pending bytes are still written before the link closes. The close
                            // itself marks the end of a reply that has neither a length nor
                            // chunks.
                            socket->disconnectFromHost();
                        });
                });
            }
        });
    }
    QString url(const QString &path = QStringLiteral("/x")) const
    {
        // listen() was given no port, so the system picks a free one and the URL has to ask for
        // it.
        return QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path);
    }
};

// Answers with a chunked reply of `chunks` one-byte chunks, `intervalMs` apart.
class TrickleServer : public QTcpServer
{
public:
    int chunks = 0;
    int intervalMs = 40;

    TrickleServer()
    {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                // Each connection has its own buffer, unlike in RawServer, so one server can
                // answer several requests. The buffer lives on the heap because the handler
                // outlasts this loop, and it is freed with the socket.
                auto *seen = new QByteArray;
                connect(socket, &QObject::destroyed, [seen] { delete seen; });
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, seen] {
                    const bool first = !seen->contains("\r\n\r\n");
                    *seen += socket->readAll();
                    if (!first || !seen->contains("\r\n\r\n"))
                        return;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
                    auto *left = new int(chunks);
                    // As a child of the socket the timer cannot outlive it, and the counter is
                    // freed with the timer.
                    auto *timer = new QTimer(socket);
                    connect(timer, &QObject::destroyed, [left] { delete left; });
                    connect(timer, &QTimer::timeout, socket, [socket, timer, left] {
                        // The check comes before the decrement: with 2 chunks, ticks one and two
                        // each send a space and tick three ends the reply. Leading spaces are
                        // legal in JSON, so the whole body still parses as an empty object.
                        if ((*left)-- > 0) {
                            socket->write("1\r\n \r\n");
                            return;
                        }
                        timer->stop();
                        socket->write("2\r\n{}\r\n0\r\n\r\n");
                        socket->disconnectFromHost();
                    });
                    timer->start(intervalMs);
                });
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/x").arg(serverPort()); }
};

// Without limits given, the exchange may wait forever, so tests against a silent server must pass
// some.
HttpRequest get(const QString &url, HttpLimits limits = HttpLimits::none())
{
    HttpRequest request;
    request.url = QUrl(url);
    request.limits = limits;
    return request;
}

// Runs the request; gives the reply, or the raised error as kind and message.
struct Outcome {
    std::optional<HttpResponse> response;
    // Set only for an HttpError. An AppError of another sort leaves both this and the response
    // empty and fills just the message.
    std::optional<HttpError::Kind> kind;
    QString message;
    qint64 elapsedMs = 0;
};

// Turns exceptions into values, so that a test can compare kind, message and duration side by
// side. Errors outside the two caught types pass through to the caller.
Outcome run(ApiClient &client, HttpRequest request)
{
    Outcome out;
    QElapsedTimer timer;
    timer.start();
    try {
        // await() runs a local event loop until the task ends. The servers above live in this same
        // thread and answer from within that loop.
        out.response = await(client.send(std::move(request)));
    } catch (const HttpError &e) {
        out.kind = e.kind();
        out.message = e.message();
    } catch (const AppError &e) {
        out.message = e.message();
    }
    // Reached after success and failure alike, so time-out tests can check how long the failure
    // took.
    out.elapsedMs = timer.elapsed();
    return out;
}
} // namespace

// Each test slot works on one shared fixture and makes its own client, so client options do not
// carry over. Cases that depend on exact bytes or timing use the socket servers above; the others
// script or query the fixture's server.
class TestApiClient : public QObject
{
    Q_OBJECT
    RestFixture fx;
    // 65536 bytes. A body of 48 KiB fits; 100 KiB does not. A single 40 KiB chunk fits as well,
    // but two make 81920 bytes, so the sum over the chunks has to be checked.
    static constexpr qint64 kLimit = 64 * 1024;

private Q_SLOTS:
    // Qt Test calls this before each data row too, so every row starts with an empty request
    // record.
    void init() { fx.reset(); }
    // Runs even when a check fails and leaves the test early, so a shortened clock does not leak
    // into the next test.
    void cleanup() { TimeScale::setScaleForTesting(1.0); }

    void decodesTheReplyByItsCharset_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        // The three bytes e4 bd a0 are one character in UTF-8. The quotation marks belong to the
        // body and are kept, since text() only decodes and does not parse.
        QTest::newRow("no charset is UTF-8")
            << QByteArray("application/json") << QByteArray("\"\xe4\xbd\xa0\"") << QStringLiteral("\"你\"");
        QTest::newRow("named UTF-8") << QByteArray("text/plain; charset=UTF-8") << QByteArray("\xc3\xa9")
                                     << QStringLiteral("é");
        // Covers a charset value in quotation marks. The same letter is one byte here and two
        // bytes, c3 a9, in UTF-8, so decoding with the wrong charset would show.
        QTest::newRow("named Latin-1") << QByteArray("text/plain; charset=\"ISO-8859-1\"") << QByteArray("\xe9")
                                       << QStringLiteral("é");
        QTest::newRow("unknown charset falls back to UTF-8")
            << QByteArray("text/plain; charset=x-none") << QByteArray("\xc3\xa9") << QStringLiteral("é");
    }

    void decodesTheReplyByItsCharset()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        // Filled in by hand, so decoding is tested without any exchange.
        HttpResponse response;
        response.contentType = contentType;
        response.body = body;
        QCOMPARE(response.text(), text);
    }

    void replyThatIsNotAnObjectFailsAsFormat()
    {
        HttpResponse response;
        response.body = "[1,2]";
        // json() accepts an array at the top level; only jsonObject() insists on an object.
        QCOMPARE(response.json().toArray().size(), 2);
        try {
            response.jsonObject();
            // Returns from the test, so reaching this line is a failure and not a silent pass.
            QFAIL("no error");
        } catch (const HttpError &e) {
            QCOMPARE(e.kind(), HttpError::Kind::Format);
        }
        // This is no JSON at all, so json() itself already raises.
        response.body = "<html>";
        QVERIFY_THROWS_EXCEPTION(HttpError, response.json());
    }

    // A stalled route ends at the limit, as a time-out, long before the server would answer.
    void stalledRouteTimesOutAtTheWholeLimit()
    {
        // The 30 s limit becomes 300 ms of real time, while the message must still name the
        // unscaled 30 seconds. The 2000 ms bound below leaves room for a slow machine.
        TimeScale::setScaleForTesting(0.01);
        fx.server.script(QJsonObject{{"method", "GET"}, {"path", "/api/slow"}, {"action", "stall"}});
        ApiClient client;
        const Outcome out = run(client, get(fx.apiBase() + QStringLiteral("/slow"), HttpLimits::total(30s)));
        QCOMPARE(out.kind, HttpError::Kind::Timeout);
        QCOMPARE(out.message, QStringLiteral("请求超时：30 秒内未完成"));
        QVERIFY2(out.elapsedMs < 2000, qPrintable(QString::number(out.elapsedMs)));
    }

    // Headers that arrive in time do not save a trickling body: the whole limit
    // counts the body, and the receive limit runs from the sent request.
    void tricklingBodyTimesOut_data()
    {
        QTest::addColumn<bool>("whole");
        QTest::addColumn<QString>("message");
        QTest::newRow("whole limit") << true << QStringLiteral("请求超时：10 秒内未完成");
        QTest::newRow("receive limit") << false << QStringLiteral("接收超时：10 秒内未能收完响应");
    }

    void tricklingBodyTimesOut()
    {
        QFETCH(bool, whole);
        QFETCH(QString, message);
        // The 10 s limit shrinks to 100 ms, but the server's 3000 ms delay is real time, so the
        // rest comes far too late.
        TimeScale::setScaleForTesting(0.01);
        RawServer raw;
        // The declared length of 10 is five bytes here and five in the rest, so the client holds
        // half a body when the limit strikes.
        raw.head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 10\r\n\r\n{\"a\":";
        raw.rest = "true}";
        raw.restDelayMs = 3000;
        // The last argument of phases() is the receive limit that the second row's message names.
        // The first, at 30 s, is longer, so it is not the one that ends the exchange.
        const HttpLimits limits = whole ? HttpLimits::total(10s) : HttpLimits::phases(30s, std::nullopt, 10s);
        ApiClient client;
        const Outcome out = run(client, get(raw.url(), limits));
        QCOMPARE(out.kind, HttpError::Kind::Timeout);
        QCOMPARE(out.message, message);

        // In time, the same exchange completes.
        raw.received.clear();
        // With the old request cleared, the server recognizes the next one. A delay of 10 ms is
        // well within the scaled 100 ms.
        raw.restDelayMs = 10;
        const Outcome ok = run(client, get(raw.url(), limits));
        QVERIFY(ok.response);
        QCOMPARE(ok.response->jsonObject().value("a").toBool(), true);
    }

    // The idle limit ends an exchange that goes quiet, plain or streamed, and
    // lets one that keeps moving run past it.
    void idleLimitCountsSilenceOnly_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::newRow("plain") << false;
        QTest::newRow("streamed upload") << true;
    }

    void idleLimitCountsSilenceOnly()
    {
        QFETCH(bool, upload);
        TimeScale::setScaleForTesting(0.02); // 60 s are 1.2 s
        QTemporaryDir dir;
        QFile file(dir.path() + QStringLiteral("/f.bin"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("data");
        file.close();
        // Both rows use the same idle limit; setting the form is what sends the request through
        // the streamed upload.
        const auto request = [&](const QString &url) {
            HttpRequest r = get(url, HttpLimits::idleFor(60s));
            if (upload) {
                r.method = "POST";
                r.form = MultipartForm{{}, QStringLiteral("file"), file.fileName(), QStringLiteral("f.bin")};
            }
            return r;
        };
        ApiClient client;
        RawServer silent; // takes the request and never answers
        // An empty head writes nothing and the default delay of -1 keeps the link open, so only
        // the idle limit can end this exchange.
        const Outcome quiet = run(client, request(silent.url()));
        QCOMPARE(quiet.kind, HttpError::Kind::Timeout);
        QCOMPARE(quiet.message, QStringLiteral("请求超时：60 秒内没有任何进展"));

        TrickleServer trickle; // a byte every 40 ms for 2.4 s, twice the limit
        // The pauses of 40 ms are far below the scaled limit of 1200 ms, although all 60 together
        // take 2400 ms.
        trickle.chunks = 60;
        const Outcome moving = run(client, request(trickle.url()));
        QVERIFY2(moving.response, qPrintable(moving.message));
        QCOMPARE(moving.response->status, 200);
        // Going past 1200 ms shows that arriving data restarts the limit; a limit on the whole
        // exchange would have ended it.
        QVERIFY(moving.elapsedMs > 1200);
    }

    void refusedConnectionIsAConnectionError()
    {
        // Listening and closing again yields a port number on which nothing listens any more, so
        // the connection is refused at once.
        QTcpServer closed;
        closed.listen(QHostAddress::LocalHost);
        const quint16 port = closed.serverPort();
        closed.close();
        ApiClient client;
        const Outcome out = run(client, get(QStringLiteral("http://127.0.0.1:%1/x").arg(port)));
        QCOMPARE(out.kind, HttpError::Kind::Connection);
        QVERIFY(out.message.startsWith(QStringLiteral("连接失败: ")));
    }

    void failureStatusIsAReply()
    {
        // An error status is still a complete answer: it arrives as a response with its body, and
        // no HttpError is raised.
        fx.server.script(QStringLiteral("GET"), QStringLiteral("/api/x"), 503, QJsonObject{{"down", true}});
        ApiClient client;
        const Outcome out = run(client, get(fx.apiBase() + QStringLiteral("/x")));
        QVERIFY(out.response);
        QCOMPARE(out.response->status, 503);
        QCOMPARE(out.response->jsonObject().value("down").toBool(), true);
    }

    // A redirect comes back as it is; the request, token and all, goes nowhere else.
    void redirectsAreNotFollowed()
    {
        // The target lies on the same server, so a followed redirect would show up in its record.
        fx.server.script(QJsonObject{{"method", "GET"},
                                     {"path", "/api/moved"},
                                     {"status", 302},
                                     {"headers", QJsonObject{{"Location", fx.origin() + "/api/elsewhere"}}}});
        ApiClient client;
        HttpRequest request = get(fx.apiBase() + QStringLiteral("/moved"));
        request.headers = {{"Authorization", "Bearer secret"}};
        const Outcome out = run(client, request);
        QVERIFY(out.response);
        QCOMPARE(out.response->status, 302);
        QVERIFY(fx.requests(QStringLiteral("/api/elsewhere")).isEmpty());
    }

    void clientDefaultsAndHookApply()
    {
        ApiClient::Options options;
        options.baseUrl = fx.origin();
        // X-Default is also set by the request, whose own value must win. Content-Type is not, so
        // the default has to fill it in.
        options.defaultHeaders = {{"Content-Type", "application/json"}, {"X-Default", "1"}};
        int hooked = 0;
        // The hook gets the request by reference, and what it changes must reach the server. The
        // counter checks that it runs once per request.
        options.beforeSend = [&hooked](HttpRequest &request) {
            ++hooked;
            ApiClient::setHeader(request.headers, "X-Hook", "yes");
        };
        ApiClient client(options);
        HttpRequest request;
        request.url = client.url(QStringLiteral("/api/health"));
        request.headers = {{"X-Default", "own"}};
        QVERIFY(run(client, request).response);
        // The record holds header names in lower case, whatever case they were sent in.
        const QJsonObject headers = fx.lastRequest(QStringLiteral("/api/health")).value("headers").toObject();
        QCOMPARE(headers.value("x-default").toString(), QStringLiteral("own"));
        QCOMPARE(headers.value("content-type").toString(), QStringLiteral("application/json"));
        QCOMPARE(headers.value("x-hook").toString(), QStringLiteral("yes"));
        QCOMPARE(hooked, 1);
    }

    void describedHeadersLeaveTheTokenOut()
    {
        // The token's header is written in lower case on purpose: leaving it out must not depend
        // on case. The other headers keep their order.
        const QString text = ApiClient::describeHeaders(
            {{"Content-Type", "application/json"}, {"authorization", "Bearer s3cr3t-token"}, {"X-Device-Id", "d"}});
        QCOMPARE(text, QStringLiteral("{Content-Type: application/json, X-Device-Id: d}"));
    }

    void idsAndQueryValuesAreEncoded_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("segment");
        QTest::newRow("ordinary") << QStringLiteral("msg_1a2b-3C") << QStringLiteral("msg_1a2b-3C");
        // Left as they are, these characters would start a new segment, the query and the
        // fragment.
        QTest::newRow("slash, query and fragment") << QStringLiteral("a/b?c#d") << QStringLiteral("a%2Fb%3Fc%23d");
        QTest::newRow("dots inside") << QStringLiteral("a..b") << QStringLiteral("a..b");
        // Each UTF-8 byte is escaped by itself, so this one character becomes three escapes.
        QTest::newRow("non-ASCII") << QStringLiteral("组") << QStringLiteral("%E7%BB%84");
    }

    void idsAndQueryValuesAreEncoded()
    {
        QFETCH(QString, id);
        QFETCH(QString, segment);
        QCOMPARE(ApiClient::segment(id), segment);
    }

    void dotSegmentsAreRefused()
    {
        // Escaping cannot help here, because dots are ordinary characters in a URL and paths drop
        // such segments when they are resolved. Only a segment made up of nothing but one or two
        // dots is refused.
        QVERIFY_THROWS_EXCEPTION(AppError, ApiClient::segment(QStringLiteral("..")));
        QVERIFY_THROWS_EXCEPTION(AppError, ApiClient::segment(QStringLiteral(".")));
        // The plus sign matters most: a server that reads queries as form data would take a bare
        // one for a space.
        QCOMPARE(ApiClient::queryValue(QStringLiteral("2024-01-01T08:00:00+08:00 x&y")),
                 QStringLiteral("2024-01-01T08%3A00%3A00%2B08%3A00%20x%26y"));
    }

    // An id that would step out of its path reaches the server as one encoded segment.
    void encodedIdStaysInItsSegment()
    {
        ApiClient client;
        // Only the arrival of some reply is checked, not its status; the recorded path is what
        // counts.
        QVERIFY(
            run(client,
                get(fx.apiBase() + QStringLiteral("/messages/") + ApiClient::segment(QStringLiteral("x/../../health"))))
                .response);
        // With bare slashes the path would resolve to /api/health: the first pair of dots removes
        // x, the second removes messages.
        QCOMPARE(fx.lastRequest().value("path").toString(), QStringLiteral("/api/messages/x%2F..%2F..%2Fhealth"));
    }

    void jsonTextKeepsKeyOrder()
    {
        // QJsonObject sorts its keys, so the order z, a, m can only survive in text built from a
        // list. A default QJsonValue is written as null.
        QCOMPARE(JsonText::object({{"z", 1}, {"a", QJsonValue()}, {"m", QJsonArray{"x"}}}),
                 QByteArray("{\"z\":1,\"a\":null,\"m\":[\"x\"]}"));
        // The named keys come first in the order given, and the remaining ones follow: c, b, then
        // a.
        QCOMPARE(JsonText::inOrder(QJsonObject{{"b", 2}, {"a", 1}, {"c", 3}}, {"c", "b"}),
                 QByteArray("{\"c\":3,\"b\":2,\"a\":1}"));
        // A single number or string counts as a whole JSON text, with blanks around it allowed.
        // Text that is not exactly one value, such as two numbers with a comma, gives an empty
        // result.
        QCOMPARE(JsonText::parse("12345678")->toDouble(), 12345678.0);
        QCOMPARE(JsonText::parse(" \"x\" ")->toString(), QStringLiteral("x"));
        QVERIFY(!JsonText::parse("ABC123"));
        QVERIFY(!JsonText::parse("1,2"));
        // A whole number must come out in full digits, without a decimal point or an exponent.
        QCOMPARE(JsonText::textForm(QJsonValue(12345678.0)), QStringLiteral("12345678"));
        QCOMPARE(JsonText::textForm(QJsonValue(1.5)), QStringLiteral("1.5"));
    }

    // The streamed upload reads chunked and close-delimited replies, and early replies end it.
    void uploadTransportReadsEveryReplyFraming_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("rest");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("length") << QByteArray("HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\n{}") << QByteArray()
                                << 201 << QByteArray("{}");
        // The head stops between two chunks of 3 and 4 bytes, so the parser has to resume with the
        // next read. The text after the semicolon is a chunk extension and must not end up in the
        // size or the body.
        QTest::newRow("chunked") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\n{\"a\r\n")
                                 << QByteArray("4;x=y\r\n\":1}\r\n0\r\n\r\n") << 200 << QByteArray("{\"a\":1}");
        // Neither a length nor chunks are announced, so the body runs until the link closes and
        // joins both writes.
        QTest::newRow("until close") << QByteArray("HTTP/1.1 200 OK\r\n\r\nabc") << QByteArray("def") << 200
                                     << QByteArray("abcdef");
        // A 100 reply is only provisional. The parser must skip it and take the status and body
        // from the reply that follows in the same bytes.
        QTest::newRow("interim reply first")
            << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 413 Too Large\r\nContent-Length: 3\r\n\r\nbig")
            << QByteArray() << 413 << QByteArray("big");
    }

    void uploadTransportReadsEveryReplyFraming()
    {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, rest);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        RawServer raw;
        raw.head = head;
        raw.rest = rest;
        raw.restDelayMs = 20;
        QTemporaryDir dir;
        QFile file(dir.path() + QStringLiteral("/f.bin"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("data");
        // Closing flushes the data to disk, where the client opens the file again by its path.
        file.close();
        // The escaped plus sign must go out unchanged; decoding and encoding the query again could
        // turn it into a bare plus.
        HttpRequest request = get(raw.url(QStringLiteral("/up?a=%2B")));
        request.method = "POST";
        request.headers = {{"Authorization", "Bearer t"}};
        request.form = MultipartForm{{{QStringLiteral("fileName"), QStringLiteral("名")}},
                                     QStringLiteral("file"),
                                     file.fileName(),
                                     QStringLiteral("f.bin")};
        ApiClient client;
        const Outcome out = run(client, request);
        QVERIFY2(out.response, qPrintable(out.message));
        QCOMPARE(out.response->status, status);
        QCOMPARE(out.response->body, body);
        // What went out: our headers only, the form's length, and the query as encoded.
        QVERIFY(raw.received.startsWith("POST /up?a=%2B HTTP/1.1\r\nHost: 127.0.0.1:"));
        QVERIFY(raw.received.contains("\r\nAuthorization: Bearer t\r\n"));
        QVERIFY(raw.received.contains("\r\nContent-Type: multipart/form-data; boundary="));
        QVERIFY(!raw.received.contains("User-Agent"));
    }

    // A reply body beyond the client's limit ends the exchange as a format
    // error, however it is framed; one within it arrives whole. The upload's
    // own parser also refuses a chunk size near 2^63 (whose sums would
    // overflow) and a chunk-size line that never ends.
    void replyBodiesAreBounded_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("rest");
        QTest::addColumn<QString>("outcome"); // "whole", or the error's message
        const QByteArray within(48 * 1024, 'a');
        const QByteArray beyond(100 * 1024, 'b');
        const QByteArray half(40 * 1024, 'c');
        // Chunk sizes are written in hexadecimal: 40960 bytes give a000.
        const QByteArray halfChunk = QByteArray::number(half.size(), 16) + "\r\n" + half + "\r\n";
        // Built from the same limit that the client gets, so the expected text follows if the
        // limit changes.
        const QString tooLarge = HttpError::tooLarge(kLimit).message();
        // Plain requests and uploads are read by different code, so each framing is tried on both.
        for (const bool upload : {false, true}) {
            const QByteArray how = upload ? "upload, " : "request, ";
            QTest::newRow(how + "within, by length")
                << upload << "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(within.size()) + "\r\n\r\n"
                << within << "whole";
            QTest::newRow(how + "beyond, by length")
                << upload << "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(beyond.size()) + "\r\n\r\n"
                << beyond << tooLarge;
            QTest::newRow(how + "beyond, chunked")
                << upload << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
                << halfChunk + halfChunk + halfChunk + "0\r\n\r\n" << tooLarge;
            QTest::newRow(how + "beyond, until close")
                << upload << QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n") << beyond << tooLarge;
        }
        // The size is 2^63 - 2, which still fits a signed 64-bit number, but adding even 2 to it
        // would overflow. It must be refused by the size alone, as only two bytes of data ever
        // come.
        QTest::newRow("upload, chunk size near 2^63")
            << true << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7ffffffffffffffe\r\nxy")
            << QByteArray() << tooLarge;
        // This size does not fit a signed 64-bit number at all, so it counts as malformed chunking
        // and not as a body that is too large.
        QTest::newRow("upload, chunk size past 2^63")
            << true << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\nxy")
            << QByteArray() << QStringLiteral("连接失败: 无效的分块响应");
        // No line end ever follows the digits, so waiting for a complete line would only pile up
        // input. The parser must give up by the line's length.
        QTest::newRow("upload, endless chunk-size line")
            << true << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + QByteArray(100 * 1024, '1')
            << QByteArray() << QStringLiteral("连接失败: 无效的分块响应");
    }
    void replyBodiesAreBounded()
    {
        QFETCH(bool, upload);
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, rest);
        QFETCH(QString, outcome);
        RawServer raw;
        raw.head = head;
        raw.rest = rest;
        // Without a rest the link stays open: only the parser can end it.
        raw.restDelayMs = rest.isEmpty() ? -1 : 0;
        // Declared outside the upload branch, because the file must still exist when the request
        // is sent.
        QTemporaryDir dir;
        // The clock is not scaled here, so this is a real 20 s. It turns a parser that waits
        // forever into a failed comparison instead of a hanging test.
        HttpRequest request = get(raw.url(), HttpLimits::total(20s));
        if (upload) {
            QFile file(dir.path() + QStringLiteral("/f.bin"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("data");
            file.close();
            request.method = "POST";
            request.form = MultipartForm{{}, QStringLiteral("file"), file.fileName(), QStringLiteral("f.bin")};
        }
        ApiClient::Options options;
        options.maxReplyBytes = kLimit;
        ApiClient client(options);
        const Outcome out = run(client, request);
        if (outcome == QLatin1String("whole")) {
            QVERIFY2(out.response, qPrintable(out.message));
            // In these rows the head carries nothing but headers, so the body must equal the rest
            // exactly.
            QCOMPARE(out.response->body, rest);
            return;
        }
        QVERIFY(!out.response);
        QCOMPARE(out.message, outcome);
        // The expected kind is derived from the message: malformed chunking is reported as a
        // connection error, an oversized body as a format error.
        QCOMPARE(out.kind, outcome.startsWith(QStringLiteral("连接失败")) ? HttpError::Kind::Connection
                                                                      : HttpError::Kind::Format);
    }

    void uploadOfAMissingFileFails()
    {
        HttpRequest request = get(fx.apiBase() + QStringLiteral("/messages/group/g/file"));
        request.method = "POST";
        request.form = MultipartForm{
            {}, QStringLiteral("file"), QStringLiteral("/nonexistent/file.bin"), QStringLiteral("file.bin")};
        ApiClient client;
        const Outcome out = run(client, request);
        // An unreadable file is a plain AppError and no HttpError, so the kind stays empty as
        // well.
        QVERIFY(!out.response && !out.kind);
        QVERIFY2(out.message.startsWith(QStringLiteral("无法读取文件: /nonexistent/file.bin")),
                 qPrintable(out.message));
        // The failure must come before anything is sent, so the server has no request on record.
        QVERIFY(fx.requests().isEmpty());
    }

    void stalledUploadTimesOut()
    {
        TimeScale::setScaleForTesting(0.01);
        fx.server.script(QJsonObject{{"method", "POST"}, {"path", "/api/up"}, {"action", "stall"}});
        QTemporaryDir dir;
        QFile file(dir.path() + QStringLiteral("/f.bin"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 3 << 20 is 3145728 bytes, so this upload is far larger than the four bytes used
        // elsewhere.
        file.write(QByteArray(3 << 20, 'x'));
        file.close();
        // At a scale of 0.01 the limit is 600 ms of real time, and again the message names the
        // unscaled 60 seconds.
        HttpRequest request = get(fx.apiBase() + QStringLiteral("/up"), HttpLimits::total(60s));
        request.method = "POST";
        request.form = MultipartForm{{}, QStringLiteral("file"), file.fileName(), QStringLiteral("f.bin")};
        ApiClient client;
        const Outcome out = run(client, request);
        QCOMPARE(out.kind, HttpError::Kind::Timeout);
        QCOMPARE(out.message, QStringLiteral("请求超时：60 秒内未完成"));
    }
};

// Provides a QCoreApplication, which the event loops and sockets need, without requiring a
// display.
QTEST_GUILESS_MAIN(TestApiClient)
#include "test_api_client.moc"
