#pragma once

#include <QLabel>
#include <QStringList>
#include <QWidget>

// The non-empty texts of every label inside widget.
inline QStringList texts(QWidget *widget)
{
    QStringList list;
    for (QLabel *label : widget->findChildren<QLabel *>())
        if (!label->text().isEmpty())
            list << label->text();
    return list;
}
