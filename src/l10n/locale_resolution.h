#pragma once

#include <QList>
#include <QProcessEnvironment>
#include <QStringList>
#include <optional>

#include "l10n/locale_tags.h"

// Chooses the application's locale from the system's, and installs the texts
// for it. The shell calls applySystemLocale() once, before its first window.
class LocaleResolution
{
public:
    // de, en, es, fr, ja, zh, zh_CN, zh_Hant, in this order.
    static QList<LocaleTags> supportedLocales();

    // The system's locale as raw tags: the first entry of LANGUAGE (honoured only
    // when the messages locale is not C), else LC_ALL, LC_MESSAGES, LANG, else
    // the first of QLocale::system().uiLanguages(). Nothing for the C locale.
    static std::optional<LocaleTags> systemLocale();
    static std::optional<LocaleTags> systemLocaleFrom(const QProcessEnvironment &environment,
                                                     const QStringList &uiLanguages);

    // The supported locale for the device's, writing the choice to the console.
    static LocaleTags resolve(const std::optional<LocaleTags> &device,
                              const QList<LocaleTags> &supported = supportedLocales());

    // resolve(systemLocale()), then makes that locale's table current and loads
    // the standard controls' translations for it. Returns the chosen locale.
    static LocaleTags applySystemLocale();
};
