/*
 * Checks, with Qt Test, how a locale text becomes a set of tags, how one locale is chosen from the
 * environment, and which text table and Qt catalog then belong to it. The early tests feed single
 * stages with hand-made input: parsing, reading the environment, resolving against the supported
 * list, table lookup and catalog naming. The last test runs the stages together against the real
 * process environment. Tests of the resolver also read its console lines, because the last line
 * tells which rule made the choice. Rows write locales as underscore-joined tags, with an empty
 * string for no locale.
 */
#include <QProcessEnvironment>
#include <QtTest>

#include "l10n/app_localizations.h"
#include "l10n/locale_resolution.h"
#include "l10n/qt_translations.h"
#include "utils/app_error.h"
#include "utils/console.h"

using namespace Qt::StringLiterals;

namespace {

// Captures the console lines written while it lives.
class ConsoleCapture
{
public:
    // The sink keeps a pointer to this object, so the object must stay in place until the
    // destructor has replaced the sink.
    ConsoleCapture() { Console::setSinkForTesting([this](const QString &line) { lines << line; }); }
    // Installs an empty sink, not the previous one, so captures must not be nested: the end of an
    // inner one would also end the outer one.
    ~ConsoleCapture() { Console::setSinkForTesting({}); }
    QStringList lines;
};

// Gives no value for text that names no locale, such as an empty string. The resolver tests pass
// that on as "no device locale", while tests that dereference the result need rows that parse.
std::optional<LocaleTags> tags(const QString &text)
{
    return LocaleTags::parse(text);
}

} // namespace

class TestLocaleResolution : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs a _data slot first and then calls its partner once per row. Column names and
    // types must match the QFETCH lines of the partner.
    void parse_data();
    void parse();
    void systemLocale_data();
    void systemLocale();
    void resolve_data();
    void resolve();
    void resolveLogsTheDeviceLocale();
    void resolveWithoutChineseEntries_data();
    void resolveWithoutChineseEntries();
    void lookup_data();
    void lookup();
    void qtCatalogName_data();
    void qtCatalogName();
    void applySystemLocale_data();
    void applySystemLocale();
};

void TestLocaleResolution::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tags"); // language_script_country, or "" for none

    QTest::newRow("posix with codeset") << u"ja_JP.UTF-8"_s << u"ja_JP"_s;
    QTest::newRow("posix with modifier") << u"de_DE@euro"_s << u"de_DE"_s;
    QTest::newRow("language only") << u"zh"_s << u"zh"_s;
    QTest::newRow("bcp47 with script") << u"zh-Hant-TW"_s << u"zh_Hant_TW"_s;
    QTest::newRow("script case") << u"zh_hans"_s << u"zh_Hans"_s;
    // The tags end at the "u" extension, so the calendar part leaves no trace in en_US.
    QTest::newRow("extension") << u"en-US-u-ca-gregory"_s << u"en_US"_s;
    QTest::newRow("numeric region") << u"es-419"_s << u"es_419"_s;
    // Old codes are replaced while parsing: iw becomes he, and in the next row DD becomes DE.
    // Later stages therefore see the current code.
    QTest::newRow("deprecated language") << u"iw_IL.UTF-8"_s << u"he_IL"_s;
    QTest::newRow("deprecated country") << u"de_DD"_s << u"de_DE"_s;
    QTest::newRow("upper-case language") << u"FR_ca"_s << u"fr_CA"_s;
    // C and POSIX name no language, so parsing yields nothing here; the fallback to English
    // belongs to the resolver.
    QTest::newRow("C") << u"C"_s << QString();
    QTest::newRow("C.UTF-8") << u"C.UTF-8"_s << QString();
    QTest::newRow("POSIX") << u"POSIX"_s << QString();
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("garbage") << u"1234"_s << QString();
}

void TestLocaleResolution::parse()
{
    QFETCH(QString, text);
    // This local hides the helper function of the same name, which is why the parser is called
    // directly below.
    QFETCH(QString, tags);
    const auto parsed = LocaleTags::parse(text);
    QCOMPARE(parsed ? parsed->toString() : QString(), tags);
}

