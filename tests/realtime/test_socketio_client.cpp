/*
 * Runs a SocketIoClient against a live server and checks what its listeners report: events both
 * ways, disconnect reasons, failed connects, size limits, destruction and retirement. A test
 * usually takes a server from the pool, builds a client, attaches a recorder before the event loop
 * runs, and then waits for conditions instead of fixed times. Data functions repeat a scenario
 * over websocket and polling. For replies that never end, a small HTTP server on its own thread
 * takes the place of the pooled one.
 */
#include <QPointer>
#include <QProcess>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <memory>
#include <utility>

#include "platform/socketio/engineio_transport.h"
#include "platform/socketio/socketio_client.h"
#include "realtime_fixtures.h"
#include "socketio_recorder.h"

namespace {

// Contains characters with a meaning in a query string (+, /, =, &, %), a space and a non-ASCII
// one. A query encoded wrongly or twice would reach the server as a different string and fail the
// comparison in connectsAndExchangesEvents().
const QString kToken = QStringLiteral("tok+en/with=odd&chars %和");

// The transports are in order of preference: with the default list, a server that offers only
// polling is still reached. Tests that need a quicker timeout or a smaller message limit change
// the returned options before they build the client.
SocketIoOptions optionsFor(const QString &baseUrl, const QString &deviceId = QStringLiteral("dev-1"),
                           QStringList transports = {QStringLiteral("websocket"), QStringLiteral("polling")})
{
    SocketIoOptions o;
    o.url = QUrl(baseUrl);
    o.path = QStringLiteral("/ws");
    o.query = {{QStringLiteral("deviceId"), deviceId}, {QStringLiteral("token"), kToken}};
    o.transports = std::move(transports);
    o.timeoutMs = 8000;
    return o;
}

// The outer array is the argument list, here one object. 9007199254740991 is 2^53 - 1, the end of
// the range in which a double holds every integer exactly, so a loss of precision on the way would
// show. The text mixes multi-byte characters with a quote, a backslash and a newline, which JSON
// has to escape.
QJsonArray nestedPayload()
{
    return QJsonArray{QJsonObject{
        {"text", QStringLiteral("héllo 世界 🎉 \"quoted\" \\ back\nline")},
        {"nested", QJsonObject{{"list", QJsonArray{1, 2.5, true, QJsonValue(), QStringLiteral("ü")}},
                               {"deep", QJsonObject{{"id", QStringLiteral("ключ")}}}}},
        {"bigInt", qint64(9007199254740991)},
        {"ms", qint64(1734567890123)},
    }};
}

// A bare HTTP server for the polling transport, on a thread of its own as a
// remote server would be. The first GET opens the session. Either every POST
// or the first poll after it is answered with 200 and the start of a body far
// longer than what is sent (64 MiB), its length announced or not; then the
// server waits, so only the client can end that connection. Other POSTs get
// "ok", other polls are held.
class LongReplyServer : public QObject
{
public:
    // Starts the thread and then creates the TCP server on it, through m_context. The blocking
    // call returns only after m_port is set, so baseUrl() can be used as soon as the object
    // exists. It would deadlock if m_context lived on the calling thread.
    LongReplyServer(bool toPost, bool announceLength) : m_toPost(toPost), m_announce(announceLength)
    {
        m_thread.start();
        QMetaObject::invokeMethod(
            &m_context,
            [this] {
                m_server = new QTcpServer(&m_context);
                connect(m_server, &QTcpServer::newConnection, &m_context, [this] {
                    while (QTcpSocket *socket = m_server->nextPendingConnection())
                        serve(socket);
                });
                m_server->listen(QHostAddress::LocalHost, 0);
                m_port = m_server->serverPort();
            },
            Qt::BlockingQueuedConnection);
    }
    // The server is deleted on its own thread, because sockets must not be destroyed from another
    // one; the accepted sockets are its children and go with it. This has to come before quit(),
    // as the blocking call needs a running event loop. wait() is needed because a QThread must not
    // be destroyed while it runs.
    ~LongReplyServer() override
    {
        QMetaObject::invokeMethod(&m_context, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

    // Set on the server's thread and read on the test's, hence atomic.
    std::atomic<bool> longClosed{false}; // the client closed a connection that carried the long reply

private:
    // Belongs to the server's thread, so functions invoked on it, and slots that name it as
    // receiver, run there. The LongReplyServer object itself stays on the thread that created it.
    struct Context : QObject {
        explicit Context(QThread *thread) { moveToThread(thread); }
    };

    // Cuts the byte stream of one connection into requests. The buffer is shared with the lambda
    // because a request may arrive over several readyRead signals, and one signal may bring more
    // than one request. A head of 100 bytes with a Content-Length of 5 is complete at 100 + 4 + 5
    // = 109 bytes, the 4 being the blank line that ends the head; until then the lambda returns
    // and waits for more.
    void serve(QTcpSocket *socket)
    {
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            for (;;) {
                const qsizetype head = buffer->indexOf("\r\n\r\n");
                if (head < 0)
                    return;
                const QByteArray request = buffer->left(head);
                static const QRegularExpression lengthHeader(QStringLiteral("(?im)^content-length:\\s*(\\d+)"));
                const auto length = lengthHeader.match(QString::fromLatin1(request));
                // A request without the header, such as a poll, counts as having no body.
                const qsizetype bodyLength = length.hasMatch() ? length.captured(1).toLongLong() : 0;
                if (buffer->size() < head + 4 + bodyLength)
                    return;
                buffer->remove(0, head + 4 + bodyLength);
                const bool post = request.startsWith("POST");
                // The first GET opens the session. After that the conditional picks the long
                // reply: for each POST if m_toPost is set, otherwise for the first poll only. The
                // && stops early, so m_polled changes only on a poll with m_toPost unset. A poll
                // that matches no branch gets no answer, which holds it open.
                if (!post && !m_opened)
                    answerOpen(socket);
                else if (post ? m_toPost : !m_toPost && !std::exchange(m_polled, true))
                    answerLong(socket);
                else if (post)
                    answer(socket, "ok");
            }
        });
    }

