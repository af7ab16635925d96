#pragma once

#include <QList>
#include <QString>

// The small line markup of the agreement documents. Each line, trimmed, is
// one block: an empty line is a gap, "**Title**" a heading, "*   **Term**:
// definition" a term, "*   text" a bullet, a line with "[...]" pieces a
// paragraph whose bracketed parts are marked, anything else a plain line.
namespace TermsMarkup {

struct Span
{
    QString text;
    bool marked = false; // a bracketed piece, shown without its brackets

    bool operator==(const Span &) const = default;
};

struct Block
{
    enum class Kind { gap, heading, term, bullet, marked, plain, nothing };

    Kind kind = Kind::plain;
    // heading, bullet, plain: the text shown; term: the term.
    QString text;
    // term: the definition.
    QString definition;
    // marked: the paragraph's parts.
    QList<Span> spans;
};

QList<Block> parse(const QString &document);
Block parseLine(const QString &line);
// The parts of one line: plain text and the inner texts of "[...]" pieces
// (one or more characters other than "]"), left to right; a line without
// such a piece is one plain part.
QList<Span> parseTextWithLinks(const QString &line);

} // namespace TermsMarkup
