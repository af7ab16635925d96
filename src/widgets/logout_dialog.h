#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>

class AuthProvider;
class QWidget;

// The logout flow from the user's confirmation to the registration page. The
// context is the screen that started it; every step after a wait first checks
// that it is still shown and does nothing when it is not.
class LogoutDialog
{
public:
    // Asks; on confirmation runs the logout and waits for it.
    static QCoro::Task<> showLogoutConfirmDialog(QWidget *context);
    // The busy dialog, AuthProvider::logout, then the outcome.
    static QCoro::Task<> performLogoutWithProgress(QWidget *context);
    // Green, 2 s.
    static void showLogoutSuccessMessage(QWidget *context, const QString &text);
    // Accent-coloured, 3 s.
    static void showLogoutErrorMessage(QWidget *context, const QString &text);
    // The failed-logout question: log out anyway or try again.
    static void showForceLogoutDialog(QWidget *context);

    // The logout step itself (AuthProvider::logout by default); tests replace it.
    using LogoutOperation = std::function<QCoro::Task<bool>(AuthProvider *)>;
    static void setLogoutOperationForTesting(LogoutOperation operation);
};
