#include "chat_screen/message_list_view.h"

#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <optional>

#include "chat/chat_message_list_model.h"
#include "widgets/flat_scroll_bar.h"

MessageListView::MessageListView(Items items, QWidget *parent) : QAbstractScrollArea(parent), m_items(std::move(items))
{
    setObjectName(QStringLiteral("messageList"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // An opaque viewport can scroll its pixels: rows that only move are copied
    // rather than painted again.
    viewport()->setBackgroundRole(QPalette::Window);
    viewport()->setAutoFillBackground(true);
    FlatScrollBarStyle::apply(verticalScrollBar());
    verticalScrollBar()->setSingleStep(40);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (m_inLayout)
            return;
        m_pos = value;
        m_followBottom = m_pos >= maxScrollExtent() - 0.5;
        relayout();
    });
}

void MessageListView::setModel(ChatMessageListModel *model)
{
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    if (m_model) {
        connect(m_model, &QAbstractItemModel::modelReset, this, &MessageListView::onReset);
        connect(m_model, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex &, int first, int last) { onInserted(first, last); });
        connect(m_model, &QAbstractItemModel::rowsRemoved, this,
                [this](const QModelIndex &, int first, int last) { onRemoved(first, last); });
        connect(m_model, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex &a, const QModelIndex &b) { onChanged(a.row(), b.row()); });
        // Refined where it cannot be in the middle of a layout or of a pass over the heights.
        connect(m_model, &ChatMessageListModel::shapesRefined, this, &MessageListView::takeRefinedShapes,
                Qt::QueuedConnection);
    }
    onReset();
}

int MessageListView::heightOf(int row, int width, bool *measured) const
{
    // Right after a reset or a width change nothing is measured, and the
    // key costs a lookup in the record.
    if (!m_heightCache.isEmpty()) {
        const auto it = m_heightCache.constFind(m_model->keyAt(row));
        if (it != m_heightCache.constEnd()) {
            if (measured)
                *measured = true;
            return *it;
        }
    }
    if (measured)
        *measured = false;
    return m_items.estimate ? m_items.estimate(m_shapes[size_t(row)], width) : 60;
}

void MessageListView::ensureHeights() const
{
    if (!m_heightsStale)
        return;
    m_heightsStale = false;
    if (!m_shapesKnown) {
        for (size_t r = 0; r < m_shapes.size(); ++r)
            m_shapes[r] = MessageShape::of(m_model->messageAt(int(r)));
        m_shapesKnown = true;
    }
    const int width = viewport()->width();
    for (size_t r = 0; r < m_heights.size(); ++r) {
        bool measured = false;
        m_heights[r] = heightOf(int(r), width, &measured);
        m_measured[r] = measured;
    }
    m_offsetsDirty = true;
}

void MessageListView::onReset()
{
    m_builtKeys.clear();
    for (const QString &key : m_live.keys())
        recycle(key);
    m_dirty.clear();
    const int n = m_model ? m_model->rowCount() : 0;
    m_heights.assign(size_t(n), 0);
    m_measured.assign(size_t(n), 0);
    m_shapes = m_model ? m_model->takeShapes() : std::vector<MessageShape>();
    m_shapesKnown = m_shapes.size() == size_t(n);
    if (!m_shapesKnown)
        m_shapes.assign(size_t(n), MessageShape());
    m_heightsStale = n > 0;
    m_offsetsDirty = true;
    m_nearOnly = true;
    relayout();
}

