#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <optional>

#include "chat/message_filter_params.h"
#include "platform/app_lifecycle.h"
#include "screens/memory/memory_space_screen.h"
#include "share/shared_content.h"
#include "widgets/screen_services.h"
#include "widgets/toolbar_button.h"

class CreateGroupDialog;
class DialogRoute;
class HomeResumeSequence;
class MessagesTab;
class QLabel;
class QVBoxLayout;
class SharedContentHandoff;

// The main window once the device is registered: the group sidebar on the
// left, the toolbar and the messages tab on the right. Besides drawing it
// starts the status-refresh coordinator, follows GroupProvider, checks the
// terms once, handles the application's return to the foreground, owns the
// conversation's filter and creates groups. The return to the foreground and
// content shared into the running application are handled by core objects it
// owns (HomeResumeSequence, SharedContentHandoff).
class HomeScreen : public QWidget
{
    Q_OBJECT
public:
    // The collaborators, as the router builds them; the screens opened from
    // here get theirs from these.
    using Services = ScreenServices;

    explicit HomeScreen(Services services, QWidget *parent = nullptr);
    ~HomeScreen() override;

    // --- the conversation's filter ---
    bool showFilterPanel() const { return m_showFilterPanel; }
    const std::optional<MessageFilterParams> &filterParams() const { return m_filterParams; }
    // 0, 1 or 2: a non-empty keyword counts one, a type other than all one.
    static int getFilterCount(const std::optional<MessageFilterParams> &params);
    static bool isFilterActive(const std::optional<MessageFilterParams> &params);
    void toggleMessageFilter();
    void updateFilterParams(const MessageFilterParams &params);
    void closeFilterPanel();

    // --- toolbar and sidebar actions ---
    void openMemorySpaceFromDesktop();
    void jumpToLatestMessageFromDesktop();
    void showGroupManagement(const QJsonObject &group);
    void showJoinGroupOptions();
    void showSettings();
    // The create-group dialog; its handle.
    DialogRoute *showCreateGroupDialog();
    // A snack bar with the text for 2 s, only while the screen is shown.
    void showMessage(const QString &text);

    // --- lifecycle ---
    HomeResumeSequence *resumeSequence() const { return m_resume; }
    void forceRefreshAllStates();
    QCoro::Task<> checkTermsAgreement();
    // Asks whether a link's text goes to the group; dismissing is a no.
    QCoro::Task<bool> confirmLinkShare(QString message);

    // Content shared into the running application; installed once the first
    // frame is on screen.
    SharedContentHandoff *sharedContentHandoff() const { return m_handoff; }

    const Services &services() const { return m_services; }

    MessagesTab *messagesTab() const { return m_messagesTab; }
    ToolbarButton *filterButton() const { return m_filterButton; }
    QWidget *groupList() const { return m_groupBox; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void afterFirstFrame();
    void onGroupChanged();
    // Brings labels, lists and the main pane up to date.
    void build();
    void buildDesktopLayout();
    QWidget *buildDesktopHeaderWithStatus();
    QWidget *buildGroupSection();
    QWidget *buildDesktopSidebarFooter();
    QWidget *buildDesktopMainContent();
    QWidget *buildDesktopToolbar();
    void rebuildGroupList();
    void updateGroupItem(QWidget *item, const QJsonObject &group);
    // The provider's current record of the group.
    std::optional<QJsonObject> listedGroup(const std::optional<QString> &id) const;
    QWidget *buildGroupItem(const QJsonObject &group, bool selected);
    QWidget *buildNoGroupsWidget();
    std::optional<QString> currentGroupId() const;
    QCoro::Task<> createGroup(QPointer<DialogRoute> route, QPointer<CreateGroupDialog> dialog);

    Services m_services;
    SharedContentHandoff *m_handoff = nullptr;
    HomeResumeSequence *m_resume = nullptr;
    bool m_firstFrameDone = false;
    bool m_followingGroups = false;
    // What the sidebar's items were built for.
    QStringList m_groupItemIds;
    std::optional<QString> m_groupItemSelected;
    bool m_showFilterPanel = false;
    std::optional<MessageFilterParams> m_filterParams;

    QLabel *m_deviceName = nullptr;
    QWidget *m_groupBox = nullptr;
    QVBoxLayout *m_groupBoxLayout = nullptr;
    ToolbarButton *m_filterButton = nullptr;
    MessagesTab *m_messagesTab = nullptr;
};
