/*
 * Keeps pages and dialogs in one list, m_entries, lowest first, and shows the topmost page with
 * the dialogs above it. Changes to the stack edit that list first and then call updateStack, which
 * derives visibility and stacking order from it. A dialog is a pair: an overlay widget that paints
 * the barrier, places the content and takes input, and a route that carries the open state and the
 * result. A click or Escape goes from the overlay to the route's close, on to closeDialog, which
 * drops the entry, and ends in finish, which announces the result. An application-wide event
 * filter keeps the keyboard with the topmost dialog.
 */
#include "widgets/navigator.h"

#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

// The dimmed barrier of one dialog, with the dialog's content on it.
class DialogOverlay : public QWidget
{
public:
    DialogOverlay(QWidget *content, const DialogOptions &options, QWidget *parent)
        : QWidget(parent), m_content(content), m_options(options)
    {
        // paintEvent fills only with the barrier colour, so the page beneath shows through
        // wherever that colour is translucent.
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::StrongFocus);
        // The overlay owns the content from here, so deleting the overlay deletes the content too.
        content->setParent(this);
        content->installEventFilter(this);
        // setParent hides a widget, so the content has to be shown again explicitly.
        content->show();
    }

    QWidget *content() const { return m_content; }
    DialogRoute *route = nullptr;

    // Sizes and places the content by hand. In an 800x600 area a centred dialog may be up to 720
    // wide and 552 high. A bottom one without maxWidth is 640 wide at x = 80 and at most 337 high
    // (600 * 9 / 16), so a hint of 300 puts it at y = 300.
    void relayout()
    {
        if (!m_content)
            return;
        const QRect area = rect();
        const bool bottom = m_options.placement == DialogOptions::Placement::bottom;
        const int insetX = bottom ? 0 : 40;
        const int insetY = bottom ? 0 : 24;
        int maxW = std::max(0, area.width() - 2 * insetX);
        if (m_options.maxWidth > 0)
            maxW = std::min(maxW, m_options.maxWidth);
        else if (bottom)
            maxW = std::min(maxW, 640);
        const QSize hint = m_content->sizeHint().expandedTo(m_content->minimumSizeHint());
        // A bottom dialog takes the full allowed width whatever its hint; a centred one grows no
        // wider than its content asks for.
        const int w = bottom ? maxW : std::min(std::max(hint.width(), 0), maxW);
        // The width must be settled first, because wrapped text gets its height from it.
        int h = m_content->hasHeightForWidth() ? m_content->heightForWidth(w) : hint.height();
        const int maxH = bottom ? area.height() * 9 / 16 : std::max(0, area.height() - 2 * insetY);
        h = std::min(std::max(h, 0), maxH);
        const int x = (area.width() - w) / 2;
        const int y = bottom ? area.height() - h : (area.height() - h) / 2;
        m_content->setGeometry(x, y, w, h);
    }

    // Tries, in order, the content's focus proxy, the first usable descendant that accepts Tab,
    // the content itself and finally the overlay. Focus already inside the dialog stays where it
    // is, so repeated calls do not pull the user out of a field.
    void focusContent()
    {
        if (!m_content)
            return;
        if (QWidget *f = QApplication::focusWidget(); f && isAncestorOf(f))
            return;
        QWidget *target = m_content->focusProxy() ? m_content->focusProxy() : nullptr;
        if (!target) {
            const auto children = m_content->findChildren<QWidget *>();
            for (QWidget *c : children) {
                // isVisibleTo asks only about hiding below the content, so the search also works
                // while the navigator itself is not on screen.
                if (c->isVisibleTo(m_content) && c->isEnabled() && (c->focusPolicy() & Qt::TabFocus)) {
                    target = c;
                    break;
                }
            }
        }
        if (!target && (m_content->focusPolicy() & Qt::TabFocus))
            target = m_content;
        (target ? target : this)->setFocus(Qt::OtherFocusReason);
    }

    // Escape, wherever it was typed while this dialog is on top.
    void handleEscape()
    {
        if (m_options.escapeDismissible && route)
            route->close();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), m_options.barrierColor);
    }
    void resizeEvent(QResizeEvent *) override { relayout(); }
    void mousePressEvent(QMouseEvent *event) override
    {
        // Accepted in every case, so that a press does not travel on to the widgets behind the
        // barrier.
        event->accept();
        // Presses that the content ignores arrive here as well, and they must not count as clicks
        // on the barrier.
        if (m_content && m_content->geometry().contains(event->position().toPoint()))
            return;
        if (m_options.barrierDismissible && route)
            route->close();
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        // Keys the content left unhandled end here instead of climbing to the navigator and its
        // parents.
        event->accept();
        if (event->key() == Qt::Key_Escape)
            handleEscape();
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The overlay has no layout of its own, so a layout request at the content is the cue to
        // measure it again.
        if (watched == m_content && event->type() == QEvent::LayoutRequest)
            relayout();
        return QWidget::eventFilter(watched, event);
    }

