#pragma once

#include <QWidget>

// The application's logo tile: a rounded square in the accent colour at 10 %
// opacity holding a devices glyph (a laptop and a phone) in the accent colour.
class AppLogo : public QWidget
{
    Q_OBJECT
public:
    explicit AppLogo(int size = 120, bool bordered = false, QWidget *parent = nullptr);

    // Draws the tile scaled about its centre (1 is its full size).
    void setScale(qreal scale);
    qreal scale() const { return m_scale; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_bordered;
    qreal m_scale = 1;
};
