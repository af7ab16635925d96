#pragma once

#include <QWidget>

// Shown for a location that matches no route.
class PathErrorPage : public QWidget
{
    Q_OBJECT
public:
    explicit PathErrorPage(const QString &location, QWidget *parent = nullptr);
};
