/*
 * Checks addresses and local files and hands them to the desktop. The UrlOpener methods do the
 * checks that need no desktop, then call the virtual system functions, which SystemUrlOpener
 * answers through QDesktopServices or by running xdg-mime and xdg-open. Links, pages and files all
 * end in runXdgOpen. The calls that wait for a child process are coroutines taking their arguments
 * by value, so these stay alive while the coroutine is suspended.
 */
#include "platform/url_opener.h"

#include "platform/child_environment.h"
#include "platform/opener_process.h"

#include <QCoro/QCoroProcess>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <chrono>

namespace {
bool hasDesktop()
{
    // Looks at the kind of application object, not at the display: the cast gives null for a plain
    // QCoreApplication, and also when there is no application yet.
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr;
}
}

bool UrlOpener::isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
}

QCoro::Task<bool> UrlOpener::canOpenLink(QUrl url)
{
    if (!url.isValid())
        co_return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("ftp"))
        co_return !url.host().isEmpty();
    // Keeps the rule systemHasSchemeHandler sets for its argument, as the scheme becomes part of a
    // command-line argument there. An empty scheme fails the pattern too.
    static const QRegularExpression kScheme(QStringLiteral("^[a-z][a-z0-9+.-]*$"));
    if (!kScheme.match(scheme).hasMatch())
        co_return false;
    co_return co_await systemHasSchemeHandler(scheme);
}

QCoro::Task<bool> UrlOpener::openPage(QUrl url)
{
    if (!canOpen(url))
        co_return false;
    co_return co_await systemOpenPage(std::move(url));
}

QCoro::Task<std::optional<UrlOpener::FileRefusal>> UrlOpener::openLocalFile(QString path)
{
    const QFileInfo info(path);
    // A directory is not a file here, so it is reported as missing as well.
    if (!info.isFile())
        co_return FileRefusal::missing;
    if (!co_await systemOpenFile(QUrl::fromLocalFile(info.absoluteFilePath())))
        co_return FileRefusal::noApplication;
    co_return std::nullopt;
}

UrlOpener &UrlOpener::instance()
{
    // Built on the first call and kept until the process ends; callers must not delete it.
    static SystemUrlOpener system;
    return system;
}

bool SystemUrlOpener::systemCanOpen(const QUrl &) const
{
    // A desktop session always has a handler for web addresses.
    return hasDesktop();
}

bool SystemUrlOpener::systemOpen(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

// Asks xdg-mime for the default application of a type such as "x-scheme-handler/mailto". A failed
// start, a timeout or a bad exit all count as no handler. Start and finish have five seconds each,
// so an answer can take about ten.
QCoro::Task<bool> SystemUrlOpener::systemHasSchemeHandler(QString scheme)
{
    using namespace std::chrono_literals;
    QProcess process;
    process.setProgram(QStringLiteral("xdg-mime"));
    process.setArguments({QStringLiteral("query"), QStringLiteral("default"),
                          QStringLiteral("x-scheme-handler/") + scheme});
    // Any text on standard output is taken as a handler's name, so error messages must stay out of
    // it.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    useChildEnvironment(process);
    auto started = qCoro(process).start(QIODevice::ReadOnly, 5s);
    if (!co_await started)
        co_return false;
    auto finished = qCoro(process).waitForFinished(5s);
    if (!co_await finished) {
        process.kill();
        co_return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        co_return false;
    // A successful exit is not enough: empty output means that no default is set.
    co_return !QString::fromUtf8(process.readAllStandardOutput()).trimmed().isEmpty();
}

QCoro::Task<bool> SystemUrlOpener::systemOpenLink(QUrl url)
{
    // A URL with a scheme starts with a letter, so it is never read as an option.
    if (!url.isValid() || url.scheme().isEmpty())
        co_return false;
    // Taken before the next line moves url away, so the two lines cannot be merged into one call.
    const QString argument = url.toString(QUrl::FullyEncoded);
    co_return co_await runXdgOpen(std::move(url), argument);
}

QCoro::Task<bool> SystemUrlOpener::systemOpenFile(QUrl fileUrl)
{
    // The absolute path: it never starts with "-", so it is never read as an option.
    const QString path = fileUrl.toLocalFile();
    co_return co_await runXdgOpen(std::move(fileUrl), path);
}

QCoro::Task<bool> SystemUrlOpener::systemOpenPage(QUrl url)
{
    co_return co_await systemOpenLink(std::move(url));
}

// Both parameters name the same target: argument goes to xdg-open, url serves the fallback through
// QDesktopServices.
QCoro::Task<bool> SystemUrlOpener::runXdgOpen(QUrl url, QString argument)
{
    using namespace std::chrono_literals;
    if (!hasDesktop())
        co_return false;
    // Without xdg-open the desktop may still have its own way (a portal);
    // then only a start can be known, not whether anything took it.
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
        co_return QDesktopServices::openUrl(url);
    const QStringList arguments{argument};
    co_return co_await runOpener(QStringLiteral("xdg-open"), arguments, 3s);
}
