#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <initializer_list>
#include <memory>
#include <utility>

#include "l10n/locale_tags.h"

struct AppLocalizationsTable;

// The user-facing texts of one locale: one getter per plain text and one
// operation per template, generated from tables/en.json. A cheap value; copies
// share the loaded table, so holding one past a locale change is harmless.
//
//     AppLocalizations::of().cancel()
//     AppLocalizations::of().confirmBatchDelete(ids.size())
//
// Templates insert their arguments as they are (integers in plain decimal);
// nothing else is formatted. Keys that are C++ keywords get a trailing
// underscore: and_(), delete_().
class AppLocalizations
{
public:
    // The process-wide current table. Throws std::logic_error when none has been
    // set: the application sets one before it shows its first window, and a test
    // that reaches localised code sets its own.
    static AppLocalizations of();
    static void setCurrent(const AppLocalizations &table);
    static bool hasCurrent();

    // One of the eight tables by name: "en", "de", "es", "fr", "ja", "zh",
    // "zh_CN", "zh_Hant". Throws std::invalid_argument for another name.
    static AppLocalizations load(const QString &tableName);
    static QStringList tableNames();

    QString tableName() const;
    // "zh" for the three Chinese tables.
    QString languageCode() const;

    // The table's text or template for a key, following zh_CN and zh_Hant to
    // zh for the keys they keep; empty for an unknown key.
    QString templateText(const QString &key) const;

#include "l10n/app_localizations_keys.inc"

private:
    explicit AppLocalizations(std::shared_ptr<const AppLocalizationsTable> table);
    QString lookup(const QString &key) const;
    QString fill(const QString &key, std::initializer_list<std::pair<QStringView, QString>> args) const;

    std::shared_ptr<const AppLocalizationsTable> m_table;
};

// The table for a locale: zh with script Hant gives zh_Hant, zh with country CN
// gives zh_CN, otherwise the language alone decides. Throws AppError for a
// language without a table.
AppLocalizations lookupAppLocalizations(const LocaleTags &locale);

// The door through which the shell installs the table for its chosen locale.
class AppLocalizationsDelegate
{
public:
    // True for the languages de, en, es, fr, ja and zh, whatever the script and country.
    static bool isSupported(const LocaleTags &locale);
    // Makes lookupAppLocalizations(locale) the current table and returns it.
    static AppLocalizations load(const LocaleTags &locale);
};
