/*
 * Table-driven checks of two text parsers: the one that judges group join codes, typed or scanned,
 * and the one that turns lines of terms markup into blocks. Each _data function fills rows that
 * the test of the same name fetches one at a time, so a new case is usually just a new row. The
 * last two tests call the markup parser directly, because they compare lists of spans and whole
 * documents. No window or event loop is needed, since the parsers are plain functions from text to
 * value.
 */
#include <QtTest>

#include "models/group_join_payload.h"
#include "models/terms_markup.h"

using Verdict = GroupJoinPayload::TypedCode::Verdict;
using Kind = TermsMarkup::Block::Kind;
// The data tables keep their cells through Qt's meta-type system, so the types used as columns are
// declared to it.
Q_DECLARE_METATYPE(Verdict)
Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(std::optional<QString>)

class TestScreenModels : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void typedCodes_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<Verdict>("verdict");
        QTest::addColumn<QString>("code");
        // A typed code is trimmed and put in capitals before its length is judged: "  ab3d  "
        // becomes AB3D, four characters, and passes. The rows below fix the limits at 4 and 20,
        // both included.
        QTest::newRow("blanks and small letters") << "  ab3d  " << Verdict::accepted << "AB3D";
        QTest::newRow("one") << "a" << Verdict::wrongLength << "A";
        QTest::newRow("three after trimming") << "  abc " << Verdict::wrongLength << "ABC";
        QTest::newRow("four") << "abcd" << Verdict::accepted << "ABCD";
        QTest::newRow("twenty") << QString(20, QLatin1Char('x')) << Verdict::accepted << QString(20, QLatin1Char('X'));
        // A refused code still comes back trimmed and in capitals, so the code field alone does
        // not show that it was accepted.
        QTest::newRow("twenty-one") << QString(21, QLatin1Char('x')) << Verdict::wrongLength
                                    << QString(21, QLatin1Char('X'));
        // Blanks alone count as empty, not as a wrong length, although four of them were typed.
        QTest::newRow("blanks") << "    " << Verdict::empty << "";
        QTest::newRow("nothing") << "" << Verdict::empty << "";
    }
    void typedCodes()
    {
        QFETCH(QString, typed);
        QFETCH(Verdict, verdict);
        QFETCH(QString, code);
        const auto checked = GroupJoinPayload::checkTypedCode(typed);
        QCOMPARE(checked.verdict, verdict);
        QCOMPARE(checked.code, code);
    }

    void scannedCodes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<QString>>("code");
        // A named value of the column's exact type: a bare std::nullopt has a type of its own and
        // would not match the column.
        const std::optional<QString> none;
        QTest::newRow("invitation with group id")
            << R"({"type":"parvela_group_join","joinCode":"AB12CD34","groupId":"g1"})" << std::optional<QString>("AB12CD34");
        // Once the text is a JSON object, it stands or falls by its fields. There is no second try
        // with the text as a bare code.
        QTest::newRow("six-character code") << R"({"type":"parvela_group_join","joinCode":"AB12CD"})" << none;
        QTest::newRow("another type") << R"({"type":"other_app","joinCode":"AB12CD34"})" << none;
        QTest::newRow("null code") << R"({"type":"parvela_group_join","joinCode":null})" << none;
        // A number is taken as its digits, here eight of them.
        QTest::newRow("numeric code") << R"({"type":"parvela_group_join","joinCode":12345678})"
                                      << std::optional<QString>("12345678");
        // Unlike a typed code, a scanned one keeps its small letters; only the blanks around it
        // go.
        QTest::newRow("bare code with blanks") << "  ab12cd34 " << std::optional<QString>("ab12cd34");
        QTest::newRow("json number") << "12345678" << std::optional<QString>("12345678");
        // JSON that is not an object is treated as bare text, where only the length of eight
        // counts; this list happens to have eight characters.
        QTest::newRow("json list of 8") << "[1,2,34]" << std::optional<QString>("[1,2,34]");
        QTest::newRow("seven") << "ab12cd3" << none;
        QTest::newRow("nine") << "ab12cd345" << none;
        QTest::newRow("empty") << "" << none;
    }
    void scannedCodes()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<QString>, code);
        QCOMPARE(GroupJoinPayload::scannedJoinCode(text), code);
    }

    void markupLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("definition");
        QTest::newRow("heading") << "**Your data**" << Kind::heading << "Your data" << "";
        QTest::newRow("heading with blanks around") << "   **Title**  " << Kind::heading << "Title" << "";
        QTest::newRow("two asterisks") << "**" << Kind::plain << "**" << "";
        QTest::newRow("three asterisks") << "***" << Kind::plain << "***" << "";
        // Four is the shortest heading: two asterisks open it, two close it, and nothing stands
        // between. With two or three the markers would have to overlap, so the line stays plain.
        QTest::newRow("four asterisks") << "****" << Kind::heading << "" << "";
        QTest::newRow("term") << "*   **Token**: the key of a device" << Kind::term << "Token" << "the key of a device";
        QTest::newRow("two term markers") << "*   **A**: one **B**: two" << Kind::nothing << "" << "";
        // The "**" that ends the prefix also begins the "**: " marker, so the term is empty and
        // the definition is what follows.
        QTest::newRow("term marker inside the prefix") << "*   **: x" << Kind::term << "" << "x";
        QTest::newRow("bullet") << "*   Keep codes private" << Kind::bullet << "Keep codes private" << "";
        // A bullet needs three blanks after the asterisk; with fewer, the asterisk remains part of
        // the text.
        QTest::newRow("one blank keeps the asterisk") << "* Keep" << Kind::plain << "* Keep" << "";
        QTest::newRow("blanks only") << "    " << Kind::gap << "" << "";
        QTest::newRow("plain") << "Just text." << Kind::plain << "Just text." << "";
    }
    void markupLines()
    {
        QFETCH(QString, line);
        QFETCH(Kind, kind);
        QFETCH(QString, text);
        QFETCH(QString, definition);
        const TermsMarkup::Block block = TermsMarkup::parseLine(line);
        QCOMPARE(block.kind, kind);
        QCOMPARE(block.text, text);
        QCOMPARE(block.definition, definition);
    }

    void bracketedParts()
    {
        using S = TermsMarkup::Span;
        const TermsMarkup::Block two = TermsMarkup::parseLine(QStringLiteral("See [Terms] and [Privacy] too."));
        QCOMPARE(two.kind, Kind::marked);
        // The text around the brackets is kept with its blanks, and the brackets themselves are
        // dropped, so joining the spans gives the line without brackets.
        QCOMPARE(two.spans, (QList<S>{{"See ", false}, {"Terms", true}, {" and ", false}, {"Privacy", true},
                                       {" too.", false}}));
        // Brackets with nothing between them: the line whole, as plain text.
        const TermsMarkup::Block empty = TermsMarkup::parseLine(QStringLiteral("a [] b"));
        QCOMPARE(empty.kind, Kind::marked);
        QCOMPARE(empty.spans, (QList<S>{{"a [] b", false}}));
        QCOMPARE(TermsMarkup::parseTextWithLinks(QStringLiteral("[x]")), (QList<S>{{"x", true}}));
        // The first "[" opens the piece: " [b" is its inner text.
        QCOMPARE(TermsMarkup::parseTextWithLinks(QStringLiteral("]a[ [b]")), (QList<S>{{"]a", false}, {" [b", true}}));
    }

    void documentsAreCutAtNewlines()
    {
        // The two newlines in a row leave an empty line between them, which becomes a gap block of
        // its own: heading, gap, plain, bullet.
        const QList<TermsMarkup::Block> blocks = TermsMarkup::parse(QStringLiteral("**T**\n\nbody\n*   item"));
        QCOMPARE(blocks.size(), 4);
        QCOMPARE(blocks[0].kind, Kind::heading);
        QCOMPARE(blocks[1].kind, Kind::gap);
        QCOMPARE(blocks[2].kind, Kind::plain);
        QCOMPARE(blocks[3].kind, Kind::bullet);
        // Even a text with nothing in it yields one block, so the result is not an empty list.
        QCOMPARE(TermsMarkup::parse(QString()).size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestScreenModels)
#include "test_screen_models.moc"
