/*
 * Lays out the home window, a sidebar of fixed width beside the conversation, and keeps it in step
 * with the providers. The widgets are made once; after that a provider's change signal leads to
 * build(), which writes the device name, the groups and the filter into them. The filter state
 * lives here and goes down to the messages tab together with callbacks that change it. The first
 * show queues the start-up steps: terms check, refresh manager and share handoff. Callbacks and
 * coroutines that can outlive the screen hold guarded pointers and check them before use.
 */
#include "screens/home/home_screen.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "api/chat_service.h"
#include "chat/chat_screen_key_manager.h"
#include "chat/chat_screen_state.h"
#include "config/debug_config.h"
#include "home/home_resume_sequence.h"
#include "l10n/app_localizations.h"
#include "models/record_fields.h"
#include "platform/preference_keys.h"
#include "providers/auth_provider.h"
#include "providers/group_provider.h"
#include "realtime/status_refresh_manager.h"
#include "realtime/websocket_manager.h"
#include "realtime/websocket_service.h"
#include "screens/groups/group_actions.h"
#include "screens/groups/group_management_screen.h"
#include "screens/groups/join_group_screen.h"
#include "screens/home/connection_status_widget.h"
#include "screens/home/create_group_dialog.h"
#include "screens/home/messages_tab.h"
#include "screens/memory/memory_space_screen.h"
#include "screens/settings/settings_screen.h"
#include "share/shared_content_handoff.h"
#include "share/system_share_service.h"
#include "storage/local_storage_service.h"
#include "theme/app_theme.h"
#include "utils/app_error.h"
#include "utils/console.h"
#include "utils/json_text.h"
#include "utils/time_scale.h"
#include "widgets/app_icons.h"
#include "widgets/flat_scroll_bar.h"
#include "widgets/labels.h"
#include "widgets/layout_helpers.h"
#include "widgets/modern_dialog.h"
#include "widgets/navigator.h"
#include "widgets/snack_bar_host.h"
#include "widgets/spinner.h"
#include "widgets/terms_agreement_dialog.h"

using namespace std::chrono_literals;

namespace {

// The small logo tile of the header: a gradient square with a paper plane.
class HeaderLogo : public QWidget
{
public:
    explicit HeaderLogo(QWidget *parent) : QWidget(parent) { setFixedSize(32, 32); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        AppTheme::paintAccentTile(p, rect(), 8);
        // An 18-pixel icon in a 32-pixel tile is centred at (32 - 18) / 2 = 7. It is rendered for
        // the screen's pixel ratio, so it stays sharp on dense displays.
        p.drawPixmap(7, 7, AppIcons::pixmap(AppIcon::send, 18, Qt::white, devicePixelRatioF()));
    }
};

// A clickable frame.
class ClickFrame : public QFrame
{
public:
    explicit ClickFrame(std::function<void()> onClick, QWidget *parent = nullptr)
        : QFrame(parent), m_onClick(std::move(onClick))
    {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        QFrame::mouseReleaseEvent(event);
        // A release outside the frame does not count, so a press can be called off by dragging
        // away. An empty function makes the frame do nothing.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onClick)
            m_onClick();
    }

private:
    std::function<void()> m_onClick;
};

QPushButton *iconButton(AppIcon icon, const QString &tooltip, QWidget *parent)
{
    auto *b = new QPushButton(parent);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setIcon(AppIcons::icon(icon, QColor::fromRgba(AppTheme::textSecondary), 18));
    b->setIconSize(QSize(18, 18));
    b->setFixedSize(28, 28);
    b->setToolTip(tooltip);
    b->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; border-radius: 6px;"
                                    " padding: 0; }"
                                    "QPushButton:hover { background: %1; }")
                         .arg(AppTheme::cssColour(AppTheme::hoverFill)));
    return b;
}

// The ground is a QColor, unlike the other colours, so that Qt::transparent can be passed: as a
// QRgb, that constant would turn into its enumeration number and give a wrong colour.
QPushButton *footerButton(AppIcon icon, const QString &label, QRgb text, const QColor &ground, QRgb hover,
                          QWidget *parent)
{
    auto *b = new QPushButton(label, parent);
    b->setCursor(Qt::PointingHandCursor);
    b->setIcon(AppIcons::icon(icon, QColor::fromRgba(text), 18));
    b->setIconSize(QSize(18, 18));
    b->setMinimumHeight(40);
    b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 10px;"
                                    " padding: 8px 12px; font-size: 14px; font-weight: 500; text-align: left; }"
                                    "QPushButton:hover { background: %3; }")
                         .arg(AppTheme::cssColour(ground.rgba()), AppTheme::cssColour(text), AppTheme::cssColour(hover)));
    return b;
}

} // namespace

// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------

