/*
 * Shows one group as a page: a card with its name, description and creation date, then a card for
 * each member with a sheet of actions behind it. Requests go through GroupActions;
 * loadGroupDetails keeps the answers in m_groupDetails and m_members, and build() draws both
 * sections from them. setLoading flips between spinner and content, and its flag holds refresh()
 * back while a load, a removal or a departure runs. A tap on a member leads through
 * showMemberOptions and runMemberAction to a dialog, whose coroutine then makes the request. The
 * page may be gone when a coroutine resumes, so each checks for that before touching it again.
 */
#include "screens/groups/group_management_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "l10n/app_localizations.h"
#include "models/chat_message.h"
#include "models/record_fields.h"
#include "theme/app_theme.h"
#include "utils/app_error.h"
#include "utils/time_utils.h"
#include "widgets/app_icons.h"
#include "widgets/bottom_sheet.h"
#include "widgets/entrance.h"
#include "widgets/labels.h"
#include "widgets/layout_helpers.h"
#include "widgets/modern_dialog.h"
#include "widgets/navigator.h"
#include "widgets/page_bar.h"
#include "widgets/pull_to_refresh.h"
#include "widgets/shadow_card.h"
#include "widgets/snack_bar_host.h"
#include "widgets/spinner.h"
#include "widgets/tap_area.h"
#include "widgets/widget_factories.h"

using namespace std::chrono_literals;

namespace {

// A text as it is, a number in ChatMessage::idText form; anything else (a
// boolean too) the empty text.
QString textOrIdNumber(const QJsonObject &record, QLatin1String key)
{
    const QJsonValue v = record.value(key);
    if (v.isString())
        return v.toString();
    // The fallback applies when idText gives nothing for the number. QString::number writes a
    // double with six significant digits, so 2.5 stays "2.5" but 1234567.5 becomes "1.23457e+06".
    if (v.isDouble())
        return ChatMessage::idText(v).value_or(QString::number(v.toDouble()));
    return QString();
}

// Only a name that is not a text (missing, null, a number) is replaced by the unknown-device
// wording. An empty text counts as a name and comes back empty.
QString memberName(const QJsonObject &member)
{
    const QJsonValue name = member.value(DeviceKey::name);
    return name.isString() ? name.toString() : AppLocalizations::of().unknownDevice();
}

// The status dot at the avatar's lower right: a ring of white around the colour.
class StatusDot : public QWidget
{
public:
    StatusDot(QColor colour, QWidget *parent) : QWidget(parent), m_colour(colour)
    {
        setFixedSize(12, 12);
        // The dot lies over the avatar, so it must let presses through to the card beneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    QColor colour() const { return m_colour; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Qt::white, 2));
        p.setBrush(m_colour);
        // The pen is centred on the outline, so a 10 px circle set in by 1 px with a 2 px pen
        // reaches exactly the edges of the 12 px widget and leaves 8 px of colour inside the ring.
        // A wider pen or a larger rectangle would be clipped.
        p.drawEllipse(QRectF(1, 1, 10, 10));
    }

private:
    QColor m_colour;
};

// One action line of the member sheet.
TapArea *sheetAction(AppIcon icon, const QString &label, QRgb colour, const QString &name, QWidget *parent)
{
    // The row comes back with nothing connected to it. showMemberOptions wires its tapped signal
    // once the sheet has been shown.
    auto *row = new TapArea(parent);
    row->setObjectName(name);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(24, 14, 24, 14);
    layout->setSpacing(16);
    layout->addWidget(new IconView(icon, 24, QColor::fromRgba(colour), row));
    layout->addWidget(Labels::make(label, {.pixelSize = 16, .weight = 500, .colour = colour}, row), 1);
    return row;
}

} // namespace

