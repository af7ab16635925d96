/*
 * Builds a page from a bar, holding a back button and the title, and an empty padded column below
 * that callers fill through bodyLayout().
 */
#include "screens/placeholder_page.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "theme/app_theme.h"
#include "widgets/app_icons.h"
#include "widgets/labels.h"
#include "widgets/navigator.h"

PlaceholderPage::PlaceholderPage(const QString &title, QWidget *parent) : QWidget(parent)
{
    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *bar = new QFrame(this);
    bar->setObjectName(QStringLiteral("placeholderBar"));
    bar->setFixedHeight(AppTheme::appBarHeight);
    // The id selector keeps the border on the bar alone; a plain QFrame rule would also reach
    // child labels, since QLabel is a QFrame.
    bar->setStyleSheet(QStringLiteral("QFrame#placeholderBar { border-bottom: 1px solid %1; }")
                           .arg(AppTheme::cssColour(0xFFF3F4F6)));
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(8, 0, 16, 0);
    auto *back = new QPushButton(bar);
    back->setObjectName(QStringLiteral("backButton"));
    back->setFlat(true);
    back->setCursor(Qt::PointingHandCursor);
    back->setIcon(AppIcons::icon(AppIcon::arrowBack, QColor::fromRgba(AppTheme::textPrimary), 20));
    // The navigator is looked up at the click, not at construction; a page without one ignores the
    // button.
    connect(back, &QPushButton::clicked, this, [this] {
        if (Navigator *n = Navigator::of(this))
            n->removePage(this);
    });
    barLayout->addWidget(back);
    barLayout->addWidget(Labels::make(title, {.pixelSize = 16, .weight = 500, .colour = AppTheme::textPrimary}, bar), 1);
    layout->addWidget(bar);
    m_body = new QVBoxLayout();
    m_body->setContentsMargins(24, 24, 24, 24);
    layout->addLayout(m_body, 1);
}
