/*
 * Supplies the program's fixed addresses and lets one start replace some of them. The shared
 * object is built from the defaults on first use, and applyCommandLine() edits whichever object it
 * is called on, so it has to run before readers take their values. It reads the environment before
 * the arguments, which gives the arguments the last word on the server address.
 */
#include "config/app_config.h"

#include <QDir>
#include <QUrl>

AppConfig AppConfig::defaults()
{
    AppConfig c;
    c.serverBaseUrl = QStringLiteral("http://127.0.0.1:3000");
    c.defaultStorePageUrl = QStringLiteral("https://parvela.app/download");
    // Two host names and two public resolvers' addresses (which resolve to themselves).
    c.reachabilityTargets = {QStringLiteral("parvela.app"), QStringLiteral("9.9.9.9"), QStringLiteral("debian.org"),
                             QStringLiteral("1.1.1.1")};
    // Host name, address literal (probed by TCP on 443), host name.
    c.connectionCheckTargets = {QStringLiteral("parvela.app"), QStringLiteral("1.1.1.1"), QStringLiteral("debian.org")};
    c.websiteUrl = QStringLiteral("https://parvela.app");
    c.privacyPolicyUrl = QStringLiteral("https://parvela.app/privacy");
    c.termsOfUseUrl = QStringLiteral("https://parvela.app/terms");
    c.appVersion = QStringLiteral(PARVELA_VERSION);
    c.buildNumber = QStringLiteral("1");
    return c;
}

AppConfig &AppConfig::instance()
{
    static AppConfig config = defaults();
    return config;
}

QString AppConfig::normalisedServerUrl(const QString &url)
{
    QString out = url.trimmed();
    while (out.endsWith(QLatin1Char('/')))
        out.chop(1);
    return out;
}

namespace {
// "a,b,c" from the environment replaces a list of check targets.
void overrideList(const char *variable, QStringList *list)
{
    const QString value = qEnvironmentVariable(variable);
    if (value.isEmpty())
        return;
    QStringList items;
    for (const QString &item : value.split(QLatin1Char(','), Qt::SkipEmptyParts))
        items.append(item.trimmed());
    // A value such as "," splits into nothing; the list then keeps its earlier targets instead of
    // becoming empty.
    if (!items.isEmpty())
        *list = items;
}
} // namespace

bool AppConfig::applyCommandLine(const QStringList &arguments, QString *error)
{
    overrideList("PARVELA_REACHABILITY_TARGETS", &reachabilityTargets);
    overrideList("PARVELA_CONNECTION_CHECK_TARGETS", &connectionCheckTargets);
    QString server = qEnvironmentVariable("PARVELA_SERVER_URL");
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        // A bare --server in last place has no value and is passed over. If the option is
        // repeated, the last one wins.
        if (arg == QLatin1String("--server") && i + 1 < arguments.size())
            server = arguments.at(++i);
        else if (arg.startsWith(QLatin1String("--server=")))
            server = arg.mid(9);
    }
    launch = LaunchRequest::fromArguments(arguments, QDir::currentPath());
    if (server.isEmpty())
        return true;
    server = normalisedServerUrl(server);
    const QUrl url(server);
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))
        || url.host().isEmpty()) {
        // serverBaseUrl keeps its earlier value on this path, but the target lists and launch have
        // already been updated.
        if (error)
            *error = QStringLiteral("invalid server address: ") + server;
        return false;
    }
    serverBaseUrl = server;
    return true;
}