void TestLocaleResolution::systemLocale_data()
{
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QStringList>("uiLanguages");
    QTest::addColumn<QString>("tags");

    QTest::newRow("LANG") << QStringList{u"LANG=ja_JP.UTF-8"_s} << QStringList() << u"ja_JP"_s;
    QTest::newRow("LC_ALL over LANG")
        << QStringList{u"LANG=de_DE.UTF-8"_s, u"LC_ALL=fr_FR.UTF-8"_s} << QStringList() << u"fr_FR"_s;
    QTest::newRow("LC_MESSAGES over LANG")
        << QStringList{u"LANG=en_US.UTF-8"_s, u"LC_MESSAGES=zh_TW.UTF-8"_s} << QStringList() << u"zh_TW"_s;
    // LANGUAGE is a colon-separated list that outranks LANG: from "zh_CN:en" the first entry,
    // zh_CN, is taken.
    QTest::newRow("LANGUAGE first entry")
        << QStringList{u"LANG=de_DE.UTF-8"_s, u"LANGUAGE=zh_CN:en"_s} << QStringList() << u"zh_CN"_s;
    // A lone colon holds nothing but empty entries, so the choice falls back to LANG.
    QTest::newRow("empty LANGUAGE entries")
        << QStringList{u"LANG=es_ES.UTF-8"_s, u"LANGUAGE=:"_s} << QStringList() << u"es_ES"_s;
    // LC_ALL outranks LANG, and its value C ends the search: neither LANGUAGE=de nor
    // LANG=ja_JP.UTF-8 may bring a language back.
    QTest::newRow("C locale ignores LANGUAGE")
        << QStringList{u"LC_ALL=C"_s, u"LANGUAGE=de"_s, u"LANG=ja_JP.UTF-8"_s} << QStringList() << QString();
    QTest::newRow("C.UTF-8") << QStringList{u"LANG=C.UTF-8"_s} << QStringList() << QString();
    QTest::newRow("no variables: ui languages as text")
        << QStringList() << QStringList{u"zh-Hans"_s, u"en"_s} << u"zh_Hans"_s;
    QTest::newRow("nothing at all") << QStringList() << QStringList() << QString();
}

void TestLocaleResolution::systemLocale()
{
    QFETCH(QStringList, environment);
    QFETCH(QStringList, uiLanguages);
    QFETCH(QString, tags);
    // Starts empty instead of copying the process environment, so the variables of the machine
    // running the test cannot change a row.
    QProcessEnvironment env;
    // Splits at the first equals sign; the second section call keeps the whole remainder,
    // including further equals signs.
    for (const QString &entry : environment)
        env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
    const auto locale = LocaleResolution::systemLocaleFrom(env, uiLanguages);
    QCOMPARE(locale ? locale->toString() : QString(), tags);
}

void TestLocaleResolution::resolve_data()
{
    QTest::addColumn<QString>("device"); // "" for no device locale
    QTest::addColumn<QString>("resolved");
    QTest::addColumn<QString>("table");
    // Tells apart rules that end in the same locale: zh_Hant and zh_TW both resolve to zh_Hant,
    // the first by exact match and the second by the Traditional Chinese rule.
    QTest::addColumn<QString>("lastLine");

    QTest::newRow("en_US") << u"en_US"_s << u"en"_s << u"en"_s << u"🌍 语言代码匹配: en"_s;
    QTest::newRow("en_GB") << u"en_GB"_s << u"en"_s << u"en"_s << u"🌍 语言代码匹配: en"_s;
    QTest::newRow("en") << u"en"_s << u"en"_s << u"en"_s << u"🌍 精确匹配找到: en"_s;
    QTest::newRow("de_CH") << u"de_CH"_s << u"de"_s << u"de"_s << u"🌍 语言代码匹配: de"_s;
    QTest::newRow("ja_JP") << u"ja_JP"_s << u"ja"_s << u"ja"_s << u"🌍 语言代码匹配: ja"_s;
    QTest::newRow("fr_CA") << u"fr_CA"_s << u"fr"_s << u"fr"_s << u"🌍 语言代码匹配: fr"_s;
    QTest::newRow("es_419") << u"es_419"_s << u"es"_s << u"es"_s << u"🌍 语言代码匹配: es"_s;
    QTest::newRow("zh") << u"zh"_s << u"zh"_s << u"zh"_s << u"🌍 精确匹配找到: zh"_s;
    QTest::newRow("zh_CN") << u"zh_CN"_s << u"zh_CN"_s << u"zh_CN"_s << u"🌍 精确匹配找到: zh_CN"_s;
    QTest::newRow("zh_Hant") << u"zh_Hant"_s << u"zh_Hant"_s << u"zh_Hant"_s << u"🌍 精确匹配找到: zh_Hant"_s;
    QTest::newRow("zh_TW") << u"zh_TW"_s << u"zh_Hant"_s << u"zh_Hant"_s << u"🌍 选择繁体中文: zh_Hant"_s;
    QTest::newRow("zh_HK") << u"zh_HK"_s << u"zh_Hant"_s << u"zh_Hant"_s << u"🌍 选择繁体中文: zh_Hant"_s;
    QTest::newRow("zh_MO") << u"zh_MO"_s << u"zh_Hant"_s << u"zh_Hant"_s << u"🌍 选择繁体中文: zh_Hant"_s;
    QTest::newRow("zh_Hant_TW") << u"zh_Hant_TW"_s << u"zh_Hant"_s << u"zh_Hant"_s << u"🌍 选择繁体中文: zh_Hant"_s;
    // The script outweighs the country: Hant gives zh_Hant even with CN.
    QTest::newRow("zh_Hant_CN") << u"zh_Hant_CN"_s << u"zh_Hant"_s << u"zh_Hant"_s << u"🌍 选择繁体中文: zh_Hant"_s;
    QTest::newRow("zh_Hans") << u"zh_Hans"_s << u"zh_CN"_s << u"zh_CN"_s << u"🌍 选择简体中文(zh_CN): zh_CN"_s;
    QTest::newRow("zh_Hans_CN") << u"zh_Hans_CN"_s << u"zh_CN"_s << u"zh_CN"_s << u"🌍 选择简体中文(zh_CN): zh_CN"_s;
    // With no script and a country outside the Traditional group, the language match prefers zh_CN
    // to the plain zh entry.
    QTest::newRow("zh_SG") << u"zh_SG"_s << u"zh_CN"_s << u"zh_CN"_s << u"🌍 语言代码匹配(中文优先zh_CN): zh_CN"_s;
    QTest::newRow("pt_BR") << u"pt_BR"_s << u"en"_s << u"en"_s << u"🌍 使用默认英语"_s;
    // Parsed as he_IL, and he is not in the supported list, so English is used.
    QTest::newRow("iw_IL") << u"iw_IL"_s << u"en"_s << u"en"_s << u"🌍 使用默认英语"_s;
    QTest::newRow("no locale") << QString() << u"en"_s << u"en"_s << u"🌍 使用默认英语"_s;
}

