/*
 * Reads the text tables from JSON files in the Qt resources and answers key lookups and template
 * fills from them. A locale enters through lookupAppLocalizations, which picks a table name;
 * loadTable parses that table and links it to its fallback. The result is a small value around a
 * shared table, and one such value sits in a process-wide slot that of() copies out. A current
 * table has to be set, directly or through the delegate, before the first call of of().
 */
#include "l10n/app_localizations.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <optional>
#include <stdexcept>

#include "utils/app_error.h"

// Filled in by loadTable and shared as const from then on, which is why copies of AppLocalizations
// can point to the same one.
struct AppLocalizationsTable
{
    QString name;
    QHash<QString, QString> texts;
    // zh_CN and zh_Hant hold only what they change and fall back to zh.
    std::shared_ptr<const AppLocalizationsTable> fallback;
};

namespace {

// Each name is also the base name of a resource file, ":/l10n/<name>.json", so an entry added here
// needs its file.
const QStringList kTableNames = {
    QStringLiteral("en"), QStringLiteral("de"), QStringLiteral("es"), QStringLiteral("fr"),
    QStringLiteral("ja"), QStringLiteral("zh"), QStringLiteral("zh_CN"), QStringLiteral("zh_Hant"),
};

// Loads the fallback by recursion, so a base table is parsed once and shared by its variants.
// Failures throw before the insert at the end, so no half-built table is cached and a later call
// tries again.
std::shared_ptr<const AppLocalizationsTable> loadTable(const QString &name)
{
    // Parsed once per process; the tables never change while it runs.
    static QHash<QString, std::shared_ptr<const AppLocalizationsTable>> loaded;
    if (const auto found = loaded.constFind(name); found != loaded.constEnd())
        return *found;
    // A name outside the list is the caller's mistake; a listed table that cannot be opened or
    // parsed is a fault of the build, hence the different exception below.
    if (!kTableNames.contains(name))
        throw std::invalid_argument("no text table named " + name.toStdString());

    QFile file(QStringLiteral(":/l10n/%1.json").arg(name));
    if (!file.open(QIODevice::ReadOnly))
        throw std::logic_error("text table missing from the resources: " + name.toStdString());
    QJsonParseError error;
    // object() of a failed parse is just empty, so the error can be checked afterwards.
    const QJsonObject object = QJsonDocument::fromJson(file.readAll(), &error).object();
    if (error.error != QJsonParseError::NoError)
        throw std::logic_error("text table " + name.toStdString() + " is not valid JSON: "
                               + error.errorString().toStdString());

    auto table = std::make_shared<AppLocalizationsTable>();
    table->name = name;
    for (auto it = object.begin(); it != object.end(); ++it) {
        // Keys with a leading @ describe the table, as @@fallback does, and must not be found as
        // texts.
        if (!it.key().startsWith(u'@'))
            table->texts.insert(it.key(), it.value().toString());
    }
    // Fallbacks must not form a cycle: a table enters the cache only after its fallback has
    // loaded, so a cycle would recurse without end.
    const QString fallback = object.value(QStringLiteral("@@fallback")).toString();
    if (!fallback.isEmpty())
        table->fallback = loadTable(fallback);
    loaded.insert(name, table);
    return table;
}

// A static inside a function is built on first use, so the slot does not depend on the
// initialisation order of other files.
std::optional<AppLocalizations> &current()
{
    static std::optional<AppLocalizations> table;
    return table;
}

} // namespace

AppLocalizations::AppLocalizations(std::shared_ptr<const AppLocalizationsTable> table)
    : m_table(std::move(table))
{
}

AppLocalizations AppLocalizations::of()
{
    if (!current())
        throw std::logic_error("AppLocalizations::of() called before a text table was set");
    return *current();
}

bool AppLocalizations::hasCurrent()
{
    return current().has_value();
}

void AppLocalizations::setCurrent(const AppLocalizations &table)
{
    current() = table;
}

AppLocalizations AppLocalizations::load(const QString &tableName)
{
    return AppLocalizations(loadTable(tableName));
}

QStringList AppLocalizations::tableNames()
{
    return kTableNames;
}

QString AppLocalizations::tableName() const
{
    return m_table->name;
}

