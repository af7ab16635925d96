/*
 * Compares LocalizationHelper's texts with a table of expected ones, one row per translation
 * table. Each row's table is loaded and made current, and the helper's static functions are then
 * called without naming a table, so they have to answer from the current one. The Chinese rows
 * expect their own duration wording, while German and Japanese share the English short form.
 */
#include <QtTest>

#include "l10n/app_localizations.h"
#include "l10n/localization_helper.h"

using namespace Qt::StringLiterals;

class TestLocalizationHelper : public QObject
{
    Q_OBJECT

private slots:
    void texts_data();
    void texts();
};

void TestLocalizationHelper::texts_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<bool>("chinese");
    QTest::addColumn<QString>("hoursMinutes"); // 1 h 5 min
    QTest::addColumn<QString>("minutes");      // 5 min
    QTest::addColumn<QString>("seconds");      // 30 s
    QTest::addColumn<QString>("downloading");

    QTest::newRow("en") << u"en"_s << false << u"1h 5m"_s << u"5m"_s << u"30s"_s << u"Downloading..."_s;
    QTest::newRow("de") << u"de"_s << false << u"1h 5m"_s << u"5m"_s << u"30s"_s << u"Wird heruntergeladen..."_s;
    QTest::newRow("ja") << u"ja"_s << false << u"1h 5m"_s << u"5m"_s << u"30s"_s << u"ダウンロード中..."_s;
    QTest::newRow("zh") << u"zh"_s << true << u"1小时5分钟"_s << u"5分钟"_s << u"30秒"_s << u"下载中..."_s;
    QTest::newRow("zh_CN") << u"zh_CN"_s << true << u"1小时5分钟"_s << u"5分钟"_s << u"30秒"_s << u"下载中..."_s;
    // Traditional Chinese counts as Chinese too and shares the duration texts with zh; only the
    // downloading text differs.
    QTest::newRow("zh_Hant") << u"zh_Hant"_s << true << u"1小时5分钟"_s << u"5分钟"_s << u"30秒"_s << u"下載中..."_s;
}

void TestLocalizationHelper::texts()
{
    QFETCH(QString, table);
    QFETCH(bool, chinese);
    QFETCH(QString, hoursMinutes);
    QFETCH(QString, minutes);
    QFETCH(QString, seconds);
    QFETCH(QString, downloading);
    // Has to come before the comparisons. Every row installs its own table, so no row depends on
    // the one before it.
    AppLocalizations::setCurrent(AppLocalizations::load(table));

    QCOMPARE(LocalizationHelper::isChineseLocale(), chinese);
    QCOMPARE(LocalizationHelper::hoursMinutesRemaining(1, 5), hoursMinutes);
    QCOMPARE(LocalizationHelper::minutesRemaining(5), minutes);
    QCOMPARE(LocalizationHelper::secondsRemaining(30), seconds);
    QCOMPARE(LocalizationHelper::downloading(), downloading);
    // Has no column because the expected text is the English one for every table, the Chinese ones
    // included.
    QCOMPARE(LocalizationHelper::uploading(), u"Uploading..."_s);
}

QTEST_GUILESS_MAIN(TestLocalizationHelper)
#include "test_localization_helper.moc"
