/*
 * Builds the main window after login: a fixed sidebar with header, group list and footer, and a
 * pane with a toolbar above the messages tab. The constructor fills in the services, creates the
 * widgets once and then calls build(), which later changes call again to push the current state
 * into those widgets. The filter and the panel flag live here and reach the tab through build(),
 * while the tab reports back through callbacks. The first show starts the terms check, the status
 * refresh and the share listener. Longer work runs in coroutines that check after each wait that
 * the screen is still mounted.
 */
#include "screens/home_screen.h"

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
#include <QTimer>
#include <QVBoxLayout>

#include "app/error_filters.h"
#include "app/root_objects.h"
#include "platform/preferences_store.h"
#include "providers/memory_provider.h"
#include "config/app_config.h"
#include "l10n/app_localizations.h"
#include "models/chat_message.h"
#include "providers/auth_provider.h"
#include "providers/group_provider.h"
#include "screens/chat_screen_key_manager.h"
#include "screens/group_management_screen.h"
#include "screens/join_group_screen.h"
#include "screens/memory_space_screen.h"
#include "screens/messages_tab.h"
#include "screens/settings_screen.h"
#include "services/chat_service.h"
#include "services/local_storage_service.h"
#include "services/status_refresh_manager.h"
#include "services/system_share_service.h"
#include "services/websocket_manager.h"
#include "services/websocket_service.h"
#include "theme/app_theme.h"
#include "utils/console.h"
#include "utils/time_scale.h"
#include "widgets/connection_status_widget.h"
#include "utils/app_error.h"
#include "widgets/labels.h"
#include "widgets/logout_dialog.h"
#include "widgets/modern_dialog.h"
#include "widgets/navigator.h"
#include "widgets/snack_bar_host.h"
#include "widgets/spinner.h"
#include "widgets/terms_agreement_dialog.h"

using namespace std::chrono_literals;

namespace {

// QRgb literals are written 0xAARRGGBB, so the leading FF makes these three colours opaque.
constexpr QRgb kSidebarLine = 0xFFF3F4F6;
constexpr QRgb kLogoutText = 0xFFE53935;
constexpr QRgb kLogoutGround = 0xFFFFEBEE;

QColor accent(qreal alpha = 1)
{
    QColor c = QColor::fromRgba(AppTheme::accent);
    // Replaces whatever alpha the theme colour carries, so accent(0.1) is a tint of one tenth
    // opacity and accent() is fully opaque.
    c.setAlphaF(alpha);
    return c;
}

// The text of a JSON value as the filter count reads it.
std::optional<QString> presentText(const QJsonValue &value)
{
    // A missing key and an explicit null both count as no value. An empty string does not: it
    // comes back as empty text, and getFilterCount has to test for that itself.
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (value.isString())
        return value.toString();
    // Numbers go through the id formatter first, and plain number formatting is the fallback when
    // that yields nothing.
    if (value.isDouble())
        return ChatMessage::idText(value).value_or(QString::number(value.toDouble()));
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return QString::fromUtf8(QJsonDocument::fromVariant(value.toVariant()).toJson(QJsonDocument::Compact));
}

QString paramsText(const MessageFilterParams &params)
{
    return QString::fromUtf8(QJsonDocument(params).toJson(QJsonDocument::Compact));
}

// One reconnect on resume with its console lines; the success line follows
// the call's completion, not its result.
template <class Connection> QCoro::Task<> reconnectWithLines(QPointer<Connection> connection, QString who)
{
    // The pointer and the name are taken by value because the coroutine can still be suspended
    // when the caller's temporaries are gone. Standard exceptions end in the catch below, so a
    // failed socket attempt does not stop handleAppResumed from going on to the connection
    // manager.
    Console::print(QStringLiteral("🔄 ") + who + QStringLiteral("未连接，尝试重连..."));
    try {
        if (connection)
            co_await connection->reconnect();
        Console::print(QStringLiteral("✅ ") + who + QStringLiteral("重连成功"));
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("❌ ") + who + QStringLiteral("重连失败: ") + AppError::textOf(e));
    }
}

const char *sharedTypeName(SharedContentType type)
{
    switch (type) {
    case SharedContentType::text:
        return "text";
    case SharedContentType::image:
        return "image";
    case SharedContentType::video:
        return "video";
    case SharedContentType::audio:
        return "audio";
    case SharedContentType::file:
        return "file";
    case SharedContentType::files:
        return "files";
    }
    // Reached for a value outside the enumerators. The switch has no default, which lets the
    // compiler warn when a new enumerator is left out.
    return "";
}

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
        // An 18-pixel icon at offset 7 leaves 7 pixels on every side of the 32-pixel tile (7 + 18
        // + 7). The device pixel ratio keeps it sharp on high-density screens.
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
        // Letting go outside the frame cancels the click, as with a normal button. The callback is
        // the last thing to run because it may lead to a rebuild of the list that holds this
        // frame; rebuildGroupList defers the deletion, so the frame and its stored function
        // survive the call.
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
                         .arg(AppTheme::cssColour(0xFFF3F4F6)));
    return b;
}

QPushButton *footerButton(AppIcon icon, const QString &label, QRgb text, QRgb ground, QWidget *parent)
{
    auto *b = new QPushButton(label, parent);
    b->setCursor(Qt::PointingHandCursor);
    b->setIcon(AppIcons::icon(icon, QColor::fromRgba(text), 18));
    b->setIconSize(QSize(18, 18));
    b->setMinimumHeight(40);
    b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 10px;"
                                    " padding: 8px 12px; font-size: 14px; font-weight: 500; text-align: left; }"
                                    "QPushButton:hover { background: %3; }")
                         .arg(AppTheme::cssColour(ground), AppTheme::cssColour(text),
                              AppTheme::cssColour(ground == 0x00000000 ? 0xFFF3F4F6 : 0xFFFFCDD2)));
    return b;
}

} // namespace

// ---------------------------------------------------------------------------

