#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <functional>

class QAbstractScrollArea;

// The desktop's pull to refresh: scrolling on upwards while the area already
// shows its top runs the action once the pull adds up to two wheel notches.
class PullToRefresh : public QObject
{
    Q_OBJECT
public:
    static constexpr int kThreshold = 240;

    PullToRefresh(QAbstractScrollArea *area, std::function<void()> action);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QAbstractScrollArea *m_area;
    std::function<void()> m_action;
    int m_pulled = 0;
    QElapsedTimer m_lastPull;
};
