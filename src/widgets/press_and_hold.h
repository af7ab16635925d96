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

// A widget with a tap of its own inside a widget that handles the presses
// (a message bubble): the widget lets every press pass on to its parents, so
// that a long press, a right click or a drag that starts on it is the
// surrounding widget's like anywhere else, and the surrounding widget runs
// the tap when a press on it ends as a tap. Owned by the widget.
class TapTarget : public QObject
{
    Q_OBJECT
public:
    TapTarget(QWidget *widget, std::function<void()> onTap);

    // The innermost target under pos (in root's coordinates) within root, null when none.
    static TapTarget *at(const QWidget *root, QPoint pos);
    // Runs the tap; the tap may delete the widget, and this with it.
    void tap() const;

private:
    std::function<void()> m_onTap;
};