// The create-group dialog: a name field and a busy flag.
class CreateGroupDialog : public DialogCard
{
    Q_OBJECT
public:
    // Reports through submitted() and cancelled() and does not close itself or talk to a provider;
    // showCreateGroupDialog wires both signals. Since the class has Q_OBJECT inside a source file,
    // the moc include at the end of this file is needed for it to link.
    explicit CreateGroupDialog(QWidget *parent = nullptr) : DialogCard(400, 20, parent)
    {
        setObjectName(QStringLiteral("createGroupDialog"));
        const AppLocalizations t = AppLocalizations::of();
        auto *outer = new QVBoxLayout(body());
        outer->setContentsMargins(24, 24, 24, 24);
        outer->setSpacing(0);
        outer->addWidget(new IconBadge(AppIcon::groupAdd, accent(), 64, 32, body()), 0, Qt::AlignHCenter);
        outer->addSpacing(16);
        outer->addWidget(Labels::make(t.createGroup(), {.pixelSize = 20, .weight = 600, .colour = AppTheme::textPrimary,
                                                       .alignment = Qt::AlignHCenter, .wordWrap = true},
                                      body()));
        outer->addSpacing(20);
        outer->addWidget(Labels::make(t.groupName(), {.pixelSize = 13, .weight = 500, .colour = AppTheme::textSecondary},
                                      body()));
        outer->addSpacing(6);
        m_field = new QLineEdit(body());
        m_field->setObjectName(QStringLiteral("groupNameField"));
        m_field->setPlaceholderText(t.groupNameHint());
        outer->addWidget(m_field);
        outer->addSpacing(24);

        auto *row = new QHBoxLayout();
        row->setSpacing(12);
        m_cancel = new QPushButton(t.cancel(), body());
        m_cancel->setObjectName(QStringLiteral("createGroupCancel"));
        m_cancel->setCursor(Qt::PointingHandCursor);
        m_cancel->setMinimumHeight(44);
        m_cancel->setStyleSheet(QStringLiteral("QPushButton { background: white; color: %1; border: 1px solid %2;"
                                               " border-radius: 10px; font-size: 14px; font-weight: 500; }"
                                               "QPushButton:disabled { color: %3; }")
                                    .arg(AppTheme::cssColour(AppTheme::textSecondary),
                                         AppTheme::cssColour(AppTheme::border),
                                         AppTheme::cssColour(AppTheme::textTertiary)));
        m_create = new QPushButton(body());
        m_create->setObjectName(QStringLiteral("createGroupConfirm"));
        m_create->setCursor(Qt::PointingHandCursor);
        m_create->setMinimumHeight(44);
        m_create->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: none; border-radius: 10px; }"
                                               "QPushButton:disabled { background: %2; }")
                                    .arg(AppTheme::cssColour(AppTheme::accent), AppTheme::cssColour(0xB3EC445A)));
        // The button has no text of its own. A layout inside it holds the spinner and the label,
        // and the stretches on both sides keep the pair centred whether or not the spinner shows.
        auto *createLayout = new QHBoxLayout(m_create);
        createLayout->setContentsMargins(12, 0, 12, 0);
        createLayout->setSpacing(8);
        createLayout->addStretch(1);
        m_spinner = new Spinner(Qt::white, 16, 2, m_create);
        // The spinner and the label lie on top of the button, so they let the mouse through and a
        // press on them still reaches it.
        m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_spinner->hide();
        createLayout->addWidget(m_spinner);
        m_createLabel = Labels::make(t.createGroup(), {.pixelSize = 14, .weight = 600, .colour = 0xFFFFFFFF}, m_create);
        m_createLabel->setObjectName(QStringLiteral("createGroupLabel"));
        m_createLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
        createLayout->addWidget(m_createLabel);
        createLayout->addStretch(1);
        row->addWidget(m_cancel, 1);
        row->addWidget(m_create, 1);
        outer->addLayout(row);
        // Giving focus to the dialog puts the cursor in the name field, so the user can type at
        // once.
        setFocusProxy(m_field);

        connect(m_create, &QPushButton::clicked, this, &CreateGroupDialog::submit);
        connect(m_field, &QLineEdit::returnPressed, this, &CreateGroupDialog::submit);
        connect(m_cancel, &QPushButton::clicked, this, &CreateGroupDialog::cancelled);
    }

    QLineEdit *field() const { return m_field; }
    bool isBusy() const { return m_busy; }
    void setBusy(bool busy)
    {
        // The flag and the disabled widgets do two jobs: disabling stops the mouse, and the flag
        // stops submit() when it is reached another way. Cancel is locked too, so the dialog's own
        // buttons cannot close it while a creation runs.
        m_busy = busy;
        m_field->setEnabled(!busy);
        m_cancel->setEnabled(!busy);
        m_create->setEnabled(!busy);
        m_spinner->setVisible(busy);
        Labels::setText(m_createLabel, busy ? AppLocalizations::of().creating() : AppLocalizations::of().createGroup());
        // A disabled field loses the keyboard focus, so it is given back once the field is enabled
        // again, ready for a corrected name.
        if (!busy)
            m_field->setFocus();
    }

Q_SIGNALS:
    void submitted();
    void cancelled();

private:
    void submit()
    {
        // Enter while a creation runs is ignored, as the disabled button is.
        if (m_busy)
            return;
        // Busy has to be set before the signal goes out. The receiver can answer within the emit,
        // as createGroup does for an empty name by calling setBusy(false); with the order
        // reversed, that unlock would be overwritten and the dialog would stay locked.
        setBusy(true);
        Q_EMIT submitted();
    }

    QLineEdit *m_field;
    QPushButton *m_cancel;
    QPushButton *m_create;
    Spinner *m_spinner;
    QLabel *m_createLabel;
    bool m_busy = false;
};

// ---------------------------------------------------------------------------

HomeScreen::HomeScreen(QWidget *parent) : HomeScreen(Services{}, parent) {}

HomeScreen::HomeScreen(Services services, QWidget *parent) : QWidget(parent), m_services(std::move(services))
{
    setObjectName(QStringLiteral("homeScreen"));
    setAutoFillBackground(true);
    // Services come first because the layout hands some of them to its children. The layout comes
    // before the connections and before build(), since build() and rebuildGroupList write to
    // widgets that buildDesktopLayout creates.
    resolveServices();
    // Records the group the filter belongs to at the start, so that a later change signal for the
    // same group does not count as a switch.
    m_filterGroupId = currentGroupId();
    buildDesktopLayout();
    // A change of login or device data redraws everything through build(), while the provider's
    // signal below redraws the group list alone. The wider reaction to a group change is connected
    // in afterFirstFrame.
    if (m_services.auth)
        connect(m_services.auth, &AuthProvider::changed, this, &HomeScreen::build);
    if (m_services.groups)
        connect(m_services.groups, &GroupProvider::changed, this, &HomeScreen::rebuildGroupList);
    if (m_services.lifecycle)
        connect(m_services.lifecycle, &AppLifecycle::stateChanged, this, &HomeScreen::didChangeAppLifecycleState);
    build();
}

