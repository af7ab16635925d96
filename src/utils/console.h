#pragma once

#include <QString>
#include <functional>

// The application's own console lines. They go to standard output as written;
// tests may capture them.
namespace Console {

void print(const QString &line);

using Sink = std::function<void(const QString &)>;
// An empty sink restores standard output.
void setSinkForTesting(Sink sink);

} // namespace Console
