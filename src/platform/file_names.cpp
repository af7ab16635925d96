/*
 * Cleans, extends and shortens file names with plain string functions that share no state.
 * bareName passes the last path component through withoutBidiControls before it replaces other
 * characters; shortened takes a name apart with split and lets cutToUtf8 trim the base. Lengths in
 * split are UTF-16 units, in the last two functions UTF-8 bytes.
 */
#include "platform/file_names.h"

#include <algorithm>

namespace FileNames {

namespace {

// Counts the dot as well: ".docx" is 6 minus nothing else, so at most 15 characters follow the
// dot.
constexpr qsizetype kMaxExtension = 16;

bool isBidiControl(QChar c)
{
    const char16_t u = c.unicode();
    return u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

} // namespace

QString withoutBidiControls(const QString &name)
{
    QString out = name;
    out.removeIf(isBidiControl);
    return out;
}

QString bareName(const QString &name, const QString &fallback)
{
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    QString bare = withoutBidiControls(name.mid(cut + 1));
    for (QChar &c : bare) {
        if (c.category() == QChar::Other_Control || c == QLatin1Char('|'))
            c = QLatin1Char('_');
    }
    // Tested after the removal above, which can itself leave an empty name or "..".
    if (bare.isEmpty() || bare == QLatin1String(".") || bare == QLatin1String(".."))
        bare = fallback;
    return bare;
}

QString withTimeSuffix(const QString &name, qint64 ms)
{
    const QString suffix = QLatin1Char('_') + QString::number(ms);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot counts here, unlike in split: ".env" becomes "_17.env".
    if (dot >= 0 && dot < name.size() - 1)
        return name.left(dot) + suffix + name.mid(dot);
    return name + suffix;
}

Parts split(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0 && name.size() - dot <= kMaxExtension)
        return {name.left(dot), name.mid(dot)};
    return {name, QString()};
}

QString cutToUtf8(const QString &text, qsizetype maxBytes)
{
    QString out = text.left(std::max<qsizetype>(0, maxBytes));
    // Chopping the low half of a surrogate pair leaves its high half last; the second condition
    // then removes that too.
    while (out.toUtf8().size() > maxBytes || (!out.isEmpty() && out.back().isHighSurrogate()))
        out.chop(1);
    return out;
}

QString shortened(const QString &name, qsizetype maxBytes)
{
    if (name.toUtf8().size() <= maxBytes)
        return name;
    const Parts parts = split(name);
    return cutToUtf8(parts.base, maxBytes - parts.extension.toUtf8().size()) + parts.extension;
}

} // namespace FileNames
