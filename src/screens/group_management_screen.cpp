/*
 * Titles a placeholder page with the localized group management text and keeps the group's record.
 */
#include "screens/group_management_screen.h"

#include "l10n/app_localizations.h"

GroupManagementScreen::GroupManagementScreen(QJsonObject group, QWidget *parent)
    : PlaceholderPage(AppLocalizations::of().groupManagement(), parent), m_group(std::move(group))
{
    setObjectName(QStringLiteral("groupManagementScreen"));
}
