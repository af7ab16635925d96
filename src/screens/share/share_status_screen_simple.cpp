/*
 * Shows a share's progress and outcome as an icon, a title and a detail line, all read from
 * m_state. The constructor builds the widgets and an endless rotation, then starts the state. From
 * there the state's changed signal and the animation's ticks both lead to redraw(), which brings
 * the widgets in line with the state and starts or stops the turning. Leaving the navigator or
 * deleting the page disposes of the state.
 */
#include "screens/share/share_status_screen_simple.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "theme/app_theme.h"
#include "widgets/app_icons.h"
#include "widgets/labels.h"
#include "widgets/navigator.h"

// The 80 x 80 status icon, turned by an angle while the share runs.
class StatusGlyph : public QWidget
{
public:
    explicit StatusGlyph(QWidget *parent) : QWidget(parent) { setFixedSize(80, 80); }
    void set(AppIcon glyph, QColor colour, qreal angle)
    {
        m_glyph = glyph;
        m_colour = colour;
        m_angle = angle;
        update();
    }
    AppIcon glyph() const { return m_glyph; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPixmap layer = AppIcons::pixmap(m_glyph, 80, m_colour, devicePixelRatioF());
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The origin moves to the middle of the widget and the pixmap is drawn from -40, -40, so
        // the icon turns about its own centre instead of swinging around the top left corner.
        p.translate(40, 40);
        p.rotate(m_angle);
        p.drawPixmap(QPointF(-40, -40), layer);
    }

private:
    AppIcon m_glyph = AppIcon::sync;
    QColor m_colour = QColor::fromRgba(AppTheme::stateWorking);
    qreal m_angle = 0;
};

ShareStatusScreenSimple::ShareStatusScreenSimple(ShareStatusScreenSimpleState::Services services, QWidget *parent)
    : QWidget(parent), m_state(new ShareStatusScreenSimpleState(std::move(services), this))
{
    setObjectName(QStringLiteral("shareStatusScreen"));
    AppTheme::fillBackground(this, Qt::white);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 0, 24, 0);
    layout->setSpacing(0);
    layout->addStretch(1);
    m_icon = new StatusGlyph(this);
    layout->addWidget(m_icon, 0, Qt::AlignHCenter);
    layout->addSpacing(24);
    m_title = Labels::make(QString(), {.pixelSize = 20, .weight = 600, .colour = AppTheme::textHeadline,
                                       .alignment = Qt::AlignHCenter, .wordWrap = true},
                           this);
    m_title->setObjectName(QStringLiteral("shareStatusTitle"));
    layout->addWidget(m_title);
    m_detail = Labels::make(QString(), {.pixelSize = 14, .colour = AppTheme::textCaption, .alignment = Qt::AlignHCenter,
                                        .wordWrap = true},
                            this);
    m_detail->setObjectName(QStringLiteral("shareStatusDetail"));
    m_detail->setContentsMargins(0, 8, 0, 0);
    layout->addWidget(m_detail);
    layout->addSpacing(40);

    auto *footer = new QHBoxLayout();
    footer->setSpacing(8);
    footer->addStretch(1);
    footer->addWidget(new IconView(AppIcon::share, 20, QColor::fromRgba(AppTheme::shareFooter), this));
    footer->addWidget(
        Labels::make(QStringLiteral("Parvela"), {.pixelSize = 16, .weight = 500, .colour = AppTheme::shareFooter}, this));
    footer->addStretch(1);
    layout->addLayout(footer);
    layout->addStretch(1);

    // One turn a second.
    m_rotation = new QVariantAnimation(this);
    // Degrees with the default linear easing: 250 ms into a turn the icon stands at 90. The loop
    // count of -1 repeats until stop() is called.
    m_rotation->setStartValue(0.0);
    m_rotation->setEndValue(360.0);
    m_rotation->setDuration(1000);
    m_rotation->setLoopCount(-1);
    connect(m_rotation, &QVariantAnimation::valueChanged, this, [this] { redraw(); });

    // The labels, icon and animation must exist by now, because a change signalled while the state
    // starts runs redraw() at once. The last redraw() covers a start that signals nothing.
    connect(m_state, &ShareStatusScreenSimpleState::changed, this, &ShareStatusScreenSimple::redraw);
    m_state->initState();
    m_state->didChangeDependencies();
    redraw();
}

ShareStatusScreenSimple::~ShareStatusScreenSimple()
{
    // Covers a page deleted without leaving a navigator first. After a removal this is a further
    // dispose() on the same state.
    m_state->dispose();
}

bool ShareStatusScreenSimple::event(QEvent *event)
{
    if (event->type() == QEvent::ParentChange)
        watchNavigator();
    return QWidget::event(event);
}

// Removed from its navigator counts as closed, before the page is deleted.
void ShareStatusScreenSimple::watchNavigator()
{
    // Without a navigator m_watching stays false and the next parent change tries again. Once
    // connected, the flag keeps later reparenting from adding a second connection.
    Navigator *navigator = Navigator::of(this);
    if (!navigator || m_watching)
        return;
    m_watching = true;
    connect(navigator, &Navigator::pageRemoved, this, [this](QWidget *page) {
        if (page == this || (page && page->isAncestorOf(this))) {
            m_state->dispose();
            m_rotation->stop();
        }
    });
}

void ShareStatusScreenSimple::redraw()
{
    // Ticks of the animation arrive here too, so it is started or stopped just when its state
    // disagrees with isRotating().
    const bool rotating = m_state->isRotating();
    if (rotating && m_rotation->state() != QAbstractAnimation::Running)
        m_rotation->start();
    else if (!rotating && m_rotation->state() == QAbstractAnimation::Running)
        m_rotation->stop();
    if (!m_state->isCompleted())
        m_icon->set(AppIcon::sync, QColor::fromRgba(AppTheme::stateWorking),
                    rotating ? m_rotation->currentValue().toReal() : 0);
    else if (m_state->isSuccess())
        m_icon->set(AppIcon::checkCircle, QColor::fromRgba(AppTheme::stateOk), 0);
    else
        m_icon->set(AppIcon::errorCircle, QColor::fromRgba(AppTheme::stateFailed), 0);
    // Comparing first spares the labels a text change on ticks that alter nothing but the angle.
    if (m_title->text() != m_state->statusTitle())
        Labels::setText(m_title, m_state->statusTitle());
    if (m_detail->text() != m_state->statusDetail())
        Labels::setText(m_detail, m_state->statusDetail());
    // A hidden label takes no room in the layout, so its 8 pixel top margin goes with it.
    m_detail->setVisible(!m_state->statusDetail().isEmpty());
}
