/*
 * Gives the front tests a window to work in and the means to act on it and read it: pages on a
 * navigator, clicks beside a dialog, a log of snack bar texts, the application's look for a scope,
 * and a check of a scroll bar. For that check barOption() hands the bar's state to the style,
 * which tells where thumb and groove belong, and the window's picture tells what is really there.
 */
#include "front_fixture.h"

#include <QApplication>
#include <QScreen>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QtTest>

#include "theme/app_theme.h"
#include "widgets/snack_bar_host.h"

FrontWindow::FrontWindow(QSize size)
{
    window.resize(size);
    navigator = new Navigator(&window);
    navigator->setGeometry(QRect(QPoint(0, 0), size));
    snacks = new SnackBarHost(&window);
    window.show();
    // Only warns, so a test goes on even when the window was not exposed in time.
    if (!QTest::qWaitForWindowExposed(&window))
        qWarning("window not exposed");
}

FrontWindow::~FrontWindow() = default;

QWidget *FrontWindow::pushPage(const QString &name)
{
    auto *page = new QWidget();
    page->setObjectName(name);
    navigator->push(page);
    return page;
}

void clickBarrier(DialogRoute *dialog)
{
    QWidget *overlay = dialog->content()->parentWidget();
    // The corner (3, 3) counts as outside only while the dialog's content does not reach it.
    QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(3, 3));
}

// The host becomes the parent, so a log on the stack must be declared after the host's owner and
// so be destroyed first.
SnackLog::SnackLog(SnackBarHost *host) : QObject(host)
{
    connect(host, &SnackBarHost::shown, this, [this](const QString &t) { texts << t; });
}

// The old look is saved in the initialisers, before the body replaces it.
AppLook::AppLook() : palette(QApplication::palette()), font(QApplication::font()), styleSheet(qApp->styleSheet())
{
    AppTheme::applyLightTheme(*qApp);
}

AppLook::~AppLook()
{
    qApp->setStyleSheet(styleSheet);
    QApplication::setFont(font);
    QApplication::setPalette(palette);
}

QStyleOptionSlider barOption(const QScrollBar *bar)
{
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.subControls = QStyle::SC_All;
    option.orientation = bar->orientation();
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    option.upsideDown = bar->invertedAppearance();
    return option;
}

QString thumbShownWhereItIs(QScrollBar *bar)
{
    const QStyleOptionSlider option = barOption(bar);
    const QStyle *style = bar->style();
    const QRect thumb = style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
    const QRect groove = style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarGroove, bar);
    // What the window shows, not a fresh rendering of the bar.
    QWidget *window = bar->window();
    const QImage shot = window->screen()->grabWindow(window->winId()).toImage();
    const qreal ratio = shot.devicePixelRatio();
    const QPoint origin = bar->mapTo(window, QPoint(0, 0));
    const int x = qRound((origin.x() + thumb.center().x()) * ratio);
    // A window just resized may not have drawn its new size yet.
    const QRect onShot(QPoint(x, qRound((origin.y() + groove.top()) * ratio)),
                       QPoint(x, qRound((origin.y() + groove.bottom()) * ratio)));
    // Also keeps pixel() below from being asked for a point outside the picture.
    if (!shot.rect().contains(onShot))
        return QStringLiteral("the bar lies outside the window's picture (%1 x %2)").arg(shot.width()).arg(shot.height());
    // Rows clear of the edges, where outlines and insets lie.
    constexpr int kEdge = 4;
    qint64 thumbSum = 0, emptySum = 0;
    int thumbRows = 0, emptyRows = 0;
    // With a groove of 0..199 and a thumb of 20..59, rows 24..55 count as thumb, 4..15 and 64..195
    // as empty, and the rest are skipped.
    for (int y = groove.top() + kEdge; y <= groove.bottom() - kEdge; ++y) {
        const bool inThumb = y >= thumb.top() + kEdge && y <= thumb.bottom() - kEdge;
        const bool empty = y < thumb.top() - kEdge || y > thumb.bottom() + kEdge;
        if (!inThumb && !empty)
            continue;
        const int grey = qGray(shot.pixel(x, qRound((origin.y() + y) * ratio)));
        (inThumb ? thumbSum : emptySum) += grey;
        ++(inThumb ? thumbRows : emptyRows);
    }
    if (thumbRows == 0 || emptyRows == 0)
        return QStringLiteral("no thumb or no empty groove to compare: thumb %1..%2 of a groove %3..%4")
            .arg(thumb.top()).arg(thumb.bottom()).arg(groove.top()).arg(groove.bottom());
    const qint64 thumbGrey = thumbSum / thumbRows;
    const qint64 emptyGrey = emptySum / emptyRows;
    // Enough to be seen at a glance.
    constexpr int kContrast = 24;
    // A thumb of grey 150 on a groove of 240 passes, since 174 <= 240; one of 220 fails with 244.
    if (thumbGrey + kContrast <= emptyGrey)
        return {};
    return QStringLiteral("value %1 of %2: the thumb at y %3..%4 shows grey %5, the empty groove %6")
        .arg(bar->value()).arg(bar->maximum()).arg(thumb.top()).arg(thumb.bottom()).arg(thumbGrey).arg(emptyGrey);
}