namespace {
// The answer when the screen is gone: a task that finishes at once with false. It has the type of
// confirmLinkShare(), so the confirmation callback can return either.
QCoro::Task<bool> refusedLinkShare()
{
    co_return false;
}
} // namespace

// The text is taken by value because the coroutine waits while the dialog is open; a reference
// could point to a string that no longer exists when it is used.
QCoro::Task<bool> HomeScreen::confirmLinkShare(QString message)
{
    const AppLocalizations t = AppLocalizations::of();
    const std::optional<bool> answer =
        co_await ModernDialog::showConfirmDialog(this, t.share(), message, t.confirm(), t.cancel());
    // Dismissing the dialog counts as cancelling.
    co_return answer.value_or(false);
}

HomeScreen::HomeScreen(Services services, QWidget *parent) : QWidget(parent), m_services(std::move(services))
{
    setObjectName(QStringLiteral("homeScreen"));
    setAutoFillBackground(true);
    QPointer<HomeScreen> self(this);
    // Shared by the handoff and the resume sequence. It asks through the guarded pointer, so it
    // can still be called after the screen is destroyed.
    const auto mounted = [self] { return Navigator::isMounted(self); };
    m_handoff = new SharedContentHandoff({m_services.auth, m_services.groups, m_services.share, m_services.chat},
                                         [self](const QString &text) {
                                             if (self)
                                                 self->showMessage(text);
                                         },
                                         mounted, this);
    // A plain lambda that passes on a task, not a coroutine itself. The captures of a coroutine
    // lambda stay in the lambda object, and would be lost if that object went before the task was
    // done.
    m_handoff->setLinkConfirmation([self](QString message) {
        if (!self)
            return refusedLinkShare();
        return self->confirmLinkShare(std::move(message));
    });
    m_resume = new HomeResumeSequence(
        {m_services.groups, m_services.refresh, m_services.socket, m_services.connection, m_services.share}, mounted,
        this);
    // Has to come before the connections and build(), which write to the device label, the group
    // box, the filter button and the messages tab made here.
    buildDesktopLayout();
    // A change of login only refreshes the view, while a group change also goes through
    // onGroupChanged() and resets the filter. Services that are null are not connected.
    if (m_services.auth)
        connect(m_services.auth, &AuthProvider::changed, this, &HomeScreen::build);
    if (m_services.groups)
        connect(m_services.groups, &GroupProvider::changed, this, &HomeScreen::onGroupChanged);
    if (m_services.lifecycle)
        connect(m_services.lifecycle, &AppLifecycle::stateChanged, m_resume,
                &HomeResumeSequence::didChangeAppLifecycleState);
    // Fills the widgets with what the providers hold now, without waiting for their first change
    // signal.
    build();
}

HomeScreen::~HomeScreen() = default;

std::optional<QString> HomeScreen::currentGroupId() const
{
    // Empty without a provider or without a current group; callers take an empty id to mean that
    // no group is selected.
    if (!m_services.groups || !m_services.groups->currentGroup())
        return std::nullopt;
    return RecordField::idOf(*m_services.groups->currentGroup());
}

void HomeScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Qt sends a show event each time the window appears again, but the start-up steps may run
    // only once.
    if (m_firstFrameDone)
        return;
    m_firstFrameDone = true;
    // Once the first frame is on screen.
    QTimer::singleShot(0, this, &HomeScreen::afterFirstFrame);
}

void HomeScreen::afterFirstFrame()
{
    checkTermsAgreement();
    // Until this is set, group notifications only redraw the view. It is set before the refresh
    // manager starts, so a group change during those calls already resets the filter and is
    // reported.
    m_followingGroups = true;
    if (m_services.refresh) {
        m_services.refresh->initialize();
        m_services.refresh->onAppStart();
    }
    m_handoff->install();
}

// --- layout -----------------------------------------------------------------

void HomeScreen::buildDesktopLayout()
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *sidebar = new QFrame(this);
    sidebar->setObjectName(QStringLiteral("homeSidebar"));
    sidebar->setFixedWidth(280);
    sidebar->setStyleSheet(QStringLiteral("QFrame#homeSidebar { background: white; border-right: 1px solid %1; }")
                               .arg(AppTheme::cssColour(AppTheme::divider)));
    auto *side = new QVBoxLayout(sidebar);
    // The right margin of 1 keeps the children off the sidebar's border line, which they would
    // otherwise paint over.
    side->setContentsMargins(0, 0, 1, 0);
    side->setSpacing(0);
    side->addWidget(buildDesktopHeaderWithStatus());
    // Only this section stretches: it takes the height that the header and the footer leave.
    side->addWidget(buildGroupSection(), 1);
    side->addWidget(buildDesktopSidebarFooter());
    layout->addWidget(sidebar);
    layout->addWidget(buildDesktopMainContent(), 1);
}