HomeScreen::~HomeScreen() = default;

void HomeScreen::resolveServices()
{
    // Services passed in by the caller are kept and only the gaps are filled, which lets a caller
    // supply its own objects. Auth, groups and memory come from the root objects and stay null
    // when there are none, which is why the code below tests them before use.
    RootObjects *roots = RootObjects::of(this);
    if (!m_services.auth && roots)
        m_services.auth = roots->get<AuthProvider>();
    if (!m_services.groups && roots)
        m_services.groups = roots->get<GroupProvider>();
    if (!m_services.refresh)
        m_services.refresh = &StatusRefreshManager::instance();
    if (!m_services.share)
        m_services.share = &SystemShareService::instance();
    if (!m_services.storage)
        m_services.storage = &LocalStorageService::instance();
    if (!m_services.lifecycle)
        m_services.lifecycle = &AppLifecycle::instance();
    if (!m_services.connection)
        m_services.connection = &WebSocketManager::instance();
    if (!m_services.socket)
        m_services.socket = &WebSocketService::instance();
    // Unlike the shared instances around it, this service is created here and held by shared
    // pointer, so the screens and sends that copy the pointer can outlive this window.
    if (!m_services.chat)
        m_services.chat = std::make_shared<ChatService>(AppConfig::instance().apiBaseUrl());
    if (!m_services.memory && roots)
        m_services.memory = roots->get<MemoryProvider>();
    if (!m_services.preferences)
        m_services.preferences = &PreferencesStore::instance();
}

std::optional<QString> HomeScreen::currentGroupId() const
{
    // Empty in three cases: no provider, no current group, or a current group whose id cannot be
    // read as text. Callers treat all three as no group being selected.
    if (!m_services.groups || !m_services.groups->currentGroup())
        return std::nullopt;
    return ChatMessage::idText(m_services.groups->currentGroup()->value(QStringLiteral("id")));
}

void HomeScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Qt sends a show event each time the window reappears, for example after being hidden. The
    // flag limits the start-up work to the first one; a second run would connect onGroupChanged
    // twice.
    if (m_firstFrameDone)
        return;
    m_firstFrameDone = true;
    // Once the first frame is on screen.
    QTimer::singleShot(0, this, &HomeScreen::afterFirstFrame);
}

void HomeScreen::afterFirstFrame()
{
    // Returns at its first wait, so the remaining lines here run before the terms dialog can
    // appear.
    checkTermsAgreement();
    // This is the second slot on the same signal. Qt calls slots in the order of connection, so
    // rebuildGroupList runs first and onGroupChanged follows, which ends in a full build().
    if (m_services.groups)
        connect(m_services.groups, &GroupProvider::changed, this, &HomeScreen::onGroupChanged);
    if (m_services.refresh) {
        // The manager is initialised before it is told that the app has started.
        m_services.refresh->initialize();
        m_services.refresh->onAppStart();
    }
    setupSystemShareListener();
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
                               .arg(AppTheme::cssColour(kSidebarLine)));
    auto *side = new QVBoxLayout(sidebar);
    // The one-pixel right margin keeps the child widgets off the sidebar's border line, which they
    // would otherwise paint over. That leaves them 279 of the 280 pixels.
    side->setContentsMargins(0, 0, 1, 0);
    side->setSpacing(0);
    side->addWidget(buildDesktopHeaderWithStatus());
    side->addWidget(buildGroupSection());
    side->addStretch(1);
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
    titleRow->addWidget(new ConnectionStatusWidget(header));
    titleRow->addStretch(1);
    column->addLayout(titleRow);
    // Created empty; build() writes the device name, or the app's name when there is none. The
    // elided label shortens a long name instead of widening the fixed sidebar.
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

    // Only the frame and its layout are made here. The rows inside belong to rebuildGroupList,
    // which empties and refills this layout, so nothing permanent should be added to it.
    m_groupBox = new QFrame(section);
    m_groupBox->setObjectName(QStringLiteral("groupBox"));
    m_groupBox->setStyleSheet(QStringLiteral("QFrame#groupBox { border: 1px solid %1; border-radius: 12px; }")
                                  .arg(AppTheme::cssColour(0xFFF3F4F6)));
    m_groupBoxLayout = new QVBoxLayout(m_groupBox);
    m_groupBoxLayout->setContentsMargins(6, 6, 6, 6);
    m_groupBoxLayout->setSpacing(6);
    layout->addWidget(m_groupBox);
    return section;
}

QWidget *HomeScreen::buildDesktopSidebarFooter()
{
    const AppLocalizations t = AppLocalizations::of();
    auto *footer = new QFrame(this);
    footer->setObjectName(QStringLiteral("homeFooter"));
    footer->setStyleSheet(
        QStringLiteral("QFrame#homeFooter { border-top: 1px solid %1; }").arg(AppTheme::cssColour(kSidebarLine)));
    auto *layout = new QVBoxLayout(footer);
    layout->setContentsMargins(16, 12, 16, 16);
    layout->setSpacing(8);
    QPushButton *settings = footerButton(AppIcon::settings, t.settings(), AppTheme::textSecondary, 0x00000000, footer);
    settings->setObjectName(QStringLiteral("settingsButton"));
    connect(settings, &QPushButton::clicked, this, &HomeScreen::showSettings);
    layout->addWidget(settings);
    QPushButton *logout = footerButton(AppIcon::logout, t.logout(), kLogoutText, kLogoutGround, footer);
    logout->setObjectName(QStringLiteral("logoutButton"));
    connect(logout, &QPushButton::clicked, this, [this] { LogoutDialog::showLogoutConfirmDialog(this); });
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
    line->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(AppTheme::cssColour(kSidebarLine)));
    layout->addWidget(line);
    // The callbacks hold a guarded pointer rather than this, so a call that arrives after the
    // screen has been destroyed does nothing.
    QPointer<HomeScreen> self(this);
    m_messagesTab = new MessagesTab(
        m_services.groups, m_showFilterPanel, m_filterParams,
        [self](const MessageFilterParams &p) {
            if (self)
                self->updateFilterParams(p);
        },
        [self] {
            if (self)
                self->closeFilterPanel();
        },
        main);
    layout->addWidget(m_messagesTab, 1);
    return main;
}

