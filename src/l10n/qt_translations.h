#pragma once

#include <QString>

#include "l10n/locale_tags.h"

// The standard controls' own texts (button boxes, context menus, file dialogs)
// from the system's Qt translations.
class QtTranslations
{
public:
    // The catalogue for a locale: "qtbase_de", "qtbase_zh_CN"; traditional
    // Chinese (script Hant, or Taiwan, Hong Kong, Macao) reads "qtbase_zh_TW".
    static QString catalogName(const LocaleTags &locale);

    // Replaces the translator installed by an earlier call with the one for this
    // locale, read from QLibraryInfo::TranslationsPath. False when there is no
    // application object or no catalogue for the locale; the controls then
    // stay in English.
    static bool install(const LocaleTags &locale);
};
