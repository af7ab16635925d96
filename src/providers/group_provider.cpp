#include "providers/group_provider.h"

#include <QTimer>

#include "platform/preferences_store.h"

GroupProvider::GroupProvider(QObject *parent) : GroupProvider(Services{}, parent) {}

GroupProvider::GroupProvider(Services services, QObject *parent)
    : QObject(parent),
      m_preferences(services.preferences ? services.preferences : &PreferencesStore::instance()),
      m_groupService(services.groups), m_socket(services.socket), m_connection(services.connection)
{
}

GroupProvider::~GroupProvider() = default;

int GroupProvider::totalDevicesCount() const
{
    if (!m_currentGroup)
        return 0;
    const QJsonValue devices = m_currentGroup->value(QStringLiteral("devices"));
    return devices.isArray() ? static_cast<int>(devices.toArray().size()) : 0;
}

QCoro::Task<> GroupProvider::initialize() { co_return; }
QCoro::Task<> GroupProvider::loadGroups() { co_return; }
void GroupProvider::setCurrentGroup(const QJsonObject &group)
{
    m_currentGroup = group;
    notifyListeners();
}
QCoro::Task<> GroupProvider::refreshCurrentGroup() { co_return; }
QCoro::Task<bool> GroupProvider::createGroup(QString) { co_return false; }
QCoro::Task<bool> GroupProvider::joinGroup(QString) { co_return false; }
QCoro::Task<bool> GroupProvider::leaveGroup(QString) { co_return false; }
QCoro::Task<bool> GroupProvider::removeDevice(QString, QString) { co_return false; }
QCoro::Task<bool> GroupProvider::renameDevice(QString) { co_return false; }
QCoro::Task<bool> GroupProvider::renameGroup(QString, QString) { co_return false; }
QCoro::Task<std::optional<QJsonArray>> GroupProvider::getGroupMembers(QString) { co_return std::nullopt; }
QCoro::Task<std::optional<QJsonObject>> GroupProvider::getGroupDetails(QString) { co_return std::nullopt; }

void GroupProvider::notifyListeners()
{
    if (!m_disposed)
        Q_EMIT changed();
}

void GroupProvider::dispose()
{
    m_disposed = true;
}
