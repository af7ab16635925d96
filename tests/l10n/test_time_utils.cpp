/*
 * Checks that timestamps with and without a zone are read as the right instant, shown in local
 * time, and replaced by a fallback when unreadable. The process has one local zone, taken from TZ,
 * so each run covers one zone and the expected values depend on it. initTestCase settles which
 * zone it is and stores that in two flags, which the later tests use to pick a column or leave out
 * a check. The English table is current from the start, and a test that changes it puts it back.
 */
#include <QtTest>

#include "l10n/app_localizations.h"
#include "models/chat_message.h"
#include "utils/time_utils.h"

using namespace Qt::StringLiterals;

// Runs with TZ=Asia/Shanghai (+08:00) and TZ=America/Sao_Paulo (-03:00, no
// daylight saving since 2019), so that a time read in the wrong zone shows,
// and with TZ=Europe/Berlin for the clock changes.
class TestTimeUtils : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void formats_data();
    void formats();
    void parseToLocal_data();
    void parseToLocal();
    void unreadable_data();
    void unreadable();
    void clockChangeGap_data();
    void clockChangeGap();

private:
    // Both flags false means America/Sao_Paulo, the only other zone initTestCase lets through.
    bool m_east = false;
    bool m_berlin = false;
};

void TestTimeUtils::initTestCase()
{
    const QString zone = qEnvironmentVariable("TZ");
    // A failure here keeps Qt Test from running the test functions, so no row is compared under a
    // zone it has no values for.
    QVERIFY2(zone == u"Asia/Shanghai" || zone == u"America/Sao_Paulo" || zone == u"Europe/Berlin", qPrintable(zone));
    m_east = zone == u"Asia/Shanghai";
    m_berlin = zone == u"Europe/Berlin";
    // The name in TZ alone does not prove that the zone took effect, so the offset of a real local
    // time is checked too. The date is in January, when Berlin is on winter time: 3600 seconds,
    // against 28800 for Shanghai and -10800 for Sao Paulo.
    const QDateTime probe(QDate(2024, 1, 15), QTime(12, 0), Qt::LocalTime);
    QCOMPARE(probe.offsetFromUtc(), m_berlin ? 3600 : m_east ? 8 * 3600 : -3 * 3600);
    AppLocalizations::setCurrent(AppLocalizations::load(u"en"_s));
}

void TestTimeUtils::formats_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("chatEast");
    QTest::addColumn<QString>("chatWest");
    QTest::addColumn<QString>("dateEast");
    QTest::addColumn<QString>("dateWest");

    // 10:30:45 read as UTC gives 18:30:45 at +08:00 and 07:30:45 at -03:00. The date columns carry
    // the year but no seconds.
    QTest::newRow("no zone is UTC") << u"2024-01-15T10:30:45"_s
        << u"01-15 18:30:45"_s << u"01-15 07:30:45"_s << u"2024-01-15 18:30"_s << u"2024-01-15 07:30"_s;
    QTest::newRow("no zone with ms") << u"2024-01-15T10:30:45.123"_s
        << u"01-15 18:30:45"_s << u"01-15 07:30:45"_s << u"2024-01-15 18:30"_s << u"2024-01-15 07:30"_s;
    QTest::newRow("Z") << u"2024-01-15T10:30:45Z"_s
        << u"01-15 18:30:45"_s << u"01-15 07:30:45"_s << u"2024-01-15 18:30"_s << u"2024-01-15 07:30"_s;
    // 10:30:45+08:00 is 02:30:45 UTC, which in the west is still 23:30:45 on the day before.
    QTest::newRow("plus offset") << u"2024-01-15T10:30:45+08:00"_s
        << u"01-15 10:30:45"_s << u"01-14 23:30:45"_s << u"2024-01-15 10:30"_s << u"2024-01-14 23:30"_s;
    QTest::newRow("minus offset") << u"2024-01-15T10:30:45-05:00"_s
        << u"01-15 23:30:45"_s << u"01-15 12:30:45"_s << u"2024-01-15 23:30"_s << u"2024-01-15 12:30"_s;
    QTest::newRow("across the year") << u"2023-12-31T20:05:09"_s
        << u"01-01 04:05:09"_s << u"12-31 17:05:09"_s << u"2024-01-01 04:05"_s << u"2023-12-31 17:05"_s;
    // 2024 is a leap year, so three hours before 01:02:03 on 1 March falls on 29 February.
    QTest::newRow("early morning UTC") << u"2024-03-01T01:02:03Z"_s
        << u"03-01 09:02:03"_s << u"02-29 22:02:03"_s << u"2024-03-01 09:02"_s << u"2024-02-29 22:02"_s;
}

void TestTimeUtils::formats()
{
    QFETCH(QString, text);
    QFETCH(QString, chatEast);
    QFETCH(QString, chatWest);
    QFETCH(QString, dateEast);
    QFETCH(QString, dateWest);
    if (m_berlin)
        QSKIP("the rows give the local times of the other two zones");
    QCOMPARE(TimeUtils::formatChatDateTime(text), m_east ? chatEast : chatWest);
    // The second argument is the text for an unreadable time; these rows are all readable, so it
    // must not appear.
    QCOMPARE(TimeUtils::formatDateTime(text, QString()), m_east ? dateEast : dateWest);
}

