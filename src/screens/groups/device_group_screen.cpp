/*
 * Shows a group's card and its devices, and lets this device leave the group. build() draws from
 * two sources: the group record, looked up in the provider's groups each time, and m_devices,
 * which loadDevices() fills. It replaces the whole content after a load and whenever the provider
 * signals a change. The actions are coroutines, and the page can be deleted while one is waiting,
 * so each holds a guarded pointer to the page and tests it before going on.
 */
#include "screens/groups/device_group_screen.h"

#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "l10n/app_localizations.h"
#include "models/record_fields.h"
#include "providers/auth_provider.h"
#include "theme/app_theme.h"
#include "utils/app_error.h"
#include "utils/console.h"
#include "utils/json_text.h"
#include "utils/time_utils.h"
#include "widgets/app_icons.h"
#include "widgets/labels.h"
#include "widgets/layout_helpers.h"
#include "widgets/modern_dialog.h"
#include "widgets/navigator.h"
#include "widgets/page_bar.h"
#include "widgets/shadow_card.h"
#include "widgets/snack_bar_host.h"
#include "widgets/spinner.h"
#include "widgets/tap_area.h"
#include "widgets/widget_factories.h"

DeviceGroupScreen::DeviceGroupScreen(QString groupId, AuthProvider *provider, QWidget *parent)
    : QWidget(parent), m_groupId(std::move(groupId)), m_auth(provider)
{
    setObjectName(QStringLiteral("deviceGroupScreen"));
    AppTheme::fillBackground(this, QColor::fromRgba(AppTheme::screenBackground));
    const AppLocalizations t = AppLocalizations::of();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_bar = new PageBar(this, t.deviceGroup(),
                        {.background = QColor::fromRgba(AppTheme::accent), .foreground = Qt::white}, this);
    QPushButton *refresh = m_bar->addAction(AppIcon::refresh, t.refresh(), QStringLiteral("deviceGroupRefresh"));
    connect(refresh, &QPushButton::clicked, this, [this] { refreshGroup(); });
    QPushButton *more = m_bar->addAction(AppIcon::moreVert, QString(), QStringLiteral("deviceGroupMenuButton"));
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("deviceGroupMenu"));
    auto *leaveItem = new QWidgetAction(m_menu);
    auto *leaveRow = new TapArea();
    leaveRow->setObjectName(QStringLiteral("deviceGroupLeave"));
    auto *leaveLayout = new QHBoxLayout(leaveRow);
    leaveLayout->setContentsMargins(16, 10, 24, 10);
    leaveLayout->setSpacing(12);
    leaveLayout->addWidget(new IconView(AppIcon::exitToApp, 20, QColor::fromRgba(AppTheme::actionDestructive), leaveRow));
    leaveLayout->addWidget(
        Labels::make(t.leaveGroup(), {.pixelSize = 14, .weight = 500, .colour = AppTheme::actionDestructive}, leaveRow));
    // The row was created without a parent; the action takes ownership of it here.
    leaveItem->setDefaultWidget(leaveRow);
    m_menu->addAction(leaveItem);
    connect(leaveRow, &TapArea::tapped, this, [this] {
        // The menu is closed first so that it isn't still open over the confirm dialog.
        m_menu->hide();
        showLeaveGroupDialog();
    });
    connect(more, &QPushButton::clicked, this, [this, more] {
        // Lines up the right edges of menu and button, with the menu just below. For a button 40
        // wide and a menu 160 wide, x is -120, so the menu starts 120 pixels left of the button
        // and ends at its right edge.
        m_menu->popup(more->mapToGlobal(QPoint(more->width() - m_menu->sizeHint().width(), more->height())));
    });
    layout->addWidget(m_bar);

    // Page 0 is the spinner and page 1 the scrolled content. loadDevices() switches between them
    // by these numbers, so the order of the two addWidget() calls matters.
    m_stack = new QStackedWidget(this);
    auto *spinnerPage = new QWidget(m_stack);
    auto *spinnerLayout = new QVBoxLayout(spinnerPage);
    spinnerLayout->addWidget(new Spinner(QColor::fromRgba(AppTheme::accent), 36, 4, spinnerPage), 0, Qt::AlignCenter);
    m_stack->addWidget(spinnerPage);
    auto *scroll = new QScrollArea(m_stack);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_content = new QWidget();
    m_content->setObjectName(QStringLiteral("deviceGroupContent"));
    m_content->setStyleSheet(QStringLiteral("QWidget#deviceGroupContent { background: %1; }")
                                 .arg(AppTheme::cssColour(AppTheme::screenBackground)));
    // build() casts this layout to QVBoxLayout without a check, so the type here and the cast
    // there must change together.
    new QVBoxLayout(m_content);
    // The scroll area becomes the owner of m_content, which was created without a parent.
    scroll->setWidget(m_content);
    m_stack->addWidget(scroll);
    m_stack->setCurrentIndex(1);
    layout->addWidget(m_stack, 1);

    // A change in the provider only redraws with the devices already held; it doesn't fetch them
    // again.
    if (m_auth)
        connect(m_auth, &AuthProvider::changed, this, &DeviceGroupScreen::build);
    // In the next turn, once the page is on its navigator.
    QTimer::singleShot(0, this, [this] {
        // Drawing first puts the title and the group card in place before the spinner covers the
        // content. The timer has this page as its context, so nothing runs if the page is deleted
        // before the next turn.
        build();
        loadDevices();
    });
}