    static void answer(QTcpSocket *socket, const QByteArray &body)
    {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Length: "
                      + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    }

    // The leading 0 is the Engine.IO packet type for "open". The empty upgrades list keeps the
    // session on polling. With a ping interval of 25 s and a timeout of 20 s, missing heartbeats
    // cannot end the session within the 15 s that the test waits.
    void answerOpen(QTcpSocket *socket)
    {
        m_opened = true;
        answer(socket, "0{\"sid\":\"s1\",\"upgrades\":[],\"pingInterval\":25000,"
                       "\"pingTimeout\":20000,\"maxPayload\":1000000}");
    }

    // Announces 1 GiB (1 << 30), or announces nothing and lets the end of the connection mark the
    // end of the body, which is what "Connection: close" is for. Either way the body is still
    // unfinished when the sending stops.
    void answerLong(QTcpSocket *socket)
    {
        QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n";
        head += m_announce ? "Content-Length: " + QByteArray::number(qint64(1) << 30) + "\r\n" : "Connection: close\r\n";
        socket->write(head + "\r\n");
        // 64 << 20 is 67108864 bytes, sent as 256 pieces of 256 KiB. A new piece is queued only
        // while less than 1 MiB waits in the socket, so the backlog stays below 1.25 MiB and the
        // body is never held in memory as a whole. Shared, because the lambda outlives this call.
        auto left = std::make_shared<qint64>(qint64(64) << 20);
        const auto more = [socket, left] {
            const QByteArray piece(256 * 1024, 'x');
            while (*left > 0 && socket->bytesToWrite() < 1024 * 1024) {
                socket->write(piece);
                *left -= piece.size();
            }
        };
        // Each batch the system accepts makes room for the next; the call to more() at the end
        // starts the chain.
        connect(socket, &QTcpSocket::bytesWritten, socket, more);
        // Connected only for a socket that got the long reply, so the end of any other connection
        // does not set the flag.
        connect(socket, &QTcpSocket::disconnected, &m_context, [this] { longClosed = true; });
        more();
    }

    // Has to come before m_context, whose initialiser moves the object to this thread.
    QThread m_thread;
    Context m_context{&m_thread};
    QTcpServer *m_server = nullptr;
    quint16 m_port = 0;
    const bool m_toPost;
    const bool m_announce;
    // Together with m_polled, this is used only on the server's thread once the object is built,
    // so neither needs a lock. Both belong to the server and not to a connection, because the
    // client may send its requests over several.
    bool m_opened = false;
    bool m_polled = false;
};

} // namespace

// Our client against the real socket.io server of the test server.
class TestSocketIoClient : public QObject
{
    Q_OBJECT