// m_currentGroupData is copied from m_group, not from the argument, which has been moved from by
// then. Members are initialised in the order they are declared, so m_group has to be declared
// before m_currentGroupData.
GroupManagementScreen::GroupManagementScreen(QJsonObject group, GroupActions actions, QWidget *parent)
    : QWidget(parent), m_group(std::move(group)), m_currentGroupData(m_group), m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("groupManagementScreen"));
    AppTheme::fillBackground(this, Qt::white);

    const AppLocalizations t = AppLocalizations::of();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // A numeric name is shown as its digits. A missing or empty one gives the bar the general
    // title instead.
    const QString name = textOrIdNumber(m_currentGroupData, DeviceKey::name);
    m_bar = new PageBar(this, name.isEmpty() ? t.groupManagement() : name, {}, this);
    QPushButton *refreshButton =
        m_bar->addAction(AppIcon::refresh, t.refresh(), QStringLiteral("groupManagementRefresh"));
    connect(refreshButton, &QPushButton::clicked, this, &GroupManagementScreen::refresh);
    layout->addWidget(m_bar);

    // The order of the two pages matters: setLoading addresses the spinner as index 0 and the
    // content as index 1. A QStackedWidget shows the first page added to it, so the spinner is
    // visible even before the first load starts.
    m_stack = new QStackedWidget(this);
    auto *spinnerPage = new QWidget(m_stack);
    auto *spinnerLayout = new QVBoxLayout(spinnerPage);
    spinnerLayout->addWidget(new Spinner(QColor::fromRgba(AppTheme::accent), 36, 4, spinnerPage), 0, Qt::AlignCenter);
    m_stack->addWidget(spinnerPage);

    m_scroll = new QScrollArea(m_stack);
    m_scroll->setObjectName(QStringLiteral("groupManagementScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: white; }"));
    // Created without a parent because setWidget below makes the scroll area its owner. Its layout
    // stays empty until build() fills it, and is filled anew after each load.
    m_content = new QWidget();
    m_content->setObjectName(QStringLiteral("groupManagementContent"));
    // The selector names this one widget, so the white background is not handed down to the cards
    // and labels inside it.
    m_content->setStyleSheet(QStringLiteral("QWidget#groupManagementContent { background: white; }"));
    auto *contentLayout = new QVBoxLayout(m_content);
    contentLayout->setContentsMargins(16, 16, 16, 16);
    contentLayout->setSpacing(0);
    m_scroll->setWidget(m_content);
    m_stack->addWidget(m_scroll);
    layout->addWidget(m_stack, 1);

    new PullToRefresh(m_scroll, [this] { refresh(); });
    auto *f5 = new QShortcut(QKeySequence::Refresh, this);
    // The shortcut fires only while the focus is on this page or one of its children, so other
    // pages in the same window keep the key for themselves.
    f5->setContext(Qt::WidgetWithChildrenShortcut);
    connect(f5, &QShortcut::activated, this, &GroupManagementScreen::refresh);

    // In the next turn, once the page is on its navigator.
    QTimer::singleShot(0, this, [this] { loadGroupDetails(); });
}

// The id is read from the record the page was opened with, not from the loaded details, so it is
// the same before, during and after a load. A numeric id is turned into text, and a missing one
// gives the empty text.
QString GroupManagementScreen::groupId() const
{
    return textOrIdNumber(m_currentGroupData, DeviceKey::id);
}

// Only a real JSON true counts. A missing field, the number 1 or the text "true" all give false,
// and the member is then treated as another device.
bool GroupManagementScreen::isMe(const QJsonObject &member)
{
    return member.value(DeviceKey::isMe).toBool(false);
}

// Decides what the sheet offers. Another device can only be removed. One's own device can be
// renamed, plus dissolved if it is the sole member or left otherwise: a count of 1 gives rename
// and dissolve, a count of 3 gives rename and leave. The count 0, passed when no list is loaded,
// also gives leave.
QList<GroupManagementScreen::MemberAction> GroupManagementScreen::memberActions(const QJsonObject &member,
                                                                               qsizetype memberCount)
{
    if (!isMe(member))
        return {MemberAction::removeDevice};
    if (memberCount == 1)
        return {MemberAction::renameDevice, MemberAction::dissolveGroup};
    return {MemberAction::renameDevice, MemberAction::leaveGroup};
}

// The type is compared in lower case, so "Desktop" and "desktop" give the same picture. Unknown
// types, and values that are not a text, fall through to the phone.
QString GroupManagementScreen::getDeviceEmoji(const QJsonValue &type)
{
    const QString t = type.isString() ? type.toString().toLower() : QString();
    if (t == QLatin1String("desktop"))
        return QStringLiteral("💻");
    if (t == QLatin1String("tablet"))
        return QStringLiteral("📟");
    if (t == QLatin1String("web"))
        return QStringLiteral("🌐");
    return QStringLiteral("📱");
}

// Sets the flag that refresh() looks at and shows the matching page of the stack. Callers pair
// each true with a false on every path where the page is still mounted; a path that missed it
// would leave the spinner up and refresh() blocked.
void GroupManagementScreen::setLoading(bool loading)
{
    m_isLoading = loading;
    m_stack->setCurrentIndex(loading ? 0 : 1);
    // The fade belongs to the first time the content appears. m_faded keeps later loads and
    // removals from replaying it.
    if (!loading && !m_faded) {
        m_faded = true;
        fadeIn(m_scroll, 600ms, QEasingCurve::OutCubic);
    }
}

