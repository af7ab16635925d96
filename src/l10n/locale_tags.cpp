/*
 * Turns locale names into language, script and country tags and back into text. parse() cuts the
 * text up and sorts the parts by their shape; the constructor then brings language and country
 * into canonical form through the two replacement tables. Equality compares the plain strings, so
 * it depends on that form.
 */
#include "l10n/locale_tags.h"

#include <QRegularExpression>

namespace {

// Codes are written in the case the canonical functions produce, lower for languages and upper for
// countries, as the comparison is case-sensitive.
struct Replacement
{
    const char *deprecated;
    const char *current;
};

// Retired ISO 639 language codes that systems still report.
constexpr Replacement kLanguageReplacements[] = {
    {"in", "id"}, {"iw", "he"}, {"ji", "yi"}, {"jw", "jv"}, {"mo", "ro"},
};

// Retired ISO 3166 region codes.
constexpr Replacement kCountryReplacements[] = {
    {"BU", "MM"}, {"DD", "DE"}, {"FX", "FR"}, {"TP", "TL"}, {"YD", "YE"}, {"ZR", "CD"},
};

// Looks a code up once and does not look up the result again, so each replacement must itself be a
// current code. N is deduced, so the tables can grow freely.
template <std::size_t N>
QString replaced(const QString &code, const Replacement (&table)[N])
{
    for (const auto &entry : table) {
        if (code == QLatin1String(entry.deprecated))
            return QString::fromLatin1(entry.current);
    }
    return code;
}

bool isAlpha(QStringView part, qsizetype length)
{
    if (part.size() != length)
        return false;
    for (QChar c : part) {
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')))
            return false;
    }
    return true;
}

bool isDigits(QStringView part, qsizetype length)
{
    if (part.size() != length)
        return false;
    for (QChar c : part) {
        if (!c.isDigit())
            return false;
    }
    return true;
}

} // namespace

// The script is kept as given; only parse() adjusts its case, so direct callers have to write
// "Hant" exactly.
LocaleTags::LocaleTags(QStringView language, QStringView script, QStringView country)
    : language(canonicalLanguage(language)), script(script.toString()), country(canonicalCountry(country))
{
}

QString LocaleTags::canonicalLanguage(QStringView code)
{
    // The case is changed before the lookup: "IW" becomes "iw" and then "he".
    return replaced(code.toString().toLower(), kLanguageReplacements);
}

QString LocaleTags::canonicalCountry(QStringView code)
{
    return replaced(code.toString().toUpper(), kCountryReplacements);
}

std::optional<LocaleTags> LocaleTags::parse(QStringView text)
{
    // Codeset and modifier ("ja_JP.UTF-8", "de_DE@euro") say nothing about the language.
    qsizetype end = text.size();
    // The earlier of the two marks wins: "sr_RS.UTF-8@latin" is cut at 5, leaving "sr_RS".
    for (QChar stop : {u'.', u'@'}) {
        const qsizetype at = text.indexOf(stop);
        if (at >= 0 && at < end)
            end = at;
    }
    text = text.left(end).trimmed();
    // Tested after the cut, so that "C.UTF-8" counts as C as well.
    if (text.isEmpty() || text == u"C" || text == u"POSIX")
        return std::nullopt;

    static const QRegularExpression separators(QStringLiteral("[_-]"));
    const QStringList parts = text.toString().split(separators);
    const QString &language = parts.first();
    // Language codes have two or three letters; a name such as "english" is refused, not guessed
    // at.
    if (!isAlpha(language, 2) && !isAlpha(language, 3))
        return std::nullopt;

    QString script;
    QString country;
    // The script may come only before the country, and each only once. In "zh-hant-tw" the four
    // letters become "Hant" and "tw" the country, which the constructor turns into "TW". In
    // "es_419" the three digits are the country.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString &part = parts[i];
        if (part.size() == 1)
            break; // an extension ("-u-ca-gregory", "-x-...") follows
        if (script.isEmpty() && country.isEmpty() && isAlpha(part, 4))
            script = part.left(1).toUpper() + part.mid(1).toLower();
        else if (country.isEmpty() && (isAlpha(part, 2) || isDigits(part, 3)))
            country = part;
        else
            break; // a variant; nothing after it matters here
    }
    return LocaleTags(language, script, country);
}

bool LocaleTags::isTraditionalChinese() const
{
    if (canonicalLanguage(language) != u"zh")
        return false;
    const QString region = canonicalCountry(country);
    return script == u"Hant" || region == u"TW" || region == u"HK" || region == u"MO";
}

QString LocaleTags::toString() const
{
    // Empty parts are left out rather than joined, so zh with country CN reads "zh_CN" without a
    // doubled underscore.
    QStringList parts{language};
    if (!script.isEmpty())
        parts << script;
    if (!country.isEmpty())
        parts << country;
    return parts.join(u'_');
}

QString localeListText(const QList<LocaleTags> &locales)
{
    QStringList names;
    for (const auto &locale : locales)
        names << locale.toString();
    return u'[' + names.join(QStringLiteral(", ")) + u']';
}
