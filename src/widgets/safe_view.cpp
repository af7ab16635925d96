/*
 * Runs a view factory and falls back to a zero-size widget when it is empty, throws or returns
 * null, so build() never returns null.
 */
#include "widgets/safe_view.h"

namespace SafeView {

QWidget *emptyView(QWidget *parent)
{
    auto *w = new QWidget(parent);
    w->setObjectName(QStringLiteral("emptyView"));
    w->setFixedSize(0, 0);
    return w;
}

QWidget *build(const std::function<QWidget *()> &factory, QWidget *parent)
{
    QWidget *view = nullptr;
    try {
        view = factory ? factory() : nullptr;
    } catch (...) {
        view = nullptr;
    }
    if (!view)
        return emptyView(parent);
    // Reparenting hides a widget, so a matching parent is left alone.
    if (parent && view->parentWidget() != parent)
        view->setParent(parent);
    return view;
}

} // namespace SafeView