QWidget *HomeScreen::buildDesktopToolbar()
{
    const AppLocalizations t = AppLocalizations::of();
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("homeToolbar"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(8);
    auto *memory = new ToolbarButton(AppIcon::memory, t.memorySpaceTitle(), bar);
    memory->setObjectName(QStringLiteral("memorySpaceButton"));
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
    // The conditional yields a temporary optional, and binding it to a const reference keeps it
    // alive to the end of the function. Without an auth provider it is empty, and the name falls
    // back below.
    const std::optional<QJsonObject> &info =
        m_services.auth ? m_services.auth->deviceInfo() : std::optional<QJsonObject>();
    const QJsonValue name = info ? info->value(QStringLiteral("name")) : QJsonValue();
    Labels::setText(m_deviceName,
                    name.isString() && !name.toString().isEmpty() ? name.toString() : QStringLiteral("Parvela"));
    rebuildGroupList();
    // The count drives both the highlight and the badge, so the two cannot disagree. A count of 0
    // may be passed as a badge because painting skips anything not above zero.
    const int count = getFilterCount(m_filterParams);
    m_filterButton->setActive(count > 0);
    m_filterButton->setBadge(count);
    // New callbacks go in with every redraw, equal in effect to the ones given at creation,
    // because the tab takes its fields as one set.
    QPointer<HomeScreen> self(this);
    m_messagesTab->update(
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
    // takeAt hands over the layout item but not its widget, which still belongs to the group box.
    // So the widget is hidden at once, to avoid showing beside the new rows, and deleted later,
    // because this can run from inside the click handler of one of these rows.
    while (QLayoutItem *item = m_groupBoxLayout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        // The layout no longer owns an item it has given out, so it is freed here.
        delete item;
    }
    const std::optional<QJsonArray> groups = m_services.groups ? m_services.groups->groups() : std::nullopt;
    // A list not yet known and an empty list look the same to the user: both show the placeholder.
    if (!groups || groups->isEmpty()) {
        m_groupBoxLayout->addWidget(buildNoGroupsWidget());
        return;
    }
    const std::optional<QString> selected = currentGroupId();
    for (const QJsonValue &value : *groups) {
        const QJsonObject group = value.toObject();
        const std::optional<QString> id = ChatMessage::idText(group.value(QStringLiteral("id")));
        // Testing selected first matters: two empty optionals compare equal, so without it every
        // group lacking a readable id would be highlighted while nothing is selected.
        m_groupBoxLayout->addWidget(buildGroupItem(group, selected && id == selected));
    }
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
    const std::optional<QString> id = ChatMessage::idText(group.value(QStringLiteral("id")));
    QPointer<HomeScreen> self(this);
    auto *item = new ClickFrame(
        [self, group, id] {
            if (!self || !self->m_services.groups)
                return;
            // Compared at click time rather than with the selected flag from when the row was
            // built, so a click on the group that is already current does not set it again.
            if (id != self->currentGroupId())
                self->m_services.groups->setCurrentGroup(group);
        },
        m_groupBox);
    item->setObjectName(QStringLiteral("groupItem"));
    // The id and the selection are stored as properties, so a row can be told apart from its
    // siblings, which all share one object name.
    item->setProperty("groupId", id.value_or(QString()));
    item->setProperty("selected", selected);
    // The selected row has a 2-pixel accent border over a faint accent fill (alpha 0x0D of 0xFF,
    // about 5%), and the others a 1-pixel grey border on white.
    item->setStyleSheet(QStringLiteral("QFrame#groupItem { background: %1; border: %2 solid %3; border-radius: 10px; }")
                            .arg(selected ? AppTheme::cssColour(0x0DEC445A) : QStringLiteral("white"),
                                 selected ? QStringLiteral("2px") : QStringLiteral("1px"),
                                 AppTheme::cssColour(selected ? AppTheme::accent : 0xFFEEF0F3)));
    auto *row = new QHBoxLayout(item);
    row->setContentsMargins(12, 10, 10, 10);
    row->setSpacing(8);
    auto *column = new QVBoxLayout();
    column->setSpacing(4);
    const QJsonValue name = group.value(QStringLiteral("name"));
    QLabel *nameLabel = Labels::elided(name.isString() ? name.toString() : QStringLiteral("未命名群组"),
                                       {.pixelSize = 14, .weight = selected ? 600 : 500,
                                        .colour = selected ? AppTheme::accent : AppTheme::textPrimary},
                                       item);
    nameLabel->setObjectName(QStringLiteral("groupName"));
    column->addWidget(nameLabel);

    // The member line looks the group up again in the provider's list.
    auto *members = new QHBoxLayout();
    members->setSpacing(4);
    std::optional<QJsonObject> listed;
    // Without an id the search is skipped, because an empty id would compare equal to that of any
    // listed group that also has none.
    if (id && m_services.groups && m_services.groups->groups()) {
        for (const QJsonValue &v : *m_services.groups->groups()) {
            const QJsonObject g = v.toObject();
            if (ChatMessage::idText(g.value(QStringLiteral("id"))) == id) {
                listed = g;
                break;
            }
        }
    }
    // A group that is not in the list shows a count of 0 and no device icon. For a listed group, a
    // devices value that is missing or not an array also gives 0, since toArray() then returns an
    // empty array.
    qsizetype count = 0;
    if (listed && !listed->isEmpty()) {
        members->addWidget(new IconView(AppIcon::devices, 14, QColor::fromRgba(AppTheme::textSecondary), item));
        count = listed->value(QStringLiteral("devices")).toArray().size();
    }
    QLabel *memberText = Labels::make(t.deviceCount(count), {.pixelSize = 12, .colour = AppTheme::textSecondary}, item);
    memberText->setObjectName(QStringLiteral("groupMembers"));
    members->addWidget(memberText);
    members->addStretch(1);
    column->addLayout(members);
    row->addLayout(column, 1);

    // Only the current group's row carries the gear, so its management page is reached after
    // selecting the group.
    if (selected) {
        auto *gear = new QPushButton(item);
        gear->setObjectName(QStringLiteral("groupSettingsButton"));
        gear->setCursor(Qt::PointingHandCursor);
        gear->setFixedSize(30, 30);
        gear->setIcon(AppIcons::icon(AppIcon::settings, accent(), 16));
        gear->setIconSize(QSize(16, 16));
        gear->setToolTip(t.groupManagement());
        gear->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: none; border-radius: 8px; padding: 0; }"
                                           "QPushButton:hover { background: %2; }")
                                .arg(AppTheme::cssColour(0x1AEC445A), AppTheme::cssColour(0x33EC445A)));
        // The handler keeps its own copy of the group as it was when the row was built; the next
        // rebuild makes a new row with a fresh copy.
        connect(gear, &QPushButton::clicked, this, [self, group] {
            if (self)
                self->showGroupManagement(group);
        });
        row->addWidget(gear, 0, Qt::AlignVCenter);
    }
    return item;
}