QString AppLocalizations::languageCode() const
{
    // The part before the first underscore: "zh_Hant" gives "zh", and "de" stays whole.
    return m_table->name.section(u'_', 0, 0);
}

QString AppLocalizations::templateText(const QString &key) const
{
    // The first hit wins, so a variant's text hides the one in its fallback. Raw pointers are
    // enough, as m_table keeps the whole chain alive.
    for (const AppLocalizationsTable *table = m_table.get(); table; table = table->fallback.get()) {
        if (const auto found = table->texts.constFind(key); found != table->texts.constEnd())
            return *found;
    }
    // Null rather than merely empty, because lookup() tests isNull() to decide whether to show the
    // key.
    return QString();
}

QString AppLocalizations::lookup(const QString &key) const
{
    // Every table holds every key (a test checks it); the key itself is at least
    // visible where a text went missing.
    const QString text = templateText(key);
    return text.isNull() ? key : text;
}

// Replaces each {name} that has an argument and leaves the others as written. With count = "3",
// "Delete {count} of {x}" finds braces at 7 and 13, appends "Delete " and "3", goes on at 14, and
// ends as "Delete 3 of {x}".
QString AppLocalizations::fill(const QString &key,
                               std::initializer_list<std::pair<QStringView, QString>> args) const
{
    // One pass over the template, so that an argument holding "{name}" stays as it is.
    const QString pattern = lookup(key);
    QString result;
    result.reserve(pattern.size() + 32);
    qsizetype i = 0;
    while (i < pattern.size()) {
        const qsizetype open = pattern.indexOf(u'{', i);
        // An unpaired brace ends the loop; the rest from i on is then appended unchanged.
        if (open < 0)
            break;
        const qsizetype close = pattern.indexOf(u'}', open + 1);
        if (close < 0)
            break;
        const QStringView name = QStringView(pattern).sliced(open + 1, close - open - 1);
        const auto arg = std::find_if(args.begin(), args.end(), [&](const auto &a) { return a.first == name; });
        result += QStringView(pattern).sliced(i, open - i);
        if (arg != args.end())
            result += arg->second;
        else
            result += QStringView(pattern).sliced(open, close - open + 1);
        i = close + 1;
    }
    result += QStringView(pattern).sliced(i);
    return result;
}

AppLocalizations lookupAppLocalizations(const LocaleTags &locale)
{
    // Made canonical again because the fields of LocaleTags are public and may have been set
    // without its constructor.
    const QString language = LocaleTags::canonicalLanguage(locale.language);
    const QString country = LocaleTags::canonicalCountry(locale.country);
    // The script decides before the country: zh_Hant_CN is traditional.
    if (language == u"zh" && locale.script == u"Hant")
        return AppLocalizations::load(QStringLiteral("zh_Hant"));
    if (language == u"zh" && country == u"CN")
        return AppLocalizations::load(QStringLiteral("zh_CN"));
    // The language doubles as the table name from here on. zh_TW without a script gets plain zh;
    // LocaleResolution::resolve turns it into zh_Hant beforehand.
    if (AppLocalizationsDelegate::isSupported(locale))
        return AppLocalizations::load(language);
    throw AppError(QStringLiteral("AppLocalizations.delegate failed to load unsupported locale \"%1\". "
                                  "This is an issue of the tool that generated the text tables.")
                       .arg(locale.toString()));
}

bool AppLocalizationsDelegate::isSupported(const LocaleTags &locale)
{
    // Each language here needs a table of the same name in kTableNames, or loading it throws
    // std::invalid_argument.
    static const QStringList languages = {
        QStringLiteral("de"), QStringLiteral("en"), QStringLiteral("es"),
        QStringLiteral("fr"), QStringLiteral("ja"), QStringLiteral("zh"),
    };
    return languages.contains(LocaleTags::canonicalLanguage(locale.language));
}

AppLocalizations AppLocalizationsDelegate::load(const LocaleTags &locale)
{
    // The lookup comes first, so that when it throws the current table stays as it was.
    AppLocalizations table = lookupAppLocalizations(locale);
    AppLocalizations::setCurrent(table);
    return table;
}
