/*
 * Finds web links in free text and opens a link, preferably in the application that owns its host.
 * findUrls() collects generous regex candidates and keeps those that isValidUrl() accepts.
 * openUrl() normalises the address, looks its host up in appLinkTable() through getAppLinkInfo()
 * and lets launchAppLink() try the deep link, then the application's base scheme; if neither
 * opens, the web address itself goes to the opener. The application name ties a table row to its
 * rule in buildAppDeepLink(). Only constant tables and patterns outlive a call.
 */
#include "utils/url_utils.h"

#include <QRegularExpression>
#include <exception>

#include "platform/url_opener.h"
#include "utils/console.h"

namespace {

QString errorText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

AppLinkRow row(const char *host, const char *app, const char *scheme, const char *pathPrefix = "")
{
    return AppLinkRow{QString::fromUtf8(host), QString::fromUtf8(pathPrefix),
                      AppLinkInfo{QString::fromUtf8(app), QString::fromUtf8(scheme)}};
}

// A search in the URL text that starts right after its host, so that an
// address named in another link's query is never taken for this one.
QRegularExpressionMatch matchAfterHost(const QString &text, const QString &hostPattern, const QString &rest)
{
    const QRegularExpression pattern(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://(?:[^/?#@]*@)?(?:[^/?#]*\\.)?")
                                     + hostPattern + QStringLiteral("(?::[0-9]+)?") + rest);
    return pattern.match(text);
}

QString encodeComponent(const QString &text)
{
    // Letters, digits, "-", ".", "_", "~" and the listed marks stay; every other byte of the UTF-8
    // form becomes %XX, so "a/b?c" turns into "a%2Fb%3Fc". The result is pure ASCII, so reading it
    // as Latin-1 loses nothing.
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("!~*'()")));
}

// A piece of the link placed into a deep link: encoded, so that its "?", "&"
// or "#" stay within the value.
QString part(const QRegularExpressionMatch &match, int group)
{
    return encodeComponent(match.captured(group));
}

} // namespace

QString UrlMatch::toString() const
{
    return QStringLiteral("UrlMatch(url: %1, start: %2, end: %3, originalText: %4)")
        .arg(url)
        .arg(start)
        .arg(end)
        .arg(originalText);
}