// The button, the pull gesture and the shortcut all come here, and a request made while something
// is running is dropped, not queued. The first load and the reload after a removal call
// loadGroupDetails directly and so skip this check.
void GroupManagementScreen::refresh()
{
    if (!m_isLoading)
        loadGroupDetails();
}

// Fetches the details, then the members, and redraws. A QCoro task starts running as soon as it is
// called and carries on if the returned Task is dropped, which is why the callers in refresh() and
// the timer need not keep it.
QCoro::Task<> GroupManagementScreen::loadGroupDetails()
{
    QPointer<GroupManagementScreen> self(this);
    // A copy, so that the functions being awaited live in the coroutine's own frame and outlast
    // the page if it is destroyed in the meantime. The other coroutines that make requests do the
    // same.
    const GroupActions actions = m_actions;
    const QString id = groupId();
    setLoading(true);
    try {
        std::optional<QJsonObject> details = co_await actions.getGroupDetails(id);
        // Up to the second answer only local values are used, so it is enough here that the page
        // still exists. Drawing and notices need it to be mounted as well, hence the stricter
        // check further down.
        if (!self)
            co_return;
        std::optional<QJsonArray> members = co_await actions.getGroupMembers(id);
        if (!Navigator::isMounted(self))
            co_return;
        // Both answers are stored together once the second has arrived, so an exception from
        // either request leaves the previous pair untouched. An answer of nothing does replace the
        // old value: the card then falls back to m_currentGroupData and the member section shows
        // its empty state.
        m_groupDetails = std::move(details);
        m_members = std::move(members);
        // The content is built before it is uncovered, so the first fade runs over finished cards
        // and not over an empty page.
        build();
        setLoading(false);
    } catch (const std::exception &e) {
        if (!Navigator::isMounted(self))
            co_return;
        // Draws from whatever was loaded before. After a failed first load that is the opening
        // record and no members, so the page still has a card and a rename button.
        build();
        setLoading(false);
        SnackBarHost::show(this, {.text = AppLocalizations::of().loadGroupInfoFailed() + QStringLiteral(": ")
                                              + AppError::textOf(e)});
    }
    // Reached after a success and after a reported failure alike, so it says that loading has
    // ended, not that it worked. The early returns skip it when the page has gone.
    Q_EMIT loadFinished();
}

// --- views ---------------------------------------------------------------------------

void GroupManagementScreen::build()
{
    // The cast relies on the constructor having given m_content a QVBoxLayout. The layout is
    // emptied first, since otherwise each load would add another card and another member list
    // below the old ones.
    auto *layout = static_cast<QVBoxLayout *>(m_content->layout());
    clearLayout(layout);
    layout->addWidget(buildGroupInfoCard());
    layout->addSpacing(20);
    layout->addWidget(buildMembersSection());
    // Takes up the spare height, which keeps the cards at the top when the list is short.
    layout->addStretch(1);
}

