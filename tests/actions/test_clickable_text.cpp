// Message texts on screen: links as underlined spans built as text, the
// context menu, link clicks, and the collapsed box of long texts.
#include <QtTest>

#include <QAbstractButton>
#include <QMenu>
#include <QTextBlock>
#include <QTextDocument>

#include "chat_screen/message_clickable_text.h"
#include "l10n/app_localizations.h"
#include "support/fake_clipboard.h"
#include "support/fake_url_opener.h"
#include "theme/app_theme.h"
#include "utils/console.h"
#include "widgets/clickable_text_widget.h"
#include "widgets/snack_bar_host.h"

using namespace Qt::StringLiterals;

namespace {

// A run of document text and whether it is an anchor. Tests compare the text and the flag, so a
// link counts when its character format is an anchor, not because it looks like one.
struct Span
{
    QString text;
    bool link;
};

// The document's fragments in order, with whether each is a link.
QList<Span> spansOf(const QTextDocument *doc)
{
    QList<Span> spans;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        // A block break is recorded as a plain span, and a plain fragment that follows joins it:
        // "one\ntwo" gives "one" and "\ntwo", not three spans.
        if (b != doc->begin())
            spans.append({u"\n"_s, false});
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            // Plain fragments are merged because a change of format may split them. Link fragments
            // are left apart, so a link cut in two by its formatting would raise the span count
            // and fail a test. The empty check guards last().
            if (!spans.isEmpty() && spans.last().link == f.charFormat().isAnchor() && !f.charFormat().isAnchor())
                spans.last().text += f.text();
            else
                spans.append({f.text(), f.charFormat().isAnchor()});
        }
    }
    return spans;
}