// Built on the first call and shared afterwards, so the returned reference stays valid.
// getAppLinkInfo() takes the first row that fits, so a narrower host must stand above its parent
// domain. buildAppDeepLink() compares the lower-cased application name, so renaming one here also
// cuts it off from its deep-link rule.
const QList<AppLinkRow> &UrlUtils::appLinkTable()
{
    // WeChat's hosts lie under QQ's domain, so its rows stand first.
    static const QList<AppLinkRow> table = {
        row("mp.weixin.qq.com", "微信", "weixin://"),
        row("weixin.qq.com", "微信", "weixin://"),
        row("taobao.com", "淘宝", "taobao://"),
        row("tmall.com", "淘宝", "taobao://"),
        row("jd.com", "京东", "openapp.jdmobile://"),
        row("douyin.com", "抖音", "snssdk1128://"),
        row("iesdouyin.com", "抖音", "snssdk1128://"),
        row("kuaishou.com", "快手", "kwai://"),
        row("weibo.com", "微博", "sinaweibo://"),
        row("qq.com", "QQ", "mqqapi://"),
        row("zhihu.com", "知乎", "zhihu://"),
        row("bilibili.com", "B站", "bilibili://"),
        row("youtube.com", "YouTube", "youtube://"),
        row("youtu.be", "YouTube", "youtube://"),
        row("instagram.com", "Instagram", "instagram://"),
        row("facebook.com", "Facebook", "fb://"),
        row("fb.me", "Facebook", "fb://"),
        row("twitter.com", "Twitter/X", "twitter://"),
        row("x.com", "Twitter/X", "twitter://"),
        row("tiktok.com", "TikTok", "tiktok://"),
        row("linkedin.com", "LinkedIn", "linkedin://"),
        row("wa.me", "WhatsApp", "whatsapp://"),
        row("whatsapp.com", "WhatsApp", "whatsapp://"),
        row("t.me", "Telegram", "tg://"),
        row("telegram.org", "Telegram", "tg://"),
        row("discord.com", "Discord", "discord://"),
        row("discord.gg", "Discord", "discord://"),
        row("reddit.com", "Reddit", "reddit://"),
        row("snapchat.com", "Snapchat", "snapchat://"),
        row("pinterest.com", "Pinterest", "pinterest://"),
        row("open.spotify.com", "Spotify", "spotify://"),
        row("play.spotify.com", "Spotify", "spotify://"),
        row("music.apple.com", "Apple Music", "music://"),
        row("netflix.com", "Netflix", "nflx://"),
        row("amazon.com", "Amazon", "amazon://"),
        row("amazon.cn", "Amazon", "amazon://"),
        row("amazon.co.jp", "Amazon", "amazon://"),
        row("amazon.co.uk", "Amazon", "amazon://"),
        row("amazon.de", "Amazon", "amazon://"),
        row("amazon.fr", "Amazon", "amazon://"),
        row("ebay.com", "eBay", "ebay://"),
        row("paypal.com", "PayPal", "paypal://"),
        row("maps.google.com", "Google Maps", "comgooglemaps://"),
        row("goo.gl", "Google Maps", "comgooglemaps://", "/maps"),
        row("drive.google.com", "Google Drive", "googledrive://"),
        row("dropbox.com", "Dropbox", "dbapi://"),
        row("onedrive.live.com", "OneDrive", "ms-onedrive://"),
        row("1drv.ms", "OneDrive", "ms-onedrive://"),
        row("github.com", "GitHub", "github://"),
        row("stackoverflow.com", "Stack Overflow", "stackoverflow://"),
        row("medium.com", "Medium", "medium://"),
        row("twitch.tv", "Twitch", "twitch://"),
        row("vimeo.com", "Vimeo", "vimeo://"),
        row("zoom.us", "Zoom", "zoomus://"),
        row("skype.com", "Skype", "skype://"),
        row("slack.com", "Slack", "slack://"),
        row("teams.microsoft.com", "Microsoft Teams", "msteams://"),
    };
    return table;
}

QString UrlUtils::normalizeUrl(const QString &text)
{
    static const QRegularExpression kScheme(QStringLiteral("^(?:https?://|ftp://)"),
                                            QRegularExpression::CaseInsensitiveOption);
    if (kScheme.match(text).hasMatch())
        return text;
    return QStringLiteral("https://") + text;
}

bool UrlUtils::isValidUrl(const QString &text)
{
    // The host is part of the text, so a text with neither can't pass the
    // last test; most words of a message end here, before any parsing.
    if (!text.contains(u'.') && !text.contains(QLatin1String("localhost"), Qt::CaseInsensitive))
        return false;
    // The text is parsed with its scheme added, because a bare "example.com" would be read as a
    // relative path without an authority.
    const QUrl url(normalizeUrl(text), QUrl::TolerantMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.authority().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("ftp"))
        return false;
    // The host as written: QUrl reads a bare number ("9997") as an IPv4
    // address ("0.0.39.13"), which would make every number in a text a link.
    const QString normalized = normalizeUrl(text);
    QString host = normalized.mid(normalized.indexOf(QLatin1String("://")) + 3);
    static const QRegularExpression kPathStart(QStringLiteral("[/?#]"));
    host = host.left(host.indexOf(kPathStart));
    host = host.mid(host.lastIndexOf(u'@') + 1);
    // An IPv6 address in square brackets is full of colons, so it is not cut at one.
    if (const int colon = host.lastIndexOf(u':'); colon >= 0 && !host.startsWith(u'['))
        host = host.left(colon);
    // The dot is looked for in the host alone: "9997/a.b" gets past the first test because of its
    // path and is refused here.
    return host.size() >= 2 && (host.contains(u'.') || host.contains(QLatin1String("localhost"), Qt::CaseInsensitive));
}

