/*
 * Lays out the waiting page in one centred column: a logo with a painted shadow, title, slogan and
 * spinner. ShadowedLogo is larger than the logo it holds, so the shadow has space inside the
 * widget, and the column's spacing makes up for that extra space.
 */
#include "screens/start/splash_screen.h"

#include <QPainter>
#include <QVBoxLayout>

#include "l10n/app_localizations.h"
#include "theme/app_theme.h"
#include "widgets/app_logo.h"
#include "widgets/labels.h"
#include "widgets/soft_shadow.h"
#include "widgets/spinner.h"

namespace {

constexpr int kLogo = 120;
// Room for the shadow around the tile: 10 down, blurred over 20.
constexpr int kShadowRoom = 24;

// The logo tile over its accent-coloured shadow.
class ShadowedLogo : public QWidget
{
public:
    explicit ShadowedLogo(QWidget *parent) : QWidget(parent)
    {
        // 120 + 2 * 24 = 168 pixels a side. A widget cannot paint outside its own rectangle, so a
        // shadow without this margin would be cut off.
        setFixedSize(kLogo + 2 * kShadowRoom, kLogo + 2 * kShadowRoom);
        logo = new AppLogo(kLogo, false, this);
        logo->move(kShadowRoom, kShadowRoom);
    }
    AppLogo *logo;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const QRectF tile(kShadowRoom, kShadowRoom, kLogo, kLogo);
        // Order matters: the shadow comes first, then the white plate over it, and the logo last,
        // since child widgets are painted after their parent.
        paintSoftShadow(p, tile, 30, QColor::fromRgba(AppTheme::accent), 0.1, 20, 10, 2);
        // The tile itself is translucent; keep the shadow from showing through it.
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        // One pixel smaller on each side, 118 across, so that no white rim shows around the logo's
        // edge.
        p.drawRoundedRect(tile.adjusted(1, 1, -1, -1), 30, 30);
    }
};

} // namespace

SplashScreen::SplashScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("splashScreen"));
    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addStretch(1);
    auto *tile = new ShadowedLogo(this);
    // The tile owns the logo; this pointer just serves logo().
    m_logo = tile->logo;
    layout->addWidget(tile, 0, Qt::AlignHCenter);
    // The shadow's room below the tile counts towards the 30.
    layout->addSpacing(30 - kShadowRoom);

    const AppLocalizations texts = AppLocalizations::of();
    QLabel *title = Labels::make(texts.appTitle(), {.pixelSize = 32, .weight = 700, .colour = AppTheme::textPrimary,
                                                    .alignment = Qt::AlignHCenter, .letterSpacing = 1.5},
                                 this);
    title->setObjectName(QStringLiteral("splashTitle"));
    layout->addWidget(title);
    layout->addSpacing(10);

    // The column has no side margins, so the slogan gets its own 40 pixels to wrap within.
    auto *sloganBox = new QHBoxLayout();
    sloganBox->setContentsMargins(40, 0, 40, 0);
    QLabel *slogan = Labels::make(texts.appSlogan(), {.pixelSize = 16, .colour = AppTheme::textSecondary,
                                                      .alignment = Qt::AlignHCenter, .wordWrap = true},
                                  this);
    slogan->setObjectName(QStringLiteral("splashSlogan"));
    sloganBox->addWidget(slogan);
    layout->addLayout(sloganBox);
    layout->addSpacing(50);

    layout->addWidget(new Spinner(QColor::fromRgba(AppTheme::accent), 36, 4, this), 0, Qt::AlignHCenter);
    layout->addStretch(1);
}
