#include "screens/memory_space_screen.h"

#include <QVBoxLayout>

MemorySpaceScreen::MemorySpaceScreen(std::optional<QString> groupId, std::optional<QString> deviceId, QWidget *parent)
    : QWidget(parent), m_groupId(std::move(groupId)), m_deviceId(std::move(deviceId))
{
    setObjectName(QStringLiteral("memorySpaceScreen"));
    setAutoFillBackground(true);
    new QVBoxLayout(this);
}