// --- filter -------------------------------------------------------------------

int HomeScreen::getFilterCount(const std::optional<MessageFilterParams> &params)
{
    // The result lies between 0 and 2, one for each criterion in use. For example,
    // {"searchKeyword": "hi", "type": 0} gives 1, because the zero type is left out, and
    // {"searchKeyword": "", "type": "image"} also gives 1. Other keys have no effect on the count.
    if (!params || params->isEmpty())
        return 0;
    int count = 0;
    const std::optional<QString> keyword = presentText(params->value(QStringLiteral("searchKeyword")));
    if (keyword && !keyword->isEmpty())
        ++count;
    const QJsonValue type = params->value(QStringLiteral("type"));
    const std::optional<QString> typeText = presentText(type);
    // Only a numeric 0 means no type here; the string "0" is not empty and would be counted.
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
    // Closing the panel with the same button leaves the filter as it is. Since opening clears the
    // filter and applying one closes the panel, an open panel goes with an empty filter.
    m_showFilterPanel = !m_showFilterPanel;
    // Opening the panel starts from no filter.
    if (m_showFilterPanel)
        m_filterParams = std::nullopt;
    build();
}

void HomeScreen::updateFilterParams(const MessageFilterParams &params)
{
    Console::print(QStringLiteral("🔍 更新筛选参数: ") + paramsText(params));
    // The filter is stored and the panel closed before build(), so one redraw shows both changes.
    // An empty object is stored as it is and counts as 0, the same as no filter.
    m_filterParams = params;
    m_showFilterPanel = false;
    build();
    if (!params.isEmpty())
        Console::print(QStringLiteral("🔍 设置筛选参数: ") + paramsText(params));
    else
        Console::print(QStringLiteral("🔍 清除筛选参数"));
}

void HomeScreen::closeFilterPanel()
{
    // Hides the panel and leaves the filter untouched, unlike updateFilterParams.
    m_showFilterPanel = false;
    build();
}

void HomeScreen::onGroupChanged()
{
    if (!Navigator::isMounted(this))
        return;
    Console::print(QStringLiteral("检测到群组变化"));
    const std::optional<QString> groupId = currentGroupId();
    // The refresh manager is told on every change signal, including a reload of the same group;
    // only the filter reset below depends on the id.
    if (m_services.refresh)
        m_services.refresh->onGroupChanged(groupId);
    // A filter belongs to its conversation: it goes when the group does, not
    // on a reload or a status change of the same group.
    if (groupId != m_filterGroupId) {
        // Moving from group 7 to group 9 clears the filter and hides the panel, while a second
        // signal for 9 finds the ids equal and changes nothing. This must happen before build(),
        // so that the new conversation does not open with the old group's filter.
        m_filterGroupId = groupId;
        m_filterParams = std::nullopt;
        m_showFilterPanel = false;
    }
    build();
}

// --- toolbar and sidebar actions -------------------------------------------------

void HomeScreen::openMemorySpaceFromDesktop()
{
    const std::optional<QString> groupId = currentGroupId();
    // Memory space opens for a given group, so without one the user gets a message instead of a
    // new screen.
    if (!groupId) {
        showMessage(QStringLiteral("请先选择群组"));
        return;
    }
    if (Navigator *n = Navigator::of(this))
        n->push(new MemorySpaceScreen(memorySpaceServices(), groupId, std::nullopt));
}

MemorySpaceScreen::Services HomeScreen::memorySpaceServices() const
{
    // The new screen shares this window's collaborators instead of looking up its own, so both
    // work on the same providers and connection. The chat service is shared by pointer and stays
    // alive as long as either holds it.
    MemorySpaceScreen::Services out;
    out.auth = m_services.auth;
    out.groups = m_services.groups;
    out.socket = m_services.socket;
    out.connection = m_services.connection;
    out.storage = m_services.storage;
    out.share = m_services.share;
    out.lifecycle = m_services.lifecycle;
    out.chat = m_services.chat;
    out.memory = m_services.memory;
    out.preferences = m_services.preferences;
    return out;
}

void HomeScreen::jumpToLatestMessageFromDesktop()
{
    try {
        // The open chat screen is reached through the key manager rather than through the messages
        // tab. A standard exception on the way is logged and shown to the user as a short message.
        ChatScreenKeyManager::jumpToLatestMessage();
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("跳转到最新消息失败: ") + AppError::textOf(e));
        showMessage(QStringLiteral("跳转失败，请稍后重试"));
    }
}

void HomeScreen::showGroupManagement(const QJsonObject &group)
{
    if (Navigator *n = Navigator::of(this))
        n->push(new GroupManagementScreen(group));
}