QList<UrlMatch> UrlUtils::findUrls(const QString &text)
{
    // \s with Unicode properties ends a link at an ideographic or no-break space too.
    static const QRegularExpression kLink(
        QStringLiteral("(?:(?:https?|ftp)://)?(?:www\\.)?[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?"
                       "(?:\\.[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?)*(?::[0-9]{1,5})?(?:/[^\\s]*)?"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    QList<UrlMatch> matches;
    auto it = kLink.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const QString found = match.captured(0);
        if (found.isEmpty() || !isValidUrl(found))
            continue;
        matches.append(UrlMatch{normalizeUrl(found), int(match.capturedStart(0)), int(match.capturedEnd(0)), found});
    }
    return matches;
}

std::optional<AppLinkInfo> UrlUtils::getAppLinkInfo(const QString &normalizedUrl)
{
    // Lower case is for the comparison only. The deep link is built from the caller's own URL,
    // because ids in a path or query can depend on letter case.
    const QUrl url(normalizedUrl.toLower());
    const QString host = url.host();
    if (host.isEmpty())
        return std::nullopt;
    const QString path = url.path();
    for (const AppLinkRow &row : appLinkTable()) {
        // The added dot keeps the match on a domain boundary: "netflix.com" ends in "x.com" but
        // not in ".x.com", so it passes that row and reaches its own.
        const bool onHost = host == row.host || host.endsWith(u'.' + row.host);
        if (!onHost)
            continue;
        // The prefix must end at a slash or at the end of the path: "/maps/abc" belongs to
        // "/maps", "/mapsabc" does not. A failed prefix moves on to the next row instead of ending
        // the search.
        if (!row.pathPrefix.isEmpty()
            && !(path == row.pathPrefix || path.startsWith(row.pathPrefix + u'/')))
            continue;
        return row.app;
    }
    return std::nullopt;
}

// Picks a rule by application name and rewrites the address when its shape is known. An address of
// another shape comes back as the encoded web link, so the result can be offered to an opener
// either way.
QString UrlUtils::buildAppDeepLink(const QUrl &url, const AppLinkInfo &app)
{
    const QString s = url.toString(QUrl::FullyEncoded);
    const QString name = app.appName.toLower();
    if (name == QLatin1String("youtube")) {
        auto m = matchAfterHost(s, QStringLiteral("youtube\\.com"), QStringLiteral("/watch\\?v=([A-Za-z0-9_-]+)"));
        if (!m.hasMatch())
            m = matchAfterHost(s, QStringLiteral("youtu\\.be"), QStringLiteral("/([A-Za-z0-9_-]+)"));
        return m.hasMatch() ? QStringLiteral("youtube://watch?v=") + part(m, 1) : s;
    }
    if (name == QLatin1String("instagram")) {
        // Posts are tried before users, because "/p/abc" also fits the user pattern and would give
        // a user named "p".
        const auto post = matchAfterHost(s, QStringLiteral("instagram\\.com"), QStringLiteral("/p/([A-Za-z0-9_-]+)"));
        if (post.hasMatch())
            return QStringLiteral("instagram://media?id=") + part(post, 1);
        const auto user = matchAfterHost(s, QStringLiteral("instagram\\.com"), QStringLiteral("/([^/]+)"));
        return user.hasMatch() ? QStringLiteral("instagram://user?username=") + part(user, 1) : s;
    }
    if (name == QLatin1String("twitter/x")) {
        const auto status = matchAfterHost(s, QStringLiteral("(?:twitter|x)\\.com"),
                                           QStringLiteral("/(?:[^/?#]+/)*status/([0-9]+)"));
        if (status.hasMatch())
            return QStringLiteral("twitter://status?id=") + part(status, 1);
        const auto user = matchAfterHost(s, QStringLiteral("twitter\\.com"), QStringLiteral("/([^/]+)"));
        return user.hasMatch() ? QStringLiteral("twitter://user?screen_name=") + part(user, 1) : s;
    }
    if (name == QLatin1String("spotify")) {
        // The first two path segments become the parts of a Spotify URI: "/track/abc" gives
        // "spotify:track:abc".
        const auto m = matchAfterHost(s, QStringLiteral("open\\.spotify\\.com"),
                                      QStringLiteral("/([^/]+)/([A-Za-z0-9]+)"));
        return m.hasMatch() ? QStringLiteral("spotify:") + part(m, 1) + u':' + part(m, 2) : s;
    }
    if (name == QLatin1String("whatsapp")) {
        const auto m = matchAfterHost(s, QStringLiteral("wa\\.me"), QStringLiteral("/([0-9]+)"));
        return m.hasMatch() ? QStringLiteral("whatsapp://send?phone=") + part(m, 1) : s;
    }
    if (name == QLatin1String("telegram")) {
        const auto m = matchAfterHost(s, QStringLiteral("t\\.me"), QStringLiteral("/([^/]+)"));
        return m.hasMatch() ? QStringLiteral("tg://resolve?domain=") + part(m, 1) : s;
    }
    // Here the whole web address becomes one query value, so it is encoded in full, its own "?"
    // and "&" included.
    if (name == QLatin1String("google maps"))
        return QStringLiteral("comgooglemaps://?q=") + encodeComponent(s);
    if (name == QLatin1String("github"))
        return QStringLiteral("github://open?url=") + encodeComponent(s);
    // An application without a rule gets the web link, which launchAppLink() then offers to the
    // opener before the base scheme.
    return s;
}

// url and app are taken by value because the coroutine needs them after it suspends; the opener is
// only referenced and must live until the task ends. A std::exception is logged and becomes false,
// so openUrl() can still fall back to the web link.
QCoro::Task<bool> UrlUtils::launchAppLink(QUrl url, AppLinkInfo app, UrlOpener &o)
{
    try {
        const QString link = buildAppDeepLink(url, app);
        if (!link.isEmpty()) {
            const QUrl deep(link);
            const bool canOpen = co_await o.canOpenLink(deep);
            if (canOpen) {
                const bool opened = co_await o.openLink(deep);
                if (opened) {
                    Console::print(QStringLiteral("📱 已通过应用打开: ") + app.appName);
                    co_return true;
                }
            }
        }
        const QUrl base(app.baseScheme);
        const bool canOpenBase = co_await o.canOpenLink(base);
        if (canOpenBase) {
            const bool opened = co_await o.openLink(base);
            if (opened) {
                Console::print(QStringLiteral("📱 已启动应用: ") + app.appName);
                co_return true;
            }
        }
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("❌ 启动应用失败: ") + app.appName + QStringLiteral(" ") + errorText(e));
    }
    co_return false;
}

