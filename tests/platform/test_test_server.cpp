/*
 * Starts the test server, calls its health path before, during and after a scripted failure, and
 * checks the answers and the server's record of them.
 */
#include <QtTest>

#include "support/test_server.h"

// The fixture itself: the server starts, records and obeys its scripts.
class TestTestServer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void startsRecordsAndScripts()
    {
        TestServer server;
        QVERIFY2(server.start(), qPrintable(server.output()));
        int status = 0;
        QCOMPARE(server.call(QStringLiteral("GET"), QStringLiteral("/api/health"), {}, &status)
                     .toObject().value("status").toString(), QStringLiteral("ok"));
        QCOMPARE(status, 200);

        // The script serves one call and is then used up, so the call after it gets 200 again.
        server.script(QStringLiteral("GET"), QStringLiteral("/api/health"), 503, QJsonObject{{"down", true}}, 0, 1);
        server.call(QStringLiteral("GET"), QStringLiteral("/api/health"), {}, &status);
        QCOMPARE(status, 503);
        server.call(QStringLiteral("GET"), QStringLiteral("/api/health"), {}, &status);
        QCOMPARE(status, 200);

        // The three calls were answered 200, 503 and 200, hence the 503 at index 1.
        const QJsonArray recorded = server.requests(QStringLiteral("/api/health"));
        QCOMPARE(recorded.size(), 3);
        QCOMPARE(recorded.at(1).toObject().value("status").toInt(), 503);
    }
};

QTEST_GUILESS_MAIN(TestTestServer)
#include "test_test_server.moc"
