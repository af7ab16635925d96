// Finding links in texts, the application table and its rewrites, and the
// order in which a link is handed to the desktop.
#include <QtTest>

#include "rest/rest_fixture.h"
#include "support/fake_url_opener.h"
#include "utils/url_utils.h"

using namespace Qt::StringLiterals;

using Matches = QList<UrlMatch>;
// Declaring the element type is enough: Qt then knows QList<UrlMatch> as well, which is the type
// of the column.
Q_DECLARE_METATYPE(UrlMatch)

class TestUrlUtils : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void findUrls_data();
    void findUrls();
    void appTable();
    void appOfUrl_data();
    void appOfUrl();
    void rewrites_data();
    void rewrites();
    void openOrder_data();
    void openOrder();
    void openRetriesOnceAfterAnError();
};

// A match holds the link to open, its start, its end and the text as written. The end is
// exclusive, and both positions count UTF-16 units as QString does.
void TestUrlUtils::findUrls_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Matches>("expected");

    // "see " takes 0 to 3, so the link starts at 4 and its 11 letters end before 15. A link
    // without a scheme gets https.
    QTest::newRow("bare domain") << u"see example.com now"_s
                                 << Matches{{u"https://example.com"_s, 4, 15, u"example.com"_s}};
    // localhost needs no dot, and the port belongs to the link.
    QTest::newRow("localhost with port") << u"localhost:3000"_s
                                         << Matches{{u"https://localhost:3000"_s, 0, 14, u"localhost:3000"_s}};
    // Digits with dots between them count as a domain, so a version number becomes a link too.
    QTest::newRow("dotted version") << u"v 1.2.3"_s << Matches{{u"https://1.2.3"_s, 2, 7, u"1.2.3"_s}};
    // Without a dot neither a number nor a number with a port is a link.
    QTest::newRow("bare numbers") << u"message 9997 and 12:80"_s << Matches{};
    // The scheme is recognised in capitals; otherwise a second one would be put in front.
    QTest::newRow("capitalised scheme kept")
        << u"HTTPS://Example.com/A"_s << Matches{{u"HTTPS://Example.com/A"_s, 0, 21, u"HTTPS://Example.com/A"_s}};
    // 😀 is two UTF-16 units.
    QTest::newRow("two links after an emoji")
        << u"😀 a.io and http://b.org/x"_s
        << Matches{{u"https://a.io"_s, 3, 7, u"a.io"_s}, {u"http://b.org/x"_s, 12, 26, u"http://b.org/x"_s}};
    // Once a path has begun, the full-width comma and the character after it belong to it.
    QTest::newRow("path takes what follows it") << u"去 a.com/x，好"_s
                                                << Matches{{u"https://a.com/x，好"_s, 2, 11, u"a.com/x，好"_s}};
    // With no path, the link ends with the domain and the full stop stays outside.
    QTest::newRow("full stop after a pathless link")
        << u"Go to a.com."_s << Matches{{u"https://a.com"_s, 6, 11, u"a.com"_s}};
    QTest::newRow("ideographic space ends a path")
        << u"\u3000a.com/p\u3000x"_s << Matches{{u"https://a.com/p"_s, 1, 8, u"a.com/p"_s}};
    QTest::newRow("no-break space ends a path")
        << u"a.com/p\u00a0x"_s << Matches{{u"https://a.com/p"_s, 0, 7, u"a.com/p"_s}};
    QTest::newRow("bare word") << u"hello world"_s << Matches{};
    // Quotes and angle brackets do not end a path either, so the link runs to the end of the text
    // at 17.
    QTest::newRow("markup is text around a link")
        << u"<img src=x.io/a\">"_s << Matches{{u"https://x.io/a\">"_s, 9, 17, u"x.io/a\">"_s}};
}

void TestUrlUtils::findUrls()
{
    QFETCH(QString, text);
    QFETCH(Matches, expected);
    const Matches found = UrlUtils::findUrls(text);
    QStringList got;
    for (const UrlMatch &m : found)
        got << m.toString();
    QStringList want;
    for (const UrlMatch &m : expected)
        want << m.toString();
    // Compared as strings, a failure prints the matches that differ.
    QCOMPARE(got, want);
    // Checks the positions against the text itself: for 12 and 26 the 14 units cut out must be the
    // original link.
    for (const UrlMatch &m : found)
        QCOMPARE(text.mid(m.start, m.end - m.start), m.originalText);
}

void TestUrlUtils::appTable()
{
    const QList<AppLinkRow> &table = UrlUtils::appLinkTable();
    QCOMPARE(table.size(), 57);
    QStringList apps;
    for (const AppLinkRow &row : table) {
        // The rows of one application must stand together. A, A, B passes; A, B, A fails at the
        // third row, because A is already known but is not the last name seen.
        if (apps.isEmpty() || apps.last() != row.app.appName) {
            QVERIFY2(!apps.contains(row.app.appName), qPrintable(row.app.appName + u" rows are not together"_s));
            apps << row.app.appName;
        }
        QVERIFY(row.app.baseScheme.endsWith(u"://"_s));
    }
    QCOMPARE(apps.size(), 40);
    QCOMPARE(apps.first(), u"微信"_s);
    // The article host mp.weixin.qq.com also ends in qq.com, so a QQ row placed earlier could
    // claim links that belong to 微信.
    QVERIFY(apps.indexOf(u"微信"_s) < apps.indexOf(u"QQ"_s));
    QCOMPARE(apps.last(), u"Microsoft Teams"_s);
}

