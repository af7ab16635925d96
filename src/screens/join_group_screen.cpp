/*
 * Passes the localized join-group text to the placeholder base and sets the object name.
 */
#include "screens/join_group_screen.h"

#include "l10n/app_localizations.h"

JoinGroupScreen::JoinGroupScreen(QWidget *parent) : PlaceholderPage(AppLocalizations::of().joinGroup(), parent)
{
    setObjectName(QStringLiteral("joinGroupScreen"));
}
