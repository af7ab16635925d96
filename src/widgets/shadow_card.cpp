/*
 * Paints a rounded card and its shadow behind the body widget. The layout's margins keep room for
 * the shadow, and paintEvent() draws the card at the body's geometry.
 */
#include "widgets/shadow_card.h"

#include <QPainter>
#include <QVBoxLayout>

#include "widgets/soft_shadow.h"

ShadowCard::ShadowCard(Look look, QWidget *parent) : QWidget(parent), m_look(look), m_body(new QWidget(this))
{
    auto *layout = new QVBoxLayout(this);
    // The shadow reaches half the blur outwards and moves down by the offset: blur 10 and offset 2
    // give margins of 5, and 7 at the bottom.
    const int side = static_cast<int>(look.shadowBlur / 2);
    layout->setContentsMargins(side, side, side, side + static_cast<int>(look.shadowOffsetY));
    layout->setSpacing(0);
    layout->addWidget(m_body);
}

void ShadowCard::setBorder(const QColor &colour, qreal width)
{
    m_look.border = colour;
    m_look.borderWidth = width;
    update();
}

void ShadowCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(m_body->geometry());
    if (m_look.shadowOpacity > 0)
        paintSoftShadow(p, card, m_look.radius, Qt::black, m_look.shadowOpacity, m_look.shadowBlur,
                        m_look.shadowOffsetY);
    p.setBrush(m_look.fill);
    if (m_look.borderWidth > 0) {
        p.setPen(QPen(m_look.border, m_look.borderWidth));
        // Moves the outline in by half the pen's width, so the stroke stays within the card.
        const qreal half = m_look.borderWidth / 2;
        p.drawRoundedRect(card.adjusted(half, half, -half, -half), m_look.radius, m_look.radius);
    } else {
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(card, m_look.radius, m_look.radius);
    }
}