void HomeScreen::showJoinGroupOptions()
{
    Navigator *n = Navigator::of(this);
    if (!n)
        return;
    auto *page = new JoinGroupScreen();
    // The page is pushed before the animation is set up, since it has to be in the navigator for
    // its position to count there.
    n->push(page);
    // Slides in from the right edge.
    auto *slide = new QPropertyAnimation(page, "pos", page);
    slide->setDuration(300);
    // The page starts one navigator width to the right: in a 1200-pixel window it travels from x =
    // 1200 to 0 in 300 ms.
    slide->setStartValue(QPoint(n->width(), 0));
    slide->setEndValue(QPoint(0, 0));
    slide->setEasingCurve(QEasingCurve::OutCubic);
    // The animation is a child of the page and frees itself when done. If the page is closed
    // during the slide, it goes with the page.
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

void HomeScreen::showSettings()
{
    if (Navigator *n = Navigator::of(this))
        n->push(new SettingsScreen());
}

void HomeScreen::showMessage(const QString &text)
{
    // Coroutines and callbacks may call this late, so a screen that is no longer mounted shows
    // nothing. A missing snack bar host is passed over in the same way.
    if (!Navigator::isMounted(this))
        return;
    if (SnackBarHost *host = SnackBarHost::of(this)) {
        SnackBar bar;
        bar.text = text;
        bar.duration = 2s;
        host->showSnackBar(bar);
    }
}

// --- create group ----------------------------------------------------------------

DialogRoute *HomeScreen::showCreateGroupDialog()
{
    Navigator *n = Navigator::of(this);
    if (!n)
        return nullptr;
    auto *dialog = new CreateGroupDialog();
    // The route is held as a guarded pointer because the dialog may already be gone when a signal
    // or a finished creation wants to close it.
    QPointer<DialogRoute> route = n->showDialog(dialog, dialog->dialogOptions(false));
    QPointer<CreateGroupDialog> body(dialog);
    QPointer<HomeScreen> self(this);
    // The returned task is not awaited: the creation goes on by itself, and createGroup handles
    // the dialog and the messages.
    connect(dialog, &CreateGroupDialog::submitted, this, [self, route, body] {
        if (self)
            self->createGroup(route, body);
    });
    // The route is the context object here, so the connection ends with it.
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
    // Taken before the wait and kept in the coroutine, so the texts after it come from the same
    // localisation as those before.
    const AppLocalizations t = AppLocalizations::of();
    const QString name = dialog->field()->text().trimmed();
    if (name.isEmpty()) {
        // submit() has already locked the dialog, so it must be unlocked here or the user could
        // neither correct the name nor cancel. The dialog stays open, and a name of spaces alone
        // ends here too, as it has been trimmed.
        dialog->setBusy(false);
        showCreateGroupSnack(t.pleaseEnterGroupName(), false);
        co_return;
    }
    // Both pointers are local to the coroutine and turn null if their object is destroyed during
    // the wait. After the wait, this and its members may be used only once self has passed the
    // mounted check.
    QPointer<HomeScreen> self(this);
    QPointer<GroupProvider> groups = m_services.groups;
    // Not inside ?: : g++ 12 mishandles temporaries of a co_await there.
    bool ok = false;
    if (groups)
        ok = co_await groups->createGroup(name);
    if (!Navigator::isMounted(self))
        co_return;
    // The dialog closes on failure as well as on success, and the result is told in a snack bar.
    // The route may have closed on its own during the wait, hence the second test.
    if (route && route->isOpen())
        route->close();
    if (ok) {
        showCreateGroupSnack(t.groupCreatedSuccessfully(name), true);
        co_return;
    }
    // The provider's own message is preferred, and the general text covers an empty message or a
    // provider that is missing.
    const std::optional<QString> error = groups ? groups->errorMessage() : std::nullopt;
    showCreateGroupSnack(error && !error->isEmpty() ? *error : t.createGroupFailed(), false);
}

void HomeScreen::showCreateGroupSnack(const QString &text, bool success)
{
    if (SnackBarHost *host = SnackBarHost::of(this)) {
        SnackBar bar;
        bar.text = text;
        // The success flag decides just the kind of the bar. The duration stays at the snack bar's
        // default, unlike the two seconds in showMessage.
        bar.kind = success ? SnackBar::Kind::success : SnackBar::Kind::error;
        host->showSnackBar(bar);
    }
}

// --- terms ---------------------------------------------------------------------

QCoro::Task<> HomeScreen::checkTermsAgreement()
{
    QPointer<HomeScreen> self(this);
    try {
        // The stored answer is read in a later turn, so that the first-frame
        // step after this one runs before any dialog shows.
        co_await TimeScale::sleep(0ms);
        if (!Navigator::isMounted(self))
            co_return;
        // The answer has three states: true, false and never stored. Comparing with true sends the
        // last two to the dialog, and so does a missing storage.
        const std::optional<bool> accepted =
            m_services.storage ? m_services.storage->getBool(QStringLiteral("terms_accepted")) : std::nullopt;
        if (accepted == true)
            co_return;
        Navigator *n = Navigator::of(this);
        if (!n)
            co_return;
        // The callback must exist before the dialog is shown, but the route it closes exists only
        // afterwards. Both therefore share this holder, which starts as null and is filled by
        // showDialog's result.
        auto route = std::make_shared<QPointer<DialogRoute>>();
        auto *dialog = new TermsAgreementDialog([self, route] {
            // The dialog is closed before the mounted check, so it disappears even if the home
            // screen has gone in the meantime.
            if (*route)
                (*route)->close();
            if (!Navigator::isMounted(self))
                return;
            self->build();
            // The refresh waits half a second after the redraw, and the screen is checked again
            // because it can close within that time.
            TimeScale::singleShot(500ms, self, [self] {
                if (Navigator::isMounted(self))
                    self->forceRefreshAllStates();
            });
        });
        *route = n->showDialog(dialog, dialog->dialogOptions(false));
    } catch (const std::exception &e) {
        ErrorFilters::debugPrint(QStringLiteral("❌ [HOME] 检查协议同意状态失败: ") + AppError::textOf(e));
    }
}

// --- lifecycle ---------------------------------------------------------------------

void HomeScreen::didChangeAppLifecycleState(AppLifecycleState state)
{
    Console::print(QStringLiteral("🔄 应用生命周期变化: ") + QString::fromLatin1(AppLifecycle::name(state)));
    // Only a return to the foreground does any work; pausing and detaching write a console line,
    // and other states do nothing more.
    switch (state) {
    case AppLifecycleState::resumed:
        Console::print(QStringLiteral("📱 应用回到前台，触发状态刷新..."));
        // The refresh manager hears of the resume first. handleAppResumed then runs as its own
        // coroutine, so this function returns while reconnecting may still be going on.
        if (m_services.refresh)
            m_services.refresh->onAppResume();
        handleAppResumed();
        break;
    case AppLifecycleState::paused:
        Console::print(QStringLiteral("⏸️ 应用暂停"));
        break;
    case AppLifecycleState::detached:
        Console::print(QStringLiteral("🚪 应用关闭，清理资源"));
        break;
    default:
        break;
    }
}

QCoro::Task<> HomeScreen::handleAppResumed()
{
    QPointer<HomeScreen> self(this);
    Console::print(QStringLiteral("🔄 应用恢复 - 使用事件驱动状态刷新"));
    QPointer<SystemShareService> share = m_services.share;
    try {
        // Shared content is looked at before the connections. A standard exception here is logged
        // and does not keep the reconnect steps from running.
        if (share)
            co_await share->handleAndroidIntent();
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("❌ 应用恢复时检查分享内容失败: ") + AppError::textOf(e));
    }
    if (!Navigator::isMounted(self))
        co_return;
    // The services are held through guarded local pointers, because they could be destroyed while
    // one of the waits below is running.
    QPointer<WebSocketService> socket = m_services.socket;
    QPointer<WebSocketManager> connection = m_services.connection;
    // The manager's state is read only after this attempt has ended. If the socket attempt has
    // brought the manager back to connected, the second attempt is skipped; otherwise there are at
    // most two attempts per resume.
    if (socket && !socket->isConnected()) {
        QCoro::Task<> attempt = reconnectWithLines(socket, QStringLiteral("WebSocket"));
        co_await attempt;
        if (!Navigator::isMounted(self))
            co_return;
    }
    // Still down: exactly one more attempt, through the manager.
    if (connection && connection->connectionState() != ConnectionState::connected) {
        QCoro::Task<> attempt = reconnectWithLines(connection, QStringLiteral("WebSocket管理器"));
        co_await attempt;
        if (!Navigator::isMounted(self))
            co_return;
    }
    // Starting the timer does not wait: onUserInteraction below runs first, and the full refresh
    // follows two seconds later if the screen is still mounted.
    TimeScale::singleShot(2s, this, [self] {
        if (Navigator::isMounted(self))
            self->forceRefreshAllStates();
    });
    onUserInteraction();
}

