#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <functional>

class QAbstractScrollArea;
class QWidget;
class RefreshIndicator;

// The desktop's pull to refresh. While the area shows its top, any of these
// runs the action: scrolling on upwards by two wheel notches, dragging the
// list down with the mouse by kDragDistance and letting go, or letting go of
// the scroll bar's thumb at the top. An indicator at the top follows the pull
// and spins while the owner reports that its work runs; when the action
// starts no work, it goes at once.
class PullToRefresh : public QObject
{
    Q_OBJECT
public:
    static constexpr int kThreshold = 240;
    static constexpr int kDragDistance = 80;

    PullToRefresh(QAbstractScrollArea *area, std::function<void()> action);

    // The work the action started runs (true) or has ended (false).
    void setRefreshing(bool refreshing);
    bool isRefreshing() const { return m_refreshing; }
    // The indicator over the area's top; hidden when there is nothing to show.
    QWidget *indicator() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool atTop() const;
    bool inList(QObject *watched) const;
    void trigger();
    // A pull of this fraction of the distance that runs the action; 0 hides it.
    void showPull(double fraction);

    QAbstractScrollArea *m_area;
    std::function<void()> m_action;
    QPointer<RefreshIndicator> m_indicator;
    bool m_refreshing = false;
    int m_pulled = 0;
    QElapsedTimer m_lastPull;
    // A mouse drag that began at the top, by its global start.
    bool m_dragging = false;
    double m_dragStartY = 0;
};
