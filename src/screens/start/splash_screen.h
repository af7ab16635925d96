#pragma once

#include <QWidget>

class AppLogo;

// Shown at "/" while the login state is being worked out; the router's
// redirect replaces it.
class SplashScreen : public QWidget
{
    Q_OBJECT
public:
    explicit SplashScreen(QWidget *parent = nullptr);

    AppLogo *logo() const { return m_logo; }

private:
    AppLogo *m_logo;
};