QWidget *HomeScreen::buildDesktopHeaderWithStatus()
{
    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("homeHeader"));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(20, 20, 20, 16);
    row->setSpacing(12);
    row->addWidget(new HeaderLogo(header), 0, Qt::AlignTop);
    auto *column = new QVBoxLayout();
    column->setSpacing(2);
    auto *titleRow = new QHBoxLayout();
    titleRow->setSpacing(6);
    QLabel *title =
        Labels::make(QStringLiteral("Parvela"), {.pixelSize = 16, .weight = 600, .colour = AppTheme::textPrimary}, header);
    title->setObjectName(QStringLiteral("homeTitle"));
    titleRow->addWidget(title);
    // The status widget requires a manager, so the connection service must not be null here,
    // whereas auth, groups and refresh may be missing.
    titleRow->addWidget(new ConnectionStatusWidget(m_services.connection, header));
    titleRow->addStretch(1);
    column->addLayout(titleRow);
    // Left empty here; build() writes the device name or its fallback.
    m_deviceName = Labels::elided(QString(), {.pixelSize = 12, .colour = AppTheme::textSecondary}, header);
    m_deviceName->setObjectName(QStringLiteral("homeDeviceName"));
    column->addWidget(m_deviceName);
    row->addLayout(column, 1);
    return header;
}

QWidget *HomeScreen::buildGroupSection()
{
    const AppLocalizations t = AppLocalizations::of();
    auto *section = new QWidget(this);
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(16, 8, 16, 8);
    layout->setSpacing(8);
    auto *row = new QHBoxLayout();
    row->setContentsMargins(4, 0, 0, 0);
    row->setSpacing(2);
    row->addWidget(
        Labels::make(QStringLiteral("群组"), {.pixelSize = 13, .weight = 600, .colour = AppTheme::textSecondary}, section));
    row->addStretch(1);
    QPushButton *create = iconButton(AppIcon::add, t.createGroup(), section);
    create->setObjectName(QStringLiteral("createGroupButton"));
    connect(create, &QPushButton::clicked, this, [this] { showCreateGroupDialog(); });
    row->addWidget(create);
    QPushButton *join = iconButton(AppIcon::groupAdd, QStringLiteral("加入群组"), section);
    join->setObjectName(QStringLiteral("joinGroupButton"));
    connect(join, &QPushButton::clicked, this, &HomeScreen::showJoinGroupOptions);
    row->addWidget(join);
    layout->addLayout(row);

    // Many groups in a short window scroll instead of crushing their items
    // and pushing the footer out.
    auto *scroll = new QScrollArea(section);
    scroll->setObjectName(QStringLiteral("groupScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    FlatScrollBarStyle::apply(scroll->verticalScrollBar());
    auto *holder = new QWidget(scroll);
    holder->setAutoFillBackground(false);
    auto *holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    m_groupBox = new QFrame(holder);
    m_groupBox->setObjectName(QStringLiteral("groupBox"));
    // The selector names this one frame. A bare QFrame rule would reach the frames and labels
    // inside it too, since QLabel is a QFrame, and give each of them a border.
    m_groupBox->setStyleSheet(QStringLiteral("QFrame#groupBox { border: 1px solid %1; border-radius: 12px; }")
                                  .arg(AppTheme::cssColour(AppTheme::divider)));
    m_groupBoxLayout = new QVBoxLayout(m_groupBox);
    m_groupBoxLayout->setContentsMargins(6, 6, 6, 6);
    m_groupBoxLayout->setSpacing(6);
    holderLayout->addWidget(m_groupBox);
    // The scroll area stretches its content to the viewport. This stretch takes the height left
    // under a short list, so the bordered box stays as tall as its items.
    holderLayout->addStretch(1);
    scroll->setWidget(holder);
    layout->addWidget(scroll, 1);
    return section;
}

QWidget *HomeScreen::buildDesktopSidebarFooter()
{
    const AppLocalizations t = AppLocalizations::of();
    auto *footer = new QFrame(this);
    footer->setObjectName(QStringLiteral("homeFooter"));
    footer->setStyleSheet(
        QStringLiteral("QFrame#homeFooter { border-top: 1px solid %1; }").arg(AppTheme::cssColour(AppTheme::divider)));
    auto *layout = new QVBoxLayout(footer);
    layout->setContentsMargins(16, 12, 16, 16);
    layout->setSpacing(8);
    QPushButton *settings = footerButton(AppIcon::settings, t.settings(), AppTheme::textSecondary, Qt::transparent,
                                         AppTheme::hoverFill, footer);
    settings->setObjectName(QStringLiteral("settingsButton"));
    connect(settings, &QPushButton::clicked, this, &HomeScreen::showSettings);
    layout->addWidget(settings);
    QPushButton *logout = footerButton(AppIcon::logout, t.logout(), AppTheme::logout, QColor::fromRgba(AppTheme::logoutFill),
                                       AppTheme::logoutHover, footer);
    logout->setObjectName(QStringLiteral("logoutButton"));
    connect(logout, &QPushButton::clicked, this, [this] {
        // The logout action is supplied from outside and gets this screen as its argument; without
        // one the button does nothing.
        if (m_services.logout)
            m_services.logout(this);
    });
    layout->addWidget(logout);
    return footer;
}

QWidget *HomeScreen::buildDesktopMainContent()
{
    auto *main = new QWidget(this);
    main->setObjectName(QStringLiteral("homeMainPane"));
    auto *layout = new QVBoxLayout(main);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildDesktopToolbar());
    auto *line = new QFrame(main);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(AppTheme::cssColour(AppTheme::divider)));
    layout->addWidget(line);
    QPointer<HomeScreen> self(this);
    // The tab starts with the current filter state and gets it again from every build(). It does
    // not change that state itself but calls back, so the toolbar button and the tab cannot
    // disagree.
    m_messagesTab = new MessagesTab(
        m_services, m_showFilterPanel, m_filterParams,
        [self](const MessageFilterParams &p) {
            if (self)
                self->updateFilterParams(p);
        },
        [self] {
            if (self)
                self->closeFilterPanel();
        },
        main);
    connect(m_messagesTab, &MessagesTab::memorySpaceRequested, this, &HomeScreen::openMemorySpaceFromDesktop);
    layout->addWidget(m_messagesTab, 1);
    return main;
}

