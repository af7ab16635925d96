/*
 * Builds the registration page, animates its entry and runs the registration as a coroutine. The
 * constructor lays out a scrollable column and starts three effects: a fade, a slide and the
 * logo's growth. The slide writes m_slide, and placeContent() turns that into a position, as it
 * does after a resize. A click leads to registerDevice(), which brackets the provider's call with
 * setBusy() and must expect the page to be gone when the call returns.
 */
#include "screens/start/login_screen.h"

#include <QEasingCurve>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "l10n/app_localizations.h"
#include "providers/auth_provider.h"
#include "theme/app_theme.h"
#include "utils/app_error.h"
#include "widgets/app_icons.h"
#include "widgets/app_logo.h"
#include "widgets/fade_veil.h"
#include "widgets/labels.h"
#include "widgets/navigator.h"
#include "widgets/snack_bar_host.h"
#include "widgets/spinner.h"

LoginScreen::LoginScreen(AuthProvider *auth, QWidget *parent)
    : QWidget(parent), m_auth(auth), m_animationController(new QVariantAnimation(this)),
      m_logoScale(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("loginScreen"));
    setAutoFillBackground(true);
    const AppLocalizations texts = AppLocalizations::of();
    const QString accent = AppTheme::cssColour(AppTheme::accent);

    // The content is centred and scrolls when the window is too low for it;
    // it is placed by hand so that it can slide in.
    auto *scroll = new QScrollArea(this);
    m_content = scroll;
    scroll->setFrameShape(QFrame::NoFrame);
    // The column fills the viewport while there is room, which lets the stretches centre its
    // content. When the window is lower than the column's minimum height, the area scrolls
    // instead.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *column = new QWidget(scroll);
    column->setObjectName(QStringLiteral("loginColumn"));
    // The object name in the selector keeps the white background on the column; a bare rule would
    // be inherited by its children.
    column->setStyleSheet(QStringLiteral("QWidget#loginColumn { background: white; }"));
    scroll->setWidget(column);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(32, 0, 32, 0);
    layout->setSpacing(0);
    layout->addStretch(1);

    m_logo = new AppLogo(120, true, column);
    m_logo->setObjectName(QStringLiteral("app_logo"));
    layout->addWidget(m_logo, 0, Qt::AlignHCenter);
    layout->addSpacing(40);

    QLabel *title = Labels::make(texts.appTitle(), {.pixelSize = 32, .weight = 700, .colour = AppTheme::textPrimary,
                                                    .alignment = Qt::AlignHCenter},
                                 column);
    title->setObjectName(QStringLiteral("loginTitle"));
    layout->addWidget(title);
    layout->addSpacing(16);

    QLabel *description = Labels::make(texts.appDescription(), {.pixelSize = 18, .colour = AppTheme::textSecondary,
                                                                .alignment = Qt::AlignHCenter, .wordWrap = true},
                                       column);
    description->setObjectName(QStringLiteral("loginDescription"));
    layout->addWidget(description);
    layout->addSpacing(80);

    m_registerButton = new QPushButton(column);
    m_registerButton->setObjectName(QStringLiteral("registerButton"));
    m_registerButton->setFixedHeight(56);
    m_registerButton->setCursor(Qt::PointingHandCursor);
    m_registerButton->setStyleSheet(
        QStringLiteral("QPushButton#registerButton { background: white; border: 1.5px solid %1;"
                       " border-radius: 16px; padding: 0; }"
                       "QPushButton#registerButton:hover { background: %2; }"
                       "QPushButton#registerButton:disabled { background: %3; }")
            .arg(accent, AppTheme::cssColour(AppTheme::accentWash), AppTheme::cssColour(AppTheme::registerDisabledFill)));
    // The button has no text of its own. Spinner and label sit in a layout inside it, centred as a
    // pair by the two stretches; while the spinner is hidden it takes no room and the label is
    // centred alone.
    auto *buttonLayout = new QHBoxLayout(m_registerButton);
    buttonLayout->setContentsMargins(16, 0, 16, 0);
    buttonLayout->setSpacing(12);
    buttonLayout->addStretch(1);
    m_buttonSpinner = new Spinner(QColor::fromRgba(AppTheme::accent), 20, 2, m_registerButton);
    // Lets a press on the spinner fall through to the button, as for the label below.
    m_buttonSpinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_buttonSpinner->hide();
    buttonLayout->addWidget(m_buttonSpinner);
    m_buttonLabel = Labels::make(texts.registerDevice(), {.pixelSize = 16, .weight = 600, .colour = AppTheme::accent},
                                 m_registerButton);
    m_buttonLabel->setObjectName(QStringLiteral("registerButtonLabel"));
    m_buttonLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    buttonLayout->addWidget(m_buttonLabel);
    buttonLayout->addStretch(1);
    layout->addWidget(m_registerButton);
    layout->addSpacing(24);

    auto *notice = new QFrame(column);
    notice->setObjectName(QStringLiteral("registrationNotice"));
    // QLabel derives from QFrame, so a plain QFrame selector would draw this border around the
    // text inside as well.
    notice->setStyleSheet(QStringLiteral("QFrame#registrationNotice { background: %1; border: 0.5px solid %2;"
                                         " border-radius: 16px; }")
                              .arg(AppTheme::cssColour(AppTheme::infoPanelFill), AppTheme::cssColour(AppTheme::border)));
    auto *noticeLayout = new QVBoxLayout(notice);
    noticeLayout->setContentsMargins(20, 20, 20, 20);
    noticeLayout->setSpacing(12);
    noticeLayout->addWidget(new IconView(AppIcon::info, 24, QColor::fromRgba(AppTheme::accent), notice), 0,
                            Qt::AlignHCenter);
    QLabel *text = Labels::make(texts.deviceRegistration(), {.pixelSize = 14, .colour = AppTheme::textSecondary,
                                                             .alignment = Qt::AlignHCenter, .wordWrap = true,
                                                             .lineHeight = 1.5},
                                notice);
    text->setObjectName(QStringLiteral("registrationNoticeText"));
    noticeLayout->addWidget(text);
    layout->addWidget(notice);
    // This gap belongs to the centred group, so in a tall window the visible content sits 20
    // pixels above the true middle. In a low one it leaves space under the notice at the end of
    // the scroll.
    layout->addSpacing(40);
    layout->addStretch(1);

    // The returned task is dropped: a QCoro task starts running at once and carries on without its
    // handle.
    connect(m_registerButton, &QPushButton::clicked, this, [this] { registerDevice(); });

    // Entry: fade in with an ease-out, slide up from three tenths of the
    // content's height with an ease-out cubic, both over one second.
    FadeVeil::fadeIn(this, 1000, QEasingCurve::OutQuad);
    m_animationController->setStartValue(0.0);
    m_animationController->setEndValue(1.0);
    m_animationController->setDuration(1000);
    // The animation itself runs linearly and the curve is applied here. At t = 0.5 the ease-out
    // cubic gives 0.875, so m_slide is 0.3 * 0.125 = 0.0375: in a page 800 pixels high the content
    // is 30 pixels down, after starting at 240.
    connect(m_animationController, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        const qreal t = v.toReal();
        m_slide = 0.3 * (1.0 - QEasingCurve(QEasingCurve::OutCubic).valueForProgress(t));
        placeContent();
    });
    connect(m_animationController, &QVariantAnimation::finished, this, [this] {
        m_slide = 0;
        placeContent();
    });
    m_animationController->start();

    // The logo grows from 80 % to its full size over two seconds.
    m_logo->setScale(0.8);
    m_logoScale->setStartValue(0.8);
    m_logoScale->setEndValue(1.0);
    m_logoScale->setDuration(2000);
    // With the logo as context object, the connection ends when the logo is destroyed.
    connect(m_logoScale, &QVariantAnimation::valueChanged, m_logo,
            [this](const QVariant &v) { m_logo->setScale(v.toReal()); });
    m_logoScale->start();
}

