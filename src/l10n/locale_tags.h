#pragma once

#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

// A locale as its raw language, script and country tags. Unlike QLocale it
// never fills in likely subtags: "zh" stays "zh", "zh_TW" has no script.
// Language and country are held in canonical form (deprecated codes replaced,
// e.g. iw -> he, DD -> DE); a missing part is the empty string.
struct LocaleTags
{
    QString language;
    QString script;
    QString country;

    LocaleTags() = default;
    LocaleTags(QStringView language, QStringView script = {}, QStringView country = {});

    // Reads "ja_JP.UTF-8", "zh_Hant_TW", "zh-Hant-TW", "en-US-u-ca-gregory" and the like.
    // Nothing for an empty text, "C" and "POSIX".
    static std::optional<LocaleTags> parse(QStringView text);

    static QString canonicalLanguage(QStringView code);
    static QString canonicalCountry(QStringView code);

    // Chinese written in the traditional script: script Hant, or Taiwan, Hong Kong, Macao.
    bool isTraditionalChinese() const;

    // Language, script and country joined by "_", e.g. "zh_Hant_TW".
    QString toString() const;

    friend bool operator==(const LocaleTags &, const LocaleTags &) = default;
};

// "[de, en, zh_CN]"
QString localeListText(const QList<LocaleTags> &locales);
