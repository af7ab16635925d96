#pragma once

#include <QAbstractScrollArea>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QSet>
#include <functional>
#include <utility>
#include <vector>

#include "chat/chat_message_list_model.h"
#include "chat/chat_screen_state.h"

// The message list: a scroll area over the list model that builds item
// widgets only for the rows within kBuildMargin of the visible area and
// recycles them as it scrolls. Each row's measured height is kept by its key
// (the message id), so rows above the view keep their place; rows never built
// count with an estimate. It follows the bottom while it is there, and
// otherwise keeps the first visible row in place when rows above it change.
class MessageListView : public QAbstractScrollArea, public ChatScrollPosition
{
    Q_OBJECT
public:
    struct Items {
        std::function<QWidget *(QWidget *parent)> create;
        std::function<void(QWidget *item, const QJsonObject &message)> bind;
        // A row's height before it was built.
        std::function<int(const MessageShape &shape, int width)> estimate;
    };

    static constexpr int kBuildMargin = 2000;
    static constexpr int kPadding = 8;
    // Where kept item widgets wait, out of sight.
    static constexpr int kParked = -100000;

    explicit MessageListView(Items items, QWidget *parent = nullptr);

    void setModel(ChatMessageListModel *model);
    ChatMessageListModel *model() const { return m_model; }

    // ChatScrollPosition
    bool hasPosition() const override;
    // At the bottom it is the bottom, also while hidden and not laid out.
    double pixels() const override { return m_followBottom ? maxScrollExtent() : m_pos; }
    double maxScrollExtent() const override;
    void jumpTo(double pixels) override;

    bool followsBottom() const { return m_followBottom; }
    // The item widgets that exist (shown or kept for reuse).
    int itemWidgetCount() const { return int(m_live.size() + m_pool.size()); }
    QWidget *itemForRow(int row) const;
    // Rows whose items are built, first and last; -1 when none.
    std::pair<int, int> builtRows() const { return {m_first, m_last}; }
    int contentHeight() const;
    // Below the last row: kPadding, or what keeps it clear of the floating widget.
    int bottomPadding() const;
    int rowTop(int row) const;
    // Lays out now; normally it follows every change and scroll.
    void relayout();

    // A widget that floats over the rows, above them and at its own place
    // (viewport coordinates) through every scroll. It becomes a child of the
    // viewport: a widget laid over the list from outside would make every
    // scroll of the rows a repaint of the whole viewport.
    void setFloatingWidget(QWidget *widget);
    void placeFloatingWidget(const QRect &place);

Q_SIGNALS:
    void laidOut();
    // The first paint after the model was reset.
    void firstPainted();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent *event) override;

private:
    void onReset();
    void onInserted(int first, int last);
    void onRemoved(int first, int last);
    void onChanged(int first, int last);
    void ensureOffsets() const;
    void ensureHeights() const;
    int rowAt(double y) const;
    int heightOf(int row, int width, bool *measured = nullptr) const;
    void recycle(const QString &key);
    void markIdlessDirty();
    void takeRefinedShapes();
    // The row the view starts in and how far into it; -1 while it follows the bottom.
    std::pair<int, double> anchor() const;

    Items m_items;
    QPointer<ChatMessageListModel> m_model;
    // Filled when first needed: a long list is reset while hidden and shown
    // at another width, and each pass over it costs.
    mutable std::vector<int> m_heights;
    mutable std::vector<char> m_measured;
    mutable bool m_heightsStale = false;
    // Each row's shape, so that another width needs no visit of the records.
    mutable std::vector<MessageShape> m_shapes;
    mutable bool m_shapesKnown = false;
    mutable std::vector<qint64> m_offsets; // top of each row, and the end
    mutable bool m_offsetsDirty = true;
    QHash<QString, int> m_heightCache;
    int m_cacheWidth = -1;

    QHash<QString, QWidget *> m_live;
    QList<QWidget *> m_pool;
    QPointer<QWidget> m_floating;
    QRect m_floatingPlace;
    QSet<QString> m_dirty;
    int m_first = -1;
    int m_last = -1;
    // The keys of rows m_first..m_last as last laid out; emptied when rows
    // move, until the next layout.
    std::vector<QString> m_builtKeys;

    double m_pos = 0;
    bool m_followBottom = true;
    bool m_inLayout = false;
    bool m_laidOut = false;
    // Until the first paint after a reset only the visible rows are built,
    // so that opening shows the conversation before building what is near.
    bool m_nearOnly = true;
};
