#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

class AppLogo;
class AuthProvider;
class QLabel;
class QPushButton;
class QVariantAnimation;
class Spinner;

// The registration page at "/login": one button that registers this device
// with the server. The router's redirect, not this page, moves on once the
// device is logged in.
class LoginScreen : public QWidget
{
    Q_OBJECT
public:
    explicit LoginScreen(AuthProvider *auth, QWidget *parent = nullptr);
    ~LoginScreen() override;

    QPushButton *registerButton() const { return m_registerButton; }
    bool isBusy() const { return m_busy; }
    AppLogo *logo() const { return m_logo; }

    // The button's action: registers through AuthProvider; a failure shows a
    // red snack bar; the button is usable again afterwards while the page is
    // still shown.
    QCoro::Task<> registerDevice();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void setBusy(bool busy);
    void placeContent();

    QPointer<AuthProvider> m_auth;
    bool m_busy = false;
    QWidget *m_content;
    // The entry animation, 0 to 1 over a second.
    QVariantAnimation *m_animationController;
    qreal m_slide = 0.3;
    QVariantAnimation *m_logoScale;
    AppLogo *m_logo;
    QPushButton *m_registerButton;
    QLabel *m_buttonLabel;
    Spinner *m_buttonSpinner;
};