    ServerPool m_pool;
    // Asking again for the same arguments resets the server that an earlier reference points to,
    // so call this before the client is built.
    TestServer &server(const QStringList &args = {}) { return m_pool.get(args); }

private Q_SLOTS:
    // In the second row the server offers only polling while the client still lists websocket
    // first, so the row covers the fallback as well as polling itself.
    void connectsAndExchangesEvents_data()
    {
        QTest::addColumn<QStringList>("serverArgs");
        QTest::addColumn<QString>("expectedTransport");
        QTest::newRow("websocket") << QStringList{} << "websocket";
        QTest::newRow("polling when websocket is refused")
            << QStringList{"--transports", "polling"} << "polling";
    }
    void connectsAndExchangesEvents()
    {
        QFETCH(QStringList, serverArgs);
        QFETCH(QString, expectedTransport);
        TestServer &srv = server(serverArgs);
        SocketIoClient client(optionsFor(srv.baseUrl()));
        SocketIoRecorder rec;
        rec.attach(&client, {"echo", "pushed"});
        QVERIFY(TestServer::waitFor([&] { return client.isConnected(); }));
        QCOMPARE(rec.count("connect"), 1);
        QCOMPARE(client.transportName(), expectedTransport);
        QVERIFY(!client.id().isEmpty());

        const QJsonArray conns = srv.connections();
        QCOMPARE(conns.size(), 1);
        const QJsonObject conn = conns.at(0).toObject();
        QCOMPARE(conn.value("transport").toString(), expectedTransport);
        QCOMPARE(conn.value("socketId").toString(), client.id());
        QCOMPARE(conn.value("query").toObject().value("deviceId").toString(), QStringLiteral("dev-1"));
        QCOMPARE(conn.value("query").toObject().value("token").toString(), kToken);
        // Not part of optionsFor(): the client adds it. 4 is the Engine.IO protocol version.
        QCOMPARE(conn.value("query").toObject().value("EIO").toString(), QStringLiteral("4"));

        // Client to server and back, payload intact.
        QVERIFY(client.emitEvent("echo", nestedPayload()));
        QVERIFY(TestServer::waitFor([&] { return rec.count("echo") == 1; }));
        QCOMPARE(rec.argsOf("echo").at(0), nestedPayload());
        const QJsonArray seen = srv.events("echo");
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.at(0).toObject().value("args").toArray(), nestedPayload());

        // Server to client, several arguments.
        QCOMPARE(srv.emitEvent("pushed", QJsonArray{QStringLiteral("ä"), QJsonObject{{"n", 1}}}), 1);
        QVERIFY(TestServer::waitFor([&] { return rec.count("pushed") == 1; }));
        QCOMPARE(rec.argsOf("pushed").at(0), (QJsonArray{QStringLiteral("ä"), QJsonObject{{"n", 1}}}));

