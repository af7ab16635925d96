#pragma once

#include <QJsonObject>

#include "screens/placeholder_page.h"

// The page on which one group is managed; the home window pushes it with the group's record.
// For now only its frame.
class GroupManagementScreen : public PlaceholderPage
{
    Q_OBJECT
public:
    explicit GroupManagementScreen(QJsonObject group, QWidget *parent = nullptr);

    const QJsonObject &group() const { return m_group; }

private:
    QJsonObject m_group;
};
