/*
 * Declares a fixed-size widget that turns an arc while it is visible.
 */
#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

// A circular progress spinner.
class Spinner : public QWidget
{
    Q_OBJECT
public:
    explicit Spinner(QColor colour, int diameter = 36, qreal stroke = 4, QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QColor m_colour;
    int m_diameter;
    qreal m_stroke;
    // The arc's turn in degrees, from 0 to 360 in each loop.
    qreal m_angle = 0;
    // A child of the spinner, deleted with it.
    QVariantAnimation *m_animation;
};
