/*
 * Builds one scrollable column of logo, title, description, register button and notice, all within
 * the constructor. The widgets are parented into one Qt tree and are freed with the screen. Only
 * the register button is kept as a member, for callers that reach it through its accessor; no
 * signal is connected here. Equal stretches at the two ends of the column centre the content while
 * there is height to spare.
 */
#include "screens/login_screen.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "l10n/app_localizations.h"
#include "theme/app_theme.h"
#include "widgets/app_logo.h"

LoginScreen::LoginScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("loginScreen"));
    setAutoFillBackground(true);
    const QString accent = AppTheme::cssColour(AppTheme::accent);
    const QString secondary = AppTheme::cssColour(AppTheme::textSecondary);

    // The content is centred and scrolls when the window is too low for it.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the column fill the viewport, which gives the stretches their room; otherwise it would
    // stay at its size hint.
    scroll->setWidgetResizable(true);
    // The wrapped description and notice answer a narrow width by growing taller, so scrolling is
    // vertical only.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto *column = new QWidget(scroll);
    column->setObjectName(QStringLiteral("loginColumn"));
    // The object name in the selector keeps the white ground on the column; a bare rule would
    // cascade to the widgets inside it.
    column->setStyleSheet(QStringLiteral("QWidget#loginColumn { background: white; }"));
    scroll->setWidget(column);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(32, 0, 32, 0);
    layout->setSpacing(0);
    layout->addStretch(1);

    layout->addWidget(new AppLogo(120, true, column), 0, Qt::AlignHCenter);
    layout->addSpacing(40);

    auto *title = new QLabel(AppLocalizations::of().appTitle(), column);
    QFont f = title->font();
    f.setPixelSize(32);
    f.setWeight(QFont::Bold);
    title->setFont(f);
    title->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::cssColour(AppTheme::textPrimary)));
    title->setAlignment(Qt::AlignHCenter);
    layout->addWidget(title);
    layout->addSpacing(16);

    auto *description = new QLabel(AppLocalizations::of().appDescription(), column);
    description->setStyleSheet(QStringLiteral("color: %1; font-size: 18px;").arg(secondary));
    description->setAlignment(Qt::AlignHCenter);
    description->setWordWrap(true);
    layout->addWidget(description);
    layout->addSpacing(80);

    m_registerButton = new QPushButton(AppLocalizations::of().registerDevice(), column);
    m_registerButton->setObjectName(QStringLiteral("registerButton"));
    m_registerButton->setMinimumHeight(56);
    m_registerButton->setCursor(Qt::PointingHandCursor);
    // One arg() replaces both places of %1, so text and border share the accent. An alpha of 153
    // out of 255 leaves the disabled ground 60 percent opaque.
    m_registerButton->setStyleSheet(
        QStringLiteral("QPushButton#registerButton { background: white; color: %1; border: 1.5px solid %1;"
                       " border-radius: 16px; font-size: 16px; font-weight: 600; }"
                       "QPushButton#registerButton:disabled { background: rgba(255, 255, 255, 153); }")
            .arg(accent));
    layout->addWidget(m_registerButton);
    layout->addSpacing(24);

    auto *notice = new QFrame(column);
    notice->setObjectName(QStringLiteral("registrationNotice"));
    // The rule names the object because a QLabel is itself a QFrame: a rule for plain QFrame would
    // also draw the border around the labels inside.
    notice->setStyleSheet(QStringLiteral("QFrame#registrationNotice { background: %1; border: 0.5px solid %2;"
                                         " border-radius: 16px; }")
                              .arg(AppTheme::cssColour(AppTheme::inputFill), AppTheme::cssColour(AppTheme::border)));
    auto *noticeLayout = new QVBoxLayout(notice);
    noticeLayout->setContentsMargins(20, 20, 20, 20);
    noticeLayout->setSpacing(12);
    auto *info = new QLabel(QStringLiteral("i"), notice);
    info->setFixedSize(24, 24);
    info->setAlignment(Qt::AlignCenter);
    // A radius of 12, half the fixed side of 24, turns the square label into a disc.
    info->setStyleSheet(QStringLiteral("color: white; background: %1; border-radius: 12px; font-weight: 700;"
                                       " font-size: 14px;")
                            .arg(accent));
    noticeLayout->addWidget(info, 0, Qt::AlignHCenter);
    auto *text = new QLabel(AppLocalizations::of().deviceRegistration(), notice);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignHCenter);
    text->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;").arg(secondary));
    noticeLayout->addWidget(text);
    layout->addWidget(notice);
    layout->addSpacing(40);
    layout->addStretch(1);
}