LoginScreen::~LoginScreen() = default;

void LoginScreen::resizeEvent(QResizeEvent *event)
{
    // The scroll area is in no layout, so nothing else would fit it to the new size.
    QWidget::resizeEvent(event);
    placeContent();
}

void LoginScreen::placeContent()
{
    // Keeps the full size of the page and shifts it down; what passes the lower edge is clipped.
    // The offset is a share of the height, so a resize during the entry stays in step.
    m_content->setGeometry(rect().translated(0, qRound(m_slide * height())));
}

void LoginScreen::setBusy(bool busy)
{
    // The flag guards registerDevice() against calls that bypass the button, while the disabled
    // button stops presses. Both change together here.
    m_busy = busy;
    m_registerButton->setEnabled(!busy);
    m_buttonSpinner->setVisible(busy);
    Labels::setText(m_buttonLabel, busy ? AppLocalizations::of().registering() : AppLocalizations::of().registerDevice());
}

QCoro::Task<> LoginScreen::registerDevice()
{
    // The disabled button keeps a second press out; a call from elsewhere too.
    if (m_busy)
        co_return;
    QPointer<AuthProvider> provider = m_auth;
    if (!provider)
        co_return;
    // The page can be destroyed while the registration is awaited. This pointer then turns null,
    // whereas the plain this would dangle.
    QPointer<LoginScreen> self(this);
    setBusy(true);
    std::optional<QString> failure;
    try {
        co_await provider->registerDevice();
    } catch (const std::exception &e) {
        // Kept in a local and shown later, because at this point the page may no longer exist and
        // no member may be touched.
        failure = AppError::textOf(e);
    }
    // A successful registration usually takes the page away first.
    if (!Navigator::isMounted(self))
        co_return;
    // The page is known to be shown from here on, so its members can be used. Success and failure
    // both go on to release the button.
    if (failure) {
        SnackBarHost::show(this, {.text = AppLocalizations::of().deviceRegistrationFailed() + QStringLiteral(": ")
                                              + *failure,
                                  .kind = SnackBar::Kind::error});
    }
    setBusy(false);
}