QWidget *GroupManagementScreen::buildGroupInfoCard()
{
    const AppLocalizations t = AppLocalizations::of();
    // Name and description come from the loaded details, or from the opening record while there
    // are none. The creation date further down is read from m_currentGroupData in both cases.
    const QJsonObject shown = m_groupDetails.value_or(m_currentGroupData);
    auto *card = new ShadowCard(ShadowCard::Look{.radius = 16, .shadowOpacity = 0.06, .shadowBlur = 12,
                                                 .shadowOffsetY = 2},
                                m_content);
    card->setObjectName(QStringLiteral("groupInfoCard"));
    auto *column = new QVBoxLayout(card->body());
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);

    auto *row = new QHBoxLayout();
    row->setSpacing(16);
    row->addWidget(makeIconTile(AppIcon::people, 56, 28, 14, AppTheme::iconTileFill(),
                                QColor::fromRgba(AppTheme::accent), card->body()),
                   0, Qt::AlignTop);
    auto *names = new QVBoxLayout();
    names->setSpacing(4);
    // Unlike the bar title, a name that is a number is not converted here and shows the
    // unnamed-group wording.
    const QJsonValue name = shown.value(DeviceKey::name);
    QLabel *title = Labels::make(name.isString() ? name.toString() : t.unnamedGroup(),
                                 {.pixelSize = 20, .weight = 700, .colour = AppTheme::textPrimary, .wordWrap = true},
                                 card->body());
    title->setObjectName(QStringLiteral("groupInfoName"));
    names->addWidget(title);
    const QJsonValue description = shown.value(QLatin1String("description"));
    if (description.isString() && !description.toString().isEmpty()) {
        QLabel *d = Labels::make(description.toString(),
                                 {.pixelSize = 14, .colour = AppTheme::textSecondary, .wordWrap = true}, card->body());
        d->setObjectName(QStringLiteral("groupInfoDescription"));
        names->addWidget(d);
    }
    names->addStretch(1);
    row->addLayout(names, 1);
    column->addLayout(row);

    // A record without a date reads as an unknown date. One that has a value goes through
    // formatDateTime, which is also handed the general "unknown" wording.
    const QJsonValue created = m_currentGroupData.value(DeviceKey::createdAt);
    const QString createdText = !RecordField::present(created)
                                    ? t.unknownDate()
                                    : TimeUtils::formatDateTime(created.toVariant(), t.unknown());
    column->addWidget(buildInfoItem(t.createdOn(), createdText));

    auto *rename = new QPushButton(AppIcons::icon(AppIcon::edit, QColor::fromRgba(AppTheme::accent), 18),
                                   t.renameGroup(), card->body());
    rename->setObjectName(QStringLiteral("renameGroupButton"));
    rename->setCursor(Qt::PointingHandCursor);
    rename->setMinimumHeight(44);
    rename->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3;"
                                         " border-radius: 12px; font-size: 15px; font-weight: 600; }"
                                         "QPushButton:hover { background: %4; }")
                              .arg(AppTheme::cssColour(AppTheme::outlinedAccentFill), AppTheme::cssColour(AppTheme::accent),
                                   AppTheme::cssColour(AppTheme::outlinedAccentBorder),
                                   AppTheme::cssColour(AppTheme::outlinedAccentHover)));
    connect(rename, &QPushButton::clicked, this, [this] { showRenameGroupDialog(); });
    column->addWidget(rename);
    return card;
}

// The calendar icon and the object name of the value are fixed, so this row serves the creation
// date only. A second use would need both as parameters to remain distinguishable.
QWidget *GroupManagementScreen::buildInfoItem(const QString &label, const QString &value)
{
    auto *item = new QWidget(m_content);
    auto *row = new QHBoxLayout(item);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(new IconView(AppIcon::calendar, 20, QColor::fromRgba(AppTheme::textSecondary), item),
                   0, Qt::AlignTop);
    auto *column = new QVBoxLayout();
    column->setSpacing(2);
    column->addWidget(Labels::make(label, {.pixelSize = 12, .colour = AppTheme::textSecondary}, item));
    QLabel *v = Labels::make(value, {.pixelSize = 14, .weight = 500, .colour = AppTheme::textPrimary}, item);
    v->setObjectName(QStringLiteral("groupCreatedOn"));
    column->addWidget(v);
    row->addLayout(column, 1);
    return item;
}

QWidget *GroupManagementScreen::buildMembersSection()
{
    const AppLocalizations t = AppLocalizations::of();
    auto *section = new QWidget(m_content);
    section->setObjectName(QStringLiteral("membersSection"));
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    // No list at all and an empty list look the same to the user. Past this point m_members holds
    // at least one entry and is dereferenced freely.
    if (!m_members || m_members->isEmpty()) {
        column->addSpacing(24);
        column->addWidget(new IconView(AppIcon::people, 64, QColor::fromRgba(AppTheme::textTertiary), section),
                          0, Qt::AlignHCenter);
        QLabel *none = Labels::make(t.noDevices(), {.pixelSize = 16, .colour = AppTheme::textSecondary,
                                                    .alignment = Qt::AlignCenter},
                                    section);
        none->setObjectName(QStringLiteral("noDevicesText"));
        column->addWidget(none);
        return section;
    }
    QLabel *heading = Labels::make(t.groupMembers() + QStringLiteral(" (") + QString::number(m_members->size())
                                       + QStringLiteral(")"),
                                   {.pixelSize = 18, .weight = 700, .colour = AppTheme::textPrimary}, section);
    heading->setObjectName(QStringLiteral("membersHeading"));
    column->addWidget(heading);
    for (qsizetype i = 0; i < m_members->size(); ++i) {
        // An entry that is not an object becomes an empty record, and still gets a card: unknown
        // device, phone picture, offline.
        QWidget *card = buildMemberCard(m_members->at(i).toObject(), static_cast<int>(i));
        // The time grows by 50 ms with each card, so they come in one after the other: 200 ms for
        // the first, 350 ms for the fourth. The product has no upper limit, so the twenty-first
        // gets 1200 ms.
        column->addWidget(new EntranceHolder(card, 20, std::chrono::milliseconds(200 + 50 * i), section));
    }
    return section;
}