private:
    QPointer<QWidget> m_content;
    DialogOptions m_options;
};

// ---------------------------------------------------------------------------

DialogRoute::DialogRoute(Navigator *navigator, DialogOverlay *overlay, QWidget *ownerPage, DialogOptions options)
    : QObject(navigator), m_navigator(navigator), m_overlay(overlay), m_ownerPage(ownerPage),
      m_previousFocus(QApplication::focusWidget()), m_options(std::move(options))
{
}

DialogRoute::~DialogRoute() = default;

// Still answers while closed is being emitted, since the overlay goes by deleteLater; null once
// overlay or content is gone.
QWidget *DialogRoute::content() const
{
    return m_overlay ? m_overlay->content() : nullptr;
}

// Goes through the navigator when there is one, so that the entry leaves the stack and the focus
// is passed on as well.
void DialogRoute::close(const QVariant &result)
{
    if (!m_open)
        return;
    if (m_navigator)
        m_navigator->closeDialog(this, result);
    else
        finish(result);
}

void DialogRoute::finish(const QVariant &result)
{
    if (!m_open)
        return;
    // State and result are set before the signal: a callback that closes the dialog again returns
    // at once, and one that registers late finds the result.
    m_open = false;
    m_result = result;
    if (m_overlay) {
        m_overlay->hide();
        // The overlay lives until the event loop deletes it; without a route, a late click or
        // Escape does nothing.
        m_overlay->route = nullptr;
        m_overlay->deleteLater();
    }
    Q_EMIT closed(result);
    // Deferred, because receivers of closed may still be using this route.
    deleteLater();
}

void DialogRoute::onClosed(const QObject *context, std::function<void(const QVariant &)> callback)
{
    // A dialog that has already closed runs the callback right here, before onClosed returns.
    if (!m_open) {
        callback(m_result);
        return;
    }
    connect(this, &DialogRoute::closed, context, std::move(callback), Qt::SingleShotConnection);
}

// The pointer is taken by value, so the coroutine keeps its own copy and notices a route that was
// deleted before it started.
QCoro::Task<QVariant> DialogRoute::waitClosed(QPointer<DialogRoute> dialog)
{
    if (!dialog)
        co_return QVariant();
    if (!dialog->isOpen())
        co_return dialog->result();
    co_return co_await qCoro(dialog.data(), &DialogRoute::closed);
}

// ---------------------------------------------------------------------------

Navigator::Navigator(QWidget *parent) : QWidget(parent)
{
    // Filtering at the application shows key and focus events of widgets anywhere in the window,
    // not just of this navigator's children.
    qApp->installEventFilter(this);
}

Navigator::~Navigator()
{
    qApp->removeEventFilter(this);
    // The dialogs are finished from a copy, top down, with m_entries already empty, so a callback
    // that looks at the stack or closes another dialog meets no half-removed entries. A dialog
    // closed that way is skipped by finish.
    const QList<Entry> entries = m_entries;
    m_entries.clear();
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (it->dialog)
            it->dialog->finish(QVariant());
}

// The search starts at the parent, so a navigator passed in yields the one around it, not itself.
Navigator *Navigator::of(const QWidget *widget)
{
    for (QWidget *w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget())
        if (auto *n = qobject_cast<Navigator *>(w))
            return n;
    return nullptr;
}

// Climbs until child is a direct child of the nearest navigator, which makes it a page or an
// overlay, then looks for it in that navigator's entries. Entries are taken out before their
// widgets are deleted, so a removed page counts as unmounted at once.
bool Navigator::isMounted(const QWidget *widget)
{
    if (!widget)
        return false;
    const QWidget *child = widget;
    Navigator *navigator = nullptr;
    for (; child; child = child->parentWidget()) {
        navigator = qobject_cast<Navigator *>(child->parentWidget());
        if (navigator)
            break;
    }
    if (!navigator)
        return true;
    if (navigator->indexOfPage(child) >= 0)
        return true;
    for (const Entry &e : navigator->m_entries)
        if (e.dialog && e.dialog->isOpen() && e.dialog->m_overlay.data() == child)
            return true;
    return false;
}