void TestLocaleResolution::resolve()
{
    QFETCH(QString, device);
    QFETCH(QString, resolved);
    QFETCH(QString, table);
    QFETCH(QString, lastLine);
    ConsoleCapture console;
    const LocaleTags locale = LocaleResolution::resolve(tags(device));
    QCOMPARE(locale.toString(), resolved);
    QCOMPARE(lookupAppLocalizations(locale).tableName(), table);
    QVERIFY(!console.lines.isEmpty());
    QCOMPARE(console.lines.last(), lastLine);
    // A device locale logs five lines (locale, language, country, script, supported list) before
    // the decision, six in total. Without one, the decision is the single line.
    QCOMPARE(console.lines.size(), device.isEmpty() ? 1 : 6);
}

void TestLocaleResolution::resolveLogsTheDeviceLocale()
{
    ConsoleCapture console;
    // Sets language, script and country together so that each detail line has a value to show;
    // both the wording and the order of the lines are compared.
    LocaleResolution::resolve(LocaleTags(u"zh", u"Hant", u"TW"));
    QCOMPARE(console.lines, (QStringList{
                                u"🌍 系统检测到的locale: zh_Hant_TW"_s,
                                u"🌍 系统语言代码: zh"_s,
                                u"🌍 系统地区代码: TW"_s,
                                u"🌍 系统脚本代码: Hant"_s,
                                u"🌍 支持的语言列表: [de, en, es, fr, ja, zh, zh_CN, zh_Hant]"_s,
                                u"🌍 选择繁体中文: zh_Hant"_s,
                            }));
}

void TestLocaleResolution::resolveWithoutChineseEntries_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("resolved");
    QTest::addColumn<QString>("lastLine");

    // The forced results are returned although the list passed in holds just en and zh, so a
    // resolved locale need not be a member of that list.
    QTest::newRow("traditional forced") << u"zh_TW"_s << u"zh_Hant"_s << u"🌍 未找到繁体中文，强制返回Locale(zh_Hant)"_s;
    QTest::newRow("simplified forced") << u"zh_Hans"_s << u"zh_CN"_s << u"🌍 未找到zh_CN，强制返回Locale(zh, CN)"_s;
    // The preference for zh_CN has nothing to pick here, so the language match settles on zh.
    QTest::newRow("other country by language") << u"zh_SG"_s << u"zh"_s << u"🌍 语言代码匹配: zh"_s;
}

void TestLocaleResolution::resolveWithoutChineseEntries()
{
    QFETCH(QString, device);
    QFETCH(QString, resolved);
    QFETCH(QString, lastLine);
    ConsoleCapture console;
    // The second argument takes the place of the built-in supported list.
    const LocaleTags locale = LocaleResolution::resolve(tags(device), {LocaleTags(u"en"), LocaleTags(u"zh")});
    QCOMPARE(locale.toString(), resolved);
    QCOMPARE(console.lines.last(), lastLine);
}