QWidget *GroupManagementScreen::buildMemberCard(const QJsonObject &member, int index)
{
    const AppLocalizations t = AppLocalizations::of();
    const bool me = isMe(member);
    // Created without a parent, since buildMembersSection hands the finished card to an
    // EntranceHolder.
    auto *tap = new TapArea();
    tap->setObjectName(QStringLiteral("memberCard%1").arg(index));
    auto *outer = new QVBoxLayout(tap);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *card = new ShadowCard(ShadowCard::Look{.radius = 14, .shadowOpacity = 0.03, .shadowBlur = 8,
                                                 .shadowOffsetY = 1,
                                                 .border = me ? AppTheme::currentMemberBorder()
                                                              : QColor::fromRgba(AppTheme::border),
                                                 .borderWidth = me ? 2.0 : 0.5},
                                tap);
    // This attribute also covers a widget's children. Were it on, the button at the right end of
    // the card would get no clicks.
    card->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    outer->addWidget(card);
    auto *row = new QHBoxLayout(card->body());
    row->setContentsMargins(16, 14, 8, 14);
    row->setSpacing(14);

    // The avatar has no layout: its parts are placed by coordinates, and later children lie on
    // top. The creation order of tile, emoji, dot is therefore also the stacking order.
    auto *avatar = new QWidget(card->body());
    avatar->setFixedSize(50, 50);
    avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Zero and a transparent colour stand where the group card passes 28 and the accent colour, so
    // just the coloured tile remains behind the emoji.
    QWidget *tile = makeIconTile(AppIcon::phone, 50, 0, 12,
                                 me ? AppTheme::iconTileFill() : AppTheme::memberAvatarFill(),
                                 Qt::transparent, avatar);
    tile->move(0, 0);
    QLabel *emoji = Labels::make(getDeviceEmoji(member.value(DeviceKey::type)),
                                 {.pixelSize = 24, .alignment = Qt::AlignCenter}, avatar);
    emoji->setObjectName(QStringLiteral("memberEmoji"));
    emoji->setGeometry(0, 0, 50, 50);
    // The comparison is exact and case-sensitive. A missing status, or any other text, counts as
    // offline.
    const bool online = member.value(DeviceKey::status).toString() == QLatin1String("online");
    auto *dot = new StatusDot(QColor::fromRgba(online ? AppTheme::success : AppTheme::memberOffline), avatar);
    dot->setObjectName(online ? QStringLiteral("statusOnline") : QStringLiteral("statusOffline"));
    // Puts the 12 px dot at 38, 38, so that it ends flush with the lower right corner of the 50 px
    // avatar.
    dot->move(50 - 12, 50 - 12);
    row->addWidget(avatar, 0, Qt::AlignVCenter);

    auto *texts = new QVBoxLayout();
    texts->setSpacing(3);
    auto *nameRow = new QHBoxLayout();
    nameRow->setSpacing(8);
    QLabel *name = Labels::elided(memberName(member),
                                  {.pixelSize = 16, .weight = 600, .colour = AppTheme::textPrimary}, card->body());
    name->setObjectName(QStringLiteral("memberName"));
    // The badge follows the name; the name gives way (elided) when the row is short.
    name->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    nameRow->addWidget(name);
    if (me) {
        QLabel *badge = makeChip(t.myself(), AppTheme::accent, AppTheme::textInverse, 11, card->body());
        badge->setObjectName(QStringLiteral("myselfBadge"));
        nameRow->addWidget(badge);
    }
    nameRow->addStretch(1);
    texts->addLayout(nameRow);
    // Either part may be empty and the space stays: "android" without a model gives "android ".
    texts->addWidget(Labels::elided(textOrIdNumber(member, DeviceKey::platform) + QLatin1Char(' ')
                                        + textOrIdNumber(member, DeviceKey::model),
                                    {.pixelSize = 13, .colour = AppTheme::textSecondary}, card->body()));
    texts->addWidget(Labels::elided(t.deviceConnected() + QLatin1Char(' ')
                                        + TimeUtils::formatDateTime(member.value(DeviceKey::joinedAt).toVariant(),
                                                                  AppLocalizations::of().unknown()),
                                    {.pixelSize = 12, .colour = AppTheme::textTertiary}, card->body()));
    row->addLayout(texts, 1);

    QPushButton *more = makeIconButton(AppIcon::moreVert, QColor::fromRgba(AppTheme::textSecondary), QString(),
                                       card->body(), 20);
    more->setObjectName(QStringLiteral("memberMore"));
    row->addWidget(more, 0, Qt::AlignVCenter);
    // The record is captured by value, so the handler does not depend on m_members, which the next
    // load replaces. The button and the card itself open the same sheet.
    connect(more, &QPushButton::clicked, this, [this, member] { showMemberOptions(member); });
    connect(tap, &TapArea::tapped, this, [this, member] { showMemberOptions(member); });
    return tap;
}

