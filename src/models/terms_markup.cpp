/*
 * Turns the agreement text into a flat list of typed blocks, one for each line, blank ones
 * included. The text is cut at newlines and each piece is trimmed and tested against the markers;
 * the first match wins, so the order of the tests decides the kind. A line that gets as far as the
 * bracket test is cut further into spans. No state passes from one line to the next.
 */
#include "models/terms_markup.h"

#include <QRegularExpression>

namespace TermsMarkup {

namespace {

const QString kTermPrefix = QStringLiteral("*   **");
const QString kBulletPrefix = QStringLiteral("*   ");
const QString kTermMark = QStringLiteral("**:");

} // namespace

Block parseLine(const QString &raw)
{
    const QString line = raw.trimmed();
    Block block;
    if (line.isEmpty()) {
        block.kind = Block::Kind::gap;
        return block;
    }
    // "**" and "***" alone would have their markers overlap: plain lines.
    if (line.size() >= 4 && line.startsWith(QLatin1String("**")) && line.endsWith(QLatin1String("**"))) {
        block.kind = Block::Kind::heading;
        // "**Title**" has 9 characters, so mid(2, 5) leaves "Title"; "****" is a heading with
        // empty text.
        block.text = line.mid(2, line.size() - 4);
        return block;
    }
    // Has to precede the bullet test, because the term prefix itself begins with the bullet
    // prefix.
    if (line.startsWith(kTermPrefix) && line.contains(kTermMark)) {
        const QStringList pieces = line.split(kTermMark);
        // "*   **Fee**: 5" splits into "*   **Fee" and " 5". A second "**:" makes three pieces,
        // and the line then keeps no text.
        if (pieces.size() != 2) {
            block.kind = Block::Kind::nothing;
            return block;
        }
        block.kind = Block::Kind::term;
        block.text = pieces[0].mid(kTermPrefix.size());
        block.definition = pieces[1].trimmed();
        return block;
    }
    if (line.startsWith(kBulletPrefix)) {
        block.kind = Block::Kind::bullet;
        block.text = line.mid(kBulletPrefix.size());
        return block;
    }
    if (line.contains(QLatin1Char('[')) && line.contains(QLatin1Char(']'))) {
        block.kind = Block::Kind::marked;
        block.spans = parseTextWithLinks(line);
        return block;
    }
    block.kind = Block::Kind::plain;
    block.text = line;
    return block;
}

QList<Block> parse(const QString &document)
{
    QList<Block> blocks;
    for (const QString &line : document.split(QLatin1Char('\n')))
        blocks.append(parseLine(line));
    return blocks;
}

QList<Span> parseTextWithLinks(const QString &line)
{
    static const QRegularExpression piece(QStringLiteral("\\[([^\\]]+)\\]"));
    QList<Span> spans;
    qsizetype at = 0;
    for (auto it = piece.globalMatch(line); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // "a [b] c" gives "a " plain, "b" marked and " c" plain.
        if (m.capturedStart() > at)
            spans.append({line.mid(at, m.capturedStart() - at), false});
        spans.append({m.captured(1), true});
        at = m.capturedEnd();
    }
    if (at < line.size())
        spans.append({line.mid(at), false});
    if (spans.isEmpty())
        spans.append({line, false});
    return spans;
}

} // namespace TermsMarkup
