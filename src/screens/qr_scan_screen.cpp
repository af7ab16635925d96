/*
 * Shows an empty black page: autoFillBackground paints the palette's Window colour, and the layout
 * is left without children.
 */
#include "screens/qr_scan_screen.h"

#include <QVBoxLayout>

#include "utils/console.h"

QrScanScreen::QrScanScreen(QWidget *parent) : QWidget(parent)
{
    Console::print(QStringLiteral("Build scanning page"));
    setObjectName(QStringLiteral("qrScanScreen"));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);
    new QVBoxLayout(this);
}