std::optional<QJsonObject> DeviceGroupScreen::group() const
{
    // No provider, groups not there yet and no matching id all end in nullopt. build() then uses
    // the general title and leaves the group card out.
    if (!m_auth || !m_auth->groups())
        return std::nullopt;
    for (const QJsonValue &g : *m_auth->groups()) {
        const QJsonObject record = g.toObject();
        if (RecordField::idOf(record) == m_groupId)
            return record;
    }
    return std::nullopt;
}

AppIcon DeviceGroupScreen::getDeviceIcon(const QJsonValue &type)
{
    // Lower-casing lets "iPhone" match "iphone" below. A value that isn't a string becomes empty,
    // matches nothing and gets the general device icon.
    const QString t = type.isString() ? type.toString().toLower() : QString();
    if (t == QLatin1String("iphone"))
        return AppIcon::phoneIphone;
    if (t == QLatin1String("ipad"))
        return AppIcon::tablet;
    if (t == QLatin1String("android"))
        return AppIcon::android;
    // This name and the three after it contain Chinese characters, which a Latin-1 literal can't
    // hold; hence QStringLiteral here. Only their Latin letters are affected by the lower-casing.
    if (t == QStringLiteral("mac电脑"))
        return AppIcon::laptopMac;
    if (t == QStringLiteral("windows电脑"))
        return AppIcon::laptopWindows;
    if (t == QStringLiteral("linux电脑"))
        return AppIcon::desktop;
    if (t == QStringLiteral("web浏览器"))
        return AppIcon::web;
    return AppIcon::devicesOther;
}

QString DeviceGroupScreen::formatDate(const QJsonValue &value)
{
    // A value that isn't present reads as "unknown", one that isn't a string is shown in its own
    // text form, and only strings are parsed as dates.
    if (!RecordField::present(value))
        return AppLocalizations::of().unknown();
    if (!value.isString())
        return JsonText::textForm(value);
    // A zone designator ("Z", "+hh:mm", "-hhmm") is read as it stands; without one the time is UTC.
    const std::optional<QDateTime> local = TimeUtils::parseToLocal(value.toString());
    if (!local) {
        Console::print(QStringLiteral("解析日期失败: ") + QStringLiteral("Invalid date format")
                       + QStringLiteral(", 原始日期: ") + value.toString());
        return AppLocalizations::of().unknown();
    }
    // The day is the local one and may differ from the day in the input: "2024-03-01T20:00:00" has
    // no zone, so it is 20:00 UTC, which at UTC+8 is 04:00 the next day and gives "2024-03-02".
    return local->toString(QStringLiteral("yyyy-MM-dd"));
}

bool DeviceGroupScreen::showsRemoveButton(const QJsonObject &device)
{
    // Both flags count as false when missing or not boolean. A record without "canRemove" gets no
    // button, and the current device gets none even if "canRemove" is true.
    return !device.value(DeviceKey::isCurrentDevice).toBool(false)
           && device.value(QLatin1String("canRemove")).toBool(false);
}

// --- loading -------------------------------------------------------------------------

