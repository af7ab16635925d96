#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "memory/memory_space_screen_state.h"
#include "screens/memory/memory_grid_view.h"
#include "widgets/screen_services.h"

class PageBar;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

// The memory space of one conversation: the title bar with the trash can of
// a drag, the search box, six tabs with their counts and under each a
// virtualised grid of memory cards. MemorySpaceScreenState holds and does
// everything; this draws it and forwards the pointer, the keys and the taps.
class MemorySpaceScreen : public QWidget
{
    Q_OBJECT
public:
    // The collaborators, handed down from the home window's; links in texts
    // and files open through the opener (null: files through the desktop's
    // default application, links not at all).
    struct Services : ScreenServices {
        // Media viewer: the list and the first page; fullScreen for videos. Empty: MediaViewer.
        std::function<void(QWidget *from, QList<QJsonObject> mediaList, int initialIndex, bool fullScreen)> openMediaViewer;
        // Video cards' stills; empty: made by the thumbnailer when there is
        // one, else the placeholder.
        MemoryGridView::Thumbnailer videoStills;
    };

    MemorySpaceScreen(Services services, std::optional<QString> groupId, std::optional<QString> deviceId,
                      QWidget *parent = nullptr);
    ~MemorySpaceScreen() override;

    const Services &services() const { return m_services; }
    const std::optional<QString> &groupId() const { return m_state->groupId(); }
    const std::optional<QString> &deviceId() const { return m_state->deviceId(); }
    MemorySpaceScreenState *state() const { return m_state; }
    PageBar *pageBar() const { return m_bar; }
    QLineEdit *searchBox() const { return m_search; }
    QWidget *trashCan() const { return m_trash; }
    MemoryGridView *grid(MemoryTab tab) const;
    MemoryTab currentTab() const { return m_tab; }
    void setCurrentTab(MemoryTab tab);
    // The badge of a tab: its count, none when 0.
    std::optional<int> tabBadge(MemoryTab tab) const;
    QWidget *tabButton(MemoryTab tab) const;
    // The floating copy while a card is dragged, else null.
    QWidget *dragCopy() const { return m_dragCopy; }

    // --- what a tap opens ---
    void openRecord(const MemoryRecord &record);
    void showTextDetail(const MemoryRecord &record);
    void showImagePreview(const MemoryRecord &record);
    void openVideoPlayer(const MemoryRecord &record);
    void openAudioPlayer(const MemoryRecord &record);
    void openFile(const MemoryRecord &record);
    QCoro::Task<> showRemoveDialog(MemoryRecord record);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    QWidget *buildHeader();
    QWidget *buildTabBar();
    QWidget *buildPage(MemoryTab tab);
    void refresh();
    void onDragStarted(MemoryTab tab, int position, const QPoint &globalPos, const QPoint &grabOffset);
    void onDragMoved(const QPoint &globalPos);
    void onDragReleased(const QPoint &globalPos);
    QCoro::Task<> openWithDefaultApplication(MemoryRecord record, bool audio);
    void openMediaViewer(const QList<QJsonObject> &mediaList, int initialIndex, bool fullScreen);
    void showSnack(const QString &text, std::chrono::milliseconds duration);
    void swipe(int delta);

    Services m_services;
    MemorySpaceScreenState *m_state;
    MemoryTab m_tab = MemoryTab::All;

    PageBar *m_bar = nullptr;
    QLabel *m_groupName = nullptr;
    QWidget *m_trash = nullptr;
    QLineEdit *m_search = nullptr;
    QStackedWidget *m_body = nullptr;
    QStackedWidget *m_pages = nullptr;
    QList<QWidget *> m_tabButtons;
    QList<MemoryGridView *> m_grids;
    QList<QWidget *> m_empties;
    QList<QStackedWidget *> m_pageStacks;

    QPointer<QWidget> m_dragCopy;
    QPoint m_grabOffset;
    int m_swipeDelta = 0;
};