void TestLocaleResolution::lookup_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("table"); // "" when unsupported

    for (const char *english : {"en", "en_US", "en_GB", "en_AU"})
        QTest::newRow(english) << QString::fromLatin1(english) << u"en"_s;
    QTest::newRow("de_CH") << u"de_CH"_s << u"de"_s;
    QTest::newRow("es_MX") << u"es_MX"_s << u"es"_s;
    QTest::newRow("fr_CA") << u"fr_CA"_s << u"fr"_s;
    QTest::newRow("ja_JP") << u"ja_JP"_s << u"ja"_s;
    QTest::newRow("zh_CN") << u"zh_CN"_s << u"zh_CN"_s;
    for (const char *traditional : {"zh_Hant", "zh_Hant_TW", "zh_Hant_CN"})
        QTest::newRow(traditional) << QString::fromLatin1(traditional) << u"zh_Hant"_s;
    // Lookup does not apply the resolver's Chinese rules: zh_TW gives the zh table here but
    // zh_Hant after resolving. A device locale must therefore go through resolve() before lookup.
    for (const char *plain : {"zh", "zh_TW", "zh_SG", "zh_Hans"})
        QTest::newRow(plain) << QString::fromLatin1(plain) << u"zh"_s;
    for (const char *unsupported : {"pt_BR", "ko", "iw"})
        QTest::newRow(unsupported) << QString::fromLatin1(unsupported) << QString();
}

void TestLocaleResolution::lookup()
{
    QFETCH(QString, locale);
    QFETCH(QString, table);
    const LocaleTags parsed = *tags(locale);
    // The delegate's answer and the lookup must agree: a locale reported as unsupported has to
    // throw below.
    QCOMPARE(AppLocalizationsDelegate::isSupported(parsed), !table.isEmpty());
    if (!table.isEmpty()) {
        QCOMPARE(lookupAppLocalizations(parsed).tableName(), table);
        return;
    }
    try {
        lookupAppLocalizations(parsed);
        QFAIL("an unsupported locale gave a table");
    } catch (const AppError &error) {
        const QString start = u"AppLocalizations.delegate failed to load unsupported locale \"%1\". "_s
                                  .arg(parsed.toString());
        // Compares just the start of the message, so the text after it may change freely. The
        // quoted locale comes from the parsed tags, not from the row's text.
        QVERIFY2(error.message().startsWith(start), qPrintable(error.message()));
    }
}

void TestLocaleResolution::qtCatalogName_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("catalog");

    QTest::newRow("de") << u"de"_s << u"qtbase_de"_s;
    QTest::newRow("ja") << u"ja"_s << u"qtbase_ja"_s;
    // Plain zh shares the Simplified catalog, while zh_Hant and zh_HK go to zh_TW, by script and
    // by country.
    QTest::newRow("zh") << u"zh"_s << u"qtbase_zh_CN"_s;
    QTest::newRow("zh_CN") << u"zh_CN"_s << u"qtbase_zh_CN"_s;
    QTest::newRow("zh_Hant") << u"zh_Hant"_s << u"qtbase_zh_TW"_s;
    QTest::newRow("zh_HK") << u"zh_HK"_s << u"qtbase_zh_TW"_s;
}

void TestLocaleResolution::qtCatalogName()
{
    QFETCH(QString, locale);
    QFETCH(QString, catalog);
    QCOMPARE(QtTranslations::catalogName(*tags(locale)), catalog);
}

void TestLocaleResolution::applySystemLocale_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("cancelButton"); // the standard controls' text

    QTest::newRow("ja") << u"ja_JP.UTF-8"_s << u"ja"_s << u"キャンセル"_s;
    QTest::newRow("de") << u"de_DE.UTF-8"_s << u"de"_s << u"Abbrechen"_s;
    QTest::newRow("zh_TW") << u"zh_TW.UTF-8"_s << u"zh_Hant"_s << u"取消"_s;
    // Runs after rows that load other languages, so it also shows that their translations no
    // longer answer: translate() returns the source text when it finds none.
    QTest::newRow("pt_BR") << u"pt_BR.UTF-8"_s << u"en"_s << u"Cancel"_s;
}

// The whole path the shell takes: environment, choice, current table, and the
// standard controls' translations (from Debian's qt6-translations-l10n).
void TestLocaleResolution::applySystemLocale()
{
    QFETCH(QString, lang);
    QFETCH(QString, table);
    QFETCH(QString, cancelButton);
    // These variables outrank LANG and would override the row's value if the calling shell had set
    // them. The change affects the whole process and is not undone.
    for (const char *name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"})
        qunsetenv(name);
    qputenv("LANG", lang.toUtf8());
    ConsoleCapture console;

    LocaleResolution::applySystemLocale();
    QCOMPARE(AppLocalizations::of().tableName(), table);
    // The ja, de and zh_TW rows need the Qt catalogs installed; without them translate() would
    // return "Cancel" and the comparison would fail.
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), cancelButton);
}

// Creates a QCoreApplication, so no display is needed. The moc include below is required because
// the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestLocaleResolution)
#include "test_locale_resolution.moc"