void HomeScreen::forceRefreshAllStates()
{
    Console::print(QStringLiteral("🔄 强制刷新所有状态..."));
    // The current group is asked to reload first, then the refresh manager. Both callers reach
    // this by a timer, 500 ms after the terms are accepted and 2 s after a resume.
    if (m_services.groups)
        m_services.groups->refreshCurrentGroup();
    if (m_services.refresh)
        m_services.refresh->manualRefresh(QStringLiteral("应用恢复后强制刷新"));
    Console::print(QStringLiteral("✅ 状态刷新完成"));
}

void HomeScreen::onUserInteraction()
{
    if (m_services.refresh)
        m_services.refresh->manualRefresh(QStringLiteral("用户交互"));
    // The activity notice goes out only while the manager reports a connection; the refresh above
    // is requested either way.
    if (m_services.connection && m_services.socket
        && m_services.connection->connectionState() == ConnectionState::connected)
        m_services.socket->notifyDeviceActivityChange();
}

// --- shared content ---------------------------------------------------------------

void HomeScreen::setupSystemShareListener()
{
    try {
        if (!m_services.share)
            return;
        QPointer<HomeScreen> self(this);
        // The share service keeps this callback and may call it after the screen has closed, so it
        // holds a guarded pointer and checks it on each call.
        m_services.share->setOnSharedContent([self](const SharedContent &content) {
            if (!Navigator::isMounted(self)) {
                // No home screen to send it: the content is dropped.
                Console::print(QStringLiteral("📥 处理分享内容: ") + QString::fromLatin1(sharedTypeName(content.type)));
                return;
            }
            // The callback receives a reference, but the coroutine takes its own copy, which stays
            // valid after the callback has returned.
            self->handleSharedContent(content);
        });
        Console::print(QStringLiteral("✅ 系统分享监听器设置完成"));
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("❌ 设置系统分享监听器失败: ") + AppError::textOf(e));
    }
}

QCoro::Task<> HomeScreen::handleSharedContent(SharedContent content)
{
    QPointer<HomeScreen> self(this);
    Console::print(QStringLiteral("📥 处理分享内容: ") + QString::fromLatin1(sharedTypeName(content.type)));
    QPointer<AuthProvider> auth = m_services.auth;
    QPointer<GroupProvider> groups = m_services.groups;
    try {
        // Login is checked before anything is loaded or sent, and content that arrives while
        // logged out is dropped with a message.
        if (!auth || !auth->isLoggedIn()) {
            showMessage(QStringLiteral("请先登录应用"));
            co_return;
        }
        std::optional<QJsonObject> group = groups ? groups->currentGroup() : std::nullopt;
        // Content can arrive before the groups are loaded, for example when a share starts the
        // app. The list is then loaded up to twice with a pause of 2 seconds between; a group
        // found after the first load skips both the pause and the second load.
        if (!group && groups) {
            Console::print(QStringLiteral("📥 当前没有选择群组，尝试加载群组列表..."));
            co_await groups->loadGroups();
            // Each wait is followed by the same double check, since both the screen and the
            // provider can disappear during it.
            if (!Navigator::isMounted(self) || !groups)
                co_return;
            group = groups->currentGroup();
            if (!group) {
                Console::print(QStringLiteral("📥 第一次加载失败，等待2秒后重试..."));
                co_await TimeScale::sleep(2s);
                if (!Navigator::isMounted(self) || !groups)
                    co_return;
                co_await groups->loadGroups();
                if (!Navigator::isMounted(self) || !groups)
                    co_return;
                group = groups->currentGroup();
            }
        }
        // Reached with no group when there is no provider or when both loads have left none
        // selected.
        if (!group) {
            showMessage(QStringLiteral("请先创建或加入一个群组"));
            co_return;
        }
        Console::print(QStringLiteral("🚀 自动发送分享内容到群组: ") + group->value(QStringLiteral("name")).toString());
        // The content is moved into the send because it is not needed here again, while the group
        // is copied. A standard exception during the send is caught inside sendSharedContent and
        // reported there, so the catch below is mainly for the loading steps.
        QCoro::Task<> sending = sendSharedContent(std::move(content), *group);
        co_await sending;
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("❌ 处理分享内容失败: ") + AppError::textOf(e));
        if (self)
            self->showMessage(QStringLiteral("处理分享内容失败: ") + AppError::textOf(e));
    }
}

