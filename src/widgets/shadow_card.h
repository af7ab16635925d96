#pragma once

#include <QColor>
#include <QWidget>

// A white rounded card over a soft shadow; lay its content out on body().
class ShadowCard : public QWidget
{
    Q_OBJECT
public:
    struct Look
    {
        int radius = 12;
        qreal shadowOpacity = 0.05;
        qreal shadowBlur = 10;
        qreal shadowOffsetY = 2;
        QColor fill = Qt::white;
        QColor border = Qt::transparent;
        qreal borderWidth = 0;
    };

    explicit ShadowCard(Look look, QWidget *parent = nullptr);
    ShadowCard(QWidget *parent = nullptr) : ShadowCard(Look{}, parent) {}

    QWidget *body() const { return m_body; }
    void setBorder(const QColor &colour, qreal width);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Look m_look;
    QWidget *m_body;
};
