/*
 * Builds a page's title row and ties its back button to the navigator that holds the page. Both
 * ways out, the button and the optional Escape shortcut, end in the same click handler. The bar
 * also filters the page's events once leaveOnEscape was called, to give the page focus when shown.
 */
#include "widgets/page_bar.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>

#include "widgets/labels.h"
#include "widgets/navigator.h"
#include "widgets/widget_factories.h"

PageBar::PageBar(QWidget *page, const QString &title, Style style, QWidget *parent)
    : QWidget(parent), m_style(style), m_titleText(title)
{
    setObjectName(QStringLiteral("pageBar"));
    setFixedHeight(56);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(4);
    m_back = makeIconButton(AppIcon::arrowBack, style.foreground, QString(), this, 20);
    m_back->setObjectName(QStringLiteral("backButton"));
    if (style.backTile) {
        m_back->setFixedSize(40, 40);
        m_back->setStyleSheet(QStringLiteral("QPushButton { background: white; border: none; border-radius: 12px; }"
                                             "QPushButton:hover { background: %1; }")
                                  .arg(AppTheme::cssColour(AppTheme::hoverFill)));
    }
    m_page = page;
    // The page may be gone by the time of a click, and its navigator is looked up only then, so
    // the bar can be built before the page is pushed.
    QPointer<QWidget> owner(page);
    connect(m_back, &QPushButton::clicked, this, [owner] {
        if (Navigator *n = owner ? Navigator::of(owner) : nullptr)
            n->removePage(owner);
    });
    row->addWidget(m_back);
    m_title = Labels::elided(title, {.pixelSize = 18, .weight = 600, .colour = style.foreground.rgba(),
                                     .alignment = style.centredTitle ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter},
                             this);
    m_title->setObjectName(QStringLiteral("pageTitle"));
    // The stretch gives the title all spare width and pushes the actions to the right edge.
    row->addWidget(m_title, 1);
    m_actions = new QHBoxLayout();
    m_actions->setSpacing(2);
    row->addLayout(m_actions);
    // A centred title sits in the middle of the bar, not of what is left.
    if (style.centredTitle)
        row->addSpacing(0);
}

void PageBar::setTitle(const QString &title)
{
    // title() answers from this copy, so it must change together with the label.
    m_titleText = title;
    Labels::setText(m_title, title);
}

QPushButton *PageBar::addAction(AppIcon icon, const QString &tooltip, const QString &objectName)
{
    QPushButton *b = makeIconButton(icon, m_style.foreground, tooltip, this);
    b->setObjectName(objectName);
    m_actions->addWidget(b);
    return b;
}

void PageBar::setActionIcon(QPushButton *action, AppIcon icon, const QColor &colour)
{
    // Keeps the size the button's icon already has.
    action->setIcon(AppIcons::icon(icon, colour, action->iconSize().width()));
}

void PageBar::paintEvent(QPaintEvent *)
{
    // A fully transparent bar, the default, paints nothing.
    if (m_style.background.alpha() == 0)
        return;
    QPainter p(this);
    p.fillRect(rect(), m_style.background);
}

// Call this once per bar: two shortcuts for one key in the same page make Escape ambiguous, and
// neither is activated.
void PageBar::leaveOnEscape()
{
    if (!m_page)
        return;
    auto *leave = new QShortcut(QKeySequence(Qt::Key_Escape), m_page);
    // This context fires only while the page or a child has the focus, which is why eventFilter
    // claims it.
    leave->setContext(Qt::WidgetWithChildrenShortcut);
    connect(leave, &QShortcut::activated, m_back, &QPushButton::click);
    m_page->installEventFilter(this);
}

bool PageBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_page && event->type() == QEvent::Show) {
        QWidget *focus = QApplication::focusWidget();
        // Focus already inside the page stays there.
        if (focus != m_page && !m_page->isAncestorOf(focus))
            m_page->setFocus(Qt::OtherFocusReason);
    }
    return QWidget::eventFilter(watched, event);
}
