// Copies kept for the user under names that came from outside.
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/file_names.h"
#include "platform/saved_copy.h"

// Saves the same source twice under one name and checks both results: the first copy gets the
// expected name, the second the same name with a time added, and neither replaces the other.
class TestSavedCopy : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A name as long as a file system allows, or longer, is saved all the
    // same, its end cut by UTF-8 bytes (never inside a character) before its
    // extension; so is a second copy, which adds the time.
    void longNamesAreSaved_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("saved");
        // The second copy adds an underscore and 13 digits, 14 bytes. With 237 + 4 for ".mp4" the
        // first name takes 241 bytes, and the second 241 + 14 = 255, just at the limit.
        const QString a237(237, QLatin1Char('a'));
        QTest::newRow("short") << "clip.mp4"
                               << "clip.mp4";
        // This name would fit as it is, but its second copy would not (249 + 14 = 263), so it is
        // cut as well.
        QTest::newRow("249 bytes") << QString(245, QLatin1Char('a')) + ".mp4" << a237 + ".mp4";
        QTest::newRow("255 bytes") << QString(251, QLatin1Char('a')) + ".mp4" << a237 + ".mp4";
        QTest::newRow("past the limit") << QString(400, QLatin1Char('a')) + ".mp4" << a237 + ".mp4";
        // 79 characters of 3 bytes make the same 237 bytes.
        QTest::newRow("three-byte characters") << QString(100, QChar(0x4E2D)) + ".jpg" << QString(79, QChar(0x4E2D)) + ".jpg";
        QString emoji;
        for (int i = 0; i < 70; ++i)
            emoji += QString::fromUtf8("\xF0\x9F\x98\x80");
        // 59 characters of 4 bytes make 236; a 60th would pass 237. Each takes two UTF-16 units in
        // a QString, hence 2 * 59.
        QTest::newRow("four-byte characters") << emoji + ".png" << emoji.left(2 * 59) + ".png";
        // A tail of 20 characters is not kept as an extension: the whole name is cut to 241 bytes.
        QTest::newRow("no short extension") << QString(250, QLatin1Char('a')) + "." + QString(20, QLatin1Char('b'))
                                            << QString(250, QLatin1Char('a')).left(241);
    }
    void longNamesAreSaved()
    {
        QFETCH(QString, name);
        QFETCH(QString, saved);
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("source.bin"));
        QFile in(source);
        QVERIFY(in.open(QIODevice::WriteOnly));
        in.write("content");
        // Closed first, so that the content is on disk before it is copied.
        in.close();
        const QString folder = dir.filePath(QStringLiteral("Downloads"));

        const SavedCopy::Outcome first = SavedCopy::copyInto(source, folder, name, QStringLiteral("unknown_file"), false);
        QVERIFY2(first.ok(), qPrintable(first.error));
        QCOMPARE(QFileInfo(first.path).fileName(), saved);
        const SavedCopy::Outcome second = SavedCopy::copyInto(source, folder, name, QStringLiteral("unknown_file"), false);
        QVERIFY2(second.ok(), qPrintable(second.error));
        const QString secondName = QFileInfo(second.path).fileName();
        const qsizetype dot = saved.lastIndexOf(QLatin1Char('.'));
        // Without a dot the time goes at the very end.
        const QString base = dot > 0 ? saved.left(dot) : saved;
        const QString extension = dot > 0 ? saved.mid(dot) : QString();
        QVERIFY2(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(base) + QStringLiteral("_\\d{13}")
                                    + QRegularExpression::escape(extension) + QStringLiteral("$"))
                     .match(secondName)
                     .hasMatch(),
                 qPrintable(secondName));
        QVERIFY(secondName.toUtf8().size() <= 255);
        // Two files and no more: no temporary stays behind, hidden or not.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestSavedCopy)
#include "test_saved_copy.moc"
