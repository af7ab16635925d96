// Opening a web page through xdg-open: its exit code tells whether a browser
// took the page, so a desktop without one is a failure the caller can show.
#include <QtTest>

#include <QCoro/QCoroTask>

#include "platform/url_opener.h"

class TestUrlOpener : public QObject
{
    Q_OBJECT
    QTemporaryDir bin;
    QByteArray path;

    // An xdg-open that records its argument, then runs the given body.
    void fakeXdgOpen(const QByteArray &body)
    {
        QFile script(bin.filePath(QStringLiteral("xdg-open")));
        QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        script.write("#!/bin/sh\necho \"$1\" >> \"" + bin.filePath(QStringLiteral("asked")).toUtf8() + "\"\n" + body + "\n");
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    QStringList asked() const
    {
        QFile f(bin.filePath(QStringLiteral("asked")));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private Q_SLOTS:
    void initTestCase()
    {
        path = qgetenv("PATH");
        qputenv("PATH", bin.path().toUtf8() + ":" + path);
    }
    void cleanupTestCase() { qputenv("PATH", path); }
    void cleanup() { QFile::remove(bin.filePath(QStringLiteral("asked"))); }

    void answerFollowsXdgOpen_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("opened");
        QTest::newRow("no browser set") << QByteArray("exit 3") << false;
        QTest::newRow("browser took it") << QByteArray("exit 0") << true;
        QTest::newRow("browser in the foreground") << QByteArray("sleep 5") << true;
    }
    void answerFollowsXdgOpen()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, opened);
        fakeXdgOpen(body);
        SystemUrlOpener opener;
        QCOMPARE(QCoro::waitFor(opener.openPage(QUrl(QStringLiteral("https://example.test/a b")))), opened);
        QCOMPARE(asked(), QStringList{QStringLiteral("https://example.test/a%20b")});
    }

    void onlyWebPagesReachTheDesktop()
    {
        fakeXdgOpen("exit 0");
        SystemUrlOpener opener;
        QVERIFY(!QCoro::waitFor(opener.openPage(QUrl(QStringLiteral("file:///etc/passwd")))));
        QVERIFY(asked().isEmpty());
    }
};

QTEST_MAIN(TestUrlOpener)
#include "test_url_opener.moc"
