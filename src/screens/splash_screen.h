#pragma once

#include <QWidget>

// Shown at "/" while the login state is being worked out.
class SplashScreen : public QWidget
{
    Q_OBJECT
public:
    explicit SplashScreen(QWidget *parent = nullptr);
};
