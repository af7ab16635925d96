#pragma once

#include <QPointF>

// A press that moved no farther than this before its release is a tap in the
// viewer; one that moved more is a drag, which turns the page when it is long
// enough. The viewer's pages and the video's picture judge alike.
namespace ViewerTaps {

constexpr qreal kSlop = 8;

inline bool isTap(QPointF moved)
{
    return moved.manhattanLength() <= kSlop;
}

} // namespace ViewerTaps
