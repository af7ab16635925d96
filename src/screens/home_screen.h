#pragma once

#include <QWidget>

// The main window once the device is registered: the group sidebar on the
// left and the conversation pane on the right. For now the two panes are
// empty.
class HomeScreen : public QWidget
{
    Q_OBJECT
public:
    explicit HomeScreen(QWidget *parent = nullptr);
};