QCoro::Task<> HomeScreen::sendSharedContent(SharedContent content, QJsonObject group)
{
    QPointer<HomeScreen> self(this);
    // Shared, so that a send still running when the screen closes keeps it.
    const std::shared_ptr<ChatService> chat = m_services.chat;
    // Taken once before sending, so every file of a batch goes to the same group even if the user
    // selects another in the meantime.
    const QString groupId = ChatMessage::idText(group.value(QStringLiteral("id"))).value_or(QString());
    showMessage(QStringLiteral("正在发送..."));
    try {
        switch (content.type) {
        case SharedContentType::text:
            // Missing or empty text sends nothing, and the same goes for a missing file path and
            // an empty file list below.
            if (content.text && !content.text->isEmpty()) {
                co_await chat->sendGroupMessage(*content.text, groupId);
                if (!Navigator::isMounted(self))
                    co_return;
                showMessage(AppLocalizations::of().textSent());
            }
            break;
        case SharedContentType::image:
        case SharedContentType::video:
        case SharedContentType::audio:
        case SharedContentType::file:
            if (content.filePath) {
                // The fallback name is used for a single file without a name; files in a list are
                // sent under the name they carry.
                const QString name = content.fileName && !content.fileName->isEmpty() ? *content.fileName
                                                                                      : QStringLiteral("shared_file");
                const QString type = getFileTypeFromPath(*content.filePath);
                co_await chat->sendGroupFile(*content.filePath, name, type, groupId);
                if (!Navigator::isMounted(self))
                    co_return;
                showMessage(QStringLiteral("文件已发送"));
            }
            break;
        case SharedContentType::files:
            if (!content.files.isEmpty()) {
                // One after the other; a failure leaves the rest unsent.
                for (const SharedFile &file : content.files) {
                    const QString type = getFileTypeFromPath(file.path);
                    co_await chat->sendGroupFile(file.path, file.name, type, groupId);
                    // Closing the screen also ends a batch: with three files and a close during
                    // the second, the second is still finished, the third is not started, and no
                    // final message is shown.
                    if (!Navigator::isMounted(self))
                        co_return;
                }
                showMessage(AppLocalizations::of().filesSentSuccessfully(content.files.size()));
            }
            break;
        }
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("❌ 发送分享内容失败: ") + AppError::textOf(e));
        // A failure is always logged, but shown only while the screen is mounted, since
        // showMessage is a member and needs the object to exist.
        if (Navigator::isMounted(self))
            showMessage(QStringLiteral("发送失败: ") + AppError::textOf(e));
    }
}

QString HomeScreen::getFileTypeFromPath(const QString &path)
{
    // Takes the text after the last dot in lower case: "/a/Photo.JPG" gives "jpg" and so "image",
    // and "/a/b.tar.gz" gives "gz" and so "file". Without a dot, lastIndexOf returns -1 and mid(0)
    // keeps the whole path, which normally matches no list and also ends as "file".
    const QString extension = path.mid(path.lastIndexOf(QLatin1Char('.')) + 1).toLower();
    static const QStringList images{"jpg", "jpeg", "png", "gif", "bmp", "webp"};
    static const QStringList videos{"mp4", "avi", "mov", "wmv", "flv", "webm"};
    static const QStringList audio{"mp3", "wav", "flac", "aac", "m4a"};
    static const QStringList documents{"pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "txt", "rtf"};
    if (images.contains(extension))
        return QStringLiteral("image");
    if (videos.contains(extension))
        return QStringLiteral("video");
    if (audio.contains(extension))
        return QStringLiteral("audio");
    if (documents.contains(extension))
        return QStringLiteral("document");
    return QStringLiteral("file");
}

// ---------------------------------------------------------------------------

ToolbarButton::ToolbarButton(AppIcon icon, const QString &label, QWidget *parent)
    : QWidget(parent), m_icon(icon), m_label(label)
{
    setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint the widget when the mouse enters or leaves it.
    setAttribute(Qt::WA_Hover);
    QFont f = font();
    f.setPixelSize(13);
    setFont(f);
}

void ToolbarButton::setActive(bool active)
{
    m_active = active;
    update();
}

void ToolbarButton::setBadge(std::optional<int> count)
{
    // The value is stored as given; an empty optional and any count of zero or less are left
    // undrawn by paintEvent.
    m_badge = count;
    update();
}

QSize ToolbarButton::sizeHint() const
{
    QFont f = font();
    // Measured in the heavier weight that the active state uses, so the label fits in both states
    // and the toolbar does not shift when the filter is switched on.
    f.setWeight(QFont::DemiBold);
    // Left margin, icon, gap, text and right margin: a label 60 pixels wide gives 12 + 18 + 6 + 60
    // + 12 = 108. paintEvent uses the same offsets, so a change here has to be made there too.
    return QSize(12 + 18 + 6 + QFontMetrics(f).horizontalAdvance(m_label) + 12, 34);
}

void ToolbarButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset places the one-pixel border on whole pixels, so antialiasing does not
    // blur it or cut it off at the edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Active wins over hover: an active button looks the same with the mouse over it, and one in
    // neither state has no background.
    if (m_active) {
        p.setPen(QPen(accent(0.3), 1));
        p.setBrush(accent(0.1));
        p.drawRoundedRect(box, 8, 8);
    } else if (m_hover) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(0xFFF3F4F6));
        p.drawRoundedRect(box, 8, 8);
    }
    const QColor colour = m_active ? accent() : QColor::fromRgba(AppTheme::textSecondary);
    const QRectF iconRect(12, (height() - 18) / 2.0, 18, 18);
    p.drawPixmap(iconRect.topLeft(), AppIcons::pixmap(m_icon, 18, colour, devicePixelRatioF()));
    QFont f = font();
    f.setWeight(m_active ? QFont::DemiBold : QFont::Medium);
    p.setFont(f);
    p.setPen(colour);
    // The text starts at 36, which is the left margin, the icon and the gap (12 + 18 + 6).
    p.drawText(QRectF(36, 0, width() - 36, height()), Qt::AlignVCenter | Qt::AlignLeft, m_label);
    if (m_badge && *m_badge > 0) {
        QFont bf = font();
        bf.setPixelSize(9);
        bf.setWeight(QFont::Bold);
        const QString text = QString::number(*m_badge);
        // The badge is at least 14 wide, equal to its height, so a single digit sits in a circle;
        // a longer number widens it into a pill with 3 pixels on each side of the text.
        const qreal w = std::max<qreal>(14, QFontMetricsF(bf).horizontalAdvance(text) + 6);
        // Centred one pixel right of the icon's right edge and raised 6 above its top. At height
        // 34 and width 14 the icon spans x 12 to 30 from y = 8, so the badge covers x 24 to 38 and
        // y 2 to 16. It is painted last to lie over the icon.
        const QRectF badge(iconRect.right() - w / 2 + 1, iconRect.top() - 6, w, 14);
        p.setPen(Qt::NoPen);
        p.setBrush(accent());
        p.drawRoundedRect(badge, 7, 7);
        p.setPen(Qt::white);
        p.setFont(bf);
        p.drawText(badge, Qt::AlignCenter, text);
    }
}

void ToolbarButton::mouseReleaseEvent(QMouseEvent *event)
{
    QWidget::mouseReleaseEvent(event);
    // As in ClickFrame, only a left release inside the button counts, so dragging off it cancels.
    // The signal is sent last, after the base class has handled the event.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
}

void ToolbarButton::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    // The flag is kept here because paintEvent reads it to choose the background, and update()
    // schedules the repaint that shows the change.
    m_hover = true;
    update();
}

void ToolbarButton::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    m_hover = false;
    update();
}

#include "home_screen.moc"
