#pragma once

#include <QString>
#include <QWidget>
#include <optional>

// The memory space of one conversation.
class MemorySpaceScreen : public QWidget
{
    Q_OBJECT
public:
    MemorySpaceScreen(std::optional<QString> groupId, std::optional<QString> deviceId, QWidget *parent = nullptr);

    const std::optional<QString> &groupId() const { return m_groupId; }
    const std::optional<QString> &deviceId() const { return m_deviceId; }

private:
    std::optional<QString> m_groupId;
    std::optional<QString> m_deviceId;
};
