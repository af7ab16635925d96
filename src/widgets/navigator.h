#pragma once

#include <QColor>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <functional>

#include "theme/app_theme.h"

class DialogOverlay;
class Navigator;

struct DialogOptions
{
    enum class Placement { center, bottom };

    // A click on the dimmed area outside the content closes the dialog.
    bool barrierDismissible = true;
    // Escape closes the dialog.
    bool escapeDismissible = true;
    QColor barrierColor = QColor::fromRgba(AppTheme::dialogBarrier);
    Placement placement = Placement::center;
    // 0: the content's own width (capped by the window).
    int maxWidth = 0;
    // Belongs to no page: pages pushed later go beneath it and a redirect that
    // replaces the pages leaves it open (an update announcement must not be
    // lost with the splash page it happened to open over).
    bool aboveAllPages = false;
};

// One open dialog: the handle by which it is closed and its result received.
// Closing one dialog never touches another, whatever lies above it.
class DialogRoute : public QObject
{
    Q_OBJECT
public:
    ~DialogRoute() override;

    QWidget *content() const;
    const DialogOptions &options() const { return m_options; }
    bool isOpen() const { return m_open; }
    // Invalid while open and after a closing without a value.
    QVariant result() const { return m_result; }
    // The page the dialog was opened over.
    QWidget *ownerPage() const { return m_ownerPage; }

    // Closes this dialog with the result (none by default). A second call does nothing.
    void close(const QVariant &result = QVariant());

    // Runs callback once, when the dialog closes, unless context is gone by then.
    void onClosed(const QObject *context, std::function<void(const QVariant &)> callback);

    // Completes when the dialog closes, with its result: none when it was
    // closed without a value, removed by navigation, or is already gone.
    static QCoro::Task<QVariant> waitClosed(QPointer<DialogRoute> dialog);

Q_SIGNALS:
    void closed(const QVariant &result);

private:
    friend class Navigator;
    DialogRoute(Navigator *navigator, DialogOverlay *overlay, QWidget *ownerPage, DialogOptions options);
    // Marks the route closed and announces it; the navigator has let go of it.
    void finish(const QVariant &result);

    QPointer<Navigator> m_navigator;
    QPointer<DialogOverlay> m_overlay;
    QPointer<QWidget> m_ownerPage;
    QPointer<QWidget> m_previousFocus;
    DialogOptions m_options;
    QVariant m_result;
    bool m_open = true;
};

// A stack of pages with dialogs as in-window modal overlays above them. Only
// the topmost page is shown; the dialogs opened over it lie above it, each on
// a dimmed barrier, and while one is shown the pages below take no input.
class Navigator : public QWidget
{
    Q_OBJECT
public:
    explicit Navigator(QWidget *parent = nullptr);
    // Closes the dialogs that are still open, without a value.
    ~Navigator() override;

    // The nearest navigator that holds the widget.
    static Navigator *of(const QWidget *widget);
    // Whether a screen may still act: the widget exists and lies on a page
    // still on its navigator or in a dialog still open (a widget outside any
    // navigator counts while it exists). False as soon as a page is removed,
    // before it is deleted.
    static bool isMounted(const QWidget *widget);

    // Takes ownership of the page and shows it on top.
    void push(QWidget *page);
    // Takes ownership of the page and puts it right beneath another page
    // (on top when that page is not here).
    void insertBelow(QWidget *page, QWidget *above);
    // Removes the page and the dialogs opened over it; the pages above it stay.
    void removePage(QWidget *page);
    // Removes the page and everything above it, pages and dialogs alike.
    void removeFrom(QWidget *page);
    void clear();

    QList<QWidget *> pages() const;
    QWidget *topPage() const;
    bool contains(QWidget *page) const;

    // Opens content (owned from now on) as a modal dialog over the top page.
    DialogRoute *showDialog(QWidget *content, const DialogOptions &options = DialogOptions());
    // The open dialogs, the lowest first.
    QList<DialogRoute *> dialogs() const;

Q_SIGNALS:
    void pageRemoved(QWidget *page);
    void stackChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class DialogRoute;
    struct Entry {
        QPointer<QWidget> page;
        QPointer<DialogRoute> dialog;
    };

    int indexOfPage(const QWidget *page) const;
    int topPageIndex() const;
    DialogOverlay *topVisibleOverlay() const;
    void removeEntries(const QList<int> &indexes);
    void closeDialog(DialogRoute *dialog, const QVariant &result);
    void updateStack();

    QList<Entry> m_entries;
};
