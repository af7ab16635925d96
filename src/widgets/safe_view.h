#pragma once

#include <QWidget>
#include <functional>

// Builds a view; a view that fails to build (throws) is replaced by an empty
// widget of zero size, and nothing is reported.
namespace SafeView {

QWidget *build(const std::function<QWidget *()> &factory, QWidget *parent = nullptr);
QWidget *emptyView(QWidget *parent = nullptr);

} // namespace SafeView
