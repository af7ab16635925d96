/*
 * Builds a scrolling page of three cards: device details, links about the app, and logout. The
 * constructor assembles the cards from the small tile helpers, then fills the device lines, which
 * are rebuilt whenever the auth provider reports a change. The link tiles all end in launch(), a
 * coroutine that opens the address and turns every failure it catches into a log line and, if the
 * page is still there, a snack bar. The logout button hands over to a callback from the services.
 */
#include "screens/settings/settings_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include "config/debug_config.h"
#include "l10n/app_localizations.h"
#include "models/record_fields.h"
#include "platform/clipboard.h"
#include "platform/url_opener.h"
#include "providers/auth_provider.h"
#include "theme/app_theme.h"
#include "utils/app_error.h"
#include "widgets/app_icons.h"
#include "widgets/flat_scroll_bar.h"
#include "widgets/labels.h"
#include "widgets/layout_helpers.h"
#include "widgets/navigator.h"
#include "widgets/page_bar.h"
#include "widgets/shadow_card.h"
#include "widgets/snack_bar_host.h"
#include "widgets/tap_area.h"

using namespace std::chrono_literals;

namespace {

// Gives the cards one common look. The sections pass a null parent, because the column of the
// scroll content adopts each card when it is added.
ShadowCard *card(QWidget *parent)
{
    return new ShadowCard(ShadowCard::Look{.radius = 12, .shadowOpacity = 0.05, .shadowBlur = 10, .shadowOffsetY = 2},
                          parent);
}

QWidget *cardHeader(AppIcon icon, const QString &title, QWidget *parent)
{
    auto *header = new QWidget(parent);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(16, 16, 16, 8);
    row->setSpacing(12);
    row->addWidget(new IconView(icon, 24, QColor::fromRgba(AppTheme::accent), header));
    // Stretch 1 gives the title the spare width, so the glyph stays at the left edge.
    row->addWidget(Labels::make(title, {.pixelSize = 18, .weight = 600, .colour = AppTheme::textPrimary}, header), 1);
    return header;
}

// A settings row: the glyph, then its title over what the caller adds below
// it; gives the row and that column.
std::pair<QHBoxLayout *, QVBoxLayout *> tileRow(QWidget *tile, AppIcon icon, const QString &title)
{
    auto *row = new QHBoxLayout(tile);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(16);
    row->addWidget(new IconView(icon, 20, QColor::fromRgba(AppTheme::textSecondary), tile));
    auto *column = new QVBoxLayout();
    column->setSpacing(2);
    column->addWidget(Labels::make(title, {.pixelSize = 15, .weight = 500, .colour = AppTheme::textPrimary}, tile));
    row->addLayout(column, 1);
    return {row, column};
}

// The label becomes the row's title and the value goes below it, although the value comes first in
// the parameters. The value label has the same object name in each tile, so callers name the tile
// itself to tell the lines apart.
QWidget *infoTile(AppIcon icon, const QString &value, const QString &label, QWidget *parent)
{
    auto *tile = new QWidget(parent);
    QVBoxLayout *column = tileRow(tile, icon, label).second;
    QLabel *v = Labels::elided(value, {.pixelSize = 13, .colour = AppTheme::textSecondary}, tile);
    v->setObjectName(QStringLiteral("infoValue"));
    column->addWidget(v);
    return tile;
}

// Builds the same row as infoTile, but as a TapArea with a wrapping subtitle and a trailing glyph
// for opening elsewhere. The tile does nothing by itself: the caller connects its tapped signal.
TapArea *linkTile(AppIcon icon, const QString &title, const QString &subtitle, const QString &name,
                  QWidget *parent)
{
    auto *tile = new TapArea(parent);
    tile->setObjectName(name);
    const auto [row, column] = tileRow(tile, icon, title);
    column->addWidget(Labels::make(subtitle, {.pixelSize = 13, .colour = AppTheme::textSecondary, .wordWrap = true}, tile));
    row->addWidget(new IconView(AppIcon::openInNew, 20, QColor::fromRgba(AppTheme::accent), tile));
    return tile;
}

} // namespace

