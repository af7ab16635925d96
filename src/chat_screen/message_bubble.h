#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "widgets/press_and_hold.h"

class IconView;
class QLabel;
class QTimer;
class QVariantAnimation;
class QGraphicsOpacityEffect;

// What other parts of the screen put into a bubble. Each builds the widget
// for a message, or updates and returns the one it built before (`previous`,
// null at first); a widget it no longer returns is deleted. Unset: the
// message's text as plain selectable text, and the file's name.
struct MessageBubbleParts
{
    using Builder = std::function<QWidget *(const QJsonObject &message, QWidget *previous, QWidget *parent)>;
    Builder fileContent;
    Builder textContent;
};

// What a bubble asks of its screen.
struct MessageBubbleActions
{
    using OnMessage = std::function<void(const QJsonObject &)>;
    // A completed sideways swipe; and a tap on the memory mark.
    OnMessage onSwipe;
    OnMessage onMemoryMarkTap;
    // A long press, or a right click, outside the text and the file's
    // preview (a file card's presses are the bubble's, but for its tap).
    OnMessage onLongPress;
    // The text's menu.
    OnMessage onOpenFileLocation;
    OnMessage onDelete;
    std::function<bool()> swipeDisabled;
    // Multi-select: whether it is on, whether a message is selected, and the
    // toggle that a tap, long press or right click runs while it is on.
    std::function<bool()> multiSelectMode;
    std::function<bool(const QString &id)> isSelected;
    OnMessage onToggleSelection;
};

// One message of the list: the body with file area and text, the line with
// time, status and memory mark, and the sideways swipe that adds the message
// to the memory space (a message on the left, dragged right) or removes it (a
// memory on the right, dragged left). The bubble is recycled by the list:
// setMessage binds it to another message.
class MessageBubble : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kTrigger = 0.3; // of the window's width
    static constexpr double kLimit = 0.5;
    static constexpr int kHintThreshold = 10;
    static constexpr int kSlideMs = 300;
    static constexpr int kLongPressMs = PressAndHold::kHoldMs;

    MessageBubble(MessageBubbleParts parts, MessageBubbleActions actions, QWidget *parent = nullptr);
    ~MessageBubble() override;

    // A new message, or the same one changed.
    void setMessage(const QJsonObject &message);
    const QJsonObject &message() const { return m_message; }

    // The height the bubble needs at this width.
    int heightForWidth(int width) const override;
    bool hasHeightForWidth() const override { return true; }
    QSize sizeHint() const override;

    // ---- the swipe
    double dragOffset() const { return m_dragOffset; }
    bool animating() const { return m_animating; }
    void handleDragUpdate(double dx);
    void handleDragEnd();
    void resetPosition();
    void completeSwipeAnimation(std::function<void()> onDone);
    // The window width the swipe's distances are measured on.
    double windowWidth() const;

    // ---- the status icon
    enum class StatusIcon { none, progress, error, doneAll, tick };
    struct Status {
        StatusIcon icon = StatusIcon::none;
        QColor colour;
    };
    static Status statusOf(const QJsonObject &message);

    // For tests and the list: the parts shown.
    QWidget *body() const { return m_body; }
    QWidget *textWidget() const { return m_text; }
    QWidget *fileWidget() const { return m_file; }
    QWidget *memoryMark() const { return m_mark; }
    QWidget *statusIcon() const { return m_status; }
    // The selection box while multi-select is on, else null.
    QWidget *selectBox() const { return m_selecting ? m_check : nullptr; }
    bool shownSelected() const { return m_selecting && m_selected; }
    QLabel *timeLabel() const { return m_time; }
    bool hintShown() const { return std::abs(m_dragOffset) > kHintThreshold; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Geometry {
        int height = 0;
        QRect body;
        QRect file;
        QRect text;
        QRect time;
        QRect status;
        QRect mark;
        QRect check;
    };
    // The last measure, by list width and window width.
    struct Measured {
        int width;
        int window;
        Geometry geometry;
    };
    Geometry measure(int width) const;
    Geometry measureNow(int width) const;
    void place();
    void rebuildParts();
    bool isMemory() const;
    void setDragOffset(double offset);
    void slideTo(double target, std::function<void()> done);
    void showTextMenu(const QPoint &globalPos);
    void setAnimatingLook(bool on);
    void toggleSelection();

    MessageBubbleParts m_parts;
    MessageBubbleActions m_actions;
    QJsonObject m_message;

    QWidget *m_content;    // moved by the drag
    QWidget *m_body;       // the rounded body, painted
    QWidget *m_file = nullptr;
    QWidget *m_text = nullptr;
    QLabel *m_fileLabel = nullptr; // the defaults, kept across messages
    QLabel *m_textLabel = nullptr;
    QLabel *m_time;
    QWidget *m_status;
    QWidget *m_mark;
    IconView *m_markIcon;
    QGraphicsOpacityEffect *m_fade = nullptr;
    QWidget *m_check = nullptr;
    bool m_selecting = false;
    bool m_selected = false;
    mutable std::optional<Measured> m_geometry;

    double m_dragOffset = 0;
    bool m_animating = false;
    QVariantAnimation *m_animation;
    QMetaObject::Connection m_offsetListener;

    // Pointer input: a press, then a long press, a swipe or nothing.
    QTimer *m_longPress;
    QPoint m_pressAt;
    bool m_pressed = false;
    bool m_swiping = false;
    QTimer *m_wheelEnd;
};