QWidget *HomeScreen::buildDesktopToolbar()
{
    const AppLocalizations t = AppLocalizations::of();
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("homeToolbar"));
    // Keeps its height when an open filter panel leaves the conversation little room.
    bar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(8);
    auto *memory = new ToolbarButton(AppIcon::memory, t.memorySpaceTitle(), bar);
    memory->setObjectName(QStringLiteral("memorySpaceButton"));
    // The toolbar button and the messages tab's request share one slot, so both open the same page
    // under the same conditions.
    connect(memory, &ToolbarButton::clicked, this, &HomeScreen::openMemorySpaceFromDesktop);
    row->addWidget(memory);
    m_filterButton = new ToolbarButton(AppIcon::filterList, t.messageFilter(), bar);
    m_filterButton->setObjectName(QStringLiteral("messageFilterButton"));
    connect(m_filterButton, &ToolbarButton::clicked, this, &HomeScreen::toggleMessageFilter);
    row->addWidget(m_filterButton);
    auto *jump = new ToolbarButton(AppIcon::arrowDownward, t.jumpedToLatestMessage(), bar);
    jump->setObjectName(QStringLiteral("jumpToLatestButton"));
    connect(jump, &ToolbarButton::clicked, this, &HomeScreen::jumpToLatestMessageFromDesktop);
    row->addWidget(jump);
    row->addStretch(1);
    return bar;
}

void HomeScreen::build()
{
    // Without an auth provider this is an empty optional. The expression gives a temporary, and
    // the reference keeps it alive to the end of the function.
    const std::optional<QJsonObject> &info =
        m_services.auth ? m_services.auth->deviceInfo() : std::optional<QJsonObject>();
    // A name that is missing, empty or not a string shows the application's name instead.
    const QJsonValue name = info ? info->value(DeviceKey::name) : QJsonValue();
    Labels::setText(m_deviceName,
                    name.isString() && !name.toString().isEmpty() ? name.toString() : QStringLiteral("Parvela"));
    rebuildGroupList();
    // The button and its badge come from the same count, so the button is active exactly when the
    // badge is above 0.
    const int count = getFilterCount(m_filterParams);
    m_filterButton->setActive(count > 0);
    m_filterButton->setBadge(count);
    QPointer<HomeScreen> self(this);
    m_messagesTab->setFields(
        m_showFilterPanel, m_filterParams,
        [self](const MessageFilterParams &p) {
            if (self)
                self->updateFilterParams(p);
        },
        [self] {
            if (self)
                self->closeFilterPanel();
        });
}