void TestTimeUtils::parseToLocal_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("utc");

    const QDateTime base(QDate(2024, 1, 15), QTime(10, 30, 45), Qt::UTC);
    QTest::newRow("no zone") << u"2024-01-15T10:30:45"_s << base;
    QTest::newRow("Z") << u"2024-01-15T10:30:45Z"_s << base;
    // 18:30:45 at +08:00 and 05:30:45 at -05:00 are both 10:30:45 UTC, the same instant as the
    // rows above.
    QTest::newRow("plus") << u"2024-01-15T18:30:45+08:00"_s << base;
    QTest::newRow("minus") << u"2024-01-15T05:30:45-05:00"_s << base;
    QTest::newRow("ms") << u"2024-01-15T10:30:45.250"_s << base.addMSecs(250);
}

void TestTimeUtils::parseToLocal()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, utc);
    const auto local = TimeUtils::parseToLocal(text);
    QVERIFY(local);
    // Checked apart from the instant, because QDateTime's equality compares moments and would also
    // accept a UTC result.
    QCOMPARE(local->timeSpec(), Qt::LocalTime);
    QCOMPARE(local->toUTC(), utc);
}

void TestTimeUtils::unreadable_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("unknown");

    QTest::newRow("missing, en") << QVariant() << u"en"_s << u"Unknown"_s;
    // A variant that has the QString type but no value, unlike the row above, which has no type
    // either.
    QTest::newRow("null, en") << QVariant(QMetaType::fromType<QString>()) << u"en"_s << u"Unknown"_s;
    QTest::newRow("empty, en") << QVariant(QString()) << u"en"_s << u"Unknown"_s;
    QTest::newRow("no date, en") << QVariant(u"yesterday"_s) << u"en"_s << u"Unknown"_s;
    QTest::newRow("missing, zh") << QVariant() << u"zh"_s << u"未知"_s;
    // Has the shape of an ISO time, but month 13, day 45 and hour 99 do not exist.
    QTest::newRow("no date, zh_CN") << QVariant(u"2024-13-45T99:00:00"_s) << u"zh_CN"_s << u"未知"_s;
    QTest::newRow("no date, de") << QVariant(u"abc"_s) << u"de"_s << u"Unbekannt"_s;
}

void TestTimeUtils::unreadable()
{
    QFETCH(QVariant, value);
    QFETCH(QString, table);
    QFETCH(QString, unknown);
    AppLocalizations::setCurrent(AppLocalizations::load(table));
    // The caller passes in the word for an unknown time, so it follows the table installed just
    // above; the chat format gives an empty string instead.
    QCOMPARE(TimeUtils::formatDateTime(value, AppLocalizations::of().unknown()), unknown);
    QCOMPARE(TimeUtils::formatChatDateTime(value), QString());
    QVERIFY(!TimeUtils::parseToLocal(value.toString()));
    AppLocalizations::setCurrent(AppLocalizations::load(u"en"_s));
}

void TestTimeUtils::clockChangeGap_data()
{
    // UTC times whose clock reading is skipped locally in spring: in Berlin
    // (31 March 2024, 02:00 to 03:00) and in New York (10 March 2024).
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("utc");
    QTest::addColumn<QString>("berlinChat");
    // The text is UTC, so 02:30 is a valid time there although Berlin's clocks skip that reading.
    // Summer time is already in force at that instant, hence 04:30.
    QTest::newRow("Berlin gap") << u"2024-03-31T02:30:00"_s
                                << QDateTime(QDate(2024, 3, 31), QTime(2, 30), Qt::UTC) << u"03-31 04:30:00"_s;
    QTest::newRow("Berlin gap, ms") << u"2024-03-31T02:00:00.500"_s
                                    << QDateTime(QDate(2024, 3, 31), QTime(2, 0, 0, 500), Qt::UTC)
                                    << u"03-31 04:00:00"_s;
    // Berlin is still on winter time on 10 March, one hour ahead of UTC.
    QTest::newRow("New York gap") << u"2024-03-10T02:30:00"_s
                                  << QDateTime(QDate(2024, 3, 10), QTime(2, 30), Qt::UTC) << u"03-10 03:30:00"_s;
    // Berlin's clocks show 02:30 twice that night, but 02:30 UTC comes after the change at 01:00
    // UTC, so it reads 03:30 without ambiguity.
    QTest::newRow("Berlin autumn repeat") << u"2024-10-27T02:30:00"_s
                                          << QDateTime(QDate(2024, 10, 27), QTime(2, 30), Qt::UTC)
                                          << u"10-27 03:30:00"_s;
}

void TestTimeUtils::clockChangeGap()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, utc);
    QFETCH(QString, berlinChat);
    const auto local = TimeUtils::parseToLocal(text);
    QVERIFY(local);
    QCOMPARE(local->toUTC(), utc);
    // Not "now": the stored time is the one the server sent.
    QCOMPARE(ChatMessage::normalizeTimestamp(text), utc.toString(Qt::ISODateWithMs));
    // Only the displayed text depends on the zone; the checks above hold in all three runs.
    if (m_berlin)
        QCOMPARE(TimeUtils::formatChatDateTime(text), berlinChat);
}

QTEST_GUILESS_MAIN(TestTimeUtils)
#include "test_time_utils.moc"