QCoro::Task<> DeviceGroupScreen::loadDevices()
{
    QPointer<DeviceGroupScreen> self(this);
    QPointer<AuthProvider> provider = m_auth;
    // A page that isn't mounted loads nothing, and devicesLoaded() isn't emitted for that call.
    if (!Navigator::isMounted(self))
        co_return;
    m_isLoading = true;
    m_stack->setCurrentIndex(0);
    try {
        // Without a provider this stays empty and is stored as an empty list, which build() draws
        // just like a list that was never loaded.
        QJsonArray devices;
        if (provider)
            devices = co_await provider->getGroupDevices(m_groupId);
        if (!Navigator::isMounted(self))
            co_return;
        // Assigned only after a successful fetch. When the fetch throws, the devices from the last
        // load stay and are drawn again beneath the error notice.
        m_devices = std::move(devices);
        m_isLoading = false;
    } catch (const std::exception &) {
        if (!Navigator::isMounted(self))
            co_return;
        m_isLoading = false;
        SnackBarHost::show(this, {.text = AppLocalizations::of().loadDevicesFailed()});
    }
    // Success and failure both arrive here, so the spinner goes away in either case.
    // devicesLoaded() therefore means that the attempt has ended, not that it worked.
    m_stack->setCurrentIndex(1);
    build();
    Q_EMIT devicesLoaded();
}

QCoro::Task<> DeviceGroupScreen::refreshGroup()
{
    QPointer<DeviceGroupScreen> self(this);
    QPointer<AuthProvider> provider = m_auth;
    try {
        // The profile is awaited before the devices are requested; if it throws, the devices
        // aren't reloaded and the failure text is shown.
        if (provider)
            co_await provider->refreshProfile();
        if (!self)
            co_return;
        // Started but not awaited: the notice below can appear while the devices are still
        // loading. A failed load is reported by loadDevices() itself and doesn't reach the catch
        // here.
        loadDevices();
        if (Navigator::isMounted(self))
            SnackBarHost::show(this, {.text = AppLocalizations::of().groupInfoUpdated()});
    } catch (const std::exception &e) {
        if (Navigator::isMounted(self))
            SnackBarHost::show(this, {.text = AppLocalizations::of().refreshFailed(AppError::textOf(e))});
    }
}

QCoro::Task<> DeviceGroupScreen::showLeaveGroupDialog()
{
    QPointer<DeviceGroupScreen> self(this);
    const AppLocalizations t = AppLocalizations::of();
    // Named, not temporaries: a converted temporary handed to a coroutine is destroyed twice by this compiler.
    const ConfirmDialogOptions options{.icon = AppIcon::logout};
    const std::optional<bool> confirmed = co_await ModernDialog::showConfirmDialog(
        this, t.leaveGroup(), t.confirmLeaveGroup(), t.confirm(), t.cancel(), options);
    // The answer has three states, and comparing with true accepts only an explicit yes; both an
    // empty optional and false leave the group as it is.
    if (confirmed == true && self)
        leaveGroup();
}

QCoro::Task<> DeviceGroupScreen::leaveGroup()
{
    QPointer<DeviceGroupScreen> self(this);
    QPointer<AuthProvider> provider = m_auth;
    // A missing provider, a false result and an exception all end as false, so they share the one
    // failure notice below.
    bool ok = false;
    try {
        if (provider)
            ok = co_await provider->leaveGroup(m_groupId);
    } catch (const std::exception &) {
        ok = false;
    }
    if (!Navigator::isMounted(self))
        co_return;
    if (!ok) {
        SnackBarHost::show(this, {.text = AppLocalizations::of().leaveGroupFailed()});
        co_return;
    }
    // The host is looked up while the page is still in its place. After removePage() the page can
    // no longer be relied on to find it, and the success notice has to appear on what stays
    // behind.
    SnackBarHost *host = SnackBarHost::of(this);
    if (Navigator *n = Navigator::of(this))
        n->removePage(this);
    if (host)
        host->showSnackBar(AppLocalizations::of().leaveGroupSuccess());
}