void MessageListView::onInserted(int first, int last)
{
    m_builtKeys.clear();
    const int width = viewport()->width();
    const int count = last - first + 1;
    std::vector<int> heights(static_cast<size_t>(count));
    std::vector<char> measured(static_cast<size_t>(count));
    std::vector<MessageShape> shapes(static_cast<size_t>(count));
    for (int i = 0; i < count && m_shapesKnown; ++i)
        shapes[size_t(i)] = MessageShape::of(m_model->messageAt(first + i));
    m_shapes.insert(m_shapes.begin() + first, shapes.begin(), shapes.end());
    m_heights.insert(m_heights.begin() + first, heights.begin(), heights.end());
    m_measured.insert(m_measured.begin() + first, measured.begin(), measured.end());
    // Stale rows are all filled later, these with them.
    for (int i = 0; i < count && !m_heightsStale; ++i) {
        bool known = false;
        m_heights[size_t(first + i)] = heightOf(first + i, width, &known);
        m_measured[size_t(first + i)] = known;
    }
    m_offsetsDirty = true;
    markIdlessDirty();
    relayout();
}

void MessageListView::onRemoved(int first, int last)
{
    m_builtKeys.clear();
    m_heights.erase(m_heights.begin() + first, m_heights.begin() + last + 1);
    m_measured.erase(m_measured.begin() + first, m_measured.begin() + last + 1);
    m_shapes.erase(m_shapes.begin() + first, m_shapes.begin() + last + 1);
    m_offsetsDirty = true;
    markIdlessDirty();
    relayout();
}

void MessageListView::onChanged(int first, int last)
{
    const bool keysKnown = m_builtKeys.size() == size_t(m_last - m_first + 1);
    for (int r = first; r <= last && r < int(m_measured.size()); ++r) {
        const QString key = m_model->keyAt(r);
        // A row that got its id (a sent message's reply) keeps its item.
        if (keysKnown && r >= m_first && r <= m_last) {
            const QString &was = m_builtKeys[size_t(r - m_first)];
            if (was != key && !m_live.contains(key)) {
                if (QWidget *w = m_live.take(was))
                    m_live.insert(key, w);
                m_dirty.remove(was);
                m_heightCache.remove(was);
            }
        }
        m_heightCache.remove(key);
        m_measured[size_t(r)] = 0;
        if (m_shapesKnown)
            m_shapes[size_t(r)] = MessageShape::of(m_model->messageAt(r));
        m_dirty.insert(key);
    }
    relayout();
}

void MessageListView::takeRefinedShapes()
{
    std::vector<MessageShape> shapes = m_model ? m_model->takeShapes() : std::vector<MessageShape>();
    if (shapes.empty())
        return;
    const auto [anchorRow, anchorDelta] = anchor();
    // Rows added or removed since: their shapes are read from the records again.
    m_shapesKnown = shapes.size() == m_shapes.size();
    if (m_shapesKnown)
        m_shapes = std::move(shapes);
    m_heightsStale = !m_heights.empty();
    m_offsetsDirty = true;
    if (anchorRow >= 0)
        m_pos = rowTop(anchorRow) + anchorDelta;
    relayout();
}

std::pair<int, double> MessageListView::anchor() const
{
    if (m_followBottom || m_heights.empty())
        return {-1, 0};
    const int row = rowAt(m_pos);
    return {row, m_pos - rowTop(row)};
}

void MessageListView::markIdlessDirty()
{
    // "msg_N" keys follow positions, which have just moved. A server's ids can
    // have that form too; those rows stay as they are.
    for (auto it = m_live.constBegin(); it != m_live.constEnd(); ++it) {
        if (it.key().startsWith(QLatin1String("msg_")) && m_model->rowOfId(it.key()) < 0)
            m_dirty.insert(it.key());
    }
}

void MessageListView::ensureOffsets() const
{
    ensureHeights();
    if (!m_offsetsDirty)
        return;
    m_offsets.resize(m_heights.size() + 1);
    qint64 y = kPadding;
    for (size_t i = 0; i < m_heights.size(); ++i) {
        m_offsets[i] = y;
        y += m_heights[i];
    }
    m_offsets[m_heights.size()] = y;
    m_offsetsDirty = false;
}

int MessageListView::contentHeight() const
{
    ensureOffsets();
    return int(m_offsets.back() + bottomPadding());
}