// --- the member sheet ------------------------------------------------------------------

DialogRoute *GroupManagementScreen::showMemberOptions(const QJsonObject &member)
{
    // Without a navigator there is nowhere to show the sheet, and the caller gets null.
    Navigator *navigator = Navigator::of(this);
    if (!navigator)
        return nullptr;
    const AppLocalizations t = AppLocalizations::of();
    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("memberSheet"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 12, 0, 16);
    column->setSpacing(4);
    QLabel *name = Labels::make(memberName(member), {.pixelSize = 18, .weight = 700, .colour = AppTheme::textPrimary,
                                                     .alignment = Qt::AlignCenter},
                                content);
    name->setObjectName(QStringLiteral("memberSheetName"));
    column->addWidget(name);
    column->addSpacing(8);

    QPointer<DialogRoute> route;
    QList<std::pair<TapArea *, MemberAction>> rows;
    // Whether the sheet offers dissolving or leaving is settled here, from the list as loaded at
    // the moment it opens.
    for (MemberAction action : memberActions(member, m_members ? m_members->size() : 0)) {
        switch (action) {
        case MemberAction::renameDevice:
            rows.append({sheetAction(AppIcon::edit, t.deviceName(), AppTheme::actionEdit,
                                     QStringLiteral("memberActionRename"), content),
                         action});
            break;
        case MemberAction::dissolveGroup:
            rows.append({sheetAction(AppIcon::groupRemove, t.dissolveGroup(), AppTheme::actionDestructive,
                                     QStringLiteral("memberActionDissolve"), content),
                         action});
            break;
        case MemberAction::leaveGroup:
            rows.append({sheetAction(AppIcon::exitToApp, t.leaveGroup(), AppTheme::actionLeave,
                                     QStringLiteral("memberActionLeave"), content),
                         action});
            break;
        case MemberAction::removeDevice:
            rows.append({sheetAction(AppIcon::personRemove, t.removeDevice(), AppTheme::actionDestructive,
                                     QStringLiteral("memberActionRemove"), content),
                         action});
            break;
        }
    }
    for (const auto &[row, action] : rows)
        column->addWidget(row);

    // The handlers below capture route by value, so it has to be set before they are connected.
    // Connecting while the rows are being made would store an empty pointer, and a tap would then
    // leave the sheet open.
    route = BottomSheet::show(navigator, content);
    QPointer<GroupManagementScreen> self(this);
    for (const auto &[row, action] : rows) {
        const MemberAction chosen = action;
        // The connection is tied to the sheet's content and not to the page, so the page is
        // reached through self and checked on each tap. The sheet is closed before the action
        // runs, so the next dialog does not open on top of it.
        connect(row, &TapArea::tapped, content, [self, route, chosen, member] {
            if (route)
                route->close();
            if (self)
                self->runMemberAction(chosen, member);
        });
    }
    return route;
}

// Starts the matching dialog and returns at once; the dropped tasks go on by themselves. Only the
// removal needs the record, as the other actions concern one's own device or the group.
void GroupManagementScreen::runMemberAction(MemberAction action, const QJsonObject &member)
{
    switch (action) {
    case MemberAction::renameDevice:
        showRenameDeviceDialog();
        break;
    case MemberAction::dissolveGroup:
        showDissolveGroupDialog();
        break;
    case MemberAction::leaveGroup:
        showLeaveGroupDialog();
        break;
    case MemberAction::removeDevice:
        showRemoveDeviceDialog(member);
        break;
    }
}

// --- renames -------------------------------------------------------------------------