// The string is copied into the coroutine, but the opener is not, so it has to outlive the
// returned task.
QCoro::Task<bool> UrlUtils::openUrl(QString url, UrlOpener *opener)
{
    if (!opener)
        co_return false;
    UrlOpener &o = *opener;
    // C++ forbids co_await inside a catch block, so the handler only sets this flag and the second
    // attempt runs after it.
    bool failed = false;
    try {
        const QString normalized = normalizeUrl(url);
        Console::print(QStringLiteral("🔗 尝试打开链接: ") + normalized);
        const QUrl parsed(normalized);
        if (const auto app = getAppLinkInfo(normalized)) {
            Console::print(QStringLiteral("📱 找到对应应用: ") + app->appName);
            const bool launched = co_await launchAppLink(parsed, *app, o);
            if (launched)
                co_return true;
        }
        // Reached when no row fits the host or the application could not be started.
        const bool opened = co_await o.openLink(parsed);
        if (!opened)
            Console::print(QStringLiteral("❌ 无法打开链接: ") + normalized);
        // A plain refusal is final; only an exception leads to the second attempt below.
        co_return opened;
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("❌ 打开链接出错: ") + errorText(e));
        failed = true;
    }
    if (failed) {
        try {
            // The address is normalised again because the earlier result went out of scope with
            // its try block. This attempt skips the application lookup.
            const bool opened = co_await o.openLink(QUrl(normalizeUrl(url)));
            co_return opened;
        } catch (const std::exception &e) {
            Console::print(QStringLiteral("❌ 再次打开链接失败: ") + errorText(e));
        }
    }
    co_return false;
}
