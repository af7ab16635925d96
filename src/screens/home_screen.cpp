#include "screens/home_screen.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "theme/app_theme.h"

HomeScreen::HomeScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("homeScreen"));
    setAutoFillBackground(true);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *sidebar = new QFrame(this);
    sidebar->setObjectName(QStringLiteral("homeSidebar"));
    sidebar->setFixedWidth(280);
    sidebar->setStyleSheet(QStringLiteral("QFrame#homeSidebar { border-right: 1px solid #F3F4F6; }"));
    auto *side = new QVBoxLayout(sidebar);
    side->setContentsMargins(16, 16, 16, 16);
    auto *title = new QLabel(QStringLiteral("Parvela"), sidebar);
    AppTheme::applyTextStyle(title, AppTheme::TextStyle::headlineMedium);
    side->addWidget(title);
    side->addStretch(1);
    layout->addWidget(sidebar);

    auto *main = new QWidget(this);
    main->setObjectName(QStringLiteral("homeMainPane"));
    layout->addWidget(main, 1);
}
