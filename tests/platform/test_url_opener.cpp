// Opening a web page, a message's link or a local file through xdg-open: its
// exit code tells whether an application took it, so a desktop without one is
// a failure the caller can show.
#include <QtTest>

#include <QCoro/QCoroTask>

#include "platform/url_opener.h"

// Puts a directory with a fake xdg-open at the front of PATH, so the real SystemUrlOpener runs a
// script whose exit code each test chooses and whose arguments it can read back.
class TestUrlOpener : public QObject
{
    Q_OBJECT
    QTemporaryDir bin;
    // The PATH from before the tests, put back at the end.
    QByteArray path;

    // An xdg-open that records its argument, then runs the given body.
    void fakeXdgOpen(const QByteArray &body)
    {
        QFile script(bin.filePath(QStringLiteral("xdg-open")));
        QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The argument is appended, not overwritten, so a second call would show as an extra line.
        script.write("#!/bin/sh\necho \"$1\" >> \"" + bin.filePath(QStringLiteral("asked")).toUtf8() + "\"\n" + body + "\n");
        // Must be closed before it is run: Linux refuses to execute a file that is still open for
        // writing.
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    QStringList asked() const
    {
        QFile f(bin.filePath(QStringLiteral("asked")));
        // No file means that xdg-open was not called since the last cleanup.
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private Q_SLOTS:
    void initTestCase()
    {
        path = qgetenv("PATH");
        // The old PATH stays behind the fake directory, because the script itself needs it to find
        // sleep.
        qputenv("PATH", bin.path().toUtf8() + ":" + path);
    }
    void cleanupTestCase() { qputenv("PATH", path); }
    // Runs after every test and every data row, so each one sees only its own calls.
    void cleanup() { QFile::remove(bin.filePath(QStringLiteral("asked"))); }

    void answerFollowsXdgOpen_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("opened");
        for (const char *name : {"page", "link", "deep link", "file"}) {
            const QByteArray what = QByteArray(name) + ", ";
            const QString kind = QString::fromLatin1(name);
            QTest::newRow(what + "no application set") << kind << QByteArray("exit 3") << false;
            QTest::newRow(what + "application took it") << kind << QByteArray("exit 0") << true;
            // An xdg-open that is still running has given no exit code yet; this too counts as
            // opened.
            QTest::newRow(what + "application in the foreground") << kind << QByteArray("sleep 5") << true;
        }
    }
    void answerFollowsXdgOpen()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, body);
        QFETCH(bool, opened);
        fakeXdgOpen(body);
        SystemUrlOpener opener;
        const QUrl web(QStringLiteral("https://example.test/a b"));
        if (kind == u"page" || kind == u"link") {
            QCOMPARE(QCoro::waitFor(kind == u"page" ? opener.openPage(web) : opener.openLink(web)), opened);
            // The space reaches xdg-open percent-encoded, as part of a single argument.
            QCOMPARE(asked(), QStringList{QStringLiteral("https://example.test/a%20b")});
            return;
        }
        if (kind == u"deep link") {
            QCOMPARE(QCoro::waitFor(opener.openLink(QUrl(QStringLiteral("tg://resolve?domain=parvela")))), opened);
            QCOMPARE(asked(), QStringList{QStringLiteral("tg://resolve?domain=parvela")});
            return;
        }
        QTemporaryDir docs;
        const QString path = docs.filePath(QStringLiteral("a b.pdf"));
        QFile doc(path);
        QVERIFY(doc.open(QIODevice::WriteOnly));
        doc.close();
        const auto refused = QCoro::waitFor(opener.openLocalFile(path));
        // openLocalFile() answers the other way round from the calls above: an empty optional is
        // success, a value is the reason for refusal.
        QCOMPARE(refused, opened ? std::nullopt : std::optional(UrlOpener::FileRefusal::noApplication));
        // A local file is passed as a plain path, its space not encoded.
        QCOMPARE(asked(), QStringList{path});
    }

    void missingFileIsNotHandedOn()
    {
        // The script would report success, so the refusal must come from the opener's own check.
        fakeXdgOpen("exit 0");
        SystemUrlOpener opener;
        QCOMPARE(QCoro::waitFor(opener.openLocalFile(bin.filePath(QStringLiteral("gone.pdf")))),
                 std::optional(UrlOpener::FileRefusal::missing));
        QVERIFY(asked().isEmpty());
    }

    void onlyWebPagesReachTheDesktop()
    {
        // Again a script that accepts everything, so both refusals below are the opener's own, and
        // the empty record proves that nothing was run.
        fakeXdgOpen("exit 0");
        SystemUrlOpener opener;
        QVERIFY(!QCoro::waitFor(opener.openPage(QUrl(QStringLiteral("file:///etc/passwd")))));
        // A link without a scheme would reach xdg-open as an option.
        QVERIFY(!QCoro::waitFor(opener.openLink(QUrl(QStringLiteral("--help")))));
        QVERIFY(asked().isEmpty());
    }
};

QTEST_MAIN(TestUrlOpener)
#include "test_url_opener.moc"