void TestUrlUtils::appOfUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("app"); // empty: none

    QTest::newRow("wechat article") << u"https://mp.weixin.qq.com/s/abc"_s << u"微信"_s;
    QTest::newRow("qq") << u"https://im.qq.com/"_s << u"QQ"_s;
    QTest::newRow("subdomain") << u"https://www.github.com/a"_s << u"GitHub"_s;
    // The application is decided by the link's own host. A known host in the query, or in the path
    // as in the next row, does not count.
    QTest::newRow("host in the query") << u"https://example.com/?next=github.com"_s << QString();
    QTest::newRow("host as a path") << u"https://example.com/youtube.com/watch?v=x"_s << QString();
    // "box.com" ends with the letters "x.com", but a host matches only from the start of a label.
    QTest::newRow("ends like x.com") << u"https://box.com/a"_s << QString();
    QTest::newRow("x.com") << u"https://x.com/jack"_s << u"Twitter/X"_s;
    // The short-link host serves more than maps, so the path has to agree; the next row, without
    // /maps, finds nothing.
    QTest::newRow("maps short link") << u"https://goo.gl/maps/abc"_s << u"Google Maps"_s;
    QTest::newRow("other short link") << u"https://goo.gl/abc"_s << QString();
    QTest::newRow("capital host") << u"https://WWW.YOUTUBE.COM/watch?v=a"_s << u"YouTube"_s;
    QTest::newRow("amazon japan") << u"https://www.amazon.co.jp/dp/1"_s << u"Amazon"_s;
}

void TestUrlUtils::appOfUrl()
{
    QFETCH(QString, url);
    QFETCH(QString, app);
    const auto info = UrlUtils::getAppLinkInfo(url);
    QCOMPARE(info ? info->appName : QString(), app);
}

void TestUrlUtils::rewrites_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("deepLink");

    // Only the video id is carried over; the time parameter is dropped.
    QTest::newRow("youtube watch") << u"https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=1"_s
                                   << u"youtube://watch?v=dQw4w9WgXcQ"_s;
    QTest::newRow("youtube short") << u"https://youtu.be/a_b-c"_s << u"youtube://watch?v=a_b-c"_s;
    // v= is recognised directly after the question mark. When no rewrite fits, the link comes back
    // unchanged.
    QTest::newRow("v= after another parameter")
        << u"https://www.youtube.com/watch?list=L&v=abc"_s << u"https://www.youtube.com/watch?list=L&v=abc"_s;
    QTest::newRow("whatsapp") << u"https://wa.me/8613800000000"_s << u"whatsapp://send?phone=8613800000000"_s;
    QTest::newRow("telegram") << u"https://t.me/durov"_s << u"tg://resolve?domain=durov"_s;
    QTest::newRow("spotify") << u"https://open.spotify.com/track/4uLU6hMC"_s << u"spotify:track:4uLU6hMC"_s;
    QTest::newRow("instagram user") << u"https://www.instagram.com/nasa"_s << u"instagram://user?username=nasa"_s;
    // /p/ marks a post and is tested apart from user names, or the link would open a user called
    // "p". The closing slash is not part of the id.
    QTest::newRow("instagram post") << u"https://instagram.com/p/Cx1/"_s << u"instagram://media?id=Cx1"_s;
    QTest::newRow("twitter user") << u"https://twitter.com/jack"_s << u"twitter://user?screen_name=jack"_s;
    QTest::newRow("twitter status") << u"https://twitter.com/jack/status/20"_s << u"twitter://status?id=20"_s;
    // x.com belongs to the same application as twitter.com, but its links are not rewritten.
    QTest::newRow("x.com user stays") << u"https://x.com/jack"_s << u"https://x.com/jack"_s;
    // The whole link becomes the search text. Its space is first %20 within the URL, and encoding
    // the percent sign again gives %2520.
    QTest::newRow("maps") << u"https://maps.google.com/?q=a b"_s
                          << u"comgooglemaps://?q=https%3A%2F%2Fmaps.google.com%2F%3Fq%3Da%2520b"_s;
    // The ampersand becomes %26, so y stays inside the url parameter. Parentheses are left as they
    // are.
    QTest::newRow("github") << u"https://github.com/a/b?x=1&y=(2)"_s
                            << u"github://open?url=https%3A%2F%2Fgithub.com%2Fa%2Fb%3Fx%3D1%26y%3D(2)"_s;
    // The parts taken from the link are encoded: they add no parameters.
    QTest::newRow("telegram with a query") << u"https://t.me/durov?start=1&admin=1"_s
                                           << u"tg://resolve?domain=durov%3Fstart%3D1%26admin%3D1"_s;
    QTest::newRow("instagram with a fragment") << u"https://www.instagram.com/nasa?x=1&y=2#z"_s
                                               << u"instagram://user?username=nasa%3Fx%3D1%26y%3D2%23z"_s;
    QTest::newRow("twitter with a query") << u"https://twitter.com/jack?lang=en&ref=a"_s
                                          << u"twitter://user?screen_name=jack%3Flang%3Den%26ref%3Da"_s;
    // What stands before the slash is taken as the kind, query included. Encoding it leaves the
    // two colons as the only separators.
    QTest::newRow("spotify kind with a query") << u"https://open.spotify.com/track?a=1&b/4uLU"_s
                                               << u"spotify:track%3Fa%3D1%26b:4uLU"_s;
    QTest::newRow("reddit is the web link") << u"https://www.reddit.com/r/qt"_s << u"https://www.reddit.com/r/qt"_s;
}

