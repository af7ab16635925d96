#include "platform/url_opener.h"

#include <QDesktopServices>
#include <QGuiApplication>

namespace {
UrlOpener *g_opener = nullptr;
}

bool UrlOpener::isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
}

UrlOpener &UrlOpener::instance()
{
    if (!g_opener) {
        static SystemUrlOpener system;
        g_opener = &system;
    }
    return *g_opener;
}

void UrlOpener::setInstance(UrlOpener *opener)
{
    g_opener = opener;
}

bool SystemUrlOpener::systemCanOpen(const QUrl &) const
{
    // A desktop session always has a handler for web addresses.
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr;
}

bool SystemUrlOpener::systemOpen(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}
