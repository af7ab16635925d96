#pragma once

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QSet>
#include <functional>
#include <optional>

#include "memory/memory_card_picture.h"
#include "memory/memory_order.h"

class ClickableTextWidget;
class QPushButton;
class QTimer;
class QVariantAnimation;
class Spinner;
class UrlOpener;
class VideoThumbnailer;

// The pictures of a grid's cards, kept by record id while the grid lives.
class MemoryPictureCache
{
public:
    QHash<QString, QImage> images;
};

// One square card of the memory grid, drawn by the kind of its memory.
class MemoryCard : public QWidget
{
    Q_OBJECT
public:
    MemoryCard(MemoryRecord record, QWidget *parent = nullptr);

    const MemoryRecord &record() const { return m_record; }
    void setRecord(MemoryRecord record);
    void setPicture(const QImage &picture);
    bool hasPicture() const { return !m_picture.isNull(); }
    // A picture is on its way: a spinner over the card's ground.
    void setLoading(bool loading);
    bool isLoading() const { return m_loading; }
    void setMarks(bool dragged, bool target, bool removing);
    bool isTarget() const { return m_target; }
    bool isDraggedSource() const { return m_dragged; }
    bool isFading() const { return m_removing; }
    // Links of a text card open through this opener (null: not at all).
    void setUrlOpener(UrlOpener *opener);
    // The text of a text card, else null.
    ClickableTextWidget *textView() const;

    // The card's content without its marks, at its size (the floating copy).
    QImage contentImage() const;
    // Shown while the pointer is over the card or it has the focus.
    QPushButton *removeButton() const { return m_remove; }

Q_SIGNALS:
    void removeClicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    void paintContent(QPainter &p, const QRectF &box, bool paintText) const;
    void updateTextView();
    void updateSpinner();
    void updateRemoveButton();
    QRect textRect() const;
    void animate(QVariantAnimation *&animation, qreal &level, bool on);

    MemoryRecord m_record;
    QImage m_picture;
    bool m_dragged = false;
    bool m_target = false;
    bool m_removing = false;
    bool m_loading = false;
    UrlOpener *m_opener = nullptr;
    ClickableTextWidget *m_text = nullptr;
    Spinner *m_spinner = nullptr;
    QPushButton *m_remove = nullptr;
    bool m_hovered = false;
    // 0..1: how far the target mark and the removal fade have come.
    qreal m_targetLevel = 0;
    qreal m_fadeLevel = 0;
    QVariantAnimation *m_targetAnimation = nullptr;
    QVariantAnimation *m_fadeAnimation = nullptr;
};

// A virtualised grid of memory cards: 3 columns of square cells 10 px apart.
// Only the cards within about 2,000 px of the visible area exist; they are
// recycled as the grid scrolls. A press held 250 ms, or one that moves away
// before, starts a drag (reported, then followed until the release); a quick
// press and release is a tap (on a text card's link it opens the link
// instead); the card's remove button, a right click or Delete on the focused
// card asks for removal.
class MemoryGridView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    // thumbnail: makes a video's picture (path, context, done); may be empty.
    using Thumbnailer = std::function<void(const QString &path, QObject *context, std::function<void(QImage)> done)>;
    // Stills made by the thumbnailer (its cap on processes holds) for each
    // card that asks, not through the chat's queue; one the thumbnailer made
    // before, for any screen, or a video it failed on, comes at once without
    // a process. A call whose context is gone before a process is free starts
    // none; done is never called after that.
    static Thumbnailer videoThumbnails(VideoThumbnailer &thumbnailer);

    explicit MemoryGridView(QString pageKey, QWidget *parent = nullptr);

    void setRecords(const QList<MemoryRecord> &records);
    const QList<MemoryRecord> &records() const { return m_records; }
    void setThumbnailer(Thumbnailer thumbnailer) { m_thumbnailer = std::move(thumbnailer); }
    void setUrlOpener(UrlOpener *opener) { m_opener = opener; }
    // Where image cards without a file of their own may take their picture from (none: nowhere).
    void setPictureSource(MemoryCardPicture::Source source) { m_pictureSource = std::move(source); }
    void setDragMarks(std::optional<int> dragged, std::optional<int> target, std::function<bool(const MemoryRecord &)> removing);
    void setScrollLocked(bool locked);

    // The position of the cell under a global point, if any.
    std::optional<int> positionAt(const QPoint &globalPos) const;
    QRect cellRect(int position) const;
    MemoryCard *cardAt(int position) const;
    QList<MemoryCard *> builtCards() const;
    int cellSize() const;

    static constexpr int kSpacing = 10;
    static constexpr int kPadding = 12;
    static constexpr int kBuildMargin = 2000;

Q_SIGNALS:
    void tapped(const MemoryRecord &record);
    void removeRequested(const MemoryRecord &record);
    void dragStarted(int position, const QPoint &globalPos, const QPoint &grabOffset);
    void dragMoved(const QPoint &globalPos);
    void dragReleased(const QPoint &globalPos);
    void firstPainted();
    // A sideways wheel or swipe, in wheel units (positive: towards the left).
    void swiped(int delta);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    void relayout();
    void loadPicture(MemoryCard *card);
    void pictureArrived(const QString &key, const QImage &image);
    // Shows the picture on the cards of key once it is made.
    void awaitPicture(MemoryCard *card, const QString &key, QCoro::Task<QImage> making);
    MemoryCard *cardOf(QObject *watched) const;
    bool pointerEvent(MemoryCard *card, QEvent *event, ClickableTextWidget *text);
    int columnsWidth() const;
    void beginHold(MemoryCard *card, const QPoint &globalPos);
    void cancelHold();
    void startDrag();

    QString m_pageKey;
    QList<MemoryRecord> m_records;
    QHash<const QJsonObject *, MemoryCard *> m_cards;
    QList<MemoryCard *> m_pool;
    MemoryPictureCache m_pictures;
    QSet<QString> m_pending;
    Thumbnailer m_thumbnailer;
    UrlOpener *m_opener = nullptr;
    MemoryCardPicture::Source m_pictureSource;
    std::optional<int> m_dragged;
    std::optional<int> m_target;
    std::function<bool(const MemoryRecord &)> m_removing;
    bool m_locked = false;
    bool m_painted = false;

    // The press being held, and the drag it became.
    QPointer<MemoryCard> m_pressed;
    QPoint m_pressPos;
    QTimer *m_hold = nullptr;
    bool m_dragging = false;
};
