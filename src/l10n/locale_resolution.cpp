/*
 * Works out the system's locale from the environment or from Qt, maps it to a locale the
 * application has texts for, and installs those texts. applySystemLocale() runs these steps in
 * order. resolve() tries an exact match, then the rules for Chinese, then the language alone, and
 * ends with English, so it returns a locale for every input.
 */
#include "l10n/locale_resolution.h"

#include <QLocale>
#include <functional>

#include "l10n/app_localizations.h"
#include "l10n/qt_translations.h"
#include "utils/console.h"

namespace {

// The order of the list settles ties, since the first entry that matches is taken.
std::optional<LocaleTags> firstMatch(const QList<LocaleTags> &supported,
                                     const std::function<bool(const LocaleTags &)> &match)
{
    for (const auto &locale : supported) {
        if (match(locale))
            return locale;
    }
    return std::nullopt;
}

LocaleTags chosen(const QString &line, const LocaleTags &locale)
{
    Console::print(line + locale.toString());
    return locale;
}

} // namespace

QList<LocaleTags> LocaleResolution::supportedLocales()
{
    // Plain zh stands before its variants, so a search by language alone finds it first; resolve()
    // therefore handles Chinese before that search.
    return {
        LocaleTags(u"de"), LocaleTags(u"en"), LocaleTags(u"es"), LocaleTags(u"fr"), LocaleTags(u"ja"),
        LocaleTags(u"zh"), LocaleTags(u"zh", {}, u"CN"), LocaleTags(u"zh", u"Hant"),
    };
}

std::optional<LocaleTags> LocaleResolution::systemLocale()
{
    return systemLocaleFrom(QProcessEnvironment::systemEnvironment(), QLocale::system().uiLanguages());
}

std::optional<LocaleTags> LocaleResolution::systemLocaleFrom(const QProcessEnvironment &environment,
                                                             const QStringList &uiLanguages)
{
    // The messages locale as the C library sees it.
    QString messages;
    // In the C library's order of precedence. A variable that is set but empty counts as unset,
    // and the next one is tried.
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        messages = environment.value(QString::fromLatin1(name));
        if (!messages.isEmpty())
            break;
    }
    if (messages.isEmpty())
        return uiLanguages.isEmpty() ? std::nullopt : LocaleTags::parse(uiLanguages.first());

    const auto locale = LocaleTags::parse(messages);
    if (!locale)
        return std::nullopt; // C or POSIX: LANGUAGE is not consulted either
    // A list such as "de:en", which overrides the messages locale: LANG=en_US.UTF-8 with this list
    // gives de. Entries that do not parse are skipped.
    const QStringList preferred = environment.value(QStringLiteral("LANGUAGE")).split(u':', Qt::SkipEmptyParts);
    for (const QString &entry : preferred) {
        if (const auto first = LocaleTags::parse(entry))
            return first;
    }
    return locale;
}

LocaleTags LocaleResolution::resolve(const std::optional<LocaleTags> &device, const QList<LocaleTags> &supported)
{
    const LocaleTags english(u"en");
    if (!device) {
        Console::print(QStringLiteral("🌍 使用默认英语"));
        return english;
    }
    // Rebuilt through the constructor to get canonical codes, because the comparisons below take
    // the fields as they stand.
    const LocaleTags locale(device->language, device->script, device->country);
    Console::print(QStringLiteral("🌍 系统检测到的locale: ") + locale.toString());
    Console::print(QStringLiteral("🌍 系统语言代码: ") + locale.language);
    Console::print(QStringLiteral("🌍 系统地区代码: ") + locale.country);
    Console::print(QStringLiteral("🌍 系统脚本代码: ") + locale.script);
    Console::print(QStringLiteral("🌍 支持的语言列表: ") + localeListText(supported));

    // Script and country must be equal too, so de_DE fails here and reaches de through the
    // language match further down.
    if (const auto exact = firstMatch(supported, [&](const LocaleTags &s) { return s == locale; }))
        return chosen(QStringLiteral("🌍 精确匹配找到: "), *exact);

    if (locale.language == u"zh") {
        const auto simplified = firstMatch(supported, [](const LocaleTags &s) {
            return s.language == u"zh" && s.country == u"CN";
        });
        const QString &country = locale.country;
        // Asked before the country, as zh_Hant_CN would otherwise be taken for simplified. zh_TW
        // also ends up as zh_Hant here.
        if (locale.isTraditionalChinese()) {
            if (const auto traditional = firstMatch(supported, [](const LocaleTags &s) {
                    return s.language == u"zh" && s.script == u"Hant";
                }))
                return chosen(QStringLiteral("🌍 选择繁体中文: "), *traditional);
            Console::print(QStringLiteral("🌍 未找到繁体中文，强制返回Locale(zh_Hant)"));
            // Returned although the list lacks it; lookupAppLocalizations has a table for it
            // regardless. The same holds for zh_CN below.
            return LocaleTags(u"zh", u"Hant");
        }
        // zh_Hans has no country and comes through here to zh_CN.
        if (country.isEmpty() || country == u"CN") {
            if (simplified)
                return chosen(QStringLiteral("🌍 选择简体中文(zh_CN): "), *simplified);
            Console::print(QStringLiteral("🌍 未找到zh_CN，强制返回Locale(zh, CN)"));
            return LocaleTags(u"zh", {}, u"CN");
        }
        // The remaining regions, such as zh_SG, prefer zh_CN too; if the list lacks it, the
        // language match below decides.
        if (simplified)
            return chosen(QStringLiteral("🌍 语言代码匹配(中文优先zh_CN): "), *simplified);
    }

    if (const auto sameLanguage = firstMatch(supported, [&](const LocaleTags &s) {
            return s.language == locale.language;
        }))
        return chosen(QStringLiteral("🌍 语言代码匹配: "), *sameLanguage);

    Console::print(QStringLiteral("🌍 使用默认英语"));
    return english;
}

LocaleTags LocaleResolution::applySystemLocale()
{
    const LocaleTags locale = resolve(systemLocale());
    AppLocalizationsDelegate::load(locale);
    // The result is not needed: without a Qt catalogue the application's own texts are already in
    // place.
    QtTranslations::install(locale);
    return locale;
}
