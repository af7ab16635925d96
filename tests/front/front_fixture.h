#pragma once

#include <QPointer>
#include <QWidget>

#include "widgets/navigator.h"

class SnackBarHost;

// A window holding a navigator and snack bars, as the application's window
// does, shown offscreen.
struct FrontWindow
{
    explicit FrontWindow(QSize size = QSize(1024, 700));
    ~FrontWindow();

    QWidget window;
    Navigator *navigator;
    SnackBarHost *snacks;

    // A plain page pushed onto the navigator.
    QWidget *pushPage(const QString &name);
};

// Clicks the dimmed area of the dialog, well outside its content.
void clickBarrier(DialogRoute *dialog);
// The texts of the snack bars shown from now on, in order.
class SnackLog : public QObject
{
public:
    explicit SnackLog(SnackBarHost *host);
    QStringList texts;
};
