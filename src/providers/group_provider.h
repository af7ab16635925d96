#pragma once

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <optional>

// The application-wide holder of the device's groups and the current group.
// The groups load once the group service is there; until then it holds none.
class GroupProvider : public QObject
{
    Q_OBJECT
public:
    explicit GroupProvider(QObject *parent = nullptr);

    const std::optional<QJsonArray> &groups() const { return m_groups; }
    const std::optional<QJsonObject> &currentGroup() const { return m_currentGroup; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    int totalDevicesCount() const;

    QCoro::Task<> initialize();
    void dispose();

Q_SIGNALS:
    void changed();

private:
    std::optional<QJsonArray> m_groups;
    std::optional<QJsonObject> m_currentGroup;
    std::optional<QString> m_errorMessage;
};
