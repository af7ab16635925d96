#pragma once

#include <QWidget>
#include <QEasingCurve>
#include <chrono>

// Holds one widget and lets it fade in while it rises into place from `rise`
// px lower. The effect is dropped once the entrance is over.
class EntranceHolder : public QWidget
{
    Q_OBJECT
public:
    EntranceHolder(QWidget *child, int rise, std::chrono::milliseconds duration, QWidget *parent = nullptr);
    // Rises by a fraction of its own height (0.1: a tenth).
    static EntranceHolder *risingByFraction(QWidget *child, qreal fraction, std::chrono::milliseconds duration,
                                            QWidget *parent = nullptr);

    QWidget *child() const { return m_child; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    void place();

    QWidget *m_child;
    qreal m_rise;
    qreal m_fraction = 0;
    qreal m_progress = 1; // 1 at the start, 0 in place
};

// Fades the widget in over the duration (an opacity effect, removed at the end).
void fadeIn(QWidget *widget, std::chrono::milliseconds duration, QEasingCurve::Type curve = QEasingCurve::OutCubic);
