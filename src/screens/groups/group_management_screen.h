#pragma once

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "screens/groups/group_actions.h"

class DialogRoute;
class PageBar;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

// The page on which one group is looked at and managed: its details, its
// members with their marks, renaming the group and this device, removing
// another member, leaving, and dissolving when this device is the only
// member. Every operation goes through the groups' state holder; the page's
// own data changes only through its loads and a group rename.
class GroupManagementScreen : public QWidget
{
    Q_OBJECT
public:
    enum class MemberAction { renameDevice, dissolveGroup, leaveGroup, removeDevice };

    GroupManagementScreen(QJsonObject group, GroupActions actions, QWidget *parent = nullptr);

    const QJsonObject &group() const { return m_group; }
    const QJsonObject &currentGroupData() const { return m_currentGroupData; }
    const std::optional<QJsonObject> &groupDetails() const { return m_groupDetails; }
    const std::optional<QJsonArray> &members() const { return m_members; }
    bool isLoading() const { return m_isLoading; }
    PageBar *pageBar() const { return m_bar; }

    // The sheet's actions for a member, in order: this device renames itself
    // and dissolves (only member) or leaves; another member can be removed.
    static QList<MemberAction> memberActions(const QJsonObject &member, qsizetype memberCount);
    static QString getDeviceEmoji(const QJsonValue &type);
    static bool isMe(const QJsonObject &member);

    // Also the refresh action (F5, the refresh button, an overscroll at the top).
    QCoro::Task<> loadGroupDetails();
    DialogRoute *showMemberOptions(const QJsonObject &member);
    QCoro::Task<> showRenameGroupDialog();
    QCoro::Task<> showRenameDeviceDialog();
    QCoro::Task<> showRemoveDeviceDialog(QJsonObject member);
    QCoro::Task<> showLeaveGroupDialog();
    QCoro::Task<> showDissolveGroupDialog();

Q_SIGNALS:
    // A load finished and the page shows its result.
    void loadFinished();

private:
    QCoro::Task<> performRemoveDevice(QJsonObject member);
    QCoro::Task<> performLeave(bool dissolve);
    void runMemberAction(MemberAction action, const QJsonObject &member);
    void refresh();
    void setLoading(bool loading);
    void build();
    QWidget *buildGroupInfoCard();
    QWidget *buildInfoItem(const QString &label, const QString &value);
    QWidget *buildMembersSection();
    QWidget *buildMemberCard(const QJsonObject &member, int index);
    QString groupId() const;

    QJsonObject m_group;
    QJsonObject m_currentGroupData;
    GroupActions m_actions;
    std::optional<QJsonObject> m_groupDetails;
    std::optional<QJsonArray> m_members;
    bool m_isLoading = true;
    bool m_faded = false;

    PageBar *m_bar = nullptr;
    QStackedWidget *m_stack = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_content = nullptr;
};