void HomeScreen::rebuildGroupList()
{
    const std::optional<QJsonArray> groups = m_services.groups ? m_services.groups->groups() : std::nullopt;
    const std::optional<QString> selected = currentGroupId();
    // A group without an id adds an empty string rather than being skipped, so that position i
    // here is also position i in the groups array. The loops below rely on that.
    QStringList ids;
    for (const QJsonValue &value : groups.value_or(QJsonArray()))
        ids << RecordField::idOf(value.toObject()).value_or(QString());
    // The same groups with the same one selected: only names and counts can
    // differ, and the items stay (a click on one is not lost to a status tick).
    if (!ids.isEmpty() && ids == m_groupItemIds && selected == m_groupItemSelected
        && m_groupBoxLayout->count() == ids.size()) {
        // Reached when, say, groups A and B are still listed in that order with A selected and
        // only a device count has changed. Choosing B rebuilds instead, because the border, the
        // colours and the settings button are fixed when an item is made. The list is not empty
        // here, so groups has a value.
        for (qsizetype i = 0; i < ids.size(); ++i)
            updateGroupItem(m_groupBoxLayout->itemAt(int(i))->widget(), groups->at(i).toObject());
        return;
    }
    // From here the old items go and the new ids and selection are noted, for the next call to
    // compare with.
    clearLayout(m_groupBoxLayout);
    m_groupItemIds = ids;
    m_groupItemSelected = selected;
    // An empty list never takes the short path above, so the placeholder is made anew each time.
    if (ids.isEmpty()) {
        m_groupBoxLayout->addWidget(buildNoGroupsWidget());
        return;
    }
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const QJsonObject group = groups->at(i).toObject();
        QWidget *item = buildGroupItem(group, selected && ids[i] == *selected);
        // A new item is built without texts and filled by the function that also refreshes kept
        // items, so both show a group in the same way.
        updateGroupItem(item, group);
        m_groupBoxLayout->addWidget(item);
    }
}

void HomeScreen::updateGroupItem(QWidget *item, const QJsonObject &group)
{
    if (!item)
        return;
    const QJsonValue name = group.value(DeviceKey::name);
    // The labels and the icon are found by the object names that buildGroupItem() gives them. A
    // name changed in only one of the two places would leave the text unset without any error.
    if (auto *label = item->findChild<QLabel *>(QStringLiteral("groupName")))
        Labels::setText(label, name.isString() ? name.toString() : QStringLiteral("未命名群组"));
    // A record without a device array counts as 0 devices.
    const qsizetype count = group.isEmpty() ? 0 : group.value(DeviceKey::devices).toArray().size();
    if (auto *label = item->findChild<QLabel *>(QStringLiteral("groupMembers")))
        Labels::setText(label, AppLocalizations::of().deviceCount(count));
    // An empty record has no members to show, so its icon is hidden; it comes back once a record
    // with content arrives.
    if (auto *icon = item->findChild<QWidget *>(QStringLiteral("groupMembersIcon")))
        icon->setVisible(!group.isEmpty());
}

std::optional<QJsonObject> HomeScreen::listedGroup(const std::optional<QString> &id) const
{
    // Gives the record as the provider holds it now, or nothing when the id is empty, there is no
    // list, or the group has left it.
    if (!id || !m_services.groups || !m_services.groups->groups())
        return std::nullopt;
    for (const QJsonValue &v : *m_services.groups->groups()) {
        const QJsonObject g = v.toObject();
        // The id has a value here, so a listed record without one can never match.
        if (RecordField::idOf(g) == id)
            return g;
    }
    return std::nullopt;
}

QWidget *HomeScreen::buildNoGroupsWidget()
{
    const AppLocalizations t = AppLocalizations::of();
    auto *empty = new QWidget(m_groupBox);
    empty->setObjectName(QStringLiteral("noGroupsView"));
    auto *layout = new QVBoxLayout(empty);
    layout->setContentsMargins(16, 20, 16, 20);
    layout->setSpacing(8);
    layout->addWidget(new IconView(AppIcon::groupOff, 36, QColor::fromRgba(AppTheme::textTertiary), empty), 0,
                      Qt::AlignHCenter);
    QLabel *message = Labels::make(t.noGroupsMessage(), {.pixelSize = 14, .weight = 500, .colour = AppTheme::textSecondary,
                                                         .alignment = Qt::AlignHCenter, .wordWrap = true},
                                   empty);
    message->setObjectName(QStringLiteral("noGroupsMessage"));
    layout->addWidget(message);
    QLabel *hint = Labels::make(t.noGroupsHint(), {.pixelSize = 12, .colour = AppTheme::textTertiary,
                                                   .alignment = Qt::AlignHCenter, .wordWrap = true},
                                empty);
    hint->setObjectName(QStringLiteral("noGroupsHint"));
    layout->addWidget(hint);
    return empty;
}

