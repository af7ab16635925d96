/*
 * Shows notices one at a time along the window's bottom edge. showSnackBar() puts a bar in
 * m_queue, and showNext() takes the first, sets up the one shared frame for it and starts the
 * timer. The timer, the action button and a newcomer that displaces a busy bar end in
 * hideCurrent(), which resets the state and calls showNext() again. An event filter on the window
 * keeps the bar in place and on top.
 */
#include "widgets/snack_bar_host.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include "theme/app_theme.h"
#include "utils/time_scale.h"
#include "widgets/spinner.h"

QColor SnackBar::colourOf(Kind kind)
{
    switch (kind) {
    case Kind::success:
        return QColor::fromRgba(AppTheme::success);
    case Kind::error:
        return QColor::fromRgba(AppTheme::error);
    case Kind::warning:
        return QColor::fromRgba(AppTheme::warning);
    case Kind::accent:
        return QColor::fromRgba(AppTheme::accent);
    case Kind::plain:
        break;
    }
    return QColor(AppTheme::snackPlain);
}

SnackBarHost::SnackBarHost(QWidget *window) : QObject(window), m_window(window)
{
    m_bar = new QFrame(window);
    m_bar->setObjectName(QStringLiteral("snackBar"));
    m_bar->hide();
    auto *layout = new QHBoxLayout(m_bar);
    layout->setContentsMargins(16, 12, 8, 12);
    layout->setSpacing(8);
    m_icon = new QLabel(m_bar);
    m_icon->setStyleSheet(QStringLiteral("background: transparent;"));
    m_icon->hide();
    layout->addWidget(m_icon);
    m_spinner = new Spinner(Qt::white, 18, 2, m_bar);
    m_spinner->hide();
    layout->addWidget(m_spinner);
    m_label = new QLabel(m_bar);
    m_label->setWordWrap(true);
    m_label->setStyleSheet(QStringLiteral("color: white; font-size: 14px; background: transparent;"));
    // Notices quote file and device names.
    m_label->setTextFormat(Qt::PlainText);
    layout->addWidget(m_label, 1);
    m_actionButton = new QPushButton(m_bar);
    m_actionButton->setFlat(true);
    m_actionButton->setCursor(Qt::PointingHandCursor);
    layout->addWidget(m_actionButton);
    connect(m_actionButton, &QPushButton::clicked, this, [this] {
        // Copied first, because hideCurrent() resets m_current and the action with it. A waiting
        // bar may already be up when the action runs.
        const auto action = m_current.action;
        hideCurrent();
        if (action)
            action();
    });
    m_timer = TimeScale::makeTimer(std::chrono::milliseconds(4000), this, [this] { hideCurrent(); });
    window->installEventFilter(this);
}

SnackBarHost::~SnackBarHost() = default;

SnackBarHost *SnackBarHost::of(const QWidget *widget)
{
    if (!widget)
        return nullptr;
    // The constructor makes the host a direct child of the window, so a deeper search isn't
    // needed.
    return widget->window()->findChild<SnackBarHost *>(QString(), Qt::FindDirectChildrenOnly);
}

bool SnackBarHost::show(const QWidget *context, const SnackBar &bar)
{
    SnackBarHost *host = of(context);
    if (!host)
        return false;
    host->showSnackBar(bar);
    return true;
}

void SnackBarHost::showSnackBar(const SnackBar &bar)
{
    // A busy bar still waiting is out of date once another arrives: with A shown and busy B
    // waiting, adding C leaves C and drops B.
    m_queue.removeIf([](const SnackBar &waiting) { return waiting.busy; });
    m_queue.append(bar);
    // The new bar is already queued, so hideCurrent() can go straight on to it.
    if (m_showing && m_current.busy)
        hideCurrent();
    else if (!m_showing)
        showNext();
}

void SnackBarHost::showSnackBar(const QString &text, SnackBar::Kind kind)
{
    SnackBar bar;
    bar.text = text;
    bar.kind = kind;
    showSnackBar(bar);
}

void SnackBarHost::hideCurrent()
{
    if (!m_showing)
        return;
    m_timer->stop();
    m_showing = false;
    if (m_bar)
        m_bar->hide();
    // The text is kept for the signal, as the reset wipes it. Because the state is cleared before
    // the signal, a slot that calls showSnackBar() can show a bar at once; the showNext() below
    // then returns early.
    const QString text = m_current.text;
    m_current = SnackBar();
    Q_EMIT hidden(text);
    showNext();
}

void SnackBarHost::clear()
{
    // Emptied first, or hideCurrent() would bring up the next waiting bar.
    m_queue.clear();
    hideCurrent();
}

QStringList SnackBarHost::queuedTexts() const
{
    QStringList out;
    for (const SnackBar &b : m_queue)
        out << b.text;
    return out;
}

QFrame *SnackBarHost::barWidget() const
{
    return m_bar;
}

void SnackBarHost::showNext()
{
    if (m_showing || m_queue.isEmpty() || !m_bar)
        return;
    m_current = m_queue.takeFirst();
    m_showing = true;
    const QColor bg = m_current.background.isValid() ? m_current.background : SnackBar::colourOf(m_current.kind);
    m_bar->setStyleSheet(QStringLiteral("QFrame#snackBar { background: %1; border-radius: 8px; }")
                             .arg(AppTheme::cssColour(bg.rgba())));
    m_label->setText(m_current.text);
    m_icon->setPixmap(m_current.icon);
    m_icon->setVisible(!m_current.busy && !m_current.icon.isNull());
    m_spinner->setVisible(m_current.busy);
    m_actionButton->setVisible(!m_current.actionLabel.isEmpty());
    m_actionButton->setText(m_current.actionLabel);
    m_actionButton->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none;"
                                                 " font-weight: 600; padding: 4px 8px; }")
                                      .arg(AppTheme::cssColour(m_current.actionColour.rgba())));
    // Placed after the text, icon and button are set, since the height depends on them.
    place();
    m_bar->show();
    m_bar->raise();
    m_timer->setInterval(TimeScale::scaled(m_current.duration));
    m_timer->start();
    Q_EMIT shown(m_current.text);
}

void SnackBarHost::place()
{
    if (!m_window || !m_bar)
        return;
    const int margin = 16;
    // A window 1000 wide gives min(968, 560) = 560 and x = 220; one 400 wide gives 368 and x = 16.
    // The wrapped label makes the height depend on this width.
    const int width = std::min(m_window->width() - 2 * margin, 560);
    const int height = m_bar->layout()->hasHeightForWidth() ? m_bar->layout()->totalHeightForWidth(width)
                                                            : m_bar->sizeHint().height();
    m_bar->setGeometry((m_window->width() - width) / 2, m_window->height() - height - margin, width, height);
}

bool SnackBarHost::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Resize && m_showing) {
        place();
        m_bar->raise();
    }
    // Keep the bar above widgets added to the window later.
    if (watched == m_window && event->type() == QEvent::ChildAdded && m_showing && m_bar)
        m_bar->raise();
    return QObject::eventFilter(watched, event);
}
