#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include "models/message_filter_params.h"
#include "models/shared_content.h"
#include "platform/app_lifecycle.h"
#include "screens/memory_space_screen.h"
#include "widgets/app_icons.h"

class AuthProvider;
class ChatService;
class CreateGroupDialog;
class DialogRoute;
class GroupProvider;
class LocalStorageService;
class MemoryProvider;
class MessagesTab;
class PreferencesStore;
class QLabel;
class QVBoxLayout;
class StatusRefreshManager;
class SystemShareService;
class ToolbarButton;
class WebSocketManager;
class WebSocketService;

// The main window once the device is registered: the group sidebar on the
// left, the toolbar and the messages tab on the right. Besides drawing it
// starts the status-refresh coordinator, follows GroupProvider, checks the
// terms once, handles the application's return to the foreground, owns the
// conversation's filter, creates groups and sends content shared into the
// running application to the current group.
class HomeScreen : public QWidget
{
    Q_OBJECT
public:
    // The collaborators; null members mean the root objects and the
    // process-wide instances.
    struct Services {
        AuthProvider *auth = nullptr;
        GroupProvider *groups = nullptr;
        StatusRefreshManager *refresh = nullptr;
        WebSocketService *socket = nullptr;
        WebSocketManager *connection = nullptr;
        SystemShareService *share = nullptr;
        LocalStorageService *storage = nullptr;
        AppLifecycle *lifecycle = nullptr;
        // Used only by the shared-content hand-off; null: its own on the API base.
        std::shared_ptr<ChatService> chat;
        MemoryProvider *memory = nullptr;
        PreferencesStore *preferences = nullptr;
    };

    explicit HomeScreen(QWidget *parent = nullptr);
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
    // What the memory space gets of this window's collaborators.
    MemorySpaceScreen::Services memorySpaceServices() const;
    void jumpToLatestMessageFromDesktop();
    void showGroupManagement(const QJsonObject &group);
    void showJoinGroupOptions();
    void showSettings();
    // The create-group dialog; its handle.
    DialogRoute *showCreateGroupDialog();
    // A snack bar with the text for 2 s, only while the screen is shown.
    void showMessage(const QString &text);

    // --- lifecycle ---
    void didChangeAppLifecycleState(AppLifecycleState state);
    QCoro::Task<> handleAppResumed();
    void forceRefreshAllStates();
    void onUserInteraction();
    QCoro::Task<> checkTermsAgreement();

    // --- content shared into the running application ---
    void setupSystemShareListener();
    QCoro::Task<> handleSharedContent(SharedContent content);
    QCoro::Task<> sendSharedContent(SharedContent content, QJsonObject group);
    // "image", "video", "audio", "document" or "file", by the path's extension.
    static QString getFileTypeFromPath(const QString &path);

    MessagesTab *messagesTab() const { return m_messagesTab; }
    ToolbarButton *filterButton() const { return m_filterButton; }
    QWidget *groupList() const { return m_groupBox; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void resolveServices();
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
    QWidget *buildGroupItem(const QJsonObject &group, bool selected);
    QWidget *buildNoGroupsWidget();
    std::optional<QString> currentGroupId() const;
    QCoro::Task<> createGroup(QPointer<DialogRoute> route, QPointer<CreateGroupDialog> dialog);
    void showCreateGroupSnack(const QString &text, bool success);

    Services m_services;
    bool m_firstFrameDone = false;
    bool m_showFilterPanel = false;
    std::optional<MessageFilterParams> m_filterParams;
    // The group whose conversation the filter belongs to.
    std::optional<QString> m_filterGroupId;

    QLabel *m_deviceName = nullptr;
    QWidget *m_groupBox = nullptr;
    QVBoxLayout *m_groupBoxLayout = nullptr;
    ToolbarButton *m_filterButton = nullptr;
    MessagesTab *m_messagesTab = nullptr;
};

// A toolbar button of the home window: icon and label, an active look and an
// optional count badge over the icon.
class ToolbarButton : public QWidget
{
    Q_OBJECT
public:
    ToolbarButton(AppIcon icon, const QString &label, QWidget *parent = nullptr);

    void setActive(bool active);
    bool isActive() const { return m_active; }
    // Drawn only when present and above 0.
    void setBadge(std::optional<int> count);
    std::optional<int> badge() const { return m_badge; }
    QString label() const { return m_label; }

    QSize sizeHint() const override;

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    AppIcon m_icon;
    QString m_label;
    bool m_active = false;
    bool m_hover = false;
    std::optional<int> m_badge;
};
