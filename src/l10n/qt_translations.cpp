/*
 * Picks the Qt catalogue for a locale and keeps at most one translator of its own installed,
 * taking out the earlier one before it loads the next.
 */
#include "l10n/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

QString QtTranslations::catalogName(const LocaleTags &locale)
{
    const QString language = LocaleTags::canonicalLanguage(locale.language);
    if (language != u"zh")
        return QStringLiteral("qtbase_") + language;
    return locale.isTraditionalChinese() ? QStringLiteral("qtbase_zh_TW") : QStringLiteral("qtbase_zh_CN");
}

bool QtTranslations::install(const LocaleTags &locale)
{
    // The translator is a child of the application object and dies with it; QPointer then turns
    // null, so a later call does not delete it twice.
    static QPointer<QTranslator> installed;
    auto *app = QCoreApplication::instance();
    if (!app)
        return false;
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed.data();
    }
    auto *translator = new QTranslator(app);
    if (!translator->load(catalogName(locale), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
    return true;
}
