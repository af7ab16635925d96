#pragma once

#include <QObject>
#include <QPoint>
#include <functional>

class QTimer;
class QWidget;

// A left press held still for a bubble's long-press time on a widget: runs
// onHold with the press's global position. Moving past the drag distance or
// releasing first cancels it. Owned by the watched widget; passes every event on.
class PressAndHold : public QObject
{
public:
    // How long a press is held before it counts as a long press, everywhere.
    static constexpr int kHoldMs = 500;

    PressAndHold(QWidget *watched, std::function<void(QPoint globalPos)> onHold);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::function<void(QPoint)> m_onHold;
    QTimer *m_timer;
    QPoint m_at;
};
