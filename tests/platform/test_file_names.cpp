// Names that come from outside lose the characters that change how they
// show, wherever they become a shown or stored name.
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/file_names.h"
#include "platform/share_channel.h"

class TestFileNames : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Every bidirectional control goes, wherever it stands; nothing else does.
    void bidiControlsAreDropped_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("right-to-left override") << QString::fromUtf8("photo\u202Egpj.desktop") << "photogpj.desktop";
        QTest::newRow("embeddings and pop") << QString::fromUtf8("\u202Aa\u202Bb\u202Cc\u202Dd.txt") << "abcd.txt";
        QTest::newRow("isolates") << QString::fromUtf8("\u2066a\u2067b\u2068c\u2069.txt") << "abc.txt";
        QTest::newRow("marks") << QString::fromUtf8("a\u200Eb\u200Fc\u061C.txt") << "abc.txt";
        QTest::newRow("neighbours stay") << QString::fromUtf8("a\u200Db\u2029\u2065c\u2070.txt")
                                         << QString::fromUtf8("a\u200Db\u2029\u2065c\u2070.txt");
        QTest::newRow("right-to-left letters stay") << QString::fromUtf8("\u05E9\u05DC\u05D5\u05DD.txt")
                                                    << QString::fromUtf8("\u05E9\u05DC\u05D5\u05DD.txt");
        QTest::newRow("nothing but controls") << QString::fromUtf8("\u202E\u202E") << "";
    }
    void bidiControlsAreDropped()
    {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        QCOMPARE(FileNames::withoutBidiControls(name), shown);
        QCOMPARE(FileNames::bareName(QStringLiteral("some/folder/") + name, QStringLiteral("file")),
                 shown.isEmpty() ? QStringLiteral("file") : shown);
    }

    // A file shared from this desktop is named to the application as it would
    // be shown, its copy and its records alike.
    void aSharedFileIsNamedWithoutControls()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QString::fromUtf8("photo\u202Egpj.desktop"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        for (const QStringList &files : {QStringList{path}, QStringList{path, path}}) {
            const QList<QJsonObject> payloads = DesktopShareChannel::payloadsFor(files, std::nullopt);
            QCOMPARE(payloads.size(), 1);
            const QJsonArray items = payloads.first().value(QStringLiteral("files")).toArray();
            const QJsonObject first = items.isEmpty() ? payloads.first() : items.first().toObject();
            QCOMPARE(first.value(QStringLiteral("name")).toString(), QStringLiteral("photogpj.desktop"));
            QCOMPARE(first.value(QStringLiteral("path")).toString(), path);
        }
    }
};

QTEST_GUILESS_MAIN(TestFileNames)
#include "test_file_names.moc"