QWidget *HomeScreen::buildGroupItem(const QJsonObject &group, bool selected)
{
    const AppLocalizations t = AppLocalizations::of();
    const std::optional<QString> id = RecordField::idOf(group);
    QPointer<HomeScreen> self(this);
    // Clicks look the group up again: the item outlives status changes.
    auto *item = new ClickFrame(
        [self, id] {
            // A click on the group already selected is ignored. Setting it again could bring a
            // group notification, and that would clear the filter.
            if (!self || !self->m_services.groups || id == self->currentGroupId())
                return;
            // Only the id is kept in the item; the record is fetched at the click. A group no
            // longer in the list is not selected.
            if (const std::optional<QJsonObject> listed = self->listedGroup(id))
                self->m_services.groups->setCurrentGroup(*listed);
        },
        m_groupBox);
    item->setObjectName(QStringLiteral("groupItem"));
    item->setProperty("groupId", id.value_or(QString()));
    item->setProperty("selected", selected);
    item->setStyleSheet(QStringLiteral("QFrame#groupItem { background: %1; border: %2 solid %3; border-radius: 10px; }")
                            .arg(selected ? AppTheme::cssColour(AppTheme::accentWash) : QStringLiteral("white"),
                                 selected ? QStringLiteral("2px") : QStringLiteral("1px"),
                                 AppTheme::cssColour(selected ? AppTheme::accent : AppTheme::groupItemBorder)));
    auto *row = new QHBoxLayout(item);
    row->setContentsMargins(12, 10, 10, 10);
    row->setSpacing(8);
    auto *column = new QVBoxLayout();
    column->setSpacing(4);
    // The text stays empty until updateGroupItem() runs; only the look that depends on the
    // selection is decided here.
    QLabel *nameLabel = Labels::elided(QString(), {.pixelSize = 14, .weight = selected ? 600 : 500,
                                                   .colour = selected ? AppTheme::accent : AppTheme::textPrimary},
                                       item);
    nameLabel->setObjectName(QStringLiteral("groupName"));
    column->addWidget(nameLabel);

    auto *members = new QHBoxLayout();
    members->setSpacing(4);
    auto *icon = new IconView(AppIcon::devices, 14, QColor::fromRgba(AppTheme::textSecondary), item);
    icon->setObjectName(QStringLiteral("groupMembersIcon"));
    members->addWidget(icon);
    QLabel *memberText = Labels::make(QString(), {.pixelSize = 12, .colour = AppTheme::textSecondary}, item);
    memberText->setObjectName(QStringLiteral("groupMembers"));
    members->addWidget(memberText);
    members->addStretch(1);
    column->addLayout(members);
    row->addLayout(column, 1);

    // Only the selected item has the settings button. Since a new selection rebuilds the list, the
    // button moves along with it.
    if (selected) {
        auto *gear = new QPushButton(item);
        gear->setObjectName(QStringLiteral("groupSettingsButton"));
        gear->setCursor(Qt::PointingHandCursor);
        gear->setFixedSize(30, 30);
        gear->setIcon(AppIcons::icon(AppIcon::settings, QColor::fromRgba(AppTheme::accent), 16));
        gear->setIconSize(QSize(16, 16));
        gear->setToolTip(t.groupManagement());
        gear->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: none; border-radius: 8px; padding: 0; }"
                                           "QPushButton:hover { background: %2; }")
                                .arg(AppTheme::cssColour(AppTheme::accentTint),
                                     AppTheme::cssColour(AppTheme::accentTintHover)));
        // Takes the listed record at the time of the click, which may be newer than the one the
        // item was built from. The copy made then is used only when the group is no longer listed.
        connect(gear, &QPushButton::clicked, this, [self, id, group] {
            if (self)
                self->showGroupManagement(self->listedGroup(id).value_or(group));
        });
        row->addWidget(gear, 0, Qt::AlignVCenter);
    }
    return item;
}

// --- filter -------------------------------------------------------------------

int HomeScreen::getFilterCount(const std::optional<MessageFilterParams> &params)
{
    // Missing parameters and empty ones both mean that there is no filter.
    if (!params || params->isEmpty())
        return 0;
    // Only the keyword and the type are counted, so the result is 0, 1 or 2. A keyword "hi" with
    // the number 0 as type gives 1, because a numeric 0 does not count as a type; with the type
    // "image" it gives 2. Other keys do not raise the badge.
    int count = 0;
    const std::optional<QString> keyword = RecordField::presentTextForm(params->value(FilterKey::searchKeyword));
    if (keyword && !keyword->isEmpty())
        ++count;
    const QJsonValue type = params->value(FilterKey::type);
    const std::optional<QString> typeText = RecordField::presentTextForm(type);
    if (typeText && !typeText->isEmpty() && !(type.isDouble() && type.toDouble() == 0))
        ++count;
    return count;
}

bool HomeScreen::isFilterActive(const std::optional<MessageFilterParams> &params)
{
    return getFilterCount(params) > 0;
}

void HomeScreen::toggleMessageFilter()
{
    // Applying a filter closes the panel, so an open panel goes with no filter. Closing it here
    // without applying one therefore leaves the conversation unfiltered.
    m_showFilterPanel = !m_showFilterPanel;
    // Opening the panel starts from no filter.
    if (m_showFilterPanel)
        m_filterParams = std::nullopt;
    build();
}

