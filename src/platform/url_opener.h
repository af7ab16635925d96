#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>
#include <optional>

// Opens addresses in an external application. canOpen/open take only web
// addresses (http and https with a host): the version check opens a
// server-given address through them. Links found in messages go through
// canOpenLink/openLink, which also reach other applications' URL schemes.
class UrlOpener
{
public:
    virtual ~UrlOpener() = default;

    bool canOpen(const QUrl &url) const { return isWebAddress(url) && systemCanOpen(url); }
    bool open(const QUrl &url) { return canOpen(url) && systemOpen(url); }
    // Opens a web page and waits for the desktop's answer: false also when
    // the desktop has no application for it (no browser set).
    QCoro::Task<bool> openPage(QUrl url);

    static bool isWebAddress(const QUrl &url);

    // http, https and ftp can always be opened; another scheme when the
    // desktop names a handler for it.
    QCoro::Task<bool> canOpenLink(QUrl url);
    // Hands the link to the desktop; true when it was taken.
    QCoro::Task<bool> openLink(QUrl url) { return systemOpenLink(std::move(url)); }

    // Why a local file was not opened. A kind, not a text: the screens word
    // it in the user's language.
    enum class FileRefusal { missing, noApplication };
    // Opens a local file in its default application and waits for the
    // desktop's answer: nothing when it opened, else why it did not.
    QCoro::Task<std::optional<FileRefusal>> openLocalFile(QString path);

    // The process's opener, the system's. Start-up hands it on; not owned.
    static UrlOpener &instance();

protected:
    virtual bool systemCanOpen(const QUrl &url) const = 0;
    virtual bool systemOpen(const QUrl &url) = 0;
    // scheme is lower case letters, digits, "+", "-" and "." only.
    virtual QCoro::Task<bool> systemHasSchemeHandler(QString scheme) = 0;
    virtual QCoro::Task<bool> systemOpenLink(QUrl url) = 0;
    virtual QCoro::Task<bool> systemOpenFile(QUrl fileUrl) = 0;
    virtual QCoro::Task<bool> systemOpenPage(QUrl url) { co_return systemOpen(url); }
};

// The desktop: xdg-open for links, pages and files, xdg-mime for URL-scheme
// handlers.
class SystemUrlOpener : public UrlOpener
{
protected:
    bool systemCanOpen(const QUrl &url) const override;
    bool systemOpen(const QUrl &url) override;
    QCoro::Task<bool> systemHasSchemeHandler(QString scheme) override;
    // These three through xdg-open, whose exit tells whether an application
    // took it (QDesktopServices answers true once xdg-open has started).
    QCoro::Task<bool> systemOpenLink(QUrl url) override;
    QCoro::Task<bool> systemOpenFile(QUrl fileUrl) override;
    QCoro::Task<bool> systemOpenPage(QUrl url) override;

private:
    QCoro::Task<bool> runXdgOpen(QUrl url, QString argument);
};
