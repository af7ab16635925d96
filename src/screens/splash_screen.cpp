/*
 * Lays out a static waiting page in one column: logo, title, slogan and spinner. Equal stretches
 * above and below keep the group vertically centred. Nothing here ends the page, so whoever shows
 * it must replace it.
 */
#include "screens/splash_screen.h"

#include <QLabel>
#include <QVBoxLayout>

#include "l10n/app_localizations.h"
#include "theme/app_theme.h"
#include "widgets/app_logo.h"
#include "widgets/spinner.h"

SplashScreen::SplashScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("splashScreen"));
    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 0, 40, 0);
    layout->setSpacing(0);
    layout->addStretch(1);
    layout->addWidget(new AppLogo(120, false, this), 0, Qt::AlignHCenter);
    layout->addSpacing(30);

    auto *title = new QLabel(AppLocalizations::of().appTitle(), this);
    QFont f = title->font();
    f.setPixelSize(32);
    f.setWeight(QFont::Bold);
    // AbsoluteSpacing adds 1.5 pixels between letters; PercentageSpacing would read the same
    // number as a percentage of the normal advance.
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    title->setFont(f);
    title->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::cssColour(AppTheme::textPrimary)));
    title->setAlignment(Qt::AlignHCenter);
    layout->addWidget(title);
    layout->addSpacing(10);

    auto *slogan = new QLabel(AppLocalizations::of().appSlogan(), this);
    slogan->setStyleSheet(
        QStringLiteral("color: %1; font-size: 16px;").arg(AppTheme::cssColour(AppTheme::textSecondary)));
    slogan->setAlignment(Qt::AlignHCenter);
    // Without wrapping, a long translation would dictate the page's minimum width.
    slogan->setWordWrap(true);
    layout->addWidget(slogan);
    layout->addSpacing(50);

    layout->addWidget(new Spinner(QColor::fromRgba(AppTheme::accent), 36, 4, this), 0, Qt::AlignHCenter);
    layout->addStretch(1);
}