QCoro::Task<> GroupManagementScreen::showRenameGroupDialog()
{
    QPointer<GroupManagementScreen> self(this);
    const AppLocalizations t = AppLocalizations::of();
    const GroupActions actions = m_actions;
    const QJsonValue current = m_currentGroupData.value(DeviceKey::name);
    // Arguments of a coroutine are named values here: a temporary that has
    // to be converted first is destroyed twice by this compiler.
    std::optional<QString> initial;
    // The field is prefilled only when the name is a text. Otherwise initial stays without a
    // value.
    if (current.isString())
        initial = current.toString();
    const InputDialogWidget::Validator validator = [](const QString &text) -> std::optional<QString> {
        if (text.trimmed().isEmpty())
            return AppLocalizations::of().groupNameHint();
        return std::nullopt;
    };
    const std::optional<QString> entered =
        co_await ModernDialog::showInputDialog(this, t.renameGroup(), t.groupName(), t.enterNewGroupName(),
                                               AppIcon::edit, t.ok(), t.cancel(), validator, initial);
    // A cancelled dialog gives no value and ends here quietly. Blank input is tested again
    // although the validator refuses it, so the request below cannot be sent with an empty name.
    if (!Navigator::isMounted(self) || !entered || entered->trimmed().isEmpty())
        co_return;
    const QString name = entered->trimmed();
    // From here on, each path on which the page is still mounted dismisses this dialog before
    // showing its notice, including the one through the exception handler.
    ModernDialog::showLoadingDialog(this, t.renamingGroup());
    try {
        const bool ok = co_await actions.renameGroup(groupId(), name);
        if (!Navigator::isMounted(self))
            co_return;
        ModernDialog::dismiss(this);
        if (ok) {
            // Keeps the page's own record in step with the accepted name. Without this the next
            // rename dialog would offer the old name again.
            m_currentGroupData.insert(DeviceKey::name, name);
            m_bar->setTitle(name);
            SnackBarHost::show(this, {.text = t.groupRenameSuccess(),
                                      .background = QColor::fromRgba(AppTheme::success)});
        } else {
            SnackBarHost::show(this, {.text = t.groupRenameFailed(), .background = QColor::fromRgba(AppTheme::error)});
        }
    } catch (const std::exception &e) {
        if (!Navigator::isMounted(self))
            co_return;
        ModernDialog::dismiss(this);
        SnackBarHost::show(this, {.text = t.renameFailed() + QStringLiteral(": ") + AppError::textOf(e),
                                  .background = QColor::fromRgba(AppTheme::error)});
    }
}

// Follows the same course as the group rename, but passes no initial text to the dialog and leaves
// m_currentGroupData alone, since the name belongs to the device and not to the group.
QCoro::Task<> GroupManagementScreen::showRenameDeviceDialog()
{
    QPointer<GroupManagementScreen> self(this);
    const AppLocalizations t = AppLocalizations::of();
    const GroupActions actions = m_actions;
    const InputDialogWidget::Validator validator = [](const QString &text) -> std::optional<QString> {
        if (text.trimmed().isEmpty())
            return QStringLiteral("请输入设备名称");
        return std::nullopt;
    };
    const std::optional<QString> entered = co_await ModernDialog::showInputDialog(
        this, t.deviceName(), t.deviceName(), t.deviceName(), AppIcon::edit, t.ok(), t.cancel(), validator);
    if (!Navigator::isMounted(self) || !entered || entered->trimmed().isEmpty())
        co_return;
    ModernDialog::showLoadingDialog(this, t.loading());
    try {
        const bool ok = co_await actions.renameDevice(entered->trimmed());
        if (!Navigator::isMounted(self))
            co_return;
        ModernDialog::dismiss(this);
        SnackBarHost::show(this, {.text = ok ? t.deviceRenameSuccess() : t.deviceRenameFailed(),
                                  .background = QColor::fromRgba(ok ? AppTheme::success : AppTheme::error)});
    } catch (const std::exception &e) {
        if (!Navigator::isMounted(self))
            co_return;
        ModernDialog::dismiss(this);
        SnackBarHost::show(this, {.text = t.error() + QStringLiteral(": ") + AppError::textOf(e),
                                  .background = QColor::fromRgba(AppTheme::error)});
    }
}

// --- removal, leaving, dissolving ----------------------------------------------------------

QCoro::Task<> GroupManagementScreen::showRemoveDeviceDialog(QJsonObject member)
{
    QPointer<GroupManagementScreen> self(this);
    const AppLocalizations t = AppLocalizations::of();
    const QString message = QStringLiteral("确定要移除设备「") + memberName(member) + QStringLiteral("」吗？");
    const ConfirmDialogOptions options{.icon = AppIcon::personRemove, .isDestructive = true};
    const std::optional<bool> confirmed =
        co_await ModernDialog::showConfirmDialog(this, t.removeDevice(), message, t.removeDevice(), t.cancel(), options);
    // An optional without a value does not equal true, so closing the dialog without an answer
    // counts as a refusal.
    if (confirmed == true && Navigator::isMounted(self))
        co_await performRemoveDevice(member);
}

