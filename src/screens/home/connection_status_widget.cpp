/*
 * Draws the realtime connection state as a pill and leads clicks and holds to the diagnostics. The
 * controller supplies the shown state; each change of it sets the dot's pulse, the widget's size
 * and its text again. A left press starts a timer: a release before it runs out is a click for the
 * controller, while running out opens the debug menu, as a right click does. A menu entry closes
 * the menu before it runs, and the connection test waits for the controller between a progress
 * dialog and a report.
 */
#include "screens/home/connection_status_widget.h"

#include <QContextMenuEvent>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "home/connection_status_controller.h"
#include "l10n/app_localizations.h"
#include "realtime/websocket_manager.h"
#include "theme/app_theme.h"
#include "utils/console.h"
#include "widgets/app_icons.h"
#include "widgets/labels.h"
#include "widgets/modern_dialog.h"
#include "widgets/press_and_hold.h"
#include "widgets/navigator.h"
#include "widgets/spinner.h"
#include "widgets/tap_area.h"

namespace {

// The toolkit's ease-in-out: a cubic through (0.42, 0) and (0.58, 1).
const QEasingCurve &easeInOut()
{
    // Built on the first call and kept, since the dot asks for the curve on every paint.
    static const QEasingCurve curve = [] {
        QEasingCurve c(QEasingCurve::BezierSpline);
        // The last point is the end of the segment; an easing curve has to end at (1, 1) to be
        // complete.
        c.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
        return c;
    }();
    return curve;
}

// A text button for the foot of the diagnostics dialogs.
QPushButton *textButton(const QString &label, QWidget *parent)
{
    auto *button = new QPushButton(label, parent);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border: none;"
                                         " border-radius: 16px; padding: 8px 16px; font-size: 14px; font-weight: 600; }"
                                         "QPushButton:hover { background: %2; }")
                              .arg(AppTheme::cssColour(AppTheme::accent),
                                   AppTheme::cssColour(AppTheme::accentTextButtonHover)));
    return button;
}

// Installs the layout on the card's body and puts the title in first; callers append their rows
// and then the foot, so the order of adding is the order on screen. A body takes one layout, so
// this is called once per card.
QVBoxLayout *dialogColumn(DialogCard *card, const QString &title)
{
    auto *column = new QVBoxLayout(card->body());
    column->setContentsMargins(24, 24, 24, 12);
    column->setSpacing(12);
    column->addWidget(Labels::make(title, {.pixelSize = 20, .weight = 600, .colour = AppTheme::textPrimary,
                                           .wordWrap = true},
                                   card->body()));
    return column;
}

} // namespace

ConnectionStatusWidget::ConnectionStatusWidget(WebSocketManager *manager, QWidget *parent)
    : QWidget(parent),
      m_controller(new ConnectionStatusController(manager, this)),
      m_pulse(new QVariantAnimation(this)), m_longPress(new QTimer(this))
{
    setObjectName(QStringLiteral("connectionStatus"));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Two seconds each way, without end.
    m_pulse->setDuration(4000);
    // The value runs evenly from 0 to 1 and back, and pulseScale() eases it. Easing there rather
    // than on the animation shapes each half of the cycle by itself, not the four seconds as a
    // whole.
    m_pulse->setKeyValueAt(0, 0.0);
    m_pulse->setKeyValueAt(0.5, 1.0);
    m_pulse->setKeyValueAt(1, 0.0);
    m_pulse->setLoopCount(-1);
    connect(m_pulse, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_controllerValue = v.toReal();
        update();
    });
    // One press gives at most one timeout; the release handler stops the timer before it can fire.
    m_longPress->setSingleShot(true);
    m_longPress->setInterval(PressAndHold::kHoldMs);
    connect(m_longPress, &QTimer::timeout, this, [this] {
        m_longPressed = true;
        showDebugMenu();
    });
    // The new state's text has another width. The size policy is fixed, so the layout must be told
    // to ask sizeHint() again, or a longer text would be cut off.
    connect(m_controller, &ConnectionStatusController::shownStateChanged, this, [this] {
        updateAnimation();
        updateGeometry();
        update();
    });
    connect(m_controller, &ConnectionStatusController::networkStatusChanged, this, qOverload<>(&QWidget::update));
    // Sets the dot for the state found at construction, without waiting for a first change signal.
    updateAnimation();
}