int MessageListView::bottomPadding() const
{
    // The newest row can never scroll out from under a widget floating over
    // the list's foot, so the list ends above it; one higher up covers only
    // rows that scroll past it.
    const int height = viewport()->height();
    if (!m_floating || m_floating->isHidden() || m_floatingPlace.isEmpty() || m_floatingPlace.top() < height / 2)
        return kPadding;
    return std::max(kPadding, height - m_floatingPlace.top() + kPadding);
}

int MessageListView::rowTop(int row) const
{
    ensureOffsets();
    return int(m_offsets[size_t(std::clamp<int>(row, 0, int(m_heights.size())))]);
}

double MessageListView::maxScrollExtent() const
{
    return std::max(0, contentHeight() - viewport()->height());
}

bool MessageListView::hasPosition() const
{
    return m_model && m_laidOut && viewport()->width() > 0;
}

int MessageListView::rowAt(double y) const
{
    ensureOffsets();
    if (m_heights.empty())
        return -1;
    // The last row whose top is at or above y.
    const auto it = std::upper_bound(m_offsets.begin(), m_offsets.end() - 1, qint64(std::floor(y)));
    return std::clamp(int(it - m_offsets.begin()) - 1, 0, int(m_heights.size()) - 1);
}

QWidget *MessageListView::itemForRow(int row) const
{
    if (!m_model || row < 0 || row >= m_model->rowCount())
        return nullptr;
    return m_live.value(m_model->keyAt(row));
}

void MessageListView::recycle(const QString &key)
{
    QWidget *w = m_live.take(key);
    if (!w)
        return;
    // Moved out of sight rather than hidden: hiding and showing again costs
    // more than the move.
    w->move(0, kParked);
    m_pool.append(w);
}

void MessageListView::jumpTo(double pixels)
{
    m_pos = std::clamp(pixels, 0.0, maxScrollExtent());
    m_followBottom = m_pos >= maxScrollExtent() - 0.5;
    relayout();
}

