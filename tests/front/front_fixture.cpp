#include "front_fixture.h"

#include <QtTest>

#include "widgets/snack_bar_host.h"

FrontWindow::FrontWindow(QSize size)
{
    window.resize(size);
    navigator = new Navigator(&window);
    navigator->setGeometry(QRect(QPoint(0, 0), size));
    snacks = new SnackBarHost(&window);
    window.show();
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
    QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(3, 3));
}

SnackLog::SnackLog(SnackBarHost *host) : QObject(host)
{
    connect(host, &SnackBarHost::shown, this, [this](const QString &t) { texts << t; });
}