// Base look for the plain text in these tests. spansAroundLinks relies on the colour set here when
// it checks the text outside the links.
Labels::Style style()
{
    Labels::Style s;
    s.pixelSize = 13;
    s.colour = AppTheme::textPrimary;
    s.lineHeight = 1.4;
    return s;
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot whose name ends in _data
// fills the table for the slot of the same name, which then runs once for each row.
class TestClickableText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the tests. The labels compared further down, such as "Copy" and "Show
    // more", are the English ones and depend on this.
    void initTestCase() { AppLocalizations::setCurrent(AppLocalizations::load(u"en"_s)); }

    void spansAroundLinks()
    {
        const QColor red(AppTheme::accent);
        ClickableTextWidget view(u"see a.com/x and b.org, ok"_s, style(), true, {}, red);
        const QList<Span> spans = spansOf(view.document());
        // The comma after b.org must stay outside the link, so it opens the fifth span, ", ok".
        QCOMPARE(spans.size(), 5);
        QCOMPARE(spans[0].text, u"see "_s);
        QVERIFY(!spans[0].link);
        QCOMPARE(spans[1].text, u"a.com/x"_s);
        QVERIFY(spans[1].link);
        QCOMPARE(spans[2].text, u" and "_s);
        QCOMPARE(spans[3].text, u"b.org"_s);
        QCOMPARE(spans[4].text, u", ok"_s);
        // Building the links must add or drop no characters, so an offset in the text is also a
        // position in the document.
        QCOMPARE(view.document()->toPlainText(), view.text());

        QTextCursor c(view.document());
        // A cursor reports the format of the character before it. Position 6 therefore reads the
        // dot of "a.com", inside the link, and position 2 below reads the first "e" of "see".
        c.setPosition(6);
        const QTextCharFormat link = c.charFormat();
        QCOMPARE(link.foreground().color(), red);
        QCOMPARE(link.underlineStyle(), QTextCharFormat::SingleUnderline);
        QCOMPARE(link.underlineColor(), red);
        QCOMPARE(link.fontWeight(), int(QFont::Medium));
        c.setPosition(2);
        QCOMPARE(c.charFormat().foreground().color(), QColor(AppTheme::textPrimary));
        QVERIFY(!c.charFormat().isAnchor());
        QCOMPARE(c.charFormat().underlineStyle(), QTextCharFormat::NoUnderline);
    }

    void onlyLinks()
    {
        ClickableTextWidget view(u"a.com b.com"_s, style(), false, {}, Qt::white);
        const QList<Span> spans = spansOf(view.document());
        // Links at the very start and end leave no empty plain spans around them, so only the
        // space between them is added.
        QCOMPARE(spans.size(), 3);
        QVERIFY(spans[0].link && !spans[1].link && spans[2].link);
        // The third constructor argument is false here, which leaves the links clickable but the
        // text not selectable.
        QCOMPARE(view.textInteractionFlags(), Qt::LinksAccessibleByMouse);
    }

    void markupShowsAsWritten_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("image tag") << u"<img src=\"file:///etc/passwd\"> <b>bold</b> &amp;"_s;
        // The quote and bracket would close an href attribute if the link were put together as
        // HTML; as text they have no effect.
        QTest::newRow("quote in a link's path") << u"x a.com/\"><script>alert(1)</script> y"_s;
        QTest::newRow("line breaks") << u"one\ntwo\n\nthree"_s;
    }
    void markupShowsAsWritten()
    {
        QFETCH(QString, text);
        ClickableTextWidget view(text, style(), true, {}, Qt::red);
        QCOMPARE(view.document()->toPlainText(), text);
        // toHtml() escapes the characters of the text, so a literal "<img" would appear here only
        // if the tag had been taken as markup and become an image.
        QVERIFY(!view.document()->toHtml().contains(u"<img"_s));
        QVERIFY(!view.document()->toHtml().contains(u"<script"_s));
    }

    void clickReachesTheOpener()
    {
        FakeUrlOpener opener;
        ClickableTextWidget view(u"go https://example.org/p now"_s, style(), true, {}, Qt::red);
        view.setUrlOpener(&opener);
        view.resize(400, 60);
        view.show();
        // The size is set and the window exposed before linkRect() is asked, since the place of
        // the link depends on the layout at that width.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QSignalSpy tapped(&view, &ClickableTextWidget::urlTapped);
        const QPoint at = view.linkRect(0).center();
        // The click goes to the viewport, the child that receives a text view's mouse events, and
        // the link's rectangle is used in its coordinates.
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, at);
        QTRY_COMPARE(opener.openedLinks, QList<QUrl>{QUrl(u"https://example.org/p"_s)});
        QCOMPARE(tapped.size(), 1);

        // With onUrlTap the owner decides, and nothing is opened.
        QStringList taps;
        ClickableTextWidget owned(u"a.io"_s, style(), true, [&](const QString &url) { taps << url; }, Qt::red);
        owned.setUrlOpener(&opener);
        owned.handleUrlTap(owned.links().first().url);
        QCOMPARE(taps, QStringList{u"https://a.io"_s});
        QCOMPARE(opener.openedLinks.size(), 1);
    }

    // A link nothing opens (the desktop refuses it, or opening raises each
    // time) says so on the window in the user's language, from the plain
    // text view and from a bubble's text alike; an opened one says nothing.
    // A link nothing takes is told on the console, and the text shows no notice of it.
    void linkNothingOpens_data()
    {
        QTest::addColumn<bool>("bubble");
        QTest::addColumn<bool>("refuse");
        QTest::addColumn<int>("throws");
        QTest::addColumn<QString>("line");
        for (const bool bubble : {false, true}) {
            const QByteArray view = bubble ? "bubble, " : "text view, ";
            QTest::newRow(view + "refused") << bubble << true << 0 << u"❌ 无法打开链接: https://example.org/p"_s;
            // Two throws, so the attempt made after the first failure fails as well. The expected
            // line is the one that reports the repeated attempt.
            QTest::newRow(view + "raises") << bubble << false << 2 << u"❌ 再次打开链接失败: opener failed"_s;
            QTest::newRow(view + "opened") << bubble << false << 0 << QString();
        }
    }
    void linkNothingOpens()
    {
        QFETCH(bool, bubble);
        QFETCH(bool, refuse);
        QFETCH(int, throws);
        QFETCH(QString, line);
        QStringList console;
        Console::setSinkForTesting([&console](const QString &text) { console << text; });
        // The sink holds a reference to the local list. The guard removes it even when a failed
        // check returns early, and before the list is destroyed.
        const auto quiet = qScopeGuard([] { Console::setSinkForTesting({}); });
        FakeUrlOpener opener;
        if (refuse)
            opener.refusedLinks = {u"https://example.org/p"_s};
        opener.openLinkThrows = throws;
        // The opener is declared before the window, so it outlives the views that hold its
        // address. The views are created with the window as parent and are deleted with it.
        QWidget window;
        window.resize(420, 300);
        SnackBarHost host(&window);
        QSignalSpy shown(&host, &SnackBarHost::shown);
        const QString text = u"go https://example.org/p now"_s;
        ClickableTextWidget *view = nullptr;
        if (bubble) {
            auto *message = new MessageClickableText(text, false, false, &window);
            // The opener is set on the bubble while the click lands on its inner text view, so
            // this case also proves that the bubble passes the opener on.
            message->setUrlOpener(&opener);
            message->resize(400, 60);
            view = message->textView();
        } else {
            view = new ClickableTextWidget(text, style(), true, {}, Qt::red, &window);
            view->setUrlOpener(&opener);
            view->resize(400, 60);
        }
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->linkRect(0).center());
        if (line.isEmpty()) {
            QTRY_COMPARE(opener.openedLinks, QList<QUrl>{QUrl(u"https://example.org/p"_s)});
        } else {
            QTRY_VERIFY2(console.contains(line), qPrintable(console.join(u'\n')));
            QVERIFY(opener.openedLinks.isEmpty());
        }
        // Events still queued are handled first, so that a notice posted late would be counted by
        // the spy.
        QCoreApplication::processEvents();
        QVERIFY(shown.isEmpty());
    }

    void contextMenuCopiesTheSelection()
    {
        FakeClipboard clipboard;
        ClickableTextWidget view(u"first line\nsecond a.com"_s, style(), true, {}, Qt::red);
        view.setClipboard(&clipboard);
        bool extended = false;
        view.setMenuExtender([&](QMenu *menu) {
            extended = true;
            menu->addAction(u"Delete"_s);
        });
        QMenu *menu = view.buildContextMenu();
        QVERIFY(menu);
        QVERIFY(extended);
        QStringList entries;
        // The ampersands that mark keyboard shortcuts are removed before the labels are compared.
        for (QAction *a : menu->actions())
            entries << a->text().remove(u'&');
        QCOMPARE(entries, (QStringList{u"Copy"_s, u"Select All"_s, u"Delete"_s}));

        QVERIFY(!menu->actions().at(0)->isEnabled()); // nothing selected
        QVERIFY(!view.copySelection());
        // The caller owns the menu that buildContextMenu() returns. A new one is built below once
        // there is a selection, and its copy entry is then enabled.
        delete menu;
        QTextCursor c(view.document());
        // "first line" and its break take positions 0 to 10, so 11 to 17 covers exactly "second".
        c.setPosition(11);
        c.setPosition(17, QTextCursor::KeepAnchor);
        view.setTextCursor(c);
        menu = view.buildContextMenu();
        QVERIFY(menu->actions().at(0)->isEnabled());
        menu->actions().at(0)->trigger();
        QCOMPARE(clipboard.text, u"second"_s);
        menu->actions().at(1)->trigger();
        // Sizes are compared because selectedText() gives a paragraph separator in place of the
        // line break. Both count 23 units: 10, the break, and 12.
        QCOMPARE(view.textCursor().selectedText().size(), view.text().size());
        delete menu;

        ClickableTextWidget plain(u"x"_s, style(), false, {}, Qt::red);
        // A view whose text cannot be selected gives no menu at all, so callers must expect null.
        QVERIFY(!plain.buildContextMenu());
    }

    void longTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isLong");
        QTest::newRow("199 units") << QString(199, u'a') << false;
        // The limit is inclusive: 200 UTF-16 units are long, 199 are not. Line breaks count like
        // other characters.
        QTest::newRow("200 units") << QString(200, u'a') << true;
        QTest::newRow("200 units of breaks") << QString(200, u'\n') << true;
        // 99 emoji outside the basic plane and one letter: 199 units.
        QTest::newRow("199 units with astral emoji") << QString(u"😀"_s).repeated(99) + u"a"_s << false;
        // An emoji outside the basic plane takes two units, so 100 of them reach the limit.
        QTest::newRow("200 units with astral emoji") << QString(u"😀"_s).repeated(100) << true;
    }
    void longTexts()
    {
        // The second argument below is the same for all rows, so the result turns on the length of
        // the text alone.
        QFETCH(QString, text);
        QFETCH(bool, isLong);
        // Wide enough that the line-free texts fit the box.
        QCOMPARE(MessageClickableText::isTextTooLong(text, 20), isLong);
    }

    void tallShortTextCollapses()
    {
        QString text;
        for (int i = 0; i < 20; ++i)
            text += u"line %1\n"_s.arg(i);
        // Ten lines of 7 characters and ten of 8 make 150, under the length limit, so the collapse
        // checked below comes from the height.
        QVERIFY(text.size() < 200);
        MessageClickableText view(text, false, false);
        // Measured before the control exists, it must still fit the control.
        const int measured = view.heightForWidth(300);
        view.resize(300, measured);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(view.heightForWidth(300), measured);
        // QRect::bottom() is the last row inside the rectangle, hence the added one: the control
        // must end exactly at the measured height.
        QCOMPARE(view.toggleControl()->geometry().bottom() + 1, measured);
        QVERIFY(view.textView()->layoutHeight(300) > MessageClickableText::kCollapsedHeight);
        QVERIFY(view.isTextTooLong());
        QVERIFY(view.toggleControl()->isVisible());
        QVERIFY(view.fade()->isVisible());
        // The text view's parent is the box that clips it. The box is held at the collapsed height
        // while the text inside lays out taller.
        QCOMPARE(view.textView()->parentWidget()->height(), MessageClickableText::kCollapsedHeight);
        QCOMPARE(view.toggleControl()->text(), u"Show more"_s);

        QTest::mouseClick(view.toggleControl(), Qt::LeftButton);
        QVERIFY(view.isExpanded());
        // Expanding changes the height the widget asks for, and the test applies it as a
        // surrounding layout would.
        view.resize(300, view.heightForWidth(300));
        QCOMPARE(view.toggleControl()->text(), u"Show less"_s);
        QVERIFY(!view.fade()->isVisible());
        QVERIFY(view.textView()->parentWidget()->height() > MessageClickableText::kCollapsedHeight);
    }

    void shortTextHasNoControl()
    {
        MessageClickableText view(u"short with a.com"_s, false, false);
        view.resize(300, view.heightForWidth(300));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // A child of a hidden widget is never visible, so this check means something only because
        // the view has been shown.
        QVERIFY(!view.toggleControl()->isVisible());
        QVERIFY(!view.fade()->isVisible());
        // No room is kept for the absent control: the widget is as tall as its text.
        QCOMPARE(view.height(), view.textView()->heightForWidth(300));
    }

    // The application's field rule (padding, a focus border) must not reach
    // the text: its height is measured without them.
    void applicationFieldRuleLeavesTheTextUnpadded()
    {
        // The style sheet belongs to the whole application, so the former one is kept to be put
        // back after the checks.
        const QString before = qApp->styleSheet();
        qApp->setStyleSheet(AppTheme::styleSheet());
        ClickableTextWidget text(u"one line"_s, {}, true, {}, QColor(Qt::blue));
        text.resize(300, text.heightForWidth(300));
        text.show();
        QVERIFY(QTest::qWaitForWindowExposed(&text));
        // The focus border applies only to a focused field, so focus is given before the
        // rectangles are compared. They are equal only without border and padding.
        text.setFocus();
        QCOMPARE(text.contentsRect(), text.rect());
        qApp->setStyleSheet(before);
    }

    void memoryColours_data()
    {
        QTest::addColumn<bool>("isMemory");
        QTest::addColumn<bool>("hasFile");
        QTest::addColumn<QColor>("text");
        QTest::addColumn<QColor>("link");
        // White links belong to a memory without a file; the other two rows share the ordinary
        // colours.
        QTest::newRow("memory") << true << false << QColor(Qt::white) << QColor(Qt::white);
        // The bubble of a memory with a file is white: its links keep the accent.
        QTest::newRow("memory with file") << true << true << QColor(AppTheme::textPrimary) << QColor(AppTheme::accent);
        QTest::newRow("plain") << false << false << QColor(AppTheme::textPrimary) << QColor(AppTheme::accent);
    }
    void memoryColours()
    {
        QFETCH(bool, isMemory);
        QFETCH(bool, hasFile);
        QFETCH(QColor, text);
        QFETCH(QColor, link);
        MessageClickableText view(u"x a.com"_s, isMemory, hasFile);
        QCOMPARE(view.textColor(), text);
        QCOMPARE(view.getUrlColor(), link);
        QTextCursor c(view.textView()->document());
        // Position 1 reads the "x" and position 3 the "a" of the link, so the colours in the
        // document are checked against the same values as the getters.
        c.setPosition(1);
        QCOMPARE(c.charFormat().foreground().color(), text);
        c.setPosition(3);
        QCOMPARE(c.charFormat().foreground().color(), link);
    }
};

// Supplies main() with the application object that widgets need. The moc file is included after it
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestClickableText)
#include "test_clickable_text.moc"
