/*
 * Builds short remaining-time texts with Chinese or Latin unit signs and passes on two texts of
 * the current table. Each call reads the current table anew, so a change shows at the next call;
 * with no table set, of() throws.
 */
#include "l10n/localization_helper.h"

#include "l10n/app_localizations.h"

bool LocalizationHelper::isChineseLocale()
{
    return AppLocalizations::of().languageCode() == u"zh";
}

QString LocalizationHelper::hoursMinutesRemaining(qint64 hours, qint64 minutes)
{
    // Every other language shares the Latin signs. Minutes are printed as given, so the caller
    // must have taken out the full hours.
    if (isChineseLocale())
        return QString::number(hours) + QStringLiteral("小时") + QString::number(minutes) + QStringLiteral("分钟");
    return QString::number(hours) + QStringLiteral("h ") + QString::number(minutes) + u'm';
}

QString LocalizationHelper::minutesRemaining(qint64 minutes)
{
    return QString::number(minutes) + (isChineseLocale() ? QStringLiteral("分钟") : QStringLiteral("m"));
}

QString LocalizationHelper::secondsRemaining(qint64 seconds)
{
    return QString::number(seconds) + (isChineseLocale() ? QStringLiteral("秒") : QStringLiteral("s"));
}

QString LocalizationHelper::downloading()
{
    return AppLocalizations::of().downloading();
}

QString LocalizationHelper::uploading()
{
    return AppLocalizations::of().uploading();
}