ConnectionState ConnectionStatusWidget::shownState() const
{
    return m_controller->shownState();
}

QString ConnectionStatusWidget::getStatusText() const
{
    const AppLocalizations t = AppLocalizations::of();
    switch (shownState()) {
    case ConnectionState::disconnected:
        return t.disconnected();
    case ConnectionState::connecting:
        return t.connecting();
    case ConnectionState::connected:
        return t.connected();
    case ConnectionState::reconnecting:
        return t.reconnecting();
    case ConnectionState::failed:
        return t.connectionFailed();
    }
    // Every state returns above; this line serves only a value outside the enumeration.
    return QString();
}

QColor ConnectionStatusWidget::statusColour() const
{
    switch (shownState()) {
    case ConnectionState::connecting:
    case ConnectionState::reconnecting:
        return QColor::fromRgba(AppTheme::statePending);
    case ConnectionState::connected:
        return QColor::fromRgba(AppTheme::stateOk);
    case ConnectionState::failed:
        return QColor::fromRgba(AppTheme::stateFailed);
    case ConnectionState::disconnected:
        break;
    }
    // The idle colour is the answer for a disconnected state and for a value the switch does not
    // know.
    return QColor::fromRgba(AppTheme::stateIdle);
}

bool ConnectionStatusWidget::isPulsing() const
{
    return m_pulse->state() == QAbstractAnimation::Running;
}

qreal ConnectionStatusWidget::pulseScale() const
{
    // The stored value is a progress from 0 to 1, not a scale. Halfway, at 0.5, the symmetric
    // curve also gives 0.5 and the scale is 0.9; at 1 it is 1.0.
    return 0.8 + 0.2 * easeInOut().valueForProgress(m_controllerValue);
}

void ConnectionStatusWidget::updateAnimation()
{
    switch (shownState()) {
    case ConnectionState::connecting:
    case ConnectionState::reconnecting:
        // A pulse already running is left alone, so going from connecting to reconnecting does not
        // break its rhythm. No update() is needed on this path, as each tick of the animation
        // repaints.
        if (m_pulse->state() != QAbstractAnimation::Running)
            m_pulse->start();
        return;
    case ConnectionState::connected:
        // A stopped animation sends no more values, so the resting value is written by hand;
        // otherwise the dot would freeze at whatever size it had in mid-pulse.
        m_pulse->stop();
        m_controllerValue = 1.0;
        break;
    case ConnectionState::disconnected:
    case ConnectionState::failed:
        m_pulse->stop();
        m_controllerValue = 0.8;
        break;
    }
    update();
}

QSize ConnectionStatusWidget::sizeHint() const
{
    // The same size and weight as in paintEvent(). If one changes without the other, the measured
    // width no longer fits the drawn text.
    QFont f = font();
    f.setPixelSize(11);
    f.setWeight(QFont::Medium);
    const int text = QFontMetrics(f).horizontalAdvance(getStatusText());
    // Pill: 6 + dot 8 + 6 + text + 6; then 6 of space after it.
    return QSize(6 + 8 + 6 + text + 6 + 6, QFontMetrics(f).height() + 6 + 2);
}

void ConnectionStatusWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colour = statusColour();
    // The half-pixel inset puts the one-pixel border on whole pixels. For a text 60 wide the
    // widget is 92 wide and the pill 85, which leaves the 6 pixels of space on its right.
    const QRectF pill(0.5, 0.5, width() - 6 - 1, height() - 1);
    QColor ground = colour;
    ground.setAlphaF(0.1f);
    QColor border = colour;
    border.setAlphaF(0.3f);
    p.setPen(QPen(border, 1));
    p.setBrush(ground);
    p.drawRoundedRect(pill, 8, 8);

    // 6 of padding plus the dot's full radius of 4. The centre stays put while the radius pulses,
    // so the text beside it does not move.
    const QPointF centre(pill.left() + 6 + 4, pill.center().y());
    const qreal r = 4 * pulseScale();
    QColor glow = colour;
    glow.setAlphaF(0.3f);
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(centre, r + 1.5, r + 1.5);
    p.setBrush(colour);
    p.drawEllipse(centre, r, r);

    QFont f = font();
    f.setPixelSize(11);
    f.setWeight(QFont::Medium);
    p.setFont(f);
    p.setPen(colour);
    // The text starts 20 after the pill's left edge, past padding, dot and gap. In a pill 85 wide
    // that leaves 65 for a text of 60.
    p.drawText(QRectF(pill.left() + 6 + 8 + 6, pill.top(), pill.width() - 20, pill.height()),
               Qt::AlignVCenter | Qt::AlignLeft, getStatusText());
}

void ConnectionStatusWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    // Each press starts with a clean flag, or an earlier long press would swallow the next click.
    m_longPressed = false;
    m_longPress->start();
    event->accept();
}

void ConnectionStatusWidget::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    // Read before stop(), after which the timer is no longer active. An inactive timer here means
    // that the hold has already opened the menu, or that a context menu event ended the press.
    const bool wasPending = m_longPress->isActive();
    m_longPress->stop();
    // A release outside the pill drops the click, so a press can be called off by dragging away.
    if (wasPending && !m_longPressed && rect().contains(event->position().toPoint()))
        m_controller->handleClick();
    event->accept();
}

void ConnectionStatusWidget::contextMenuEvent(QContextMenuEvent *event)
{
    // Ends a hold that is still being timed, so that the menu does not open a second time.
    m_longPress->stop();
    showDebugMenu();
    event->accept();
}

DialogRoute *ConnectionStatusWidget::showDebugMenu()
{
    Navigator *navigator = Navigator::of(this);
    if (!navigator)
        return nullptr;
    const AppLocalizations t = AppLocalizations::of();
    auto *card = new DialogCard(340, 20);
    card->setObjectName(QStringLiteral("connectionDebugMenu"));
    QVBoxLayout *column = dialogColumn(card, t.connectionDebugMenu());
    QPointer<DialogRoute> route;
    QPointer<ConnectionStatusWidget> self(this);
    // One menu row as data: how it looks, the object name it can be found by, and what it runs.
    struct Line {
        AppIcon icon;
        QRgb colour;
        QString title;
        const char *name;
        std::function<void()> action;
    };
    // The first three actions hold this plain pointer and do not check it themselves. The tap
    // handler below checks the controller before it runs any of them.
    ConnectionStatusController *controller = m_controller;
    const QList<Line> lines = {
        {AppIcon::refresh, AppTheme::debugReconnect, t.forceReconnectWebSocket(), "debugForceReconnect",
         [controller] { controller->forceReconnect(); }},
        {AppIcon::sync, AppTheme::debugSyncDevices, t.syncDeviceStatus(), "debugSyncDeviceStatus",
         [controller] { controller->forceRefreshDeviceStatus(); }},
        {AppIcon::message, AppTheme::debugSyncMessages, t.syncMessages(), "debugSyncMessages",
         [controller] { controller->forceSyncMessages(); }},
        {AppIcon::speed, AppTheme::debugConnectionTest, t.connectionTest(), "debugConnectionTest",
         [self] {
             if (self)
                 self->performConnectionTest();
         }},
    };
    QList<std::pair<TapArea *, std::function<void()>>> rows;
    for (const Line &line : lines) {
        auto *row = new TapArea(card->body());
        row->setObjectName(QString::fromLatin1(line.name));
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(4, 10, 4, 10);
        layout->setSpacing(16);
        layout->addWidget(new IconView(line.icon, 24, QColor::fromRgba(line.colour), row));
        layout->addWidget(Labels::make(line.title, {.pixelSize = 15, .colour = AppTheme::textPrimary}, row), 1);
        column->addWidget(row);
        rows.append({row, line.action});
    }
    auto *foot = new QHBoxLayout();
    foot->addStretch(1);
    QPushButton *close = textButton(t.close(), card->body());
    close->setObjectName(QStringLiteral("debugMenuClose"));
    foot->addWidget(close);
    column->addLayout(foot);

    // The dialog is shown before the handlers are connected, because they copy the route by value:
    // connected earlier, they would hold a null handle and never close the menu.
    route = navigator->showDialog(card, card->dialogOptions(true));
    for (const auto &[row, action] : rows) {
        const std::function<void()> run = action;
        // Watches the controller apart from the widget, since closing the menu comes between the
        // tap and the action.
        QPointer<ConnectionStatusController> alive(controller);
        connect(row, &TapArea::tapped, card, [route, run, alive] {
            // The menu closes before its action, so that the action's own
            // dialogs open over the home window.
            if (route)
                route->close();
            if (alive)
                run();
        });
    }
    connect(close, &QPushButton::clicked, card, [route] {
        if (route)
            route->close();
    });
    return route;
}

