// What a message's text shows as links: everything the link pattern finds but
// a file's name, both in the text alone and in the bubbles of a conversation.
#include <QtTest>

#include "chat/chat_message_list_model.h"
#include "chat/chat_screen_rig.h"
#include "chat_screen/chat_screen.h"
#include "chat_screen/message_bubble.h"
#include "chat_screen/message_clickable_text.h"
#include "chat_screen/message_list_view.h"
#include "l10n/app_localizations.h"
#include "utils/console.h"
#include "widgets/clickable_text_widget.h"
#include "widgets/navigator.h"

using namespace Qt::StringLiterals;

// Tests the rule twice: on the static linksIn() with bare strings, and on a whole chat screen, to
// show that the bubbles pass the file's name along.
class TestMessageLinks : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // Swallows the console output; set here, before any test builds a screen.
        Console::setSinkForTesting([](const QString &) {});
        AppLocalizations::setCurrent(AppLocalizations::load(u"en"_s));
    }

    void linksIn_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QStringList>("links"); // as written
        // Bare names that end in a file type's extension.
        QTest::newRow("name with an underscore") << u"phone_photo.png"_s << QString() << QStringList{};
        QTest::newRow("short name") << u"open r2.pdf please"_s << QString() << QStringList{};
        QTest::newRow("capital extension") << u"IMG_1.JPG"_s << QString() << QStringList{};
        QTest::newRow("two names") << u"clip.mp4 and notes.txt"_s << QString() << QStringList{};
        // A port does not make the name a site, although the whole looks like a host with a port.
        QTest::newRow("name with a port") << u"photo.png:8080"_s << QString() << QStringList{};
        // Written as links, or with a host that is no file's: links still.
        QTest::newRow("scheme") << u"https://r2.pdf"_s << QString() << QStringList{u"https://r2.pdf"_s};
        QTest::newRow("www") << u"www.photo.png"_s << QString() << QStringList{u"www.photo.png"_s};
        // The extension ends the path here, not the host, so the link stays.
        QTest::newRow("file on a site") << u"see example.com/photo.png"_s << QString()
                                        << QStringList{u"example.com/photo.png"_s};
        // An extension that is not among the known file types leaves the name looking like a
        // domain.
        QTest::newRow("extension no table names") << u"archive.zip"_s << QString() << QStringList{u"archive.zip"_s};
        // The full stop that ends the sentence is not part of the link.
        QTest::newRow("domain") << u"example.com."_s << QString() << QStringList{u"example.com"_s};
        // The pattern takes digits with dots for a link as well; the row pins that down.
        QTest::newRow("version number") << u"v 1.2.3"_s << QString() << QStringList{u"1.2.3"_s};
        // A file message's own name, whatever it ends in.
        QTest::newRow("own name") << u"README.md"_s << u"README.md"_s << QStringList{};
        // No file extension is involved: the match is dropped because it equals the message's file
        // name.
        QTest::newRow("own name with a site's look") << u"example.com"_s << u"example.com"_s << QStringList{};
        // Only the match that is the name goes; another link in the same text stays.
        QTest::newRow("own name beside a link")
            << u"README.md from docs.example.org"_s << u"README.md"_s << QStringList{u"docs.example.org"_s};
        // Containing the name is not enough, the match as a whole has to equal it.
        QTest::newRow("link holding the name")
            << u"https://x.org/README.md"_s << u"README.md"_s << QStringList{u"https://x.org/README.md"_s};
    }
    void linksIn()
    {
        QFETCH(QString, text);
        QFETCH(QString, fileName);
        QFETCH(QStringList, links);
        QStringList found;
        for (const UrlMatch &m : ClickableTextWidget::linksIn(text, fileName))
            found << m.originalText;
        QCOMPARE(found, links);
    }

    // Received files whose text is their name show it as plain text; a text
    // message keeps its link.
    void fileCaptionsHaveNoLinks()
    {
        // Declared first and so destroyed last: the files outlive the screen that shows them.
        QTemporaryDir files;
        ChatRig rig;
        QList<QJsonObject> conversation;
        int minute = 0;
        // Builds a received file whose text equals its name, the case under test, with a file at
        // its path. Successive calls are a minute apart, 08:00 then 08:01, ahead of the text
        // message at 08:30.
        const auto file = [&](const QString &id, const QString &name, const QString &type) {
            const QString path = files.filePath(name);
            rig.touch(path);
            QJsonObject m = receivedFile(id, name, u"/api/files/"_s + id, type);
            m.insert("text", name);
            m.insert("filePath", path);
            m.insert("timestamp", u"2024-05-01T08:%1:00.000Z"_s.arg(minute++, 2, 10, QChar(u'0')));
            return m;
        };
        // The third message holds the first one's file name inside a site's path, so it shows that
        // a link survives next to the captions.
        conversation << file(u"photo"_s, u"phone_photo.png"_s, u"image"_s)
                     << file(u"readme"_s, u"README.md"_s, u"document"_s)
                     << textMessage(u"link"_s, u"2024-05-01T08:30:00.000Z"_s, u"see example.com/phone_photo.png"_s);
        // Written before the screen is built, so that the conversation is there to be loaded.
        rig.writeFile(conversation);
        Navigator navigator;
        auto *screen = new ChatScreen(screenServices(rig), ChatRig::conversation(), false, std::nullopt, {}, {});
        navigator.push(screen);
        navigator.resize(900, 700);
        navigator.show();
        // Loading takes turns of the event loop; the bubbles are looked at once all three messages
        // are in.
        QVERIFY(QTest::qWaitFor([&] { return screen->state()->messages().size() == conversation.size(); }, 10000));
        // Brings the layout up to date before linksOf() asks the list for its items.
        screen->messageList()->relayout();
        const auto linksOf = [&](const QString &id) {
            auto *bubble = qobject_cast<MessageBubble *>(
                screen->messageList()->itemForRow(screen->state()->model()->rowOfId(id)));
            auto *text = bubble ? qobject_cast<MessageClickableText *>(bubble->textWidget()) : nullptr;
            // Stands for a bubble or text widget that was not found. An empty list would instead
            // pass for a caption without links, and the checks would succeed on nothing.
            QStringList out{u"?"_s};
            if (!text)
                return out;
            out.clear();
            // Reads the links the text widget on screen really holds, not a fresh call of
            // linksIn().
            for (const UrlMatch &m : text->textView()->links())
                out << m.originalText;
            return out;
        };
        QCOMPARE(linksOf(u"photo"_s), QStringList{});
        QCOMPARE(linksOf(u"readme"_s), QStringList{});
        QCOMPARE(linksOf(u"link"_s), QStringList{u"example.com/phone_photo.png"_s});
    }
};

QTEST_MAIN(TestMessageLinks)
#include "test_message_links.moc"
