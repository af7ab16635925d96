#pragma once

#include <QString>
#include <QWidget>

#include "platform/app_lifecycle.h"

class AppRouter;
class AuthProvider;
class Navigator;
class RootObjects;
class SnackBarHost;

// The root view: the application's window with its navigator, its snack
// bars and the router that follows the login state.
class MyApp : public QWidget
{
    Q_OBJECT
public:
    explicit MyApp(RootObjects *roots, QWidget *parent = nullptr);
    ~MyApp() override;

    Navigator *navigator() const { return m_navigator; }
    AppRouter *router() const { return m_router; }
    SnackBarHost *snackBars() const { return m_snackBars; }

    // The console line for a lifecycle change.
    static QString lifecycleLine(AppLifecycleState state);
    void didChangeAppLifecycleState(AppLifecycleState state);

private:
    // Chooses the locale from the supported list and installs the text
    // tables and the translators of the standard controls.
    void installLocale();

    RootObjects *m_roots;
    Navigator *m_navigator;
    SnackBarHost *m_snackBars;
    AppRouter *m_router = nullptr;
};