QCoro::Task<> ConnectionStatusWidget::performConnectionTest()
{
    Console::print(QStringLiteral("🧪 连接测试..."));
    // The coroutine suspends during the test, and the widget, the controller or the dialog may be
    // gone when it resumes. Guarded pointers are taken before that point and checked after it.
    QPointer<ConnectionStatusWidget> self(this);
    QPointer<ConnectionStatusController> controller(m_controller);
    QPointer<DialogRoute> progress;
    if (Navigator *navigator = Navigator::of(this)) {
        auto *card = new DialogCard(340, 20);
        card->setObjectName(QStringLiteral("connectionTestProgress"));
        QVBoxLayout *column = dialogColumn(card, QStringLiteral("🧪 连接测试"));
        auto *row = new QHBoxLayout();
        row->setSpacing(16);
        row->addWidget(new Spinner(QColor::fromRgba(AppTheme::accent), 28, 3, card->body()));
        row->addWidget(Labels::make(QStringLiteral("正在测试WebSocket连接..."),
                                    {.pixelSize = 14, .colour = AppTheme::textSecondary, .wordWrap = true},
                                    card->body()),
                       1);
        column->addLayout(row);
        column->addSpacing(12);
        // The handle stays null when there is no navigator; the test then runs without a progress
        // dialog.
        progress = navigator->showDialog(card, card->dialogOptions(false));
    }
    QStringList lines;
    if (controller)
        lines = co_await controller->performConnectionTest();
    // The progress dialog closes by its own handle, whatever else is open or gone by now.
    if (progress)
        progress->close();
    // Asked through the guarded pointer, not through this. Only when the widget is still there may
    // its member be called to show the report.
    if (Navigator::isMounted(self))
        showConnectionTestDialog(lines);
}

DialogRoute *ConnectionStatusWidget::showConnectionTestDialog(const QStringList &lines)
{
    Navigator *navigator = Navigator::of(this);
    if (!navigator)
        return nullptr;
    const AppLocalizations t = AppLocalizations::of();
    auto *card = new DialogCard(380, 20);
    card->setObjectName(QStringLiteral("connectionTestReport"));
    QVBoxLayout *column = dialogColumn(card, t.connectionTestResult());
    // The lines get a container of their own without spacing. Their 4-pixel margins then put 8
    // pixels between two lines, where the column's own spacing would add 12 more.
    auto *list = new QWidget(card->body());
    auto *listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(0);
    for (const QString &line : lines) {
        QLabel *l = Labels::make(line, {.pixelSize = 12, .colour = AppTheme::textPrimary, .wordWrap = true}, list);
        l->setObjectName(QStringLiteral("reportLine"));
        l->setContentsMargins(0, 4, 0, 4);
        listLayout->addWidget(l);
    }
    column->addWidget(list);
    auto *foot = new QHBoxLayout();
    foot->addStretch(1);
    QPushButton *close = textButton(t.close(), card->body());
    close->setObjectName(QStringLiteral("reportClose"));
    foot->addWidget(close);
    column->addLayout(foot);
    // Shown first, so that the close handler below copies a handle that is already set.
    QPointer<DialogRoute> route = navigator->showDialog(card, card->dialogOptions(true));
    connect(close, &QPushButton::clicked, card, [route] {
        if (route)
            route->close();
    });
    return route;
}
