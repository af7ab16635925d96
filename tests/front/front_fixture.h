#pragma once

#include <QFont>
#include <QPalette>
#include <QPointer>
#include <QWidget>

#include "widgets/navigator.h"

#include <QStyleOptionSlider>

class QScrollBar;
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

// The application's palette, font and style sheet while it lives, the old
// ones again after: what a page draws is only worth checking in that look.
struct AppLook
{
    AppLook();
    ~AppLook();
    QPalette palette;
    QFont font;
    QString styleSheet;
};

// The option the bar paints with (QScrollBar keeps its own protected).
QStyleOptionSlider barOption(const QScrollBar *bar);

// Checks what the screen shows of a vertical bar against what the bar holds:
// on the light ground, the thumb must be a mark darker than the groove it
// leaves empty, where the bar's value puts it. Empty when it is; else what
// the screen showed. The bar must leave part of its groove empty.
QString thumbShownWhereItIs(QScrollBar *bar);