        // A burst keeps its order (one request of each kind in flight on polling).
        for (int i = 0; i < 200; ++i)
            client.emitEvent("echo", QJsonArray{i});
        // 201, because the echo of nestedPayload() is already in the list. Number i of the burst
        // is therefore at index i + 1: 0 at index 1, 199 at index 200.
        QVERIFY(TestServer::waitFor([&] { return rec.count("echo") == 201; }, 10000));
        const auto echoes = rec.argsOf("echo");
        for (int i = 0; i < 200; ++i)
            QCOMPARE(echoes.at(i + 1).at(0).toInt(), i);
        QVERIFY(client.isConnected());
        QCOMPARE(rec.count("disconnect"), 0);
    }

    void answersHeartbeats()
    {
        // The server gives a pong 500 ms, so a busy machine is not taken for a
        // silent client; one that never answers is dropped after 550 ms.
        TestServer &srv = server({"--ping-interval", "50", "--ping-timeout", "500"});
        SocketIoClient client(optionsFor(srv.baseUrl()));
        SocketIoRecorder rec;
        rec.attach(&client);
        QVERIFY(TestServer::waitFor([&] { return client.isConnected(); }));
        QTest::qWait(1200); // many ping rounds, and twice the time a silent client lasts
        QVERIFY(client.isConnected());
        QCOMPARE(rec.count("disconnect"), 0);
        // Asks the server too, since a client could go on believing in a session that the server
        // has already dropped.
        QVERIFY(srv.connections().at(0).toObject().value("connected").toBool());
    }

    // The reason depends on who ends the session and on how the transport notices. A killed
    // connection is a closed socket for websocket, hence "transport close", but a failed request
    // for polling, hence "transport error". Silence is found by the client itself, after 200 +
    // 1000 ms. The "forget" row exists for polling only, where each request names the session
    // anew.
    void disconnectReasons_data()
    {
        QTest::addColumn<QStringList>("serverArgs");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("reason");
        // A pong may take 1 s (a busy machine); the silence is noticed after 1.2 s.
        const QStringList ws{"--ping-interval", "200", "--ping-timeout", "1000"};
        const QStringList polling = ws + QStringList{"--transports", "polling"};
        QTest::newRow("ws: server disconnect") << ws << "server" << "io server disconnect";
        QTest::newRow("ws: transport closed") << ws << "transport" << "transport close";
        QTest::newRow("ws: connection killed") << ws << "kill" << "transport close";
        QTest::newRow("ws: server stops pinging") << ws << "silence" << "ping timeout";
        QTest::newRow("polling: server disconnect") << polling << "server" << "io server disconnect";
        QTest::newRow("polling: transport closed") << polling << "transport" << "transport close";
        QTest::newRow("polling: connection killed") << polling << "kill" << "transport error";
        QTest::newRow("polling: server stops pinging") << polling << "silence" << "ping timeout";
        QTest::newRow("polling: session unknown (400)") << polling << "forget" << "transport error";
    }
    void disconnectReasons()
    {
        QFETCH(QStringList, serverArgs);
        QFETCH(QString, mode);
        QFETCH(QString, reason);
        TestServer &srv = server(serverArgs);
        SocketIoClient client(optionsFor(srv.baseUrl()));
        SocketIoRecorder rec;
        rec.attach(&client);
        QVERIFY(TestServer::waitFor([&] { return client.isConnected(); }));
        if (mode == QLatin1String("forget"))
            srv.call("POST", "/_control/realtime/forget", QJsonObject{});
        else
            QCOMPARE(srv.disconnect(mode), 1);
        QVERIFY(TestServer::waitFor([&] { return rec.count("disconnect") == 1; }, 10000));
        QCOMPARE(rec.argsOf("disconnect").at(0), QJsonArray{reason});
        // By the time the disconnect is reported the client's state has to be settled: the id is
        // gone, and emitEvent() returns false.
        QVERIFY(!client.isConnected());
        QVERIFY(client.id().isEmpty());
        QVERIFY(!client.emitEvent("echo", {1}));
        // No reconnection of its own.
        QTest::qWait(300);
        // The server also lists connections that have ended, so a quick reconnect would show here
        // as a second entry even if the client reported nothing.
        QCOMPARE(srv.connections().size(), 1);
        QCOMPARE(rec.count("connect"), 1);
        QCOMPARE(rec.count("disconnect"), 1);
        QCOMPARE(rec.count("connect_error"), 0);
    }

    // disconnect() changes the client's state at once but reports it through the event loop, so a
    // caller is not interrupted by its own listener. Both halves are checked: the state right
    // after the call, the event after waiting.
    void clientDisconnectIsReportedLater()
    {
        TestServer &srv = server();
        SocketIoClient client(optionsFor(srv.baseUrl()));
        SocketIoRecorder rec;
        rec.attach(&client);
        QVERIFY(TestServer::waitFor([&] { return client.isConnected(); }));
        client.disconnect();
        QCOMPARE(rec.count("disconnect"), 0); // not from inside the call
        QVERIFY(!client.isConnected());
        QVERIFY(!client.emitEvent("echo", {1}));
        QVERIFY(TestServer::waitFor([&] { return rec.count("disconnect") == 1; }));
        QCOMPARE(rec.argsOf("disconnect").at(0), QJsonArray{"io client disconnect"});
        // This reason shows that the client told the server it was leaving; a connection that was
        // merely dropped would be listed with another one.
        QVERIFY(TestServer::waitFor([&] {
            return srv.connections().at(0).toObject().value("reason").toString() == "client namespace disconnect";
        }));
    }

    // The server holds back the connect for 3000 ms and the client gives up after 300 ms, so the
    // error can only come from the client's own timer.
    void connectTimeout()
    {
        TestServer &srv = server({"--connect-delay", "3000"});
        auto options = optionsFor(srv.baseUrl());
        options.timeoutMs = 300;
        SocketIoClient client(options);
        SocketIoRecorder rec;
        rec.attach(&client);
        QVERIFY(TestServer::waitFor([&] { return rec.count("connect_error") == 1; }, 3000));
        QCOMPARE(rec.argsOf("connect_error").at(0).at(0).toObject().value("message").toString(),
                 QStringLiteral("timeout"));
        // The lower bound leaves 30 ms because the recorder's clock starts after the client was
        // built, and a timer may fire slightly early. The upper bound stays below the server's
        // delay of 3000 ms.
        QVERIFY(rec.first("connect_error")->atMs >= 270);
        QVERIFY(rec.first("connect_error")->atMs < 2000);
        // Leaves time for a wrong extra report. A session that was never connected must not report
        // a disconnect either.
        QTest::qWait(100);
        QCOMPARE(rec.count("connect"), 0);
        QCOMPARE(rec.count("disconnect"), 0);
        QVERIFY(!client.isConnected());
    }

    void connectErrorWithoutServer_data()
    {
        QTest::addColumn<QStringList>("transports");
        QTest::newRow("websocket, then polling") << QStringList{"websocket", "polling"};
        QTest::newRow("websocket only") << QStringList{"websocket"};
        QTest::newRow("polling only") << QStringList{"polling"};
    }
    // However many transports are tried, the failure is reported once. The 50 ms after the first
    // error give a second one time to appear.
    void connectErrorWithoutServer()
    {
        QFETCH(QStringList, transports);
        const QString url = QStringLiteral("http://127.0.0.1:%1").arg(freePort());
        SocketIoClient client(optionsFor(url, "dev-1", transports));
        SocketIoRecorder rec;
        rec.attach(&client);
        QVERIFY(TestServer::waitFor([&] { return rec.count("connect_error") == 1; }, 3000));
        QTest::qWait(50);
        QCOMPARE(rec.count("connect_error"), 1);
        QCOMPARE(rec.count("connect"), 0);
        // The check below looks for "tok", the start of kToken, because percent-encoding leaves
        // those letters as they are. It finds the token in raw and in encoded form.
        const QString message = rec.argsOf("connect_error").at(0).at(0).toObject().value("message").toString();
        QVERIFY(!message.isEmpty());
        // The query holds the credentials: no error text may repeat it.
        QVERIFY2(!message.contains("tok") && !message.contains("127.0.0.1") && !message.contains("EIO"),
                 qPrintable(message));
    }

    // Here the transport works and the server turns down the device id "refused". Its own text has
    // to reach the listener as a connect_error, with no connect before it and no disconnect after
    // it.
    void refusedConnectIsAConnectError()
    {
        TestServer &srv = server();
        SocketIoClient client(optionsFor(srv.baseUrl(), QStringLiteral("refused")));
        SocketIoRecorder rec;
        rec.attach(&client);
        QVERIFY(TestServer::waitFor([&] { return rec.count("connect_error") == 1; }));
        QCOMPARE(rec.argsOf("connect_error").at(0).at(0).toObject().value("message").toString(),
                 QStringLiteral("refused by test"));
        QTest::qWait(100);
        QCOMPARE(rec.count("connect"), 0);
        QCOMPARE(rec.count("disconnect"), 0);
        QVERIFY(!client.isConnected());
    }

    void refusesAnUntrustedCertificate()
    {
        // A self-signed certificate for 127.0.0.1, made for this run only.
        QTemporaryDir dir;
        const QString key = dir.filePath("key.pem"), cert = dir.filePath("cert.pem");
        QProcess openssl;
        openssl.setStandardOutputFile(QProcess::nullDevice());
        openssl.setStandardErrorFile(QProcess::nullDevice());
        // The subjectAltName makes the certificate match the address, so the missing trusted
        // issuer is the only ground for refusing it. Without that entry a client that checked
        // nothing but the host name would pass the test too.
        openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                                  "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1",
                                  "-addext", "subjectAltName=IP:127.0.0.1"});
        // waitForFinished() also returns false when the program could not be started, so a machine
        // without openssl gets -1 and the test is skipped, not failed.
        const int rc = openssl.waitForFinished(10000) && openssl.exitStatus() == QProcess::NormalExit
            ? openssl.exitCode() : -1;
        if (rc != 0)
            QSKIP("openssl is not available");
        QFile keyFile(key), certFile(cert);
        QVERIFY(keyFile.open(QIODevice::ReadOnly) && certFile.open(QIODevice::ReadOnly));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // The algorithm has to match the "ec" key requested above, otherwise the key is null.
        tls.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec));
        tls.setLocalCertificate(QSslCertificate(certFile.readAll()));
        // QSslServer makes a connection pending only once its handshake has succeeded. An empty
        // queue at the end therefore means that no transport got past the handshake.
        QSslServer tlsServer;
        tlsServer.setSslConfiguration(tls);
        int failedHandshakes = 0;
        connect(&tlsServer, &QSslServer::errorOccurred, this, [&](QSslSocket *, QAbstractSocket::SocketError) {
            ++failedHandshakes;
        });
        QVERIFY(tlsServer.listen(QHostAddress::LocalHost, 0));

        SocketIoClient client(optionsFor(QStringLiteral("https://127.0.0.1:%1").arg(tlsServer.serverPort())));
        SocketIoRecorder rec;
        rec.attach(&client);
        QVERIFY(TestServer::waitFor([&] { return rec.count("connect_error") == 1; }, 5000));
        QCOMPARE(rec.count("connect"), 0);
        // Both transports gave up during the handshake: nothing was ever sent in the clear or encrypted.
        QVERIFY(!tlsServer.hasPendingConnections());
        // One failed handshake for each of the two transports. They are waited for because the
        // server shares this thread's event loop and may learn of the last failure after the
        // client has reported it.
        QVERIFY(TestServer::waitFor([&] { return failedHandshakes >= 2; }));
        const QString message = rec.argsOf("connect_error").at(0).at(0).toObject().value("message").toString();
        QVERIFY2(!message.contains("tok") && !message.contains("EIO"), qPrintable(message));
    }

    // The rows are Socket.IO packets, whose first digit is the type: 2 for an event, 3 for an ack,
    // 5 for an event with binary attachments. So 212["echo","acked"] is an event with ack id 12,
    // 31["x"] is an ack with id 1, and 599999999-["x"] announces 99999999 attachments.
    void oddPacketsAreIgnoredOrCloseCleanly_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("outcome"); // "ignored", "delivered" or a disconnect reason
        QTest::newRow("broken JSON") << "2[\"a\"" << "parse error";
        QTest::newRow("event not an array") << "2{\"a\":1}" << "parse error";
        QTest::newRow("empty event") << "2[]" << "parse error";
        QTest::newRow("reserved event name") << "2[\"connect\"]" << "parse error";
        QTest::newRow("unknown packet type") << "9[\"x\"]" << "parse error";
        QTest::newRow("empty packet") << "" << "parse error";
        QTest::newRow("huge attachment count") << "599999999-[\"x\"]" << "parse error";
        QTest::newRow("ack") << "31[\"x\"]" << "ignored";
        QTest::newRow("numeric event name") << "2[7,\"x\"]" << "ignored";
        QTest::newRow("other namespace") << "2/admin,[\"echo\",1]" << "ignored";
        QTest::newRow("binary event header") << "51-[\"echo\",{\"_placeholder\":true,\"num\":0}]" << "ignored";
        QTest::newRow("event asking for an ack") << "212[\"echo\",\"acked\"]" << "delivered";
    }
    void oddPacketsAreIgnoredOrCloseCleanly()
    {
        QFETCH(QString, raw);
        QFETCH(QString, outcome);
        TestServer &srv = server();
        SocketIoClient client(optionsFor(srv.baseUrl()));
        SocketIoRecorder rec;
        rec.attach(&client, {"echo", "binary", "after"});
        QVERIFY(TestServer::waitFor([&] { return client.isConnected(); }));
        // The odd packet goes first, then a binary message, then "after". Packets keep their
        // order, so once "after" has arrived the other two have been dealt with and their counts
        // are final. Where the odd packet ends the session, "after" must not be delivered.
        srv.call("POST", "/_control/realtime/raw", QJsonObject{{"data", raw}});
        srv.call("POST", "/_control/realtime/binary", QJsonObject{});
        srv.emitEvent("after", {1});
        if (outcome == QLatin1String("ignored") || outcome == QLatin1String("delivered")) {
            QVERIFY(TestServer::waitFor([&] { return rec.count("after") == 1; }));
            QVERIFY(client.isConnected());
            QCOMPARE(rec.count("binary"), 0);
            QCOMPARE(rec.count("echo"), outcome == QLatin1String("delivered") ? 1 : 0);
        } else {
            QVERIFY(TestServer::waitFor([&] { return rec.count("disconnect") == 1; }));
            QCOMPARE(rec.argsOf("disconnect").at(0), QJsonArray{outcome});
            QCOMPARE(rec.count("after"), 0);
        }
    }

    // A message beyond the client's limit ends the session as a transport
    // error; one within it is delivered.
    void oversizedMessageEndsTheSession_data()
    {
        QTest::addColumn<QStringList>("serverArgs");
        QTest::addColumn<QString>("expectedTransport");
        QTest::newRow("websocket") << QStringList{} << "websocket";
        QTest::newRow("polling") << QStringList{"--transports", "polling"} << "polling";
    }
    // The limit is 64 KiB, or 65536 bytes. The first message has 49152 letters, which leaves ample
    // room for the packet around them; the second has 81920 and is over the limit by its text
    // alone. The "after" event sent behind it shows that nothing more is handed on.
    void oversizedMessageEndsTheSession()
    {
        QFETCH(QStringList, serverArgs);
        QFETCH(QString, expectedTransport);
        TestServer &srv = server(serverArgs);
        SocketIoOptions options = optionsFor(srv.baseUrl());
        options.maxIncomingBytes = 64 * 1024;
        SocketIoClient client(options);
        SocketIoRecorder rec;
        rec.attach(&client, {"pushed", "after"});
        QVERIFY(TestServer::waitFor([&] { return client.isConnected(); }));
        QCOMPARE(client.transportName(), expectedTransport);

        const QString fits(48 * 1024, QLatin1Char('a'));
        srv.emitEvent("pushed", QJsonArray{fits});
        QVERIFY(TestServer::waitFor([&] { return rec.count("pushed") == 1; }));
        QCOMPARE(rec.argsOf("pushed").at(0), QJsonArray{fits});

        srv.emitEvent("pushed", QJsonArray{QString(80 * 1024, QLatin1Char('b'))});
        srv.emitEvent("after", {1});
        QVERIFY(TestServer::waitFor([&] { return rec.count("disconnect") == 1; }));
        QCOMPARE(rec.argsOf("disconnect").at(0), QJsonArray{"transport error"});
        QCOMPARE(rec.count("pushed"), 1);
        QCOMPARE(rec.count("after"), 0);
        QVERIFY(!client.isConnected());
    }

    // A reply is held whole until it ends, so a send's has the same limit as
    // a poll's. Past it the session ends as a transport failure and the client
    // lets go of the reply at once, also when the bytes come faster than Qt
    // reports progress and then stop.
    void oversizedReplyEndsTheSession_data()
    {
        QTest::addColumn<bool>("toPost");
        QTest::addColumn<bool>("announceLength");
        QTest::addColumn<QString>("message");
        QTest::newRow("send, length announced") << true << true << "xhr post error: payload too large";
        QTest::newRow("send, no length") << true << false << "xhr post error: payload too large";
        QTest::newRow("poll, length announced") << false << true << "xhr poll error: payload too large";
        QTest::newRow("poll, no length") << false << false << "xhr poll error: payload too large";
    }
    // The server opens the transport session but never answers the client's Socket.IO connect, so
    // the client is still connecting when the long reply comes. The failure is therefore a
    // connect_error, not a disconnect.
    void oversizedReplyEndsTheSession()
    {
        QFETCH(bool, toPost);
        QFETCH(bool, announceLength);
        QFETCH(QString, message);
        LongReplyServer srv(toPost, announceLength);
        SocketIoOptions options = optionsFor(srv.baseUrl(), "dev-1", {"polling"});
        options.maxIncomingBytes = 64 * 1024;
        SocketIoClient client(options);
        SocketIoRecorder rec;
        rec.attach(&client);
        QVERIFY(TestServer::waitFor([&] { return rec.count("connect_error") == 1; }, 15000));
        // The exact text matters: if the limit did not act, the 8000 ms connect timeout would also
        // give a connect_error within the wait, but with the message "timeout".
        QCOMPARE(rec.argsOf("connect_error").at(0).at(0).toObject().value("message").toString(), message);
        // The server stops sending without closing, so this becomes true only when the client ends
        // the connection. Reporting the error while keeping the reply open would not be enough.
        QVERIFY(TestServer::waitFor([&] { return srv.longClosed.load(); }));
    }

    void destroyingIsSafeAnywhere_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QStringList>("transports");
        const QStringList both{"websocket", "polling"};
        const QStringList polling{"polling"};
        for (const QString where : {"right away", "while connecting", "in connect", "in event", "in disconnect",
                                    "in connect_error"}) {
            QTest::newRow(qPrintable("websocket: " + where)) << where << both;
            QTest::newRow(qPrintable("polling: " + where)) << where << polling;
        }
    }
    void destroyingIsSafeAnywhere()
    {
        QFETCH(QString, where);
        QFETCH(QStringList, transports);
        TestServer &srv = server();
        // Only the connect_error rows need an address where nobody listens.
        const QString url = where == QLatin1String("in connect_error")
            ? QStringLiteral("http://127.0.0.1:%1").arg(freePort()) : srv.baseUrl();
        // A QPointer turns null when its object is deleted, wherever that happens. The wait after
        // the branches uses this to see that the client is gone.
        QPointer<SocketIoClient> client = new SocketIoClient(optionsFor(url, "dev-1", transports));
        int calls = 0;
        // Deletes the client from inside one of its own listeners, so the client must not touch
        // its members once that call returns.
        auto kill = [&](const QJsonArray &) { ++calls; delete client.data(); };
        if (where == QLatin1String("right away")) {
            delete client.data();
        } else if (where == QLatin1String("while connecting")) {
            QTest::qWait(2);
            delete client.data();
        } else if (where == QLatin1String("in connect")) {
            // Two listeners for one event: the first deletes the client, so the second must be
            // skipped, or calls would reach 2.
            client->on("connect", kill);
            client->on("connect", [&](const QJsonArray &) { ++calls; });
        } else if (where == QLatin1String("in event")) {
            // Sends five echoes so that more may be on their way when the first one deletes the
            // client. A second delivery would count as another call.
            client->on("connect", [&](const QJsonArray &) {
                for (int i = 0; i < 5; ++i)
                    client->emitEvent("echo", {i});
            });
            client->on("echo", kill);
        } else if (where == QLatin1String("in disconnect")) {
            client->on("connect", [&](const QJsonArray &) { srv.disconnect("transport"); });
            client->on("disconnect", kill);
        } else {
            client->on("connect_error", kill);
        }
        QVERIFY(TestServer::waitFor([&] { return client.isNull(); }, 5000));
        QTest::qWait(50);
        // Zero in the rows that delete the client directly and register no listener, one in the
        // others.
        QVERIFY(calls <= 1); // nothing is called after the object died
        if (where == QLatin1String("in connect") || where == QLatin1String("in event")) {
            // A connected client that goes away leaves the namespace properly.
            const bool left = TestServer::waitFor([&] {
                return srv.connections().at(0).toObject().value("reason").toString()
                    == "client namespace disconnect";
            });
            QVERIFY2(left, qPrintable(QJsonDocument(srv.connections()).toJson()));
        }
    }

    void retiringHandsOnWhatTheServerSent_data()
    {
        QTest::addColumn<QStringList>("transports");
        QTest::addColumn<QString>("when");
        const QStringList both{"websocket", "polling"};
        const QStringList polling{"polling"};
        for (const QString when : {"leaving", "arriving"}) {
            QTest::newRow(qPrintable("websocket: " + when)) << both << when;
            QTest::newRow(qPrintable("polling: " + when)) << polling << when;
        }
    }
    // A retired client is closed to its user at once, yet still hands on what the server had sent
    // before it learned of the leave, and only then emits retired(). "leaving" covers packets that
    // arrive after retire(), "arriving" a packet already received but not yet delivered, with
    // others behind it.
    void retiringHandsOnWhatTheServerSent()
    {
        QFETCH(QStringList, transports);
        QFETCH(QString, when);
        TestServer &srv = server();
        // First, so that it goes last: nothing it calls outlives it.
        SocketIoClient socket(optionsFor(srv.baseUrl(), "dev-1", transports));
        SocketIoClient *client = &socket;
        SocketIoRecorder rec;
        rec.attach(client, {"pushed"});
        // -1 stands for "not retired yet". The slot stores how many events had been delivered at
        // that moment, so one number shows both that the signal came and that it came last.
        int pushedWhenRetired = -1;
        QObject::connect(client, &SocketIoClient::retired, client, [&] { pushedWhenRetired = rec.count("pushed"); });
        QVERIFY(TestServer::waitFor([&] { return client->isConnected(); }));
        // The events carry 1, 2 and 3, so a lost, repeated or reordered one shows in the final
        // comparison.
        QJsonArray events;
        for (int i = 1; i <= 3; ++i)
            events.append(QJsonObject{{"event", "pushed"}, {"args", QJsonArray{i}}});
        if (when == QLatin1String("leaving")) {
            // Pushed as the leave reaches the server: it arrives after retire().
            srv.call("POST", "/_control/realtime/push-on-leave", QJsonObject{{"events", events}});
            client->retire();
        } else {
            // Retired right behind the client's own handling of the first
            // packet: that one is queued, not yet handed to the listeners.
            EngineIoTransport *transport = client->findChild<EngineIoTransport *>();
            QVERIFY(transport);
            // Qt calls slots in the order they were connected, so this one runs after the client's
            // own. The isClosed() test keeps the later packets of the burst from calling retire()
            // again.
            QObject::connect(transport, &EngineIoTransport::packetReceived, client, [&](const EngineIoPacket &packet) {
                if (!client->isClosed() && packet.data.contains("pushed"))
                    client->retire();
            });
            srv.call("POST", "/_control/realtime/emit-burst", QJsonObject{{"events", events}});
            QVERIFY(TestServer::waitFor([&] { return client->isClosed(); }));
        }
        // Closed already, although events may still be on their way to the listeners.
        QVERIFY(client->isClosed());
        QVERIFY(!client->isConnected());
        QVERIFY(!client->emitEvent("echo", {1}));
        QVERIFY(TestServer::waitFor([&] { return pushedWhenRetired >= 0; }));
        QCOMPARE(rec.argsOf("pushed"), (QList<QJsonArray>{{1}, {2}, {3}}));
        QCOMPARE(pushedWhenRetired, 3); // retired() after the last of them
        QCOMPARE(rec.count("disconnect"), 0);
        QVERIFY(TestServer::waitFor([&] {
            return srv.connections().at(0).toObject().value("reason").toString() == "client namespace disconnect";
        }));
    }

    void listenersCanBeReplaced()
    {
        TestServer &srv = server();
        SocketIoClient client(optionsFor(srv.baseUrl()));
        int first = 0, second = 0;
        client.on("echo", [&](const QJsonArray &) { ++first; });
        client.on("echo", [&](const QJsonArray &) {
            ++second;
            client.off("echo"); // the rest of this round is skipped too
        });
        // Third in line, behind the listener that calls off(). It shares the counter with the
        // first one, so a run of it would show as a count of 2.
        client.on("echo", [&](const QJsonArray &) { ++first; });
        QCOMPARE(client.listenerCount("echo"), 3);
        QVERIFY(TestServer::waitFor([&] { return client.isConnected(); }));
        client.emitEvent("echo", {1});
        QVERIFY(TestServer::waitFor([&] { return second == 1; }));
        // One, not two: off() took effect in the middle of the round, after the first two
        // listeners had run.
        QCOMPARE(first, 1);
        QCOMPARE(client.listenerCount("echo"), 0);
        QVERIFY(!client.eventNames().contains("echo"));
        // The server still echoes this one, but no listener is left, so the count stays at 1 after
        // the wait.
        client.emitEvent("echo", {2});
        QTest::qWait(100);
        QCOMPARE(second, 1);
        client.offAll();
        QVERIFY(client.eventNames().isEmpty());
    }
};

// Runs the tests with a QCoreApplication, which gives them an event loop without needing a
// display. The moc file has to be included below because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_GUILESS_MAIN(TestSocketIoClient)
#include "test_socketio_client.moc"