void HomeScreen::updateFilterParams(const MessageFilterParams &params)
{
    Console::print(QStringLiteral("🔍 更新筛选参数: ") + QString::fromUtf8(JsonText::value(params)));
    // Empty parameters are stored as they are; getFilterCount() gives 0 for them, so they work
    // like a cleared filter.
    m_filterParams = params;
    m_showFilterPanel = false;
    build();
    if (!params.isEmpty())
        Console::print(QStringLiteral("🔍 设置筛选参数: ") + QString::fromUtf8(JsonText::value(params)));
    else
        Console::print(QStringLiteral("🔍 清除筛选参数"));
}

void HomeScreen::closeFilterPanel()
{
    // Only the panel goes; the parameters stay untouched.
    m_showFilterPanel = false;
    build();
}

void HomeScreen::onGroupChanged()
{
    // The one reaction to a group notification: the filter first, then the
    // sidebar and the messages tab, each once. Every notification clears the
    // filter and closes its panel, a reload or a status change of the same
    // group as well as a switch.
    if (m_followingGroups && Navigator::isMounted(this)) {
        // Group signals that come before the first-frame step skip this block: they fill the
        // sidebar but report nothing to the refresh manager.
        Console::print(QStringLiteral("检测到群组变化"));
        // The id may be empty, when the current group has gone and no other has taken its place.
        if (m_services.refresh)
            m_services.refresh->onGroupChanged(currentGroupId());
        m_filterParams = std::nullopt;
        m_showFilterPanel = false;
    }
    // Runs after the reset, so the messages tab gets the new group and the cleared filter in one
    // pass instead of first showing the new group with the old filter.
    build();
}

// --- toolbar and sidebar actions -------------------------------------------------

void HomeScreen::openMemorySpaceFromDesktop()
{
    const std::optional<QString> groupId = currentGroupId();
    // The memory space belongs to one group, so without a selection the user is asked to choose
    // one and no page opens.
    if (!groupId) {
        showMessage(QStringLiteral("请先选择群组"));
        return;
    }
    Navigator *n = Navigator::of(this);
    if (!n)
        return;
    auto *page = new MemorySpaceScreen({m_services}, groupId, std::nullopt);
    n->push(page);
    // The memory space writes flags into the stored conversation; the open chat reads them back once it closes.
    QPointer<ChatScreen> chat = m_messagesTab ? m_messagesTab->chatScreen() : nullptr;
    // The navigator reports every removed page, so the handler waits for this one. The chat was
    // noted when the page opened and may have been replaced since; the guarded pointer then skips
    // the call. With the page as context, the connection ends along with it.
    connect(n, &Navigator::pageRemoved, page, [page, chat](QWidget *removed) {
        if (removed == page && chat)
            chat->state()->onMemorySpaceClosed();
    });
}

void HomeScreen::jumpToLatestMessageFromDesktop()
{
    try {
        // The call names no screen: the key manager finds the open chat. If that throws, the user
        // is told that the jump failed and the window carries on.
        ChatScreenKeyManager::jumpToLatestMessage();
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("跳转到最新消息失败: ") + AppError::textOf(e));
        showMessage(QStringLiteral("跳转失败，请稍后重试"));
    }
}

void HomeScreen::showGroupManagement(const QJsonObject &group)
{
    if (Navigator *n = Navigator::of(this))
        n->push(new GroupManagementScreen(group, GroupActions::of(m_services.groups)));
}

