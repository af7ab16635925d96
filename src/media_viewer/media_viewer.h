#pragma once

#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QWidget>

#include "viewer/media_viewer_state.h"

class DialogRoute;
class QGraphicsOpacityEffect;
class QLabel;
class QPushButton;
class QVariantAnimation;

// The full-screen viewer of a conversation's images and videos, a page over
// the whole window: push it on the Navigator, its back button (or Escape)
// takes it off again.
//
//     navigator->push(new MediaViewer(records, index, services));
//
// A left click is a tap (the bars fade in or out), a right click opens the
// action sheet, a horizontal drag or ← and → move between the records. Only
// the current page is built, so a long list costs what one page costs.
class MediaViewer : public QWidget
{
    Q_OBJECT
public:
    // mediaList: non-empty; initialIndex: inside it.
    MediaViewer(QList<QJsonObject> mediaList, int initialIndex, MediaViewerState::Services services = {},
                QWidget *parent = nullptr);
    ~MediaViewer() override;

    const QList<QJsonObject> &mediaList() const { return m_mediaList; }
    int initialIndex() const { return m_initialIndex; }
    MediaViewerState *state() const { return m_state; }

    // The bottom sheet of the current record's actions.
    DialogRoute *showActionMenu();
    // Takes the viewer off its navigator.
    void close();

    // The page of the current record (for tests and pictures).
    QWidget *currentPage() const { return m_page; }
    // The bars' opacity, 0 to 1.
    qreal barsOpacity() const;
    // Whether a page move is running.
    bool isPaging() const;

Q_SIGNALS:
    // A page move ended on the record at index.
    void pageShown(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QWidget *buildTopBar();
    QWidget *buildBottomBar();
    QWidget *buildPage(int index);
    QWidget *buildImageViewer(const QJsonObject &item);
    QWidget *buildVideoViewer(int index, const QJsonObject &item);
    static QWidget *buildUnsupportedViewer();
    static QWidget *buildErrorViewer(const QString &text);
    void animateTo(int index);
    void updateBars();
    void layoutChildren();
    void showSnack(const QString &text, bool isSuccess);
    void runAction(int which, const QJsonObject &item);

    QList<QJsonObject> m_mediaList;
    int m_initialIndex;
    MediaViewerState *m_state;
    QWidget *m_pageArea;
    QPointer<QWidget> m_page;
    QWidget *m_topBar = nullptr;
    QWidget *m_bottomBar = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_counter = nullptr;
    QPushButton *m_previous = nullptr;
    QPushButton *m_next = nullptr;
    QGraphicsOpacityEffect *m_topFade = nullptr;
    QGraphicsOpacityEffect *m_bottomFade = nullptr;
    QVariantAnimation *m_uiAnimation = nullptr;
    QVariantAnimation *m_pageAnimation = nullptr;
    QPointF m_pressPos;
    bool m_pressed = false;
    bool m_watchingNavigator = false;
};