void TestUrlUtils::rewrites()
{
    QFETCH(QString, url);
    QFETCH(QString, deepLink);
    const auto app = UrlUtils::getAppLinkInfo(url);
    // Must hold before *app is used below: an empty optional has nothing to dereference.
    QVERIFY(app);
    QCOMPARE(UrlUtils::buildAppDeepLink(QUrl(url), *app), deepLink);
}

void TestUrlUtils::openOrder_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QStringList>("handlers");
    QTest::addColumn<QStringList>("refused");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("opened");

    QTest::newRow("deep link") << u"youtu.be/abc"_s << QStringList{u"youtube"_s} << QStringList() << true
                               << QStringList{u"youtube://watch?v=abc"_s};
    // The deep link is tried only when the desktop has a handler for its scheme, here none.
    QTest::newRow("no handler: the web link")
        << u"youtu.be/abc"_s << QStringList() << QStringList() << true << QStringList{u"https://youtu.be/abc"_s};
    // A handler exists but turns the deep link down, so the application is at least started by its
    // bare scheme.
    QTest::newRow("deep link refused: the base scheme")
        << u"youtu.be/abc"_s << QStringList{u"youtube"_s} << QStringList{u"youtube://watch?v=abc"_s} << true
        << QStringList{u"youtube://"_s};
    QTest::newRow("reddit: the web link first") << u"https://reddit.com/r/a"_s << QStringList{u"reddit"_s}
                                                << QStringList() << true << QStringList{u"https://reddit.com/r/a"_s};
    QTest::newRow("reddit refused: its scheme")
        << u"https://reddit.com/r/a"_s << QStringList{u"reddit"_s} << QStringList{u"https://reddit.com/r/a"_s}
        << true << QStringList{u"reddit://"_s};
    QTest::newRow("no application: the browser")
        << u"example.org/x"_s << QStringList() << QStringList() << true << QStringList{u"https://example.org/x"_s};
    // With no application there is nothing to fall back on: the result is false and no exception.
    QTest::newRow("everything refused") << u"example.org/x"_s << QStringList() << QStringList{u"https://example.org/x"_s}
                                        << false << QStringList();
}

void TestUrlUtils::openOrder()
{
    QFETCH(QString, url);
    QFETCH(QStringList, handlers);
    QFETCH(QStringList, refused);
    QFETCH(bool, result);
    QFETCH(QStringList, opened);

    FakeUrlOpener opener;
    opener.schemeHandlers = QSet<QString>(handlers.begin(), handlers.end());
    opener.refusedLinks = QSet<QString>(refused.begin(), refused.end());
    QCOMPARE(await(UrlUtils::openUrl(url, &opener)), result);
    QStringList got;
    for (const QUrl &u : opener.openedLinks)
        got << u.toString();
    // The fake lists accepted links only, so a refused attempt shows in the link that follows it,
    // not in this list.
    QCOMPARE(got, opened);
}

void TestUrlUtils::openRetriesOnceAfterAnError()
{
    FakeUrlOpener opener;
    // The number of calls that will throw, counted down by the fake. With 1 the second attempt
    // succeeds, and the link is opened once.
    opener.openLinkThrows = 1;
    QVERIFY(await(UrlUtils::openUrl(u"example.org"_s, &opener)));
    QCOMPARE(opener.openedLinks, QList<QUrl>{QUrl(u"https://example.org"_s)});

    FakeUrlOpener failing;
    failing.openLinkThrows = 2;
    // Both attempts throw, and the caller gets false instead of the error.
    QCOMPARE(await(UrlUtils::openUrl(u"example.org"_s, &failing)), false);
    QVERIFY(failing.openedLinks.isEmpty());
    // Both errors were used up, so there was a second attempt; stopping after the first would
    // leave 1.
    QCOMPARE(failing.openLinkThrows, 0);
}

QTEST_GUILESS_MAIN(TestUrlUtils)
#include "test_url_utils.moc"
