#pragma once

#include <QUrl>

// Opens addresses in an external application. Only web addresses (http and
// https with a host) are ever opened; anything else counts as one that cannot be.
class UrlOpener
{
public:
    virtual ~UrlOpener() = default;

    bool canOpen(const QUrl &url) const { return isWebAddress(url) && systemCanOpen(url); }
    bool open(const QUrl &url) { return canOpen(url) && systemOpen(url); }

    static bool isWebAddress(const QUrl &url);

    // The process-wide opener (the system's unless replaced). Not owned.
    static UrlOpener &instance();
    static void setInstance(UrlOpener *opener);

protected:
    virtual bool systemCanOpen(const QUrl &url) const = 0;
    virtual bool systemOpen(const QUrl &url) = 0;
};

// The desktop's default browser.
class SystemUrlOpener : public UrlOpener
{
protected:
    bool systemCanOpen(const QUrl &url) const override;
    bool systemOpen(const QUrl &url) override;
};
