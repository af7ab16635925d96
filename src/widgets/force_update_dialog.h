#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <functional>

#include "api/app_version_service.h"
#include "widgets/modern_dialog.h"

class QPushButton;

// Tells the user that a newer version exists and offers the update page,
// which the version service opens; a forced update cannot be put off (no
// "later", Escape refused).
class ForceUpdateDialog : public DialogCard
{
    Q_OBJECT
public:
    ForceUpdateDialog(VersionCheckResult result, std::function<void()> onRetry, AppVersionService &versionService,
                      QWidget *parent = nullptr);

    const VersionCheckResult &result() const { return m_result; }
    QPushButton *laterButton() const { return m_later; }
    QPushButton *retryButton() const { return m_retry; }
    QPushButton *updateButton() const { return m_update; }

    // The route this dialog is shown in; set by the helper.
    void setRoute(DialogRoute *route) { m_route = route; }
    bool isShown() const { return m_route && m_route->isOpen(); }

    // Opens the update page with a progress dialog over this one.
    QCoro::Task<> handleUpdate();
    // The could-not-open dialog, over this one.
    void showUpdateErrorDialog();

private:
    VersionCheckResult m_result;
    std::function<void()> m_onRetry;
    AppVersionService &m_versions;
    QPointer<DialogRoute> m_route;
    QPushButton *m_later = nullptr;
    QPushButton *m_retry;
    QPushButton *m_update;
};

class ForceUpdateDialogHelper
{
public:
    // Opens the update dialog on the context's navigator; completes when it
    // closes (at once when there is no navigator).
    static QCoro::Task<> show(QWidget *context, VersionCheckResult result, std::function<void()> onRetry,
                              AppVersionService &versions);
};
