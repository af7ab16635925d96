/*
 * Checks the translated texts both as raw JSON tables in the resources and through the
 * AppLocalizations accessors. The structural tests compare key sets and placeholders: en, de, es,
 * fr, ja and zh must hold the full set, while zh_CN and zh_Hant hold replacements and fall back to
 * zh for the rest. The data-driven tests pin exact wording, each row pairing a stored accessor
 * call with its expected text. currentTable has to run first because it checks the state before a
 * table is set; the later tests load tables by name and do not depend on the current one.
 */
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>
#include <functional>
#include <stdexcept>

#include "l10n/app_localizations.h"

using namespace Qt::StringLiterals;

using TextCall = std::function<QString(const AppLocalizations &)>;
// Registers the function type with Qt's metatype system, so that a TextCall can be the value of a
// test data column and be read back with QFETCH. The macro has to stand outside the namespaces and
// before the first use.
Q_DECLARE_METATYPE(TextCall)

namespace {

// The order is part of the tests. The expected texts in decisionTexts_data are matched to these
// names by position, counted from 0, so 5 is zh, 6 is zh_CN and 7 is zh_Hant, and unknownTableName
// compares the whole list with tableNames(). A new table needs a new text in every decision row,
// or the size check there fails.
const QStringList kTables = {u"en"_s, u"de"_s, u"es"_s, u"fr"_s, u"ja"_s, u"zh"_s, u"zh_CN"_s, u"zh_Hant"_s};

// Reads a table straight from the resources, past AppLocalizations, so the tests see what a table
// itself holds and not what a fallback adds. A file that cannot be opened and one that is not a
// JSON object both give an empty object; completeTables rules that out for English before it
// relies on the result.
QJsonObject rawTable(const QString &name)
{
    QFile file(u":/l10n/%1.json"_s.arg(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The translated keys of one table without those that begin with @, which hold the argument
// declarations. For zh_CN and zh_Hant this is the set of replacements alone, since keys taken over
// from zh are not in their files.
QSet<QString> ownKeys(const QString &name)
{
    QSet<QString> keys;
    for (const QString &key : rawTable(name).keys()) {
        if (!key.startsWith(u'@'))
            keys.insert(key);
    }
    return keys;
}

// The names between braces, each once: a text with {a}, {b} and {a} again gives the set a, b. The
// order and the number of uses are lost, so translations may move or repeat an argument without
// failing the comparison.
QSet<QString> placeholders(const QString &text)
{
    // Without the Unicode option, \w matches ASCII letters, digits and the underscore. A name in
    // other letters is not taken for a placeholder here; its braces are then found by the
    // stray-brace check in completeTables.
    static const QRegularExpression pattern(u"\\{(\\w+)\\}"_s);
    QSet<QString> names;
    for (const auto &match : pattern.globalMatch(text))
        names.insert(match.captured(1));
    return names;
}

// Turns a blank-separated list into a set. SkipEmptyParts drops the empty words that a double or
// trailing blank would give. Duplicates vanish without notice, which is why overlays compares the
// size with a fixed number.
QSet<QString> setOf(const QString &words)
{
    const QStringList list = words.split(u' ', Qt::SkipEmptyParts);
    return QSet<QString>(list.begin(), list.end());
}

// The keys whose English text every table but zh_CN keeps.
const QString kEnglishKept =
    u"errorReasonLabel fileNameLabel lastRetryLabel retryCountLabel insufficientStorageSpace "
    "networkConnectionError fileDownloadTimeout fileDownloadFailedWithFileName "
    "fileDownloadTimeoutWithFileName largeFileDownloadTimeout"_s;
// The keys zh keeps in English and both overlays translate.
const QString kZhEnglish =
    u"addToMemory addedToMemorySpace addedToMemorySpaceLocal allTab audioFileNeedDownload "
    "audioFileNotExists audioTab availableActions cannotPlayAudio checkNetworkConnection clickToRetry "
    "collapseText downloadFailedHttp expandFullText fileNeedDownload fileTab imageFileNotExists imageTab "
    "justNow manualRetryDownload memoriesHint memorySpaceTitle noVideoToPlay playAudioFailed removeButton "
    "removeFromMemory removeFromMemoryContent removeFromMemoryTitle removedFromMemory removedFromMemorySpace "
    "removedFromMemorySpaceLocal resetAllDownloads saveTime textDetail textTab unknownError unknownTime "
    "unsupportedFileType videoFileNotExists videoTab"_s;

} // namespace

// QtTest runs the slots in the order of declaration and feeds a test from the slot of the same
// name with _data, once per row. A failed check leaves the running row, and the next row still
// runs.
class TestAppLocalizations : public QObject
{
    Q_OBJECT

private slots:
    void currentTable();
    void unknownTableName();
    void completeTables_data();
    void completeTables();
    void overlays();
    void decisionTexts_data();
    void decisionTexts();
    void sharedTexts();
    void englishTexts_data();
    void englishTexts();
    void templateFilling();
    void noEnglishBeyondTheKeptKeys_data();
    void noEnglishBeyondTheKeptKeys();

private:
    // Two overloads, one for each kind of expected value. QTest checks a value's type against its
    // column, so the list form belongs to decisionTexts_data and the single text to
    // englishTexts_data. A braced list of eight texts picks the first, a plain QString the second.
    static void addRow(const char *name, const TextCall &call, const QStringList &texts)
    {
        QTest::newRow(name) << call << texts;
    }
    static void addRow(const char *name, const TextCall &call, const QString &text)
    {
        QTest::newRow(name) << call << text;
    }
};

// Runs first: nothing has set a table yet.
void TestAppLocalizations::currentTable()
{
    // The macro also accepts classes derived from the one named. std::invalid_argument derives
    // from std::logic_error, so this line would pass with either, while the check in
    // unknownTableName asks for the narrower one.
    QVERIFY_THROWS_EXCEPTION(std::logic_error, AppLocalizations::of());

    AppLocalizations::setCurrent(AppLocalizations::load(u"ja"_s));
    const AppLocalizations held = AppLocalizations::of();
    QCOMPARE(held.cancel(), u"キャンセル"_s);

    // German stays the current table when this test ends. The tests after it are not affected,
    // because they call load with a name and use that object.
    AppLocalizations::setCurrent(AppLocalizations::load(u"de"_s));
    QCOMPARE(AppLocalizations::of().tableName(), u"de"_s);
    QCOMPARE(AppLocalizations::of().cancel(), u"Abbrechen"_s);
    QCOMPARE(held.cancel(), u"キャンセル"_s); // a copy held across the change stays valid
}

void TestAppLocalizations::unknownTableName()
{
    // An unknown name throws instead of falling back to English or to an empty table, so a caller
    // has to pick from tableNames() first.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, AppLocalizations::load(u"pt"_s));
    QCOMPARE(AppLocalizations::tableNames(), kTables);
}

void TestAppLocalizations::completeTables_data()
{
    QTest::addColumn<QString>("table");
    for (const QString &table : kTables)
        QTest::newRow(qPrintable(table)) << table;
}

// Every key answers with a text, and every template takes the arguments English
// declares: a missing key or a mistyped placeholder fails here.
void TestAppLocalizations::completeTables()
{
    QFETCH(QString, table);
    // English is the measure for the other tables: it supplies the set of keys and the declared
    // arguments. If the resource were not linked in, both would be empty and the loops below would
    // pass without checking a thing, so that is ruled out first.
    const QJsonObject english = rawTable(u"en"_s);
    QVERIFY(!english.isEmpty());
    const QSet<QString> keys = ownKeys(u"en"_s);
    // A fixed count, so that adding or dropping a key in all tables at once is noticed. Whoever
    // changes the set of keys changes this number too.
    QCOMPARE(keys.size(), 374);

    // Loaded through the class, so overlays are tested with their fallback: templateText answers
    // for all 374 keys even where zh_CN's own file has 55.
    const AppLocalizations texts = AppLocalizations::load(table);
    QCOMPARE(texts.tableName(), table);
    // A full table must have exactly the English keys. An overlay may have fewer, and for it the
    // loop after this checks the one rule that remains, that it has no key English lacks.
    const bool overlay = table == u"zh_CN" || table == u"zh_Hant";
    if (!overlay)
        QCOMPARE(ownKeys(table), keys);
    for (const QString &key : ownKeys(table))
        QVERIFY2(keys.contains(key), qPrintable(table + u": key unknown to English: "_s + key));

    // The two places where a table's use of an argument differs on purpose.
    const QSet<QString> ownChoice = {u"zh:operationFailed"_s, u"zh:cannotOpenFile"_s};
    // Runs over the English keys and not the table's own, so a key missing from both an overlay
    // and zh would be found as well.
    for (const QString &key : keys) {
        const QString text = texts.templateText(key);
        const QString where = table + u": "_s + key;
        QVERIFY2(!text.trimmed().isEmpty(), qPrintable(where + u" is empty"_s));

        // The argument list sits under @ plus the key in the English table, with entries split at
        // the first colon: an entry a:b declares the name a, and one without a colon counts whole.
        // A key with no such list gives an empty set, so its text may not have a placeholder in
        // any table.
        QSet<QString> declared;
        for (const auto &arg : english.value(u'@' + key).toArray())
            declared.insert(arg.toString().section(u':', 0, 0));
        // subtract changes the set in place, so after the next line used holds just the undeclared
        // names. That is why the comparison below parses the text again instead of using this
        // variable.
        QSet<QString> used = placeholders(text);
        QVERIFY2(used.subtract(declared).isEmpty(), qPrintable(where + u" has an unknown placeholder: "_s + text));
        // Stricter than the check before it: the text must use the same names as the English text,
        // not merely declared ones. operationFailed shows why both exist. English declares an
        // argument but does not show it, while zh does, so zh passes the first check and needs the
        // exemption here. The exemption names zh alone; the overlays have their own text for both
        // keys and must agree with English.
        if (!ownChoice.contains(table + u':' + key))
            QVERIFY2(placeholders(text) == placeholders(english.value(key).toString()),
                     qPrintable(where + u" does not use the arguments English uses: "_s + text));
        // With the well-formed placeholders taken out, a brace that is left comes from something
        // like an unclosed {name or a name with a blank in it.
        QString rest = text;
        rest.remove(QRegularExpression(u"\\{\\w+\\}"_s));
        QVERIFY2(!rest.contains(u'{') && !rest.contains(u'}'), qPrintable(where + u" has a stray brace"_s));
    }
}

void TestAppLocalizations::overlays()
{
    const QSet<QString> allKeys = ownKeys(u"en"_s);
    const AppLocalizations zh = AppLocalizations::load(u"zh"_s);

    // The single blank between the two lists is needed: without it the last word of the first and
    // the first word of the second would run together as one unknown key. The string added last
    // starts with its own blank for the same reason.
    const QSet<QString> cnReplaces =
        setOf(kEnglishKept + u' ' + kZhEnglish + u" appSlogan cannotOpenFile fileNotExists operationFailed multiSelect"_s);
    // 10 keys from the first list, 40 from the second and 5 named here make 55. The number guards
    // the lists themselves, because a key written twice would disappear in the set.
    QCOMPARE(cnReplaces.size(), 55);
    // An exact match in both directions: an extra replacement fails as well as a missing one.
    // multiSelect is among them although zh_CN has the same text as zh, so a replacement need not
    // differ.
    QCOMPARE(ownKeys(u"zh_CN"_s), cnReplaces);

    // zh_Hant is described the other way round, by the keys it leaves to zh, since it replaces far
    // more than it keeps: 374 less 39 leaves 335 of its own. Some of the kept keys read the same
    // in the three Chinese tables, such as all with 全部 and daysAgo with 3天前.
    const QSet<QString> hantKeeps = setOf(
        kEnglishKept
        + u" appVersion devicePlatform uploading deviceDataParseFailed filterOwnMessageInLoadMore "
          "jumpToLatestFailed jumpedToLatestMessage agree all and cancel daysAgo disagree empty iAgreeTo join "
          "latestVersion name recall share shareSuccess times unknown unknownPlatform updateAvailable updateNow "
          "version yesterday allLabel"_s);
    QCOMPARE(hantKeeps.size(), 39);
    // subtract works in place, so it is given a copy; allKeys is const and is used again in the
    // loop below.
    QCOMPARE(QSet<QString>(allKeys).subtract(ownKeys(u"zh_Hant"_s)), hantKeeps);

    // Both overlays report the language code zh, so the code alone does not tell the three Chinese
    // tables apart; tableName does.
    for (const QString &name : {u"zh_CN"_s, u"zh_Hant"_s}) {
        const AppLocalizations overlay = AppLocalizations::load(name);
        QCOMPARE(overlay.languageCode(), u"zh"_s);
        const QSet<QString> own = ownKeys(name);
        // Keys without a replacement must give zh's template to the letter. Replaced keys are
        // skipped here; decisionTexts pins the wording of a part of them.
        for (const QString &key : allKeys) {
            if (!own.contains(key))
                QVERIFY2(overlay.templateText(key) == zh.templateText(key), qPrintable(name + u": "_s + key));
        }
    }
    // Through the accessors as well: kept keys come from zh, replaced ones not.
    const AppLocalizations hant = AppLocalizations::load(u"zh_Hant"_s);
    // Simplified characters in a traditional table are expected here: the key is on the kept list,
    // so the text is zh's.
    QCOMPARE(hant.deviceDataParseFailed(u"e"_s), u"解析设备数据失败: e"_s);
    QCOMPARE(hant.jumpedToLatestMessage(), u"已跳转到最新消息"_s);
    // Two steps lead to this English text: zh_Hant has no entry, so zh is asked, and zh itself
    // keeps the key in English.
    QCOMPARE(hant.fileNameLabel(), u"File Name"_s);
    QCOMPARE(hant.groups(), u"群組"_s);
    // groups is not among the 55 replacements of zh_CN, so the accessor must give the same text as
    // zh.
    QCOMPARE(AppLocalizations::load(u"zh_CN"_s).groups(), zh.groups());
}

void TestAppLocalizations::decisionTexts_data()
{
    // A column of functions lets one test body cover accessors with different parameters: each
    // lambda fixes its arguments and leaves the table open. It also makes a renamed or removed
    // accessor a compile error instead of a failed lookup.
    QTest::addColumn<TextCall>("call");
    QTest::addColumn<QStringList>("texts"); // en de es fr ja zh zh_CN zh_Hant; null: not given

    // The first ten rows are the keys of kEnglishKept. Just the zh_CN text, last but one in each
    // list, is translated; the other seven are the English one. zh_Hant is English too because it
    // inherits from zh.
    addRow("errorReasonLabel", [](const AppLocalizations &t) { return t.errorReasonLabel(); },
           {u"Error Reason"_s, u"Error Reason"_s, u"Error Reason"_s, u"Error Reason"_s,
            u"Error Reason"_s, u"Error Reason"_s, u"错误原因"_s, u"Error Reason"_s});
    addRow("fileNameLabel", [](const AppLocalizations &t) { return t.fileNameLabel(); },
           {u"File Name"_s, u"File Name"_s, u"File Name"_s, u"File Name"_s,
            u"File Name"_s, u"File Name"_s, u"文件名"_s, u"File Name"_s});
    addRow("lastRetryLabel", [](const AppLocalizations &t) { return t.lastRetryLabel(); },
           {u"Last Retry"_s, u"Last Retry"_s, u"Last Retry"_s, u"Last Retry"_s,
            u"Last Retry"_s, u"Last Retry"_s, u"最后重试"_s, u"Last Retry"_s});
    addRow("retryCountLabel", [](const AppLocalizations &t) { return t.retryCountLabel(); },
           {u"Retry Count"_s, u"Retry Count"_s, u"Retry Count"_s, u"Retry Count"_s,
            u"Retry Count"_s, u"Retry Count"_s, u"重试次数"_s, u"Retry Count"_s});
    addRow("insufficientStorageSpace", [](const AppLocalizations &t) { return t.insufficientStorageSpace(); },
           {u"Insufficient storage space, please free up space and retry"_s, u"Insufficient storage space, please free up space and retry"_s, u"Insufficient storage space, please free up space and retry"_s, u"Insufficient storage space, please free up space and retry"_s,
            u"Insufficient storage space, please free up space and retry"_s, u"Insufficient storage space, please free up space and retry"_s, u"设备存储空间不足，请清理空间后重试"_s, u"Insufficient storage space, please free up space and retry"_s});
    addRow("networkConnectionError", [](const AppLocalizations &t) { return t.networkConnectionError(); },
           {u"Network connection error, please check network settings"_s, u"Network connection error, please check network settings"_s, u"Network connection error, please check network settings"_s, u"Network connection error, please check network settings"_s,
            u"Network connection error, please check network settings"_s, u"Network connection error, please check network settings"_s, u"网络连接错误，请检查网络设置"_s, u"Network connection error, please check network settings"_s});
    addRow("fileDownloadTimeout", [](const AppLocalizations &t) { return t.fileDownloadTimeout(); },
           {u"File download timeout, please check network connection"_s, u"File download timeout, please check network connection"_s, u"File download timeout, please check network connection"_s, u"File download timeout, please check network connection"_s,
            u"File download timeout, please check network connection"_s, u"File download timeout, please check network connection"_s, u"文件下载超时，请检查网络连接"_s, u"File download timeout, please check network connection"_s});
    addRow("fileDownloadFailedWithFileName", [](const AppLocalizations &t) { return t.fileDownloadFailedWithFileName(u"a.txt"_s); },
           {u"File download failed: a.txt"_s, u"File download failed: a.txt"_s, u"File download failed: a.txt"_s, u"File download failed: a.txt"_s,
            u"File download failed: a.txt"_s, u"File download failed: a.txt"_s, u"文件下载失败: a.txt"_s, u"File download failed: a.txt"_s});
    addRow("fileDownloadTimeoutWithFileName", [](const AppLocalizations &t) { return t.fileDownloadTimeoutWithFileName(u"b.zip"_s); },
           {u"File download timeout: b.zip"_s, u"File download timeout: b.zip"_s, u"File download timeout: b.zip"_s, u"File download timeout: b.zip"_s,
            u"File download timeout: b.zip"_s, u"File download timeout: b.zip"_s, u"文件下载超时: b.zip"_s, u"File download timeout: b.zip"_s});
    // The caller passes the size with its unit, 120 MB. fileTooLarge further down differs: it is
    // given 31.4 and the template adds MB. The line breaks are part of the text and split it into
    // three lines.
    addRow("largeFileDownloadTimeout", [](const AppLocalizations &t) { return t.largeFileDownloadTimeout(u"120 MB"_s); },
           {u"Large file download timeout, please check network connection\nFile size: 120 MB\nSuggest retrying on WiFi"_s, u"Large file download timeout, please check network connection\nFile size: 120 MB\nSuggest retrying on WiFi"_s, u"Large file download timeout, please check network connection\nFile size: 120 MB\nSuggest retrying on WiFi"_s, u"Large file download timeout, please check network connection\nFile size: 120 MB\nSuggest retrying on WiFi"_s,
            u"Large file download timeout, please check network connection\nFile size: 120 MB\nSuggest retrying on WiFi"_s, u"Large file download timeout, please check network connection\nFile size: 120 MB\nSuggest retrying on WiFi"_s, u"大文件下载超时，请检查网络连接\n文件大小: 120 MB\n建议在WiFi环境下重试"_s, u"Large file download timeout, please check network connection\nFile size: 120 MB\nSuggest retrying on WiFi"_s});
    // zh and zh_CN agree here although zh_CN has its own entry, so this row alone could not show
    // where the zh_CN text comes from; overlays checks the entry itself.
    addRow("multiSelect", [](const AppLocalizations &t) { return t.multiSelect(); },
           {u"Select"_s, u"Auswählen"_s, u"Seleccionar"_s, u"Sélectionner"_s,
            u"選択"_s, u"多选"_s, u"多选"_s, u"多選"_s});
    // Rows with @zh in the name leave the first five texts null, so they test the three Chinese
    // tables alone. They cover keys of kZhEnglish: zh has the English word, and both overlays
    // replace it. For allTab that is All, 全部 and 全部.
    addRow("allTab@zh", [](const AppLocalizations &t) { return t.allTab(); },
           {QString(), QString(), QString(), QString(),
            QString(), u"All"_s, u"全部"_s, u"全部"_s});
    // The overlays differ by more than the form of the characters: 文本 in zh_CN, 文字 in zh_Hant.
    // Video and file show the same below with 视频 against 影片 and 文件 against 檔案, so converting one
    // script to the other would not give these texts.
    addRow("textTab@zh", [](const AppLocalizations &t) { return t.textTab(); },
           {QString(), QString(), QString(), QString(),
            QString(), u"Text"_s, u"文本"_s, u"文字"_s});
    addRow("imageTab@zh", [](const AppLocalizations &t) { return t.imageTab(); },
           {QString(), QString(), QString(), QString(),
            QString(), u"Image"_s, u"图片"_s, u"圖片"_s});
    addRow("videoTab@zh", [](const AppLocalizations &t) { return t.videoTab(); },
           {QString(), QString(), QString(), QString(),
            QString(), u"Video"_s, u"视频"_s, u"影片"_s});
    addRow("fileTab@zh", [](const AppLocalizations &t) { return t.fileTab(); },
           {QString(), QString(), QString(), QString(),
            QString(), u"File"_s, u"文件"_s, u"檔案"_s});
    addRow("audioTab@zh", [](const AppLocalizations &t) { return t.audioTab(); },
           {QString(), QString(), QString(), QString(),
            QString(), u"Audio"_s, u"音频"_s, u"音訊"_s});
    addRow("memorySpaceTitle@zh", [](const AppLocalizations &t) { return t.memorySpaceTitle(); },
           {QString(), QString(), QString(), QString(),
            QString(), u"Memory Space"_s, u"记忆空间"_s, u"記憶空間"_s});
    addRow("justNow@zh", [](const AppLocalizations &t) { return t.justNow(); },
           {QString(), QString(), QString(), QString(),
            QString(), u"Just now"_s, u"刚刚"_s, u"剛剛"_s});
    addRow("unknownError@zh", [](const AppLocalizations &t) { return t.unknownError(); },
           {QString(), QString(), QString(), QString(),
            QString(), u"Unknown error"_s, u"未知错误"_s, u"未知錯誤"_s});
    // An argument inside an overlay text: codec has to arrive after the replaced wording just as
    // after the English one.
    addRow("cannotPlayAudio@zh", [](const AppLocalizations &t) { return t.cannotPlayAudio(u"codec"_s); },
           {QString(), QString(), QString(), QString(),
            QString(), u"Cannot play audio: codec"_s, u"无法播放音频: codec"_s, u"無法播放音訊: codec"_s});
    addRow("downloadFailedHttp@zh", [](const AppLocalizations &t) { return t.downloadFailedHttp(404); },
           {QString(), QString(), QString(), QString(),
            QString(), u"Download failed: HTTP 404"_s, u"下载失败: HTTP 404"_s, u"下載失敗: HTTP 404"_s});
    // unknown and unknownDate, in the next row, share a text in en, de, es, fr, ja and zh_Hant. zh
    // and zh_CN tell them apart with 未知 and 未知日期, so the two keys cannot be merged.
    addRow("unknown", [](const AppLocalizations &t) { return t.unknown(); },
           {u"Unknown"_s, u"Unbekannt"_s, u"Desconocido"_s, u"Inconnu"_s,
            u"不明"_s, u"未知"_s, u"未知"_s, u"未知"_s});
    addRow("unknownDate", [](const AppLocalizations &t) { return t.unknownDate(); },
           {u"Unknown"_s, u"Unbekannt"_s, u"Desconocido"_s, u"Inconnu"_s,
            u"不明"_s, u"未知日期"_s, u"未知日期"_s, u"未知"_s});
    addRow("connected", [](const AppLocalizations &t) { return t.connected(); },
           {u"Connected"_s, u"Verbunden"_s, u"Conectado"_s, u"Connecté"_s,
            u"接続済み"_s, u"已连接"_s, u"已连接"_s, u"已連接"_s});
    // Unlike connected, this key has no twin. websocketDisconnected, in the next row, equals it in
    // five tables, but the Chinese tables use different words: 已断开 here and 已断开连接 there for zh.
    addRow("disconnected", [](const AppLocalizations &t) { return t.disconnected(); },
           {u"Disconnected"_s, u"Getrennt"_s, u"Desconectado"_s, u"Déconnecté"_s,
            u"切断済み"_s, u"已断开"_s, u"已断开"_s, u"已中斷連接"_s});
    addRow("websocketDisconnected", [](const AppLocalizations &t) { return t.websocketDisconnected(); },
           {u"Disconnected"_s, u"Getrennt"_s, u"Desconectado"_s, u"Déconnecté"_s,
            u"切断済み"_s, u"已断开连接"_s, u"已断开连接"_s, u"已斷開連接"_s});
    // all and allTab look alike in English but part in zh, where all is 全部 and allTab is All. They
    // also differ in how zh_Hant gets 全部: all is inherited from zh, allTab is a replacement.
    addRow("all", [](const AppLocalizations &t) { return t.all(); },
           {u"All"_s, u"Alle"_s, u"Todos"_s, u"Tous"_s,
            u"すべて"_s, u"全部"_s, u"全部"_s, u"全部"_s});
    addRow("allTab", [](const AppLocalizations &t) { return t.allTab(); },
           {u"All"_s, u"Alle"_s, u"Todos"_s, u"Tous"_s,
            u"すべて"_s, u"All"_s, u"全部"_s, u"全部"_s});
    addRow("video", [](const AppLocalizations &t) { return t.video(); },
           {u"Video"_s, u"Video"_s, u"Video"_s, u"Vidéo"_s,
            u"動画"_s, u"视频"_s, u"视频"_s, u"影片"_s});
    addRow("videoTab", [](const AppLocalizations &t) { return t.videoTab(); },
           {u"Video"_s, u"Video"_s, u"Video"_s, u"Vidéo"_s,
            u"動画"_s, u"Video"_s, u"视频"_s, u"影片"_s});
    addRow("close", [](const AppLocalizations &t) { return t.close(); },
           {u"Close"_s, u"Schließen"_s, u"Cerrar"_s, u"Fermer"_s,
            u"閉じる"_s, u"关闭"_s, u"关闭"_s, u"關閉"_s});
    addRow("delete", [](const AppLocalizations &t) { return t.delete_(); },
           {u"Delete"_s, u"Löschen"_s, u"Eliminar"_s, u"Supprimer"_s,
            u"削除"_s, u"删除"_s, u"删除"_s, u"刪除"_s});
    // Seven tables take the argument and leave it out of the text; zh alone shows net, after a
    // full-width colon. This is one of the two exemptions in completeTables, and zh_CN replaces
    // the text to drop the argument again.
    addRow("operationFailed", [](const AppLocalizations &t) { return t.operationFailed(u"net"_s); },
           {u"Operation failed"_s, u"Vorgang fehlgeschlagen"_s, u"Operación fallida"_s, u"Opération échouée"_s,
            u"操作に失敗しました"_s, u"操作失败：net"_s, u"操作失败"_s, u"操作失敗"_s});
    // The reverse case: seven tables show busy and zh leaves it out. The French text has a blank
    // before the colon, which belongs to the template.
    addRow("cannotOpenFile", [](const AppLocalizations &t) { return t.cannotOpenFile(u"busy"_s); },
           {u"Cannot open file: busy"_s, u"Datei kann nicht geöffnet werden: busy"_s, u"No se puede abrir el archivo: busy"_s, u"Impossible d'ouvrir le fichier : busy"_s,
            u"ファイルを開けません: busy"_s, u"无法打开文件"_s, u"无法打开文件: busy"_s, u"無法開啟檔案: busy"_s});
    // zh_Hant inherits this text, which needs no other characters in the traditional script.
    // hoursAgo and minutesAgo have their own entries there, with 小時 and 分鐘.
    addRow("daysAgo", [](const AppLocalizations &t) { return t.daysAgo(3); },
           {u"3 days ago"_s, u"vor 3 Tagen"_s, u"hace 3 días"_s, u"il y a 3 jours"_s,
            u"3日前"_s, u"3天前"_s, u"3天前"_s, u"3天前"_s});
    addRow("hoursAgo", [](const AppLocalizations &t) { return t.hoursAgo(5); },
           {u"5 hours ago"_s, u"vor 5 Stunden"_s, u"hace 5 horas"_s, u"il y a 5 heures"_s,
            u"5時間前"_s, u"5小时前"_s, u"5小时前"_s, u"5小時前"_s});
    addRow("minutesAgo", [](const AppLocalizations &t) { return t.minutesAgo(12); },
           {u"12 minutes ago"_s, u"vor 12 Minuten"_s, u"hace 12 minutos"_s, u"il y a 12 minutes"_s,
            u"12分前"_s, u"12分钟前"_s, u"12分钟前"_s, u"12分鐘前"_s});
    addRow("confirmBatchDelete", [](const AppLocalizations &t) { return t.confirmBatchDelete(4); },
           {u"Are you sure you want to delete 4 messages?"_s, u"Möchten Sie wirklich 4 Nachrichten löschen?"_s, u"¿Estás seguro de que quieres eliminar 4 mensajes?"_s, u"Êtes-vous sûr de vouloir supprimer 4 messages ?"_s,
            u"4個のメッセージを削除してもよろしいですか？"_s, u"确定要删除4条消息吗？"_s, u"确定要删除4条消息吗？"_s, u"您確定要刪除4條訊息嗎？"_s});
    // The text speaks of sent files although the key says selected, in all eight tables. The count
    // goes in as it is, with no singular form.
    addRow("filesSelected", [](const AppLocalizations &t) { return t.filesSelected(2); },
           {u"2 files sent"_s, u"2 Dateien gesendet"_s, u"2 archivos enviados"_s, u"2 fichiers envoyés"_s,
            u"2個のファイルを送信"_s, u"已发送2个文件"_s, u"已发送2个文件"_s, u"2個檔案已傳送"_s});
    // 3 is the first argument and 1 the second, and they must not change places: the first counts
    // the files sent, the second those with a problem. The parentheses are full-width in ja and
    // the Chinese tables.
    addRow("filesSelectedWithErrors", [](const AppLocalizations &t) { return t.filesSelectedWithErrors(3, 1); },
           {u"3 files sent (1 files had issues)"_s, u"3 Dateien gesendet (1 Dateien hatten Probleme)"_s, u"3 archivos enviados (1 archivos tuvieron problemas)"_s, u"3 fichiers envoyés (1 fichiers avec des problèmes)"_s,
            u"3個のファイルを送信（1個のファイルに問題がありました）"_s, u"已发送3个文件（1个文件有问题）"_s, u"已发送3个文件（1个文件有问题）"_s, u"3個檔案已傳送（1個檔案有問題）"_s});
    addRow("selectedMessages", [](const AppLocalizations &t) { return t.selectedMessages(6); },
           {u"6 selected"_s, u"6 ausgewählt"_s, u"6 seleccionados"_s, u"6 sélectionnés"_s,
            u"6個選択中"_s, u"已选择6条"_s, u"已选择6条"_s, u"已選擇6條"_s});
    // The quotation marks belong to the templates and differ: single quotes in the four European
    // tables, corner brackets in ja and zh_Hant, curved double quotes in zh and zh_CN. The caller
    // passes the bare name.
    addRow("groupCreatedSuccessfully", [](const AppLocalizations &t) { return t.groupCreatedSuccessfully(u"Family"_s); },
           {u"Group 'Family' created successfully"_s, u"Gruppe 'Family' erfolgreich erstellt"_s, u"Grupo 'Family' creado con éxito"_s, u"Groupe 'Family' créé avec succès"_s,
            u"グループ「Family」が正常に作成されました"_s, u"群组“Family”创建成功"_s, u"群组“Family”创建成功"_s, u"群組「Family」已成功建立"_s});
    // Three numbers in a fixed order: 5 is the wait in seconds, 1 and 3 make up the (1/3).
    // Different values make a swap visible. zh_Hant puts blanks around the 5, where zh has none.
    addRow("downloadFailedRetry", [](const AppLocalizations &t) { return t.downloadFailedRetry(5, 1, 3); },
           {u"Download failed, auto-retry in 5 seconds (1/3)"_s, u"Download fehlgeschlagen, automatische Wiederholung in 5 Sekunden (1/3)"_s, u"Descarga fallida, reintento automático en 5 segundos (1/3)"_s, u"Échec du téléchargement, nouvelle tentative automatique dans 5 secondes (1/3)"_s,
            u"ダウンロードに失敗しました。5秒後に自動再試行します（1/3）"_s, u"下载失败，5秒后自动重试（1/3）"_s, u"下载失败，5秒后自动重试（1/3）"_s, u"下載失敗，將在 5 秒後自動重試（1/3）"_s});
    // The size is a text that the caller has already formatted; MB is in the template, joined
    // without a blank. The limit of 25MB is fixed wording, not an argument, so it has to be
    // changed in each table.
    addRow("fileTooLarge", [](const AppLocalizations &t) { return t.fileTooLarge(u"clip.mp4"_s, u"31.4"_s); },
           {u"File clip.mp4 is too large to send\nFile size: 31.4MB\nMaximum allowed: 25MB"_s, u"Datei clip.mp4 ist zu groß zum Senden\nDateigröße: 31.4MB\nMaximal erlaubt: 25MB"_s, u"El archivo clip.mp4 es demasiado grande para enviar\nTamaño del archivo: 31.4MB\nMáximo permitido: 25MB"_s, u"Le fichier clip.mp4 est trop volumineux pour être envoyé\nTaille du fichier : 31.4MB\nTaille maximale autorisée : 25MB"_s,
            u"ファイル clip.mp4 は送信サイズが大きすぎます\nファイルサイズ: 31.4MB\n最大許容サイズ: 25MB"_s, u"文件clip.mp4过大，无法发送\n文件大小：31.4MB\n最大允许：25MB"_s, u"文件clip.mp4过大，无法发送\n文件大小：31.4MB\n最大允许：25MB"_s, u"檔案clip.mp4過大，無法傳送\n檔案大小：31.4MB\n最大允許：25MB"_s});
    // zh_CN replaces the zh slogan with one of another meaning, and zh_Hant's text matches
    // zh_CN's, not zh's. A replacement is therefore not just zh in other characters.
    addRow("appSlogan", [](const AppLocalizations &t) { return t.appSlogan(); },
           {u"Your info, always around you"_s, u"Deine Informationen, immer bei dir"_s, u"Tu información, siempre a tu lado"_s, u"Vos informations, toujours à vos côtés"_s,
            u"あなたの情報、いつもあなたのそばに"_s, u"您的个人文件传输助手"_s, u"你的信息，随时在你身边"_s, u"你的資訊，隨時在你身邊"_s});
    // zh says that the file does not exist; the other seven speak of its path. zh_CN has its own
    // entry for that.
    addRow("fileNotExists", [](const AppLocalizations &t) { return t.fileNotExists(); },
           {u"File path does not exist"_s, u"Dateipfad existiert nicht"_s, u"La ruta del archivo no existe"_s, u"Le chemin du fichier n'existe pas"_s,
            u"ファイルのパスが存在しません"_s, u"文件不存在"_s, u"文件路径不存在"_s, u"檔案路徑不存在"_s});
    // fr and ja keep the English sentence, de and es translate it, and zh_Hant shows zh's
    // simplified characters because it has no entry. The French and Japanese exceptions appear
    // again in noEnglishBeyondTheKeptKeys_data.
    addRow("deviceDataParseFailed", [](const AppLocalizations &t) { return t.deviceDataParseFailed(u"bad json"_s); },
           {u"Failed to parse device data: bad json"_s, u"Gerätedaten konnten nicht analysiert werden: bad json"_s, u"Error al analizar datos del dispositivo: bad json"_s, u"Failed to parse device data: bad json"_s,
            u"Failed to parse device data: bad json"_s, u"解析设备数据失败: bad json"_s, u"解析设备数据失败: bad json"_s, u"解析设备数据失败: bad json"_s});
    addRow("filterOwnMessageInLoadMore", [](const AppLocalizations &t) { return t.filterOwnMessageInLoadMore(u"m-17"_s); },
           {u"Filtering out own message when loading more messages: m-17"_s, u"Eigene Nachricht beim Laden weiterer Nachrichten herausfiltern: m-17"_s, u"Filtrando mensaje propio al cargar más mensajes: m-17"_s, u"Filtering out own message when loading more messages: m-17"_s,
            u"Filtering out own message when loading more messages: m-17"_s, u"加载更多消息时过滤掉本机发送的消息: m-17"_s, u"加载更多消息时过滤掉本机发送的消息: m-17"_s, u"加载更多消息时过滤掉本机发送的消息: m-17"_s});
    addRow("welcomeMessage", [](const AppLocalizations &t) { return t.welcomeMessage(); },
           {u"Welcome to Parvela! Please read and agree to our terms and privacy policy to continue."_s, u"Willkommen bei Parvela! Bitte lesen und stimmen Sie unseren Bedingungen und Datenschutzrichtlinien zu, um fortzufahren."_s, u"¡Bienvenido a Parvela! Por favor lee y acepta nuestros términos y política de privacidad para continuar."_s, u"Bienvenue dans Parvela ! Veuillez lire et accepter nos conditions et politique de confidentialité pour continuer."_s,
            u"Parvelaへようこそ！続行するには、利用規約とプライバシーポリシーをお読みいただき、同意してください。"_s, u"欢迎使用 Parvela！请阅读并同意我们的条款和隐私政策以继续使用。"_s, u"欢迎使用 Parvela！请阅读并同意我们的条款和隐私政策以继续使用。"_s, u"歡迎使用 Parvela！請閱讀並同意我們的條款和隱私政策以繼續使用。"_s});
    // This row and the two after it are separate keys that hold one name, written alike in all
    // tables. That is why noEnglishBeyondTheKeptKeys lets them pass for each language.
    addRow("appTitle", [](const AppLocalizations &t) { return t.appTitle(); },
           {u"Parvela"_s, u"Parvela"_s, u"Parvela"_s, u"Parvela"_s,
            u"Parvela"_s, u"Parvela"_s, u"Parvela"_s, u"Parvela"_s});
    addRow("appName", [](const AppLocalizations &t) { return t.appName(); },
           {u"Parvela"_s, u"Parvela"_s, u"Parvela"_s, u"Parvela"_s,
            u"Parvela"_s, u"Parvela"_s, u"Parvela"_s, u"Parvela"_s});
    addRow("parvela", [](const AppLocalizations &t) { return t.parvela(); },
           {u"Parvela"_s, u"Parvela"_s, u"Parvela"_s, u"Parvela"_s,
            u"Parvela"_s, u"Parvela"_s, u"Parvela"_s, u"Parvela"_s});
    // appVersion is a key like the others, so this text comes out of the tables and is the same in
    // all eight. Both overlays take it from zh.
    addRow("appVersion", [](const AppLocalizations &t) { return t.appVersion(); },
           {u"1.0.0"_s, u"1.0.0"_s, u"1.0.0"_s, u"1.0.0"_s,
            u"1.0.0"_s, u"1.0.0"_s, u"1.0.0"_s, u"1.0.0"_s});
    // English in all eight tables, the Chinese ones included. It is not in kZhEnglish because no
    // overlay translates it; it appears by name in the list of keys zh_Hant keeps.
    addRow("uploading", [](const AppLocalizations &t) { return t.uploading(); },
           {u"Uploading..."_s, u"Uploading..."_s, u"Uploading..."_s, u"Uploading..."_s,
            u"Uploading..."_s, u"Uploading..."_s, u"Uploading..."_s, u"Uploading..."_s});
    // Different arguments show the order, platform first and version second. The englishTexts_data
    // row passes x twice and could not notice a swap.
    addRow("devicePlatform", [](const AppLocalizations &t) { return t.devicePlatform(u"macOS"_s, u"14.2"_s); },
           {u"macOS 14.2"_s, u"macOS 14.2"_s, u"macOS 14.2"_s, u"macOS 14.2"_s,
            u"macOS 14.2"_s, u"macOS 14.2"_s, u"macOS 14.2"_s, u"macOS 14.2"_s});
    // The rows marked @p2 check the label keys and deleteAction and repeat close, whose plain row
    // name is taken above. They are compared in the same way as the other rows; the mark has no
    // effect on the test.
    addRow("allLabel@p2", [](const AppLocalizations &t) { return t.allLabel(); },
           {u"All"_s, u"Alle"_s, u"Todos"_s, u"Tous"_s,
            u"すべて"_s, u"全部"_s, u"全部"_s, u"全部"_s});
    // German has Text as well, the same as English, so textLabel is on the German list of kept
    // keys. zh_Hant has 文字, as for textTab.
    addRow("textLabel@p2", [](const AppLocalizations &t) { return t.textLabel(); },
           {u"Text"_s, u"Text"_s, u"Texto"_s, u"Texte"_s,
            u"テキスト"_s, u"文本"_s, u"文本"_s, u"文字"_s});
    addRow("imageLabel@p2", [](const AppLocalizations &t) { return t.imageLabel(); },
           {u"Image"_s, u"Bild"_s, u"Imagen"_s, u"Image"_s,
            u"画像"_s, u"图片"_s, u"图片"_s, u"圖片"_s});
    // Audio is the same in en, de, es and fr, so audioLabel is on the kept lists of the last
    // three.
    addRow("audioLabel@p2", [](const AppLocalizations &t) { return t.audioLabel(); },
           {u"Audio"_s, u"Audio"_s, u"Audio"_s, u"Audio"_s,
            u"オーディオ"_s, u"音频"_s, u"音频"_s, u"音訊"_s});
    addRow("fileLabel@p2", [](const AppLocalizations &t) { return t.fileLabel(); },
           {u"File"_s, u"Datei"_s, u"Archivo"_s, u"Fichier"_s,
            u"ファイル"_s, u"文件"_s, u"文件"_s, u"檔案"_s});
    addRow("close@p2", [](const AppLocalizations &t) { return t.close(); },
           {u"Close"_s, u"Schließen"_s, u"Cerrar"_s, u"Fermer"_s,
            u"閉じる"_s, u"关闭"_s, u"关闭"_s, u"關閉"_s});
    addRow("deleteAction@p2", [](const AppLocalizations &t) { return t.deleteAction(); },
           {u"Delete"_s, u"Löschen"_s, u"Eliminar"_s, u"Supprimer"_s,
            u"削除"_s, u"删除"_s, u"删除"_s, u"刪除"_s});
}

// The texts the tables must carry exactly as given, in all eight tables.
void TestAppLocalizations::decisionTexts()
{
    QFETCH(TextCall, call);
    QFETCH(QStringList, texts);
    // The texts are found by position, so a row with one text too few would read past the end and
    // one too many would never be compared. The check stops both before the loop.
    QCOMPARE(texts.size(), kTables.size());
    for (qsizetype i = 0; i < kTables.size(); ++i) {
        // A null text means that the row makes no claim for this table. isNull and not isEmpty: an
        // expected text that is empty but not null would still be compared.
        if (texts[i].isNull())
            continue;
        const QString actual = call(AppLocalizations::load(kTables[i]));
        // A plain QCOMPARE would not say which of the eight tables differed; the message names the
        // table and gives both texts. The first difference ends the row.
        QVERIFY2(actual == texts[i], qPrintable(kTables[i] + u": \""_s + actual + u"\", expected \""_s + texts[i] + u'"'));
    }
}

// Keys that are separate but carry one text in every table.
void TestAppLocalizations::sharedTexts()
{
    // The pairs are compared with each other and not with a fixed text, so a new wording passes as
    // long as both keys get it in the same table.
    for (const QString &name : kTables) {
        const AppLocalizations t = AppLocalizations::load(name);
        QCOMPARE(t.deleteAction(), t.delete_());
        QCOMPARE(t.deleteButton(), t.delete_());
        QCOMPARE(t.deleteMessageConfirm(), t.confirmDeleteMessage());
        // The opposite pair, disconnected and websocketDisconnected, cannot be added here, since
        // the Chinese tables word it differently.
        QCOMPARE(t.connected(), t.websocketConnected());
    }
}

void TestAppLocalizations::englishTexts_data()
{
    // The same scheme as decisionTexts_data with one text per row, for English alone. Rows named
    // like a decision row repeat its first text, so a changed English wording has to be changed in
    // both places.
    QTest::addColumn<TextCall>("call");
    QTest::addColumn<QString>("text");

    addRow("appTitle", [](const AppLocalizations &t) { return t.appTitle(); }, u"Parvela"_s);
    addRow("appName", [](const AppLocalizations &t) { return t.appName(); }, u"Parvela"_s);
    addRow("parvela", [](const AppLocalizations &t) { return t.parvela(); }, u"Parvela"_s);
    addRow("appSlogan", [](const AppLocalizations &t) { return t.appSlogan(); }, u"Your info, always around you"_s);
    addRow("appDescription", [](const AppLocalizations &t) { return t.appDescription(); },
           u"Cross-device file sharing and message memory assistant"_s);
    addRow("appVersion", [](const AppLocalizations &t) { return t.appVersion(); }, u"1.0.0"_s);
    addRow("cancel", [](const AppLocalizations &t) { return t.cancel(); }, u"Cancel"_s);
    addRow("confirm", [](const AppLocalizations &t) { return t.confirm(); }, u"Confirm"_s);
    addRow("retry", [](const AppLocalizations &t) { return t.retry(); }, u"Retry"_s);
    addRow("close", [](const AppLocalizations &t) { return t.close(); }, u"Close"_s);
    addRow("share", [](const AppLocalizations &t) { return t.share(); }, u"Share"_s);
    addRow("unknown", [](const AppLocalizations &t) { return t.unknown(); }, u"Unknown"_s);
    addRow("unknownDevice", [](const AppLocalizations &t) { return t.unknownDevice(); }, u"Unknown Device"_s);
    addRow("unknownError", [](const AppLocalizations &t) { return t.unknownError(); }, u"Unknown error"_s);
    // The dots here and in the other progress texts are three full stops, not the single ellipsis
    // character. The comparison is exact, so a table with the other form would fail.
    addRow("downloading", [](const AppLocalizations &t) { return t.downloading(); }, u"Downloading..."_s);
    addRow("uploading", [](const AppLocalizations &t) { return t.uploading(); }, u"Uploading..."_s);
    addRow("deviceRegistration", [](const AppLocalizations &t) { return t.deviceRegistration(); },
           u"Device registration is required for the first use, which will generate a unique identifier for you."_s);
    addRow("deviceRegistrationFailed", [](const AppLocalizations &t) { return t.deviceRegistrationFailed(); },
           u"Device registration failed"_s);
    addRow("registerDevice", [](const AppLocalizations &t) { return t.registerDevice(); }, u"Register Device"_s);
    addRow("registering", [](const AppLocalizations &t) { return t.registering(); }, u"Registering..."_s);
    addRow("createGroup", [](const AppLocalizations &t) { return t.createGroup(); }, u"Create Group"_s);
    addRow("createGroupFailed", [](const AppLocalizations &t) { return t.createGroupFailed(); },
           u"Create group failed"_s);
    addRow("creating", [](const AppLocalizations &t) { return t.creating(); }, u"Creating..."_s);
    // No full stop here, while pleaseEnterInviteCode has one. The ends of the texts are not
    // uniform and are pinned as they are.
    addRow("pleaseEnterGroupName", [](const AppLocalizations &t) { return t.pleaseEnterGroupName(); },
           u"Please enter group name"_s);
    addRow("groupName", [](const AppLocalizations &t) { return t.groupName(); }, u"Group Name"_s);
    addRow("groupNameHint", [](const AppLocalizations &t) { return t.groupNameHint(); },
           u"Group name cannot be empty"_s);
    addRow("noGroupsMessage", [](const AppLocalizations &t) { return t.noGroupsMessage(); }, u"No groups yet"_s);
    addRow("noGroupsHint", [](const AppLocalizations &t) { return t.noGroupsHint(); },
           u"Click the button above to create or join a group"_s);
    addRow("textSent", [](const AppLocalizations &t) { return t.textSent(); }, u"Text sent"_s);
    addRow("jumpedToLatestMessage", [](const AppLocalizations &t) { return t.jumpedToLatestMessage(); },
           u"Jumped to latest message"_s);
    addRow("memorySpaceTitle", [](const AppLocalizations &t) { return t.memorySpaceTitle(); }, u"Memory Space"_s);
    addRow("messageFilter", [](const AppLocalizations &t) { return t.messageFilter(); }, u"Message Filter"_s);
    addRow("settings", [](const AppLocalizations &t) { return t.settings(); }, u"Settings"_s);
    addRow("logout", [](const AppLocalizations &t) { return t.logout(); }, u"Logout"_s);
    addRow("groups", [](const AppLocalizations &t) { return t.groups(); }, u"Groups"_s);
    addRow("pleaseSelectGroup", [](const AppLocalizations &t) { return t.pleaseSelectGroup(); },
           u"Please select a group first"_s);
    addRow("clickGroupSelectorHint", [](const AppLocalizations &t) { return t.clickGroupSelectorHint(); },
           u"Click the group selector at the top to select or create a group"_s);
    addRow("clickToStartGroupChat", [](const AppLocalizations &t) { return t.clickToStartGroupChat(); },
           u"Click to start group chat"_s);
    addRow("onlyMyself", [](const AppLocalizations &t) { return t.onlyMyself(); }, u"Only myself"_s);
    addRow("groupManagement", [](const AppLocalizations &t) { return t.groupManagement(); }, u"Group Management"_s);
    addRow("groupMembers", [](const AppLocalizations &t) { return t.groupMembers(); }, u"Group Members"_s);
    addRow("loading", [](const AppLocalizations &t) { return t.loading(); }, u"Loading..."_s);
    addRow("loadGroupInfoFailed", [](const AppLocalizations &t) { return t.loadGroupInfoFailed(); },
           u"Failed to load group info"_s);
    addRow("unknownDate", [](const AppLocalizations &t) { return t.unknownDate(); }, u"Unknown"_s);
    addRow("unnamedGroup", [](const AppLocalizations &t) { return t.unnamedGroup(); }, u"Unnamed Group"_s);
    addRow("renameGroup", [](const AppLocalizations &t) { return t.renameGroup(); }, u"Rename Group"_s);
    addRow("enterNewGroupName", [](const AppLocalizations &t) { return t.enterNewGroupName(); },
           u"Enter a new group name"_s);
    addRow("renamingGroup", [](const AppLocalizations &t) { return t.renamingGroup(); }, u"Renaming group..."_s);
    // renameFailed and groupRenameFailed are two keys with two texts, Rename failed and Failed to
    // rename group. A caller that takes one for the other shows the wrong wording without an
    // error.
    addRow("renameFailed", [](const AppLocalizations &t) { return t.renameFailed(); }, u"Rename failed"_s);
    addRow("groupRenameSuccess", [](const AppLocalizations &t) { return t.groupRenameSuccess(); },
           u"Group renamed successfully"_s);
    addRow("groupRenameFailed", [](const AppLocalizations &t) { return t.groupRenameFailed(); },
           u"Failed to rename group"_s);
    addRow("leaveGroup", [](const AppLocalizations &t) { return t.leaveGroup(); }, u"Leave Group"_s);
    addRow("groupLeaveConfirm", [](const AppLocalizations &t) { return t.groupLeaveConfirm(); },
           u"Are you sure you want to leave this group?"_s);
    // groupLeaveSuccess and, further down, leaveGroupSuccess are close in name and meaning but
    // have different texts: Successfully left the group against Left group successfully. The two
    // failure keys differ as well, by one word.
    addRow("groupLeaveSuccess", [](const AppLocalizations &t) { return t.groupLeaveSuccess(); },
           u"Successfully left the group"_s);
    addRow("groupLeaveFailed", [](const AppLocalizations &t) { return t.groupLeaveFailed(); },
           u"Failed to leave the group"_s);
    addRow("dissolveGroup", [](const AppLocalizations &t) { return t.dissolveGroup(); }, u"Dissolve Group"_s);
    addRow("groupDissolveConfirm", [](const AppLocalizations &t) { return t.groupDissolveConfirm(); },
           u"Are you sure you want to dissolve this group? The group will be permanently deleted."_s);
    addRow("groupDissolveSuccess", [](const AppLocalizations &t) { return t.groupDissolveSuccess(); },
           u"Group successfully dissolved"_s);
    addRow("groupDissolveFailed", [](const AppLocalizations &t) { return t.groupDissolveFailed(); },
           u"Failed to dissolve group"_s);
    addRow("deviceName", [](const AppLocalizations &t) { return t.deviceName(); }, u"Device Name"_s);
    addRow("myself", [](const AppLocalizations &t) { return t.myself(); }, u"Myself"_s);
    addRow("deviceConnected", [](const AppLocalizations &t) { return t.deviceConnected(); }, u"Device connected"_s);
    addRow("deviceRenameSuccess", [](const AppLocalizations &t) { return t.deviceRenameSuccess(); },
           u"Device renamed successfully"_s);
    addRow("deviceRenameFailed", [](const AppLocalizations &t) { return t.deviceRenameFailed(); },
           u"Failed to rename device"_s);
    addRow("removeDevice", [](const AppLocalizations &t) { return t.removeDevice(); }, u"Remove Device"_s);
    addRow("deviceRemoved", [](const AppLocalizations &t) { return t.deviceRemoved(); }, u"Device removed"_s);
    addRow("noDevices", [](const AppLocalizations &t) { return t.noDevices(); }, u"No devices"_s);
    addRow("error", [](const AppLocalizations &t) { return t.error(); }, u"Error"_s);
    addRow("ok", [](const AppLocalizations &t) { return t.ok(); }, u"OK"_s);
    addRow("joinGroup", [](const AppLocalizations &t) { return t.joinGroup(); }, u"Join Group"_s);
    addRow("enterGroupCode", [](const AppLocalizations &t) { return t.enterGroupCode(); }, u"Enter Group Code"_s);
    addRow("enterInviteCodeHint", [](const AppLocalizations &t) { return t.enterInviteCodeHint(); },
           u"Enter invite code"_s);
    addRow("inviteCodePlaceholder", [](const AppLocalizations &t) { return t.inviteCodePlaceholder(); },
           u"Invite Code"_s);
    addRow("pleaseEnterInviteCode", [](const AppLocalizations &t) { return t.pleaseEnterInviteCode(); },
           u"Please enter the invite code."_s);
    addRow("inviteCodeLengthError", [](const AppLocalizations &t) { return t.inviteCodeLengthError(); },
           u"Invite code length error."_s);
    addRow("joiningGroup", [](const AppLocalizations &t) { return t.joiningGroup(); }, u"Joining group..."_s);
    // The exclamation mark is what sets this text apart from joinGroupSuccess. In the same way
    // joinGroupFailedGeneric has a full stop that joinGroupFailed lacks.
    addRow("joinGroupSuccessExclamation", [](const AppLocalizations &t) { return t.joinGroupSuccessExclamation(); },
           u"Joined group successfully!"_s);
    addRow("joinGroupFailedGeneric", [](const AppLocalizations &t) { return t.joinGroupFailedGeneric(); },
           u"Failed to join group."_s);
    addRow("scanQRCode", [](const AppLocalizations &t) { return t.scanQRCode(); }, u"Scan QR Code"_s);
    addRow("placeQRInScanFrame", [](const AppLocalizations &t) { return t.placeQRInScanFrame(); },
           u"Place QR code in scan frame"_s);
    addRow("startingCamera", [](const AppLocalizations &t) { return t.startingCamera(); }, u"Starting camera..."_s);
    addRow("cameraUnavailable", [](const AppLocalizations &t) { return t.cameraUnavailable(); },
           u"Camera unavailable"_s);
    addRow("cameraUnavailableSwitchedToInput", [](const AppLocalizations &t) { return t.cameraUnavailableSwitchedToInput(); },
           u"Camera unavailable, switched to input mode."_s);
    addRow("desktopCameraUnstableTip", [](const AppLocalizations &t) { return t.desktopCameraUnstableTip(); },
           u"Desktop camera scanning may be unstable, it is recommended to use input mode."_s);
    addRow("desktopInputModeRecommended", [](const AppLocalizations &t) { return t.desktopInputModeRecommended(); },
           u"Desktop input mode is recommended"_s);
    addRow("switchToInput", [](const AppLocalizations &t) { return t.switchToInput(); }, u"Switch to Input"_s);
    addRow("switchToInputModeOrCheckPermissions", [](const AppLocalizations &t) { return t.switchToInputModeOrCheckPermissions(); },
           u"Switch to input mode or check camera permissions"_s);
    addRow("placeQRInFrame", [](const AppLocalizations &t) { return t.placeQRInFrame(); },
           u"Place QR code in the frame"_s);
    addRow("flashlight", [](const AppLocalizations &t) { return t.flashlight(); }, u"Flashlight"_s);
    addRow("manualInput", [](const AppLocalizations &t) { return t.manualInput(); }, u"Manual Input"_s);
    addRow("enterJoinCode", [](const AppLocalizations &t) { return t.enterJoinCode(); }, u"Enter Join Code"_s);
    addRow("joinCode", [](const AppLocalizations &t) { return t.joinCode(); }, u"Join Code"_s);
    // The number of digits is written into the text, so it does not follow a change to the length
    // of the codes.
    addRow("joinCodeHint", [](const AppLocalizations &t) { return t.joinCodeHint(); }, u"8-digit join code"_s);
    addRow("join", [](const AppLocalizations &t) { return t.join(); }, u"Join"_s);
    addRow("joinGroupSuccess", [](const AppLocalizations &t) { return t.joinGroupSuccess(); },
           u"Joined group successfully"_s);
    addRow("joinGroupFailed", [](const AppLocalizations &t) { return t.joinGroupFailed(); }, u"Failed to join group"_s);
    addRow("joinFailed", [](const AppLocalizations &t) { return t.joinFailed(); }, u"Join failed"_s);
    addRow("deviceGroup", [](const AppLocalizations &t) { return t.deviceGroup(); }, u"Device Group"_s);
    addRow("deviceList", [](const AppLocalizations &t) { return t.deviceList(); }, u"Device List"_s);
    addRow("refresh", [](const AppLocalizations &t) { return t.refresh(); }, u"Refresh"_s);
    addRow("loadDevicesFailed", [](const AppLocalizations &t) { return t.loadDevicesFailed(); },
           u"Failed to load devices"_s);
    addRow("noDevicesToDisplay", [](const AppLocalizations &t) { return t.noDevicesToDisplay(); },
           u"No devices to display"_s);
    addRow("currentDevice", [](const AppLocalizations &t) { return t.currentDevice(); }, u"Current Device"_s);
    addRow("groupOwner", [](const AppLocalizations &t) { return t.groupOwner(); }, u"Group Owner"_s);
    addRow("unnamedDevice", [](const AppLocalizations &t) { return t.unnamedDevice(); }, u"Unnamed Device"_s);
    addRow("unknownPlatform", [](const AppLocalizations &t) { return t.unknownPlatform(); }, u"Unknown Platform"_s);
    addRow("groupInfoUpdated", [](const AppLocalizations &t) { return t.groupInfoUpdated(); }, u"Group info updated"_s);
    addRow("confirmLeaveGroup", [](const AppLocalizations &t) { return t.confirmLeaveGroup(); },
           u"Are you sure you want to leave this device group?"_s);
    addRow("leaveGroupSuccess", [](const AppLocalizations &t) { return t.leaveGroupSuccess(); },
           u"Left group successfully"_s);
    addRow("leaveGroupFailed", [](const AppLocalizations &t) { return t.leaveGroupFailed(); },
           u"Failed to leave group"_s);
    addRow("confirmRemoveDevice", [](const AppLocalizations &t) { return t.confirmRemoveDevice(); },
           u"Are you sure you want to remove the device"_s);
    addRow("removeDeviceFeatureComingSoon", [](const AppLocalizations &t) { return t.removeDeviceFeatureComingSoon(); },
           u"Remove device feature coming soon"_s);
    addRow("deviceInfo", [](const AppLocalizations &t) { return t.deviceInfo(); }, u"Device Info"_s);
    addRow("deviceId", [](const AppLocalizations &t) { return t.deviceId(); }, u"Device ID"_s);
    addRow("deviceType", [](const AppLocalizations &t) { return t.deviceType(); }, u"Device Type"_s);
    addRow("about", [](const AppLocalizations &t) { return t.about(); }, u"About"_s);
    addRow("version", [](const AppLocalizations &t) { return t.version(); }, u"Version"_s);
    addRow("downloadDesktopApps", [](const AppLocalizations &t) { return t.downloadDesktopApps(); },
           u"Download Desktop Apps"_s);
    addRow("downloadDesktopAppsSubtitle", [](const AppLocalizations &t) { return t.downloadDesktopAppsSubtitle(); },
           u"Get macOS, Linux, and Windows versions"_s);
    addRow("termsOfUse", [](const AppLocalizations &t) { return t.termsOfUse(); }, u"Terms of Use"_s);
    addRow("viewTermsOfUse", [](const AppLocalizations &t) { return t.viewTermsOfUse(); }, u"View Terms of Use"_s);
    addRow("privacyPolicy", [](const AppLocalizations &t) { return t.privacyPolicy(); }, u"Privacy Policy"_s);
    addRow("viewPrivacyPolicy", [](const AppLocalizations &t) { return t.viewPrivacyPolicy(); },
           u"View our privacy policy"_s);
    addRow("logoutFromCurrentDevice", [](const AppLocalizations &t) { return t.logoutFromCurrentDevice(); },
           u"Logout from current device"_s);
    addRow("connecting", [](const AppLocalizations &t) { return t.connecting(); }, u"Connecting"_s);
    addRow("connected", [](const AppLocalizations &t) { return t.connected(); }, u"Connected"_s);
    addRow("reconnecting", [](const AppLocalizations &t) { return t.reconnecting(); }, u"Reconnecting..."_s);
    addRow("disconnected", [](const AppLocalizations &t) { return t.disconnected(); }, u"Disconnected"_s);
    addRow("connectionFailed", [](const AppLocalizations &t) { return t.connectionFailed(); }, u"Connection failed"_s);
    // The symbol at the start is one character to the reader but two UTF-16 units in the QString,
    // which matters if the text is cut by length. It is part of the text, as in
    // connectionTestResult.
    addRow("connectionDebugMenu", [](const AppLocalizations &t) { return t.connectionDebugMenu(); },
           u"🔧 Connection Debug Menu"_s);
    addRow("connectionTest", [](const AppLocalizations &t) { return t.connectionTest(); }, u"Connection Test"_s);
    addRow("connectionTestResult", [](const AppLocalizations &t) { return t.connectionTestResult(); },
           u"🧪 Connection Test Result"_s);
    addRow("forceReconnectWebSocket", [](const AppLocalizations &t) { return t.forceReconnectWebSocket(); },
           u"Force Reconnect WebSocket"_s);
    addRow("syncDeviceStatus", [](const AppLocalizations &t) { return t.syncDeviceStatus(); }, u"Sync Device Status"_s);
    addRow("syncMessages", [](const AppLocalizations &t) { return t.syncMessages(); }, u"Sync Messages"_s);
    addRow("networkDiagnostic", [](const AppLocalizations &t) { return t.networkDiagnostic(); },
           u"Network Diagnostic"_s);
    addRow("agreementTitle", [](const AppLocalizations &t) { return t.agreementTitle(); },
           u"Terms and Privacy Agreement"_s);
    addRow("welcomeMessage", [](const AppLocalizations &t) { return t.welcomeMessage(); },
           u"Welcome to Parvela! Please read and agree to our terms and privacy policy to continue."_s);
    addRow("iAgreeTo", [](const AppLocalizations &t) { return t.iAgreeTo(); }, u"I agree to the"_s);
    addRow("termsOfService", [](const AppLocalizations &t) { return t.termsOfService(); }, u"Terms of Service"_s);
    // and is a reserved word in C++, another spelling of &&, so the accessor has an underscore.
    // The table's key is plain and, as the list of kept keys in overlays shows.
    addRow("and", [](const AppLocalizations &t) { return t.and_(); }, u"and"_s);
    addRow("agree", [](const AppLocalizations &t) { return t.agree(); }, u"Agree"_s);
    addRow("disagree", [](const AppLocalizations &t) { return t.disagree(); }, u"Disagree"_s);
    addRow("pleaseAcceptAllAgreements", [](const AppLocalizations &t) { return t.pleaseAcceptAllAgreements(); },
           u"Please accept all agreements to continue"_s);
    addRow("errorSavingAgreement", [](const AppLocalizations &t) { return t.errorSavingAgreement(); },
           u"Error saving agreement status"_s);
    addRow("logoutConfirm", [](const AppLocalizations &t) { return t.logoutConfirm(); },
           u"Are you sure you want to log out?"_s);
    addRow("loggingOut", [](const AppLocalizations &t) { return t.loggingOut(); }, u"Logging out..."_s);
    addRow("logoutSuccess", [](const AppLocalizations &t) { return t.logoutSuccess(); }, u"Logged out successfully"_s);
    addRow("logoutFailed", [](const AppLocalizations &t) { return t.logoutFailed(); }, u"Logout failed"_s);
    addRow("logoutFailedContent", [](const AppLocalizations &t) { return t.logoutFailedContent(); },
           u"Logout failed. You can force logout or try again."_s);
    addRow("logoutError", [](const AppLocalizations &t) { return t.logoutError(); }, u"Error logging out"_s);
    addRow("forceLogout", [](const AppLocalizations &t) { return t.forceLogout(); }, u"Force Logout"_s);
    addRow("updateAvailable", [](const AppLocalizations &t) { return t.updateAvailable(); }, u"Update Available"_s);
    addRow("forceUpdateRequired", [](const AppLocalizations &t) { return t.forceUpdateRequired(); },
           u"Force Update Required"_s);
    addRow("forceUpdateWarning", [](const AppLocalizations &t) { return t.forceUpdateWarning(); },
           u"Current version is no longer supported, please update immediately for the best experience"_s);
    addRow("currentVersion", [](const AppLocalizations &t) { return t.currentVersion(); }, u"Current Version"_s);
    addRow("latestVersion", [](const AppLocalizations &t) { return t.latestVersion(); }, u"Latest Version"_s);
    addRow("updateDescription", [](const AppLocalizations &t) { return t.updateDescription(); },
           u"Update Description"_s);
    addRow("updateNow", [](const AppLocalizations &t) { return t.updateNow(); }, u"Update Now"_s);
    addRow("later", [](const AppLocalizations &t) { return t.later(); }, u"Later"_s);
    addRow("openingAppStore", [](const AppLocalizations &t) { return t.openingAppStore(); }, u"Opening App Store..."_s);
    addRow("updateFailed", [](const AppLocalizations &t) { return t.updateFailed(); }, u"Update Failed"_s);
    addRow("updateFailedMessage", [](const AppLocalizations &t) { return t.updateFailedMessage(); },
           u"Unable to open update page, please manually go to the app store to update"_s);
    addRow("inputMessageHintDesktop", [](const AppLocalizations &t) { return t.inputMessageHintDesktop(); },
           u"Input message, paste screenshot, or drag file here"_s);
    addRow("inputMemoryMessageHintDesktop", [](const AppLocalizations &t) { return t.inputMemoryMessageHintDesktop(); },
           u"Input memory message, paste screenshot, or drag file here"_s);
    addRow("sendMessageOrFileToStart", [](const AppLocalizations &t) { return t.sendMessageOrFileToStart(); },
           u"Send a message or file to start"_s);
    addRow("startConversation", [](const AppLocalizations &t) { return t.startConversation(); },
           u"Start a new conversation"_s);
    addRow("addDescriptionText", [](const AppLocalizations &t) { return t.addDescriptionText(); },
           u"Add description"_s);
    addRow("photoSent", [](const AppLocalizations &t) { return t.photoSent(); }, u"Photo sent successfully"_s);
    addRow("deleteAction", [](const AppLocalizations &t) { return t.deleteAction(); }, u"Delete"_s);
    addRow("deleteButton", [](const AppLocalizations &t) { return t.deleteButton(); }, u"Delete"_s);
    addRow("deleteMessageTitle", [](const AppLocalizations &t) { return t.deleteMessageTitle(); }, u"Delete Message"_s);
    addRow("confirmDeleteMessage", [](const AppLocalizations &t) { return t.confirmDeleteMessage(); },
           u"Are you sure you want to delete this message?"_s);
    addRow("deleteMessageConfirm", [](const AppLocalizations &t) { return t.deleteMessageConfirm(); },
           u"Are you sure you want to delete this message?"_s);
    addRow("batchDeleteReason", [](const AppLocalizations &t) { return t.batchDeleteReason(); }, u"Delete messages"_s);
    addRow("messageRecalledText", [](const AppLocalizations &t) { return t.messageRecalledText(); },
           u"[You recalled a message]"_s);
    addRow("addedToMemorySpaceLocal", [](const AppLocalizations &t) { return t.addedToMemorySpaceLocal(); },
           u"Added to memory space (local status)"_s);
    addRow("removedFromMemorySpaceLocal", [](const AppLocalizations &t) { return t.removedFromMemorySpaceLocal(); },
           u"Removed from memory space (local status)"_s);
    addRow("openFileFailed", [](const AppLocalizations &t) { return t.openFileFailed(); }, u"Failed to open file"_s);
    addRow("fileNotExists", [](const AppLocalizations &t) { return t.fileNotExists(); }, u"File path does not exist"_s);
    addRow("expandFullText", [](const AppLocalizations &t) { return t.expandFullText(); }, u"Show more"_s);
    addRow("collapseText", [](const AppLocalizations &t) { return t.collapseText(); }, u"Show less"_s);
    addRow("loadHistoryMessagesFailed", [](const AppLocalizations &t) { return t.loadHistoryMessagesFailed(); },
           u"Failed to load historical messages, please retry"_s);
    addRow("noMoreHistoryMessages", [](const AppLocalizations &t) { return t.noMoreHistoryMessages(); },
           u"No more historical messages"_s);
    addRow("jumpToLatestFailed", [](const AppLocalizations &t) { return t.jumpToLatestFailed(); },
           u"Failed to jump to latest message, please retry"_s);
    addRow("confirmCancelDownload", [](const AppLocalizations &t) { return t.confirmCancelDownload(); },
           u"Are you sure you want to cancel the download?"_s);
    addRow("confirmCancelUpload", [](const AppLocalizations &t) { return t.confirmCancelUpload(); },
           u"Are you sure you want to cancel the upload?"_s);
    // This and the next two rows are in kEnglishKept, so their English wording is also what de,
    // es, fr, ja, zh and zh_Hant show. A change here means a change in those tables as well.
    addRow("fileDownloadTimeout", [](const AppLocalizations &t) { return t.fileDownloadTimeout(); },
           u"File download timeout, please check network connection"_s);
    addRow("insufficientStorageSpace", [](const AppLocalizations &t) { return t.insufficientStorageSpace(); },
           u"Insufficient storage space, please free up space and retry"_s);
    addRow("networkConnectionError", [](const AppLocalizations &t) { return t.networkConnectionError(); },
           u"Network connection error, please check network settings"_s);
    // Three related keys make different claims: fileNotExists speaks of the path, this one allows
    // for a running download, and fileNotExistsOrExpired for an expired file.
    addRow("fileNotExistsOrDownloading", [](const AppLocalizations &t) { return t.fileNotExistsOrDownloading(); },
           u"File does not exist or is downloading, please try again later"_s);
    addRow("fileNotExistsOrExpired", [](const AppLocalizations &t) { return t.fileNotExistsOrExpired(); },
           u"File does not exist or has expired"_s);
    addRow("fileLoadingContent", [](const AppLocalizations &t) { return t.fileLoadingContent(); },
           u"File is loading. If there is no response for a long time, you can choose to retry."_s);
    addRow("clickToRetry", [](const AppLocalizations &t) { return t.clickToRetry(); }, u"Tap to retry"_s);
    // The four label rows from here are in kEnglishKept and stay English in each table but zh_CN.
    addRow("fileNameLabel", [](const AppLocalizations &t) { return t.fileNameLabel(); }, u"File Name"_s);
    addRow("errorReasonLabel", [](const AppLocalizations &t) { return t.errorReasonLabel(); }, u"Error Reason"_s);
    addRow("retryCountLabel", [](const AppLocalizations &t) { return t.retryCountLabel(); }, u"Retry Count"_s);
    addRow("lastRetryLabel", [](const AppLocalizations &t) { return t.lastRetryLabel(); }, u"Last Retry"_s);
    addRow("debugInfoTitle", [](const AppLocalizations &t) { return t.debugInfoTitle(); }, u"Debug Info"_s);
    addRow("forcedCleanupComplete", [](const AppLocalizations &t) { return t.forcedCleanupComplete(); },
           u"Forced cleanup of duplicate records and WebSocket listener restart completed"_s);
    addRow("websocketConnected", [](const AppLocalizations &t) { return t.websocketConnected(); }, u"Connected"_s);
    addRow("websocketDisconnected", [](const AppLocalizations &t) { return t.websocketDisconnected(); },
           u"Disconnected"_s);
    addRow("filterActive", [](const AppLocalizations &t) { return t.filterActive(); }, u"Filter conditions set"_s);
    addRow("filterInactive", [](const AppLocalizations &t) { return t.filterInactive(); },
           u"No filter conditions set"_s);
    addRow("memoriesHint", [](const AppLocalizations &t) { return t.memoriesHint(); },
           u"Messages marked as memories will appear here"_s);
    addRow("allTab", [](const AppLocalizations &t) { return t.allTab(); }, u"All"_s);
    addRow("textTab", [](const AppLocalizations &t) { return t.textTab(); }, u"Text"_s);
    addRow("imageTab", [](const AppLocalizations &t) { return t.imageTab(); }, u"Image"_s);
    addRow("videoTab", [](const AppLocalizations &t) { return t.videoTab(); }, u"Video"_s);
    addRow("fileTab", [](const AppLocalizations &t) { return t.fileTab(); }, u"File"_s);
    addRow("audioTab", [](const AppLocalizations &t) { return t.audioTab(); }, u"Audio"_s);
    addRow("removeButton", [](const AppLocalizations &t) { return t.removeButton(); }, u"Remove"_s);
    addRow("removeFromMemoryTitle", [](const AppLocalizations &t) { return t.removeFromMemoryTitle(); },
           u"Remove from Memory Space"_s);
    addRow("removeFromMemoryContent", [](const AppLocalizations &t) { return t.removeFromMemoryContent(); },
           u"Are you sure you want to remove this message from the memory space?"_s);
    addRow("removedFromMemory", [](const AppLocalizations &t) { return t.removedFromMemory(); },
           u"Removed from memory space"_s);
    addRow("audioFileNeedDownload", [](const AppLocalizations &t) { return t.audioFileNeedDownload(); },
           u"Audio file needs to be downloaded first, please download it from the chat page"_s);
    addRow("audioFileNotExists", [](const AppLocalizations &t) { return t.audioFileNotExists(); },
           u"Audio file path does not exist"_s);
    addRow("playAudioFailed", [](const AppLocalizations &t) { return t.playAudioFailed(); }, u"Failed to play audio"_s);
    addRow("fileNeedDownload", [](const AppLocalizations &t) { return t.fileNeedDownload(); },
           u"File needs to be downloaded first, please open it from the chat page"_s);
    addRow("noVideoToPlay", [](const AppLocalizations &t) { return t.noVideoToPlay(); },
           u"No video available to play"_s);
    addRow("videoFileNotExists", [](const AppLocalizations &t) { return t.videoFileNotExists(); },
           u"Video file does not exist, please download it from the chat page first"_s);
    addRow("imageFileNotExists", [](const AppLocalizations &t) { return t.imageFileNotExists(); },
           u"Image file does not exist"_s);
    addRow("contentSentToGroup", [](const AppLocalizations &t) { return t.contentSentToGroup(); },
           u"Content has been sent to the current group"_s);
    addRow("shareSuccess", [](const AppLocalizations &t) { return t.shareSuccess(); }, u"Share Successful"_s);
    addRow("clickToStartChat", [](const AppLocalizations &t) { return t.clickToStartChat(); },
           u"Click to start chat"_s);
    addRow("name", [](const AppLocalizations &t) { return t.name(); }, u"Name"_s);
    // From here the rows are about templates with arguments, with a few plain ones among them. x
    // serves as a text and 7 as a count in many of them; rows such as cannotOpenFile use the
    // arguments of their row in decisionTexts_data.
    addRow("batchDeleteFailedWithError", [](const AppLocalizations &t) { return t.batchDeleteFailedWithError(u"x"_s); },
           u"Batch delete failed: x"_s);
    addRow("batchDeleteSuccess", [](const AppLocalizations &t) { return t.batchDeleteSuccess(7); },
           u"Successfully deleted 7 messages"_s);
    addRow("cannotOpenFile", [](const AppLocalizations &t) { return t.cannotOpenFile(u"busy"_s); },
           u"Cannot open file: busy"_s);
    addRow("cannotPlayAudio", [](const AppLocalizations &t) { return t.cannotPlayAudio(u"codec"_s); },
           u"Cannot play audio: codec"_s);
    addRow("chatData", [](const AppLocalizations &t) { return t.chatData(u"x"_s); }, u"Chat data: x"_s);
    // The quotation marks around the argument come from the template; the caller passes the bare
    // text.
    addRow("clipboardContent", [](const AppLocalizations &t) { return t.clipboardContent(u"x"_s); },
           u"Clipboard text content: \"x\""_s);
    addRow("confirmBatchDelete", [](const AppLocalizations &t) { return t.confirmBatchDelete(4); },
           u"Are you sure you want to delete 4 messages?"_s);
    addRow("createdOn", [](const AppLocalizations &t) { return t.createdOn(); }, u"Created on"_s);
    addRow("daysAgo", [](const AppLocalizations &t) { return t.daysAgo(3); }, u"3 days ago"_s);
    addRow("deleteFailedWithError", [](const AppLocalizations &t) { return t.deleteFailedWithError(u"x"_s); },
           u"Delete failed with error: x"_s);
    // deviceCount and devicesCount give the same English text from separate keys; both are pinned,
    // since sharedTexts does not tie them together.
    addRow("deviceCount", [](const AppLocalizations &t) { return t.deviceCount(7); }, u"7 devices"_s);
    addRow("deviceDataParseFailed", [](const AppLocalizations &t) { return t.deviceDataParseFailed(u"bad json"_s); },
           u"Failed to parse device data: bad json"_s);
    // With the same value twice this row checks the blank between the two, not their order.
    addRow("devicePlatform", [](const AppLocalizations &t) { return t.devicePlatform(u"x"_s, u"x"_s); }, u"x x"_s);
    addRow("devicesCount", [](const AppLocalizations &t) { return t.devicesCount(7); }, u"7 devices"_s);
    addRow("downloadFailedHttp", [](const AppLocalizations &t) { return t.downloadFailedHttp(404); },
           u"Download failed: HTTP 404"_s);
    addRow("downloadFailedRetry", [](const AppLocalizations &t) { return t.downloadFailedRetry(5, 1, 3); },
           u"Download failed, auto-retry in 5 seconds (1/3)"_s);
    addRow("fileCache", [](const AppLocalizations &t) { return t.fileCache(u"x"_s); }, u"File cache: x"_s);
    addRow("fileDownloadFailed", [](const AppLocalizations &t) { return t.fileDownloadFailed(u"x"_s); },
           u"File download failed: x"_s);
    addRow("fileDownloadFailedWithFileName", [](const AppLocalizations &t) { return t.fileDownloadFailedWithFileName(u"a.txt"_s); },
           u"File download failed: a.txt"_s);
    addRow("fileDownloadTimeoutWithFileName", [](const AppLocalizations &t) { return t.fileDownloadTimeoutWithFileName(u"b.zip"_s); },
           u"File download timeout: b.zip"_s);
    addRow("fileProcessingFailed", [](const AppLocalizations &t) { return t.fileProcessingFailed(u"x"_s); },
           u"File processing failed: x"_s);
    addRow("filesSelected", [](const AppLocalizations &t) { return t.filesSelected(2); }, u"2 files sent"_s);
    addRow("filesSelectedWithErrors", [](const AppLocalizations &t) { return t.filesSelectedWithErrors(3, 1); },
           u"3 files sent (1 files had issues)"_s);
    addRow("filesSentSuccessfully", [](const AppLocalizations &t) { return t.filesSentSuccessfully(7); },
           u"7 files sent successfully"_s);
    addRow("fileTooLarge", [](const AppLocalizations &t) { return t.fileTooLarge(u"clip.mp4"_s, u"31.4"_s); },
           u"File clip.mp4 is too large to send\nFile size: 31.4MB\nMaximum allowed: 25MB"_s);
    // MB follows the argument directly: x gives xMB, so the caller passes the number alone. Unlike
    // fileTooLarge, it has no file name.
    addRow("fileTooLargeToSend", [](const AppLocalizations &t) { return t.fileTooLargeToSend(u"x"_s); },
           u"File too large to send\nFile size: xMB\nMaximum allowed: 25MB"_s);
    addRow("filterOwnMessageInLoadMore", [](const AppLocalizations &t) { return t.filterOwnMessageInLoadMore(u"m-17"_s); },
           u"Filtering out own message when loading more messages: m-17"_s);
    addRow("getDebugInfoFailed", [](const AppLocalizations &t) { return t.getDebugInfoFailed(u"x"_s); },
           u"Failed to get debug info: x"_s);
    addRow("groupCreatedSuccessfully", [](const AppLocalizations &t) { return t.groupCreatedSuccessfully(u"Family"_s); },
           u"Group 'Family' created successfully"_s);
    addRow("hoursAgo", [](const AppLocalizations &t) { return t.hoursAgo(5); }, u"5 hours ago"_s);
    addRow("interfaceMessages", [](const AppLocalizations &t) { return t.interfaceMessages(7); },
           u"Interface messages: 7"_s);
    addRow("invalidFiles", [](const AppLocalizations &t) { return t.invalidFiles(7); }, u"Invalid files: 7"_s);
    addRow("largeFileDownloadTimeout", [](const AppLocalizations &t) { return t.largeFileDownloadTimeout(u"120 MB"_s); },
           u"Large file download timeout, please check network connection\nFile size: 120 MB\nSuggest retrying on WiFi"_s);
    addRow("lastMessageReceived", [](const AppLocalizations &t) { return t.lastMessageReceived(7); },
           u"Last message received: 7 minutes ago"_s);
    addRow("loadedHistoryMessages", [](const AppLocalizations &t) { return t.loadedHistoryMessages(7); },
           u"Loaded 7 historical messages"_s);
    addRow("memoryData", [](const AppLocalizations &t) { return t.memoryData(u"x"_s); }, u"Memory data: x"_s);
    addRow("messageSyncFailed", [](const AppLocalizations &t) { return t.messageSyncFailed(u"x"_s); },
           u"Message sync failed: x"_s);
    addRow("minutesAgo", [](const AppLocalizations &t) { return t.minutesAgo(12); }, u"12 minutes ago"_s);
    // The argument is accepted and does not appear. The call still has to pass one because the
    // accessor is the same for zh, which shows it.
    addRow("operationFailed", [](const AppLocalizations &t) { return t.operationFailed(u"net"_s); },
           u"Operation failed"_s);
    addRow("pasteFailed", [](const AppLocalizations &t) { return t.pasteFailed(u"x"_s); }, u"Paste failed: x"_s);
    addRow("pathError", [](const AppLocalizations &t) { return t.pathError(u"x"_s); }, u"Path error: x"_s);
    addRow("preparingFile", [](const AppLocalizations &t) { return t.preparingFile(u"x"_s); },
           u"Preparing file: x..."_s);
    addRow("processedMessageIds", [](const AppLocalizations &t) { return t.processedMessageIds(7); },
           u"Processed message IDs: 7"_s);
    addRow("refreshFailed", [](const AppLocalizations &t) { return t.refreshFailed(u"x"_s); }, u"Refresh failed: x"_s);
    addRow("saveFailed", [](const AppLocalizations &t) { return t.saveFailed(u"x"_s); }, u"Save failed: x"_s);
    addRow("saveToGalleryFailed", [](const AppLocalizations &t) { return t.saveToGalleryFailed(u"x"_s); },
           u"Save to gallery failed: x"_s);
    addRow("selectedMessages", [](const AppLocalizations &t) { return t.selectedMessages(6); }, u"6 selected"_s);
    addRow("selectFileFailed", [](const AppLocalizations &t) { return t.selectFileFailed(u"x"_s); },
           u"Failed to select file: x"_s);
    addRow("sendFailed", [](const AppLocalizations &t) { return t.sendFailed(u"x"_s); }, u"Send failed: x"_s);
    // No argument here, unlike the neighbouring failure texts, so the cause of the failure cannot
    // be shown through this key.
    addRow("shareFailed", [](const AppLocalizations &t) { return t.shareFailed(); }, u"Share Failed"_s);
    addRow("takePhotoFailed", [](const AppLocalizations &t) { return t.takePhotoFailed(u"x"_s); },
           u"Failed to take photo: x"_s);
    addRow("timestampRecords", [](const AppLocalizations &t) { return t.timestampRecords(7); },
           u"Timestamp records: 7"_s);
    addRow("totalFiles", [](const AppLocalizations &t) { return t.totalFiles(7); }, u"Total files: 7"_s);
    addRow("totalSize", [](const AppLocalizations &t) { return t.totalSize(u"x"_s); }, u"Total: x"_s);
    addRow("userData", [](const AppLocalizations &t) { return t.userData(u"x"_s); }, u"User data: x"_s);
    addRow("validFiles", [](const AppLocalizations &t) { return t.validFiles(7); }, u"Valid files: 7"_s);
    addRow("websocketConnectionStatus", [](const AppLocalizations &t) { return t.websocketConnectionStatus(u"x"_s); },
           u"WebSocket Connection: x"_s);
}

void TestAppLocalizations::englishTexts()
{
    QFETCH(TextCall, call);
    QFETCH(QString, text);
    // Loads English by name: in a full run the current table is German at this point, left so by
    // currentTable.
    QCOMPARE(call(AppLocalizations::load(u"en"_s)), text);
}

void TestAppLocalizations::templateFilling()
{
    const AppLocalizations en = AppLocalizations::load(u"en"_s);
    // No plural forms, no grouping; negative numbers keep their sign.
    QCOMPARE(en.deviceCount(1), u"1 devices"_s);
    QCOMPARE(en.deviceCount(0), u"0 devices"_s);
    QCOMPARE(en.devicesCount(-2), u"-2 devices"_s);
    QCOMPARE(en.batchDeleteSuccess(12345), u"Successfully deleted 12345 messages"_s);
    QCOMPARE(en.downloadFailedRetry(5, 1, 3), u"Download failed, auto-retry in 5 seconds (1/3)"_s);
    // Splitting at the line breaks checks that there are exactly three parts and no blanks around
    // the breaks. The size 25 also shows that the argument and the fixed 25MB are separate: both
    // appear, and the text does not change when they are equal.
    QCOMPARE(en.fileTooLarge(u"a.bin"_s, u"25"_s).split(u'\n'),
             (QStringList{u"File a.bin is too large to send"_s, u"File size: 25MB"_s, u"Maximum allowed: 25MB"_s}));
    // An empty argument leaves the fixed piece alone, trailing blank included.
    QCOMPARE(en.sendFailed(QString()), u"Send failed: "_s);
    // Arguments go in as they are, even when they look like placeholders.
    QCOMPARE(en.sendFailed(u"{error}"_s), u"Send failed: {error}"_s);
    // Each argument looks like a placeholder. Were the template {platform} {version} and filled
    // one name after the other, the first step would give {version} {version} and the second
    // {platform} {platform}. The expected result keeps both arguments, so the template has to be
    // filled in one pass, without looking at text already put in.
    QCOMPARE(en.devicePlatform(u"{version}"_s, u"{platform}"_s), u"{version} {platform}"_s);
    QCOMPARE(en.operationFailed(u"net"_s), u"Operation failed"_s);
    QCOMPARE(en.createdOn(), u"Created on"_s);
    QCOMPARE(en.shareFailed(), u"Share Failed"_s);

    // zh is the mirror image of English in these two keys: operationFailed shows its argument and
    // cannotOpenFile drops it. Filling must therefore go by the template that was loaded and not
    // by a rule per key.
    const AppLocalizations zh = AppLocalizations::load(u"zh"_s);
    QCOMPARE(zh.operationFailed(u"net"_s), u"操作失败：net"_s);
    QCOMPARE(zh.cannotOpenFile(u"busy"_s), u"无法打开文件"_s);
    QCOMPARE(AppLocalizations::load(u"de"_s).daysAgo(3), u"vor 3 Tagen"_s);
}

// The guiless main makes a QCoreApplication, which is enough for resources and strings, so the
// test needs no display. The moc include can stand before the last two definitions, since moc's
// output needs the class declaration alone.
QTEST_GUILESS_MAIN(TestAppLocalizations)
#include "test_app_localizations.moc"

void TestAppLocalizations::noEnglishBeyondTheKeptKeys_data()
{
    // Beyond the shared lists: the name, and keys whose English word is this
    // language's word too (the label keys of the file kinds among them).
    QTest::addColumn<QString>("table");
    // kept lists keys that may equal the English text, not ones that must: a key translated later
    // still passes. zh has no row, as it keeps the 40 keys of kZhEnglish on top, and the overlays
    // are covered by the exact lists in overlays.
    QTest::addColumn<QString>("kept");
    // Some are words both languages share, such as Text for textTab and textLabel.
    // jumpToLatestFailed and jumpedToLatestMessage are of another kind: whole sentences that may
    // stay in English in this table.
    QTest::newRow("de") << u"de"_s
                        << u"audio audioTab details jumpToLatestFailed jumpedToLatestMessage name ok text textTab "
                           "version video videoTab textLabel audioLabel"_s;
    QTest::newRow("es") << u"es"_s
                        << u"audio audioTab error jumpToLatestFailed jumpedToLatestMessage ok totalSize video "
                           "videoTab audioLabel"_s;
    // deviceDataParseFailed and filterOwnMessageInLoadMore are on the French and Japanese lists
    // but not on the German and Spanish ones, where the decision rows show translations.
    QTest::newRow("fr") << u"fr"_s
                        << u"audio audioTab deviceDataParseFailed document documents filterOwnMessageInLoadMore "
                           "image imageTab jumpToLatestFailed jumpedToLatestMessage ok version imageLabel audioLabel"_s;
    // Three keys suffice: ok and the two sentences that French keeps as well. Words that the
    // European languages share with English have their own Japanese text, such as 動画 for video.
    QTest::newRow("ja") << u"ja"_s << u"deviceDataParseFailed filterOwnMessageInLoadMore ok"_s;
}

// A text left in English where the table should have its own fails here.
void TestAppLocalizations::noEnglishBeyondTheKeptKeys()
{
    QFETCH(QString, table);
    QFETCH(QString, kept);
    // The plus of two sets is their union. Three sources are joined: keys that are English in all
    // tables but zh_CN, keys allowed for this language, and the name, version, upload and platform
    // keys that are alike everywhere.
    const QSet<QString> allowed = setOf(kEnglishKept) + setOf(kept)
                                  + setOf(u"appTitle appName parvela appVersion uploading devicePlatform"_s);
    const QJsonObject english = rawTable(u"en"_s);
    // A missing table would give no keys and pass without a check; completeTables covers that
    // case, as it demands the full key set of these four languages.
    const QJsonObject own = rawTable(table);
    QStringList leftInEnglish;
    for (const QString &key : ownKeys(table)) {
        // The raw values are compared in full, placeholders included, so one changed letter or
        // punctuation mark is enough to count as the table's own text.
        if (own.value(key) == english.value(key) && !allowed.contains(key))
            leftInEnglish << key;
    }
    // A set has no fixed order, so sorting makes the message the same from run to run. The loop
    // collects all such keys before the check, and one failure lists them together.
    leftInEnglish.sort();
    QVERIFY2(leftInEnglish.isEmpty(), qPrintable(table + u" keeps English for: "_s + leftInEnglish.join(u", "_s)));
}