// The record is taken by value because the coroutine is still waiting on the dialog after its
// caller has returned, and a rebuild may meanwhile replace the card it came from.
QCoro::Task<> DeviceGroupScreen::showRemoveDeviceDialog(QJsonObject device)
{
    QPointer<DeviceGroupScreen> self(this);
    const AppLocalizations t = AppLocalizations::of();
    // The fallback applies when the name is missing or not a string; an empty name is kept and
    // shows as a pair of quotes with nothing between them.
    const QString name = device.value(DeviceKey::name).toString(t.unnamedDevice());
    const QString message = t.confirmRemoveDevice() + QStringLiteral(" \"") + name + QStringLiteral("\"?");
    const ConfirmDialogOptions options{.icon = AppIcon::personRemove, .isDestructive = true};
    const std::optional<bool> confirmed =
        co_await ModernDialog::showConfirmDialog(this, t.removeDevice(), message, t.confirm(), t.cancel(), options);
    // This screen removes no device.
    if (confirmed == true && Navigator::isMounted(self))
        SnackBarHost::show(this, {.text = t.removeDeviceFeatureComingSoon()});
}

// --- views ---------------------------------------------------------------------------

void DeviceGroupScreen::build()
{
    const AppLocalizations t = AppLocalizations::of();
    const std::optional<QJsonObject> shown = group();
    const QJsonValue name = shown ? shown->value(DeviceKey::name) : QJsonValue();
    // The general title stands in when the group isn't found or its name isn't a string.
    m_bar->setTitle(name.isString() ? name.toString() : t.deviceGroup());

    auto *layout = static_cast<QVBoxLayout *>(m_content->layout());
    // The old content goes before anything new is added; without this each build would append a
    // second set of cards. No member points at a card or chip, since they last only until the next
    // build.
    clearLayout(layout);
    const int padding = AppTheme::getPadding(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(12);
    // Counts the devices loaded here, not a number from the group's record, so the card, the
    // heading and the list agree. Before the first load has finished it is 0.
    const qsizetype count = m_devices ? m_devices->size() : 0;
    if (shown)
        layout->addWidget(buildGroupCard(*shown, count));
    layout->addSpacing(8);

    auto *heading = new QHBoxLayout();
    heading->setSpacing(10);
    heading->addWidget(Labels::make(t.deviceList(), {.pixelSize = 18, .weight = 700, .colour = AppTheme::textPrimary},
                                    m_content));
    QLabel *chip = makeChip(t.deviceCount(count), AppTheme::accent, AppTheme::textInverse, 12, m_content);
    chip->setObjectName(QStringLiteral("deviceListCount"));
    heading->addWidget(chip);
    heading->addStretch(1);
    layout->addLayout(heading);

    // A list that was never loaded and one that is empty look the same.
    if (!m_devices || m_devices->isEmpty()) {
        auto *empty = new QWidget(m_content);
        empty->setObjectName(QStringLiteral("noDevicesView"));
        auto *column = new QVBoxLayout(empty);
        column->setContentsMargins(0, 40, 0, 0);
        column->setSpacing(12);
        column->addWidget(new IconView(AppIcon::devicesOther, 64, QColor::fromRgba(AppTheme::textTertiary),
                                             empty),
                          0, Qt::AlignHCenter);
        column->addWidget(Labels::make(t.noDevicesToDisplay(), {.pixelSize = 16, .weight = 700,
                                                                .colour = AppTheme::textSecondary,
                                                                .alignment = Qt::AlignCenter},
                                       empty));
        layout->addWidget(empty);
    } else {
        // An entry that isn't an object becomes an empty record and still gets a card, with the
        // fallback name, type and platform.
        for (const QJsonValue &d : *m_devices)
            layout->addWidget(buildDeviceCard(d.toObject()));
    }
    // Takes up the spare height, so that a short list stays at the top and isn't spread over the
    // page.
    layout->addStretch(1);
}

QWidget *DeviceGroupScreen::buildGroupCard(const QJsonObject &group, qsizetype count)
{
    const AppLocalizations t = AppLocalizations::of();
    auto *card = new ShadowCard(m_content);
    card->setObjectName(QStringLiteral("deviceGroupCard"));
    // The layout and its widgets belong to the card's body, not to the card itself;
    // buildDeviceCard() does the same.
    auto *row = new QHBoxLayout(card->body());
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(14);
    row->addWidget(makeIconTile(AppIcon::devicesOther, 48, 26, 12, AppTheme::iconTileFill(),
                                QColor::fromRgba(AppTheme::accent), card->body()));
    auto *column = new QVBoxLayout();
    column->setSpacing(4);
    column->addWidget(Labels::elided(group.value(DeviceKey::name).toString(t.unnamedGroup()),
                                     {.pixelSize = 17, .weight = 700, .colour = AppTheme::textPrimary}, card->body()));
    QLabel *created = Labels::make(t.createdOn() + QLatin1Char(' ') + formatDate(group.value(DeviceKey::createdAt)),
                                   {.pixelSize = 12, .colour = AppTheme::textSecondary}, card->body());
    created->setObjectName(QStringLiteral("deviceGroupCreated"));
    column->addWidget(created);
    // The stretch gives the text column the width that is left over, which keeps the count chip at
    // the right edge.
    row->addLayout(column, 1);
    QLabel *chip = makeChip(t.deviceCount(count), AppTheme::mutedFill, AppTheme::textSecondary, 12, card->body());
    chip->setObjectName(QStringLiteral("deviceGroupCount"));
    row->addWidget(chip);
    return card;
}

QWidget *DeviceGroupScreen::buildDeviceCard(const QJsonObject &device)
{
    const AppLocalizations t = AppLocalizations::of();
    // Decides the tile colours, the title's weight (700 or 500) and the badge; through
    // showsRemoveButton() it also rules out the remove button.
    const bool current = device.value(DeviceKey::isCurrentDevice).toBool(false);
    auto *card = new ShadowCard(m_content);
    card->setObjectName(QStringLiteral("deviceCard"));
    auto *row = new QHBoxLayout(card->body());
    row->setContentsMargins(14, 12, 10, 12);
    row->setSpacing(14);
    row->addWidget(makeIconTile(getDeviceIcon(device.value(DeviceKey::type)), 44, 24, 10,
                                current ? AppTheme::iconTileFill() : QColor::fromRgba(AppTheme::mutedFill),
                                QColor::fromRgba(current ? AppTheme::accent : AppTheme::textSecondary), card->body()));
    auto *column = new QVBoxLayout();
    column->setSpacing(4);
    auto *title = new QHBoxLayout();
    title->setSpacing(6);
    // The name takes the spare width and is the part that is shortened, leaving the badges after
    // it their room.
    title->addWidget(Labels::elided(device.value(DeviceKey::name).toString(t.unnamedDevice()),
                                    {.pixelSize = 15, .weight = current ? 700 : 500, .colour = AppTheme::textPrimary},
                                    card->body()),
                     1);
    if (current) {
        QLabel *badge = makeChip(t.currentDevice(), AppTheme::accent, AppTheme::textInverse, 11, card->body());
        badge->setObjectName(QStringLiteral("currentDeviceBadge"));
        title->addWidget(badge);
    }
    // Independent of the current-device test, so a device that is both carries two badges, the
    // current one first.
    if (device.value(QLatin1String("isOwner")).toBool(false)) {
        QLabel *badge = makeChip(t.groupOwner(), AppTheme::ownerBadgeFill, AppTheme::ownerBadgeText, 11, card->body());
        badge->setObjectName(QStringLiteral("groupOwnerBadge"));
        title->addWidget(badge);
    }
    column->addLayout(title);
    // Each half has its own fallback: a record with type "iPad" and no platform shows "iPad · "
    // followed by the text for an unknown platform.
    column->addWidget(Labels::elided(device.value(DeviceKey::type).toString(t.unknownDevice()) + QStringLiteral(" · ")
                                         + device.value(DeviceKey::platform).toString(t.unknownPlatform()),
                                     {.pixelSize = 13, .colour = AppTheme::textSecondary}, card->body()));
    row->addLayout(column, 1);
    if (showsRemoveButton(device)) {
        QPushButton *remove = makeIconButton(AppIcon::personRemove, QColor::fromRgba(AppTheme::actionDestructive),
                                             t.removeDevice(), card->body(), 20);
        remove->setObjectName(QStringLiteral("removeDeviceButton"));
        // The lambda keeps its own copy of the record, because the reference passed to this method
        // ends with the call. The dialog thus names the device that was drawn on this card, even
        // if m_devices has been replaced since.
        connect(remove, &QPushButton::clicked, this, [this, device] { showRemoveDeviceDialog(device); });
        row->addWidget(remove);
    }
    return card;
}