void Navigator::push(QWidget *page)
{
    if (!page || contains(page))
        return;
    page->setParent(this);
    page->setGeometry(rect());
    // The page goes under the lowest aboveAllPages dialog and all that lies over it. With [A,
    // dialog of A, announcement], pushing B gives [A, dialog of A, B, announcement]: A's dialog is
    // hidden with A and the announcement stays visible.
    int at = static_cast<int>(m_entries.size());
    for (int i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].dialog && m_entries[i].dialog->options().aboveAllPages) {
            at = i;
            break;
        }
    }
    m_entries.insert(at, Entry{page, nullptr});
    updateStack();
}

// Takes the index of the other page and moves that page up by one: [A, B] with C below B becomes
// [A, C, B]. The visible page does not change; C appears once B is removed.
void Navigator::insertBelow(QWidget *page, QWidget *above)
{
    const int at = indexOfPage(above);
    if (at < 0) {
        push(page);
        return;
    }
    if (!page || contains(page))
        return;
    page->setParent(this);
    page->setGeometry(rect());
    m_entries.insert(at, Entry{page, nullptr});
    updateStack();
}

void Navigator::removePage(QWidget *page)
{
    const int i = indexOfPage(page);
    if (i < 0)
        return;
    QList<int> indexes{i};
    // showDialog appends a dialog after its owner page, so only entries above the page need
    // checking. Dialogs with aboveAllPages have no owner and stay.
    for (int j = i + 1; j < m_entries.size(); ++j)
        if (m_entries[j].dialog && m_entries[j].dialog->ownerPage() == page)
            indexes << j;
    removeEntries(indexes);
}

void Navigator::removeFrom(QWidget *page)
{
    const int i = indexOfPage(page);
    if (i < 0)
        return;
    QList<int> indexes;
    // Dialogs with aboveAllPages survive here, whereas clear takes them as well.
    for (int j = i; j < m_entries.size(); ++j)
        if (!(m_entries[j].dialog && m_entries[j].dialog->options().aboveAllPages))
            indexes << j;
    removeEntries(indexes);
}

void Navigator::clear()
{
    QList<int> indexes;
    for (int j = 0; j < m_entries.size(); ++j)
        indexes << j;
    removeEntries(indexes);
}

QList<QWidget *> Navigator::pages() const
{
    QList<QWidget *> out;
    for (const Entry &e : m_entries)
        if (e.page)
            out << e.page;
    return out;
}

QWidget *Navigator::topPage() const
{
    const int i = topPageIndex();
    return i >= 0 ? m_entries[i].page.data() : nullptr;
}

bool Navigator::contains(QWidget *page) const
{
    return indexOfPage(page) >= 0;
}

DialogRoute *Navigator::showDialog(QWidget *content, const DialogOptions &options)
{
    auto *overlay = new DialogOverlay(content, options, this);
    // The route notes the focused widget when it is built, so it must exist before focusContent
    // moves the focus.
    auto *route = new DialogRoute(this, overlay, options.aboveAllPages ? nullptr : topPage(), options);
    overlay->route = route;
    overlay->setGeometry(rect());
    m_entries.append(Entry{nullptr, route});
    updateStack();
    // Called directly, since the overlay gets no resize event while the navigator is hidden.
    overlay->relayout();
    overlay->focusContent();
    return route;
}

QList<DialogRoute *> Navigator::dialogs() const
{
    QList<DialogRoute *> out;
    for (const Entry &e : m_entries)
        if (e.dialog)
            out << e.dialog;
    return out;
}

int Navigator::indexOfPage(const QWidget *page) const
{
    // Dialog entries have a null page, so a null argument would otherwise match one of them.
    if (!page)
        return -1;
    for (int i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].page == page)
            return i;
    return -1;
}

int Navigator::topPageIndex() const
{
    for (int i = static_cast<int>(m_entries.size()) - 1; i >= 0; --i)
        if (m_entries[i].page)
            return i;
    return -1;
}

