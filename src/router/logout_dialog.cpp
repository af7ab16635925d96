/*
 * Runs the logout as a chain of coroutines: a question, a busy dialog, the logout itself, and then
 * either the move to "/login" or a second question that can start the chain again. Screen,
 * provider and router may all disappear during a wait, so each coroutine copies its raw arguments
 * into QPointers before the first one. The only state shared between runs is the replaceable
 * logout operation.
 */
#include "router/logout_dialog.h"

#include <QPointer>
#include <QWidget>

#include "l10n/app_localizations.h"
#include "providers/auth_provider.h"
#include "router/app_router.h"
#include "theme/app_theme.h"
#include "utils/time_scale.h"
#include "widgets/modern_dialog.h"
#include "widgets/navigator.h"
#include "widgets/snack_bar_host.h"

using namespace std::chrono_literals;

namespace {

// Empty until a test sets it, and an empty function selects the provider's own logout.
LogoutDialog::LogoutOperation &logoutOperation()
{
    static LogoutDialog::LogoutOperation operation;
    return operation;
}

QCoro::Task<bool> runLogout(AuthProvider *auth)
{
    if (const auto &op = logoutOperation()) {
        QCoro::Task<bool> replaced = op(auth);
        co_return co_await replaced;
    }
    // A missing provider counts as a failed logout, so the user gets the error path rather than
    // silence.
    if (!auth)
        co_return false;
    co_return co_await auth->logout();
}

// go() still applies the redirect, so "/login" holds only once the provider reports logged out;
// while it reports logged in, the location becomes "/home" instead.
void goToLogin(AppRouter *router)
{
    if (router)
        router->go(QStringLiteral("/login"));
}

void snack(QWidget *context, const QString &text, QRgb colour, std::chrono::milliseconds duration)
{
    if (!Navigator::isMounted(context))
        return;
    SnackBarHost::show(context, {.text = text, .background = QColor::fromRgba(colour), .duration = duration});
}

} // namespace

void LogoutDialog::setLogoutOperationForTesting(LogoutOperation operation)
{
    // Passing an empty function brings the default back.
    logoutOperation() = std::move(operation);
}

QCoro::Task<> LogoutDialog::showLogoutConfirmDialog(QWidget *context, AuthProvider *auth, AppRouter *router)
{
    QPointer<QWidget> ctx(context);
    QPointer<AuthProvider> holder(auth);
    QPointer<AppRouter> routes(router);
    const AppLocalizations t = AppLocalizations::of();
    // Named first: g++ 12 may destroy temporaries of a co_await expression twice.
    QCoro::Task<std::optional<bool>> question = ModernDialog::showConfirmDialog(
        context, t.logout(), t.logoutConfirm(), t.confirm(), t.cancel(), {.icon = AppIcon::logout});
    const std::optional<bool> confirmed = co_await question;
    // A question closed without an answer gives an empty optional, which differs from true and so
    // ends the flow just like a refusal.
    if (confirmed != true || !Navigator::isMounted(ctx))
        co_return;
    co_await performLogoutWithProgress(ctx, holder, routes);
}

QCoro::Task<> LogoutDialog::performLogoutWithProgress(QWidget *context, AuthProvider *auth, AppRouter *router)
{
    QPointer<QWidget> ctx(context);
    QPointer<AuthProvider> holder(auth);
    QPointer<AppRouter> routes(router);
    // Checked again because this method is public and can be called without the question.
    if (!Navigator::isMounted(ctx))
        co_return;
    const AppLocalizations t = AppLocalizations::of();
    ModernDialog::showLoadingDialog(context, t.loggingOut());
    // The clean-up inside notifies, and the router may already be taking the
    // window to "/login": then the screen is gone and nothing more happens.
    const bool ok = co_await runLogout(holder);
    if (!Navigator::isMounted(ctx))
        co_return;
    // The busy dialog is taken down on both outcomes before a message is shown.
    ModernDialog::dismiss(ctx);
    if (ok) {
        showLogoutSuccessMessage(ctx, t.logoutSuccess());
        // The message is set for 2 s, so the move comes while it still has about 1.5 s to run.
        co_await TimeScale::sleep(500ms);
        if (Navigator::isMounted(ctx))
            goToLogin(routes);
    } else {
        showLogoutErrorMessage(ctx, t.logoutError());
        // The error message lasts 3 s, so the follow-up question opens during its last second.
        co_await TimeScale::sleep(2s);
        if (Navigator::isMounted(ctx))
            showForceLogoutDialog(ctx, holder, routes);
    }
}

void LogoutDialog::showLogoutSuccessMessage(QWidget *context, const QString &text)
{
    snack(context, text, AppTheme::success, 2s);
}

void LogoutDialog::showLogoutErrorMessage(QWidget *context, const QString &text)
{
    snack(context, text, AppTheme::accent, 3s);
}

// Returns at once; the answer arrives later through the two callbacks, which therefore capture
// guarded pointers and check the screen again.
void LogoutDialog::showForceLogoutDialog(QWidget *context, AuthProvider *auth, AppRouter *router)
{
    if (!Navigator::isMounted(context))
        return;
    QPointer<QWidget> ctx(context);
    QPointer<AuthProvider> holder(auth);
    QPointer<AppRouter> routes(router);
    const AppLocalizations t = AppLocalizations::of();
    ConfirmDialogOptions options;
    options.icon = AppIcon::errorOutline;
    options.isDestructive = true;
    // The local clean-up is done already; leaving removes this dialog with
    // the page beneath it.
    options.onConfirm = [ctx, routes] {
        if (Navigator::isMounted(ctx))
            goToLogin(routes);
    };
    // Retrying starts over from the confirmation question. The returned task is not awaited: a
    // QCoro task starts running when called and goes on without its handle.
    options.onCancel = [ctx, holder, routes] {
        if (Navigator::isMounted(ctx))
            showLogoutConfirmDialog(ctx, holder, routes);
    };
    ModernDialog::openConfirmDialog(context, t.logoutFailed(), t.logoutFailedContent(), t.forceLogout(), t.retry(),
                                    options);
}