void HomeScreen::showJoinGroupOptions()
{
    Navigator *n = Navigator::of(this);
    if (!n)
        return;
    auto *page = new JoinGroupScreen(GroupActions::of(m_services.groups));
    n->push(page);
    // Slides in from the right edge.
    auto *slide = new QPropertyAnimation(page, "pos", page);
    // Starts after the push, on a page the navigator already holds. In a window 1000 wide the page
    // moves from x = 1000 to 0. The animation is the page's child, so closing the page in
    // mid-slide ends it too, and otherwise it deletes itself when done.
    slide->setDuration(300);
    slide->setStartValue(QPoint(n->width(), 0));
    slide->setEndValue(QPoint(0, 0));
    slide->setEasingCurve(QEasingCurve::OutCubic);
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

void HomeScreen::showSettings()
{
    if (Navigator *n = Navigator::of(this))
        n->push(new SettingsScreen(m_services));
}

void HomeScreen::showMessage(const QString &text)
{
    // The share handoff can report at any time, so a message for a screen that is no longer
    // mounted is dropped.
    if (!Navigator::isMounted(this))
        return;
    SnackBarHost::show(this, {.text = text, .duration = 2s});
}

// --- create group ----------------------------------------------------------------

DialogRoute *HomeScreen::showCreateGroupDialog()
{
    Navigator *n = Navigator::of(this);
    if (!n)
        return nullptr;
    auto *dialog = new CreateGroupDialog();
    // The dialog is shown before the handlers below are connected, because they copy the route and
    // need it set.
    QPointer<DialogRoute> route = n->showDialog(dialog, dialog->dialogOptions(false));
    QPointer<CreateGroupDialog> body(dialog);
    QPointer<HomeScreen> self(this);
    // The context is this screen, so a submission after its destruction starts nothing. The
    // creation gets guarded handles to the dialog and its route, since either can go while it
    // runs.
    connect(dialog, &CreateGroupDialog::submitted, this, [self, route, body] {
        if (self)
            self->createGroup(route, body);
    });
    connect(dialog, &CreateGroupDialog::cancelled, route, [route] {
        if (route)
            route->close();
    });
    return route;
}

QCoro::Task<> HomeScreen::createGroup(QPointer<DialogRoute> route, QPointer<CreateGroupDialog> dialog)
{
    if (!dialog)
        co_return;
    const AppLocalizations t = AppLocalizations::of();
    // Spaces around the name are dropped, so a name of spaces alone counts as empty.
    const QString name = dialog->field()->text().trimmed();
    if (name.isEmpty()) {
        // The dialog became busy before it sent the signal. It is released here and stays open, so
        // that a name can be typed.
        dialog->setBusy(false);
        SnackBarHost::show(this, {.text = t.pleaseEnterGroupName(), .kind = SnackBar::Kind::error});
        co_return;
    }
    // Taken before the wait, because after it neither this nor the provider can be relied on to
    // exist.
    QPointer<HomeScreen> self(this);
    QPointer<GroupProvider> groups = m_services.groups;
    // Not inside ?: : g++ 12 mishandles temporaries of a co_await there.
    bool ok = false;
    // Without a provider the result stays false, and the general failure text is shown at the end.
    if (groups)
        ok = co_await groups->createGroup(name);
    // Nothing of the screen may be used after the wait until this check has passed. Name and texts
    // are locals of the coroutine and stay valid.
    if (!Navigator::isMounted(self))
        co_return;
    // The dialog closes on failure as well as on success, so the outcome shows as a message over
    // the home window and another try starts with a new dialog.
    if (route && route->isOpen())
        route->close();
    if (ok) {
        SnackBarHost::show(this, {.text = t.groupCreatedSuccessfully(name), .kind = SnackBar::Kind::success});
        co_return;
    }
    // The provider's own reason is preferred; an empty one, or a provider that has gone, gives the
    // general text.
    const std::optional<QString> error = groups ? groups->errorMessage() : std::nullopt;
    SnackBarHost::show(this, {.text = error && !error->isEmpty() ? *error : t.createGroupFailed(),
                              .kind = SnackBar::Kind::error});
}

// --- terms ---------------------------------------------------------------------

QCoro::Task<> HomeScreen::checkTermsAgreement()
{
    // The caller does not wait for this task, so an exception would reach nobody. It is caught and
    // logged here, and the screen goes on without the terms dialog.
    QPointer<HomeScreen> self(this);
    try {
        // The stored answer is read in a later turn, so that the first-frame
        // step after this one runs before any dialog shows.
        co_await TimeScale::sleep(0ms);
        if (!Navigator::isMounted(self))
            co_return;
        const std::optional<bool> accepted =
            m_services.storage ? m_services.storage->getBool(PreferenceKey::termsAccepted) : std::nullopt;
        // Only a stored true skips the dialog. An answer that was never given, a stored false or a
        // missing storage all lead to the question.
        if (accepted == true)
            co_return;
        Navigator *n = Navigator::of(this);
        if (!n)
            co_return;
        // The callback goes into the dialog's constructor, before showDialog() has returned a
        // route. The shared holder lets it see the handle filled in afterwards, where a plain copy
        // would stay null.
        auto route = std::make_shared<QPointer<DialogRoute>>();
        auto *dialog = new TermsAgreementDialog(m_services.storage, [self, route] {
            // Closing comes before the check on the screen, so an accepted dialog goes away even
            // when the screen is no longer mounted.
            if (*route)
                (*route)->close();
            if (!Navigator::isMounted(self))
                return;
            self->build();
            // The view is redrawn at once and the full refresh follows half a second later. The
            // screen can go in that time, so the delayed step checks it again.
            TimeScale::singleShot(500ms, self, [self] {
                if (Navigator::isMounted(self))
                    self->forceRefreshAllStates();
            });
        });
        *route = n->showDialog(dialog, dialog->dialogOptions(false));
    } catch (const std::exception &e) {
        DebugConfig::filteredPrint(QStringLiteral("❌ [HOME] 检查协议同意状态失败: ") + AppError::textOf(e));
    }
}

void HomeScreen::forceRefreshAllStates()
{
    // The resume sequence does the work, so accepting the terms runs the same refresh that it
    // offers elsewhere.
    m_resume->forceRefreshAllStates();
}
