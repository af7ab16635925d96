/*
 * Builds a bare placeholder page headed with the localised settings title.
 */
#include "screens/settings_screen.h"

#include "l10n/app_localizations.h"

SettingsScreen::SettingsScreen(QWidget *parent) : PlaceholderPage(AppLocalizations::of().settings(), parent)
{
    setObjectName(QStringLiteral("settingsScreen"));
}
