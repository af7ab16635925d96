/*
 * Hands each line to the sink if one is set, otherwise writes it as UTF-8 to standard output.
 */
#include "utils/console.h"

#include <cstdio>

namespace {
Console::Sink &sink()
{
    static Console::Sink s;
    return s;
}
} // namespace

namespace Console {

void print(const QString &line)
{
    if (sink()) {
        sink()(line);
        return;
    }
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    // Without this, lines could wait in the buffer when output is piped.
    std::fflush(stdout);
}

void setSinkForTesting(Sink s)
{
    sink() = std::move(s);
}

} // namespace Console
