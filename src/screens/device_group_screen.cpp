/*
 * Keeps the group id it is given and shows an empty page with a filled background.
 */
#include "screens/device_group_screen.h"

#include <QVBoxLayout>

DeviceGroupScreen::DeviceGroupScreen(QString groupId, QWidget *parent) : QWidget(parent), m_groupId(std::move(groupId))
{
    setObjectName(QStringLiteral("deviceGroupScreen"));
    setAutoFillBackground(true);
    new QVBoxLayout(this);
}