// m_auth is read from m_services, not from the parameter, which has been moved from by then.
// Members initialise in the order of their declaration, so m_services has to be declared before
// m_auth.
SettingsScreen::SettingsScreen(ScreenServices services, QWidget *parent)
    : QWidget(parent), m_services(std::move(services)), m_auth(m_services.auth)
{
    setObjectName(QStringLiteral("settingsScreen"));
    AppTheme::fillBackground(this, QColor::fromRgba(AppTheme::screenBackground));
    const AppLocalizations t = AppLocalizations::of();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new PageBar(this, t.settings(), {}, this));

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, which is why the horizontal bar can stay off: long
    // texts elide or wrap instead.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FlatScrollBarStyle::apply(scroll->verticalScrollBar());
    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("settingsContent"));
    // Selecting by id keeps this background from cascading into the cards and labels inside the
    // content.
    content->setStyleSheet(QStringLiteral("QWidget#settingsContent { background: %1; }")
                               .arg(AppTheme::cssColour(AppTheme::screenBackground)));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(12, 4, 12, 0);
    column->setSpacing(0);
    column->addWidget(buildDeviceInfoSection());
    column->addSpacing(16 - 10);
    column->addWidget(buildAboutSection());
    column->addSpacing(16 - 10);
    column->addWidget(buildLogoutSection());
    column->addSpacing(32);
    // On a window taller than the cards the stretch takes the rest, so they keep their height and
    // stay at the top.
    column->addStretch(1);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);
    // The slot rebuilds the lines from the provider's current state. Without a provider the page
    // still works and shows the fallback texts.
    if (m_auth)
        connect(m_auth, &AuthProvider::changed, this, &SettingsScreen::buildDeviceLines);
    buildDeviceLines();
}

// Turns the device record into three label and value pairs in display order. A missing record
// counts as an empty object, so each field falls back by itself: the name to the unknown device
// text, the platform and the id to the unknown text, the model to an empty string.
QList<SettingsScreen::InfoLine> SettingsScreen::deviceInfoLines(const std::optional<QJsonObject> &deviceInfo)
{
    const AppLocalizations t = AppLocalizations::of();
    const QJsonObject info = deviceInfo.value_or(QJsonObject());
    // Accepts strings and numbers, the latter as text. Anything else, including null and an absent
    // key, counts as missing and leads to the caller's fallback.
    auto entry = [&info](QLatin1String key) -> std::optional<QString> {
        const QJsonValue v = info.value(key);
        if (v.isString())
            return v.toString();
        if (v.isDouble())
            return QString::number(v.toDouble());
        return std::nullopt;
    };
    // The id is cut to its first 8 characters for display: "a1b2c3d4e5f6" shows as "a1b2c3d4", and
    // a shorter id shows whole.
    const std::optional<QString> id = entry(DeviceKey::deviceId);
    return {
        {t.deviceName(), entry(DeviceKey::name).value_or(t.unknownDevice())},
        {t.deviceType(), t.devicePlatform(entry(DeviceKey::platform).value_or(t.unknown()),
                                          entry(DeviceKey::model).value_or(QString()))},
        {t.deviceId(), id ? id->left(8) : t.unknown()},
    };
}

// Runs once from the constructor and again on each change of the provider. It needs the layout
// that buildDeviceInfoSection() makes, so that section has to be built first.
void SettingsScreen::buildDeviceLines()
{
    if (!m_deviceLines)
        return;
    // The old tiles go first; otherwise each change would append three more lines below them.
    clearLayout(m_deviceLines);
    const QList<InfoLine> lines = deviceInfoLines(m_auth ? m_auth->deviceInfo() : std::nullopt);
    // Both arrays run parallel to the result of deviceInfoLines() and are indexed by its size. A
    // fourth line there needs a fourth glyph and name here, or the loop reads past their ends.
    const AppIcon icons[] = {AppIcon::deviceHub, AppIcon::phone, AppIcon::fingerprint};
    const char *names[] = {"deviceNameLine", "deviceTypeLine", "deviceIdLine"};
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QWidget *tile = infoTile(icons[i], lines[i].value, lines[i].label, m_deviceLines->parentWidget());
        tile->setObjectName(QString::fromLatin1(names[i]));
        m_deviceLines->addWidget(tile);
    }
}

QWidget *SettingsScreen::buildDeviceInfoSection()
{
    ShadowCard *c = card(nullptr);
    c->setObjectName(QStringLiteral("deviceInfoCard"));
    auto *column = new QVBoxLayout(c->body());
    column->setContentsMargins(0, 0, 0, 8);
    column->setSpacing(0);
    column->addWidget(cardHeader(AppIcon::infoOutline, AppLocalizations::of().deviceInfo(), c->body()));
    // Kept as a layout of its own so that a rebuild can clear the lines without touching the
    // card's header. It starts empty; the constructor fills it once all sections exist.
    m_deviceLines = new QVBoxLayout();
    m_deviceLines->setSpacing(0);
    column->addLayout(m_deviceLines);
    return c;
}