QCoro::Task<> GroupManagementScreen::performRemoveDevice(QJsonObject member)
{
    QPointer<GroupManagementScreen> self(this);
    const AppLocalizations t = AppLocalizations::of();
    const GroupActions actions = m_actions;
    // The deviceId is preferred, and the record's own id steps in when it is missing or empty: a
    // member with only the id "d7" is removed as "d7".
    QString target = textOrIdNumber(member, DeviceKey::deviceId);
    if (target.isEmpty())
        target = textOrIdNumber(member, DeviceKey::id);
    setLoading(true);
    try {
        const bool ok = co_await actions.removeDevice(groupId(), target);
        if (!Navigator::isMounted(self))
            co_return;
        setLoading(false);
        if (ok) {
            SnackBarHost::show(this, {.text = t.deviceRemoved(), .background = QColor::fromRgba(AppTheme::snackSuccess)});
            // Called directly and awaited, so this task ends only once the list has been redrawn.
            // The page may have been closed during the reload, so nothing after this line may
            // touch it.
            co_await loadGroupDetails();
        } else {
            // The stored message is fetched only after a refusal. If there is none, or it is
            // empty, the general error text is shown.
            const std::optional<QString> error = actions.errorMessage();
            SnackBarHost::show(this, {.text = error && !error->isEmpty() ? *error : t.error(),
                                      .background = QColor::fromRgba(AppTheme::snackFailure)});
        }
    } catch (const std::exception &e) {
        if (!Navigator::isMounted(self))
            co_return;
        setLoading(false);
        SnackBarHost::show(this, {.text = t.error() + QStringLiteral(": ") + AppError::textOf(e),
                                  .background = QColor::fromRgba(AppTheme::snackFailure)});
    }
}

QCoro::Task<> GroupManagementScreen::showLeaveGroupDialog()
{
    QPointer<GroupManagementScreen> self(this);
    const AppLocalizations t = AppLocalizations::of();
    // Leaving is not flagged as destructive, in contrast to removing and dissolving.
    const ConfirmDialogOptions options{.icon = AppIcon::logout};
    const std::optional<bool> confirmed = co_await ModernDialog::showConfirmDialog(
        this, t.leaveGroup(), t.groupLeaveConfirm(), t.leaveGroup(), t.cancel(), options);
    if (confirmed == true && Navigator::isMounted(self))
        co_await performLeave(false);
}

QCoro::Task<> GroupManagementScreen::showDissolveGroupDialog()
{
    QPointer<GroupManagementScreen> self(this);
    const AppLocalizations t = AppLocalizations::of();
    const ConfirmDialogOptions options{.icon = AppIcon::groupRemove, .isDestructive = true};
    const std::optional<bool> confirmed = co_await ModernDialog::showConfirmDialog(
        this, t.dissolveGroup(), t.groupDissolveConfirm(), t.dissolveGroup(), t.cancel(), options);
    // The same path as leaving; the flag passed on changes only the wording of the notices.
    if (confirmed == true && Navigator::isMounted(self))
        co_await performLeave(true);
}

// Dissolving is leaving by the only member: the same request.
QCoro::Task<> GroupManagementScreen::performLeave(bool dissolve)
{
    QPointer<GroupManagementScreen> self(this);
    const AppLocalizations t = AppLocalizations::of();
    const GroupActions actions = m_actions;
    // Chosen before the request because two paths need it: alone when the request is refused
    // without a message, and in front of the exception's text when it throws.
    const QString failed = dissolve ? t.groupDissolveFailed() : t.groupLeaveFailed();
    setLoading(true);
    try {
        const bool ok = co_await actions.leaveGroup(groupId());
        if (!Navigator::isMounted(self))
            co_return;
        setLoading(false);
        // Looked up while the page is still on its navigator, because the search starts from the
        // page. After removePage the success path uses only host, t and dissolve, none of which
        // reads the page.
        SnackBarHost *host = SnackBarHost::of(this);
        if (ok) {
            // Back to the home window first; the bar stays there.
            if (Navigator *n = Navigator::of(this))
                n->removePage(this);
            if (host)
                host->showSnackBar({.text = dissolve ? t.groupDissolveSuccess() : t.groupLeaveSuccess(),
                                    .background = QColor::fromRgba(AppTheme::snackSuccess)});
        } else {
            const std::optional<QString> error = actions.errorMessage();
            SnackBarHost::show(this, {.text = error && !error->isEmpty() ? *error : failed,
                                      .background = QColor::fromRgba(AppTheme::snackFailure)});
        }
    } catch (const std::exception &e) {
        if (!Navigator::isMounted(self))
            co_return;
        setLoading(false);
        SnackBarHost::show(this, {.text = failed + QStringLiteral(": ") + AppError::textOf(e),
                                  .background = QColor::fromRgba(AppTheme::snackFailure)});
    }
}
