#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>

class AppRouter;
class AuthProvider;
class QWidget;

// The logout flow from the user's confirmation to the registration page:
// the shared confirmation and busy dialogs and snack bars over the screen
// that started it (the context), the login state holder's logout, and the
// router's move to "/login". Every step after a wait first checks that the
// context is still shown and does nothing when it is not.
class LogoutDialog
{
public:
    // Asks; on confirmation runs the logout and waits for it.
    static QCoro::Task<> showLogoutConfirmDialog(QWidget *context, AuthProvider *auth, AppRouter *router);
    // The busy dialog, AuthProvider::logout, then the outcome.
    static QCoro::Task<> performLogoutWithProgress(QWidget *context, AuthProvider *auth, AppRouter *router);
    // Green, 2 s.
    static void showLogoutSuccessMessage(QWidget *context, const QString &text);
    // Accent-coloured, 3 s.
    static void showLogoutErrorMessage(QWidget *context, const QString &text);
    // The failed-logout question: log out anyway or try again.
    static void showForceLogoutDialog(QWidget *context, AuthProvider *auth, AppRouter *router);

    // The logout step itself (AuthProvider::logout by default); tests replace it.
    using LogoutOperation = std::function<QCoro::Task<bool>(AuthProvider *)>;
    static void setLogoutOperationForTesting(LogoutOperation operation);
};
