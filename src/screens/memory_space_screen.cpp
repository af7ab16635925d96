/*
 * Builds a page with the title bar on top and nothing below it, and keeps the services and both
 * ids it was given.
 */
#include "screens/memory_space_screen.h"

#include <QVBoxLayout>

#include "l10n/app_localizations.h"
#include "widgets/screen_parts.h"

MemorySpaceScreen::MemorySpaceScreen(Services services, std::optional<QString> groupId,
                                     std::optional<QString> deviceId, QWidget *parent)
    : QWidget(parent), m_services(std::move(services)), m_groupId(std::move(groupId)), m_deviceId(std::move(deviceId))
{
    setObjectName(QStringLiteral("memorySpaceScreen"));
    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_bar = new PageBar(this, AppLocalizations::of().memorySpaceTitle(), {}, this);
    layout->addWidget(m_bar);
    // The stretch takes the remaining height, which holds the bar at the top edge.
    layout->addStretch(1);
}
