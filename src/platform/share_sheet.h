#pragma once

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QString>
#include <QUrl>
#include <functional>

class QWindow;

// Hands a file to another application of the user's choice: the desktop's
// "open with" chooser stands in for a share sheet.
class ShareSheet
{
public:
    enum class Outcome {
        shared,    // an application took the file
        dismissed, // the user closed the chooser: not a failure
        failed,
    };

    struct Result
    {
        Outcome outcome = Outcome::failed;
        QString error; // for failed
    };

    virtual ~ShareSheet() = default;

    // parent: the window the chooser belongs to, or null.
    virtual QCoro::Task<Result> shareFile(QString path, QWindow *parent) = 0;
};

// The chooser of xdg-desktop-portal (OpenURI.OpenFile with "ask"). When no
// portal answers, the file opens in its default application instead.
class PortalShareSheet : public ShareSheet
{
public:
    using Opener = std::function<bool(const QUrl &)>;

    // opener: what opens a file when no portal answers; QDesktopServices::openUrl when empty.
    explicit PortalShareSheet(QDBusConnection bus = QDBusConnection::sessionBus(), Opener opener = {});

    QCoro::Task<Result> shareFile(QString path, QWindow *parent) override;

    static constexpr auto kService = "org.freedesktop.portal.Desktop";
    static constexpr auto kPath = "/org/freedesktop/portal/desktop";

private:
    Result openDirectly(const QString &path);

    QDBusConnection m_bus;
    Opener m_opener;
};
