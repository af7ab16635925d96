/*
 * Draws a grey 8 px circle centred in a fixed 16 px square (4 + 8 + 4); sizeHint() supplies that
 * fixed size to the constructor.
 */
#include "widgets/connection_status_widget.h"

#include <QPainter>

ConnectionStatusWidget::ConnectionStatusWidget(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("connectionStatus"));
    setFixedSize(sizeHint());
}

QSize ConnectionStatusWidget::sizeHint() const
{
    return QSize(16, 16);
}

void ConnectionStatusWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xFF9E9E9E));
    p.drawEllipse(QRectF(4, 4, 8, 8));
}
