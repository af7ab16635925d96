/*
 * Empties a layout recursively; a null layout is left alone.
 */
#include "widgets/layout_helpers.h"

#include <QLayout>
#include <QWidget>

void clearLayout(QLayout *layout)
{
    if (!layout)
        return;
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        if (QLayout *inner = item->layout())
            clearLayout(inner);
        // For a nested layout, the item is that layout, already emptied.
        delete item;
    }
}