void MessageListView::relayout()
{
    if (m_inLayout || !m_model)
        return;
    m_inLayout = true;
    const int width = viewport()->width();
    const int viewHeight = viewport()->height();
    const int n = m_model->rowCount();
    if (width != m_cacheWidth) {
        // Another width: every height is measured again when its row is built.
        m_heightCache.clear();
        m_cacheWidth = width;
        m_heightsStale = n > 0;
        m_offsetsDirty = true;
    }
    if (!isVisible()) {
        // Nothing is built for a list nobody sees; its first showing builds it.
        // Following the bottom needs no heights until then.
        if (!m_followBottom)
            m_pos = std::clamp(m_pos, 0.0, maxScrollExtent());
        m_inLayout = false;
        return;
    }

    const auto [anchorRow, anchorDelta] = anchor();

    int first = -1, last = -1;
    bool created = false;
    QSet<QString> wanted;
    std::vector<QString> keys;
    for (int pass = 0; pass < 6; ++pass) {
        m_pos = m_followBottom ? maxScrollExtent() : std::clamp(m_pos, 0.0, maxScrollExtent());
        if (n == 0)
            break;
        const int margin = m_nearOnly ? 0 : kBuildMargin;
        first = rowAt(m_pos - margin);
        last = rowAt(m_pos + viewHeight + margin);
        bool changed = false;
        wanted.clear();
        keys.clear();
        keys.reserve(size_t(last - first + 1));
        for (int r = first; r <= last; ++r) {
            const QString key = m_model->keyAt(r);
            keys.push_back(key);
            wanted.insert(key);
            QWidget *w = m_live.value(key);
            const bool fresh = !w;
            if (fresh) {
                if (!m_pool.isEmpty()) {
                    w = m_pool.takeLast();
                } else {
                    w = m_items.create(viewport());
                    created = true;
                }
                m_live.insert(key, w);
            }
            if (fresh || m_dirty.remove(key)) {
                w->resize(width, w->height());
                m_items.bind(w, m_model->messageAt(r));
            }
            if (!m_measured[size_t(r)]) {
                const int h = w->heightForWidth(width);
                m_measured[size_t(r)] = 1;
                m_heightCache.insert(key, h);
                if (h != m_heights[size_t(r)]) {
                    m_heights[size_t(r)] = h;
                    changed = true;
                }
            }
        }
        if (!changed)
            break;
        m_offsetsDirty = true;
        if (!m_followBottom && anchorRow >= 0)
            m_pos = rowTop(anchorRow) + anchorDelta;
    }
    m_pos = m_followBottom ? maxScrollExtent() : std::clamp(m_pos, 0.0, maxScrollExtent());

    for (const QString &key : m_live.keys()) {
        if (!wanted.contains(key))
            recycle(key);
    }
    m_first = n > 0 ? first : -1;
    m_last = n > 0 ? last : -1;
    const auto liveAt = [&](int r) { return m_live.value(keys[size_t(r - first)]); };
    const int pos = int(std::lround(m_pos));
    // Rows in sight that all move by the same amount and keep their size go
    // with one scroll of the viewport; any row placed after it is repainted
    // where it lands, so the pixels stay right either way.
    std::optional<int> shift;
    for (int r = first; n > 0 && r <= last; ++r) {
        QWidget *w = liveAt(r);
        if (!w || !w->isVisible() || !w->geometry().intersects(viewport()->rect()))
            continue;
        const QRect g(0, rowTop(r) - pos, width, m_heights[size_t(r)]);
        const QRect now = w->geometry();
        if (now.size() != g.size() || now.x() != g.x() || (shift && *shift != g.y() - now.y())) {
            shift.reset();
            break;
        }
        shift = g.y() - now.y();
    }
    if (shift && *shift != 0) {
        viewport()->scroll(0, *shift);
        // The scroll moves every child: the kept ones go back out of sight,
        // the floating one back to its place.
        for (QWidget *w : std::as_const(m_pool))
            w->move(0, kParked);
        if (m_floating)
            m_floating->move(m_floatingPlace.topLeft());
    }
    // A new row's widget lies above those made before it.
    if (created && m_floating)
        m_floating->raise();
    for (int r = first; n > 0 && r <= last; ++r) {
        QWidget *w = liveAt(r);
        if (!w)
            continue;
        const QRect g(0, rowTop(r) - pos, width, m_heights[size_t(r)]);
        if (w->geometry() != g)
            w->setGeometry(g);
        if (!w->isVisible())
            w->show();
    }
    QScrollBar *bar = verticalScrollBar();
    bar->setRange(0, int(maxScrollExtent()));
    bar->setPageStep(viewHeight);
    bar->setValue(pos);
    m_builtKeys = std::move(keys);
    m_laidOut = true;
    m_inLayout = false;
    Q_EMIT laidOut();
}

void MessageListView::setFloatingWidget(QWidget *widget)
{
    m_floating = widget;
    if (!widget)
        return;
    widget->setParent(viewport());
    widget->raise();
}

void MessageListView::placeFloatingWidget(const QRect &place)
{
    const int padding = bottomPadding();
    m_floatingPlace = place;
    if (m_floating)
        m_floating->setGeometry(place);
    if (bottomPadding() != padding)
        relayout();
}

void MessageListView::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    relayout();
}

void MessageListView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

bool MessageListView::viewportEvent(QEvent *event)
{
    const bool handled = QAbstractScrollArea::viewportEvent(event);
    if (event->type() == QEvent::Paint && m_nearOnly) {
        m_nearOnly = false;
        QTimer::singleShot(0, this, &MessageListView::relayout);
        Q_EMIT firstPainted();
    }
    return handled;
}

void MessageListView::scrollContentsBy(int, int)
{
    // Positions come from relayout, which the scroll bar's value drives.
}