QWidget *SettingsScreen::buildAboutSection()
{
    const AppLocalizations t = AppLocalizations::of();
    ShadowCard *c = card(nullptr);
    c->setObjectName(QStringLiteral("aboutCard"));
    auto *column = new QVBoxLayout(c->body());
    column->setContentsMargins(0, 0, 0, 8);
    column->setSpacing(0);
    column->addWidget(cardHeader(AppIcon::help, t.about(), c->body()));
    column->addWidget(infoTile(AppIcon::apps, t.appSlogan(), t.appName(), c->body()));
    QWidget *version = infoTile(AppIcon::infoOutline, QStringLiteral("1.0.0"), t.version(), c->body());
    version->setObjectName(QStringLiteral("versionLine"));
    column->addWidget(version);
    TapArea *website = linkTile(AppIcon::download, t.downloadDesktopApps(), t.downloadDesktopAppsSubtitle(),
                                QStringLiteral("websiteTile"), c->body());
    connect(website, &TapArea::tapped, this, &SettingsScreen::launchWebsite);
    column->addWidget(website);
    TapArea *privacy = linkTile(AppIcon::privacy, t.privacyPolicy(), t.viewPrivacyPolicy(),
                                QStringLiteral("privacyPolicyTile"), c->body());
    connect(privacy, &TapArea::tapped, this, &SettingsScreen::launchPrivacyPolicy);
    column->addWidget(privacy);
    TapArea *terms = linkTile(AppIcon::description, t.termsOfUse(), t.viewTermsOfUse(),
                              QStringLiteral("termsOfUseTile"), c->body());
    connect(terms, &TapArea::tapped, this, &SettingsScreen::launchTermsOfUse);
    column->addWidget(terms);
    return c;
}

QWidget *SettingsScreen::buildLogoutSection()
{
    ShadowCard *c = card(nullptr);
    c->setObjectName(QStringLiteral("logoutCard"));
    auto *column = new QVBoxLayout(c->body());
    column->setContentsMargins(0, 0, 0, 0);
    auto *button = new QPushButton(AppIcons::icon(AppIcon::exitToApp, QColor::fromRgba(AppTheme::logout), 20),
                                   AppLocalizations::of().logoutFromCurrentDevice(), c->body());
    button->setObjectName(QStringLiteral("settingsLogoutButton"));
    button->setCursor(Qt::PointingHandCursor);
    button->setIconSize(QSize(20, 20));
    button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border: none;"
                                         " border-radius: 12px; padding: 12px; font-size: 15px; font-weight: 500; }"
                                         "QPushButton:hover { background: %2; }")
                              .arg(AppTheme::cssColour(AppTheme::logoutLabel),
                                   AppTheme::cssColour(AppTheme::logoutCardHover)));
    // The callback may be empty, and calling an empty std::function throws, so it is tested at
    // each click. It receives this page as its argument.
    connect(button, &QPushButton::clicked, this, [this] {
        if (m_services.logout)
            m_services.logout(this);
    });
    column->addWidget(button);
    return c;
}

// The three launch methods drop the task they start. The coroutine carries on without it, so
// launch() has to deal with its own errors: no caller awaits them.
void SettingsScreen::launchWebsite()
{
    // No text is named for the web site: its address stands in, to be copied.
    launch(m_services.websiteUrl, QStringLiteral("Could not launch website: "), m_services.websiteUrl);
}

void SettingsScreen::launchPrivacyPolicy()
{
    launch(m_services.privacyPolicyUrl, QStringLiteral("Could not launch privacy policy: "),
           QStringLiteral("无法打开隐私政策"));
}

void SettingsScreen::launchTermsOfUse()
{
    launch(m_services.termsOfUseUrl, QStringLiteral("Could not launch terms of use: "),
           QStringLiteral("无法打开用户协议"));
}

// The strings are taken by value because the coroutine may outlive the caller's temporaries while
// it waits for the opener. The guard is set before the first suspension, since the page can be
// destroyed during the wait.
QCoro::Task<> SettingsScreen::launch(QString url, QString logPrefix, QString failureText)
{
    QPointer<SettingsScreen> self(this);
    QString error;
    try {
        // Only web pages: an address that is no http(s) address with a host cannot be launched.
        const QUrl parsed(url, QUrl::StrictMode);
        if (!UrlOpener::isWebAddress(parsed))
            throw AppError(QStringLiteral("Invalid URL: ") + url);
        // A desktop without a browser opens nothing: that is a failure too,
        // not a tap that seems to have worked.
        const bool opened = m_services.opener && co_await m_services.opener->openPage(parsed);
        if (!opened)
            throw AppError(QStringLiteral("No application opened ") + url);
    } catch (const std::exception &e) {
        error = AppError::textOf(e);
    }
    if (error.isEmpty())
        co_return;
    // Logged ahead of the check below, so a failure leaves a trace even when the page has gone.
    DebugConfig::filteredPrint(logPrefix + error);
    // The guard has to be tested first: once the page is destroyed, the short circuit keeps the
    // dangling this from reaching isMounted().
    if (!self || !Navigator::isMounted(this))
        co_return;
    SnackBar bar{.text = failureText, .background = QColor::fromRgba(AppTheme::snackFailure), .duration = 4s};
    if (m_services.clipboard) {
        bar.actionLabel = AppLocalizations::of().copy();
        Clipboard *clipboard = m_services.clipboard;
        // Captures the clipboard pointer and a copy of the address instead of this, so the action
        // does not depend on the page. The clipboard itself has to outlive the snack bar.
        bar.action = [clipboard, url] { clipboard->setText(url, nullptr); };
    }
    SnackBarHost::show(this, bar);
}