// Null as soon as a page is the last entry, since dialogs beneath a page are hidden.
DialogOverlay *Navigator::topVisibleOverlay() const
{
    if (m_entries.isEmpty() || !m_entries.last().dialog)
        return nullptr;
    return m_entries.last().dialog->m_overlay;
}

// The entry goes before finish runs, so callbacks already see the stack without this dialog. They
// may also open or close others, which is why the top overlay is looked up only afterwards. The
// earlier focus is restored only if no dialog is on top.
void Navigator::closeDialog(DialogRoute *dialog, const QVariant &result)
{
    for (int i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].dialog == dialog) {
            m_entries.removeAt(i);
            break;
        }
    }
    QPointer<QWidget> focus = dialog->m_previousFocus;
    dialog->finish(result);
    updateStack();
    if (DialogOverlay *top = topVisibleOverlay())
        top->focusContent();
    else if (focus && focus->isVisible())
        focus->setFocus(Qt::OtherFocusReason);
}

void Navigator::removeEntries(const QList<int> &indexes)
{
    // Take them out first: a closing callback may change the stack.
    QList<Entry> removed;
    QList<int> sorted = indexes;
    std::sort(sorted.begin(), sorted.end());
    // Taken from the highest index down, so that the remaining indexes stay valid: for 1 and 3,
    // taking 1 first would move entry 3 to 2.
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it)
        removed << m_entries.takeAt(*it);
    // The page below is made visible before the removed one is hidden.
    updateStack();
    // `removed` runs from the top down.
    for (const Entry &e : removed) {
        if (e.dialog) {
            e.dialog->finish(QVariant());
        } else if (e.page) {
            e.page->hide();
            // Emitted before deleteLater, so receivers can still use the page.
            Q_EMIT pageRemoved(e.page);
            e.page->deleteLater();
        }
    }
    if (DialogOverlay *top = topVisibleOverlay())
        top->focusContent();
}

void Navigator::updateStack()
{
    // Drop entries whose widgets were deleted behind our back.
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                   [](const Entry &e) { return !e.page && !e.dialog; }),
                    m_entries.end());
    // Everything follows from this index. In [A, dA, B, dB1, dB2] it is 2: A and dA are hidden, B,
    // dB1 and dB2 shown. Without pages it is -1 and every dialog is shown. Raising in list order
    // makes the screen order match the list.
    const int top = topPageIndex();
    for (int i = 0; i < m_entries.size(); ++i) {
        const Entry &e = m_entries[i];
        if (e.page) {
            e.page->setGeometry(rect());
            e.page->setVisible(i == top);
        } else if (e.dialog && e.dialog->m_overlay) {
            DialogOverlay *o = e.dialog->m_overlay;
            o->setGeometry(rect());
            o->setVisible(i > top);
            if (i > top)
                o->raise();
        }
    }
    Q_EMIT stackChanged();
}

void Navigator::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Hidden entries are resized too, so they have the right size when they come back; an overlay
    // places its content again from its own resize event.
    for (const Entry &e : m_entries) {
        if (e.page)
            e.page->setGeometry(rect());
        else if (e.dialog && e.dialog->m_overlay)
            e.dialog->m_overlay->setGeometry(rect());
    }
}

bool Navigator::eventFilter(QObject *watched, QEvent *event)
{
    // While a dialog is on top, the window's other widgets take no keyboard
    // input; Escape goes to that dialog.
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::FocusIn:
        break;
    default:
        return false;
    }
    DialogOverlay *top = topVisibleOverlay();
    // Objects that are not widgets, such as the window handle, are let through, so that key events
    // can reach the widget stage.
    if (!top || !top->isVisible() || !watched->isWidgetType())
        return false;
    auto *w = static_cast<QWidget *>(watched);
    // Keys inside the dialog take their normal way and reach the overlay if unhandled. Menus and
    // other separate windows are left alone.
    if (w == top || top->isAncestorOf(w) || w->window() != window())
        return false;
    // A focus change cannot be refused at this point, so it is let through and the focus is
    // fetched back from the event loop once the change is complete. The overlay may be deleted by
    // then, hence the guarded pointer.
    if (event->type() == QEvent::FocusIn) {
        QPointer<DialogOverlay> target(top);
        QMetaObject::invokeMethod(
            this, [target] { if (target) target->focusContent(); }, Qt::QueuedConnection);
        return false;
    }
    // Only the press closes; the matching override and release are swallowed without closing
    // anything further.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape)
        top->handleEscape();
    return true;
}
