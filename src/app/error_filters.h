#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

// The filters that keep the toolkit's own reports off the console and out of
// the window.
namespace ErrorFilters {

// The debug-print filter: drops a missing message and anything about
// overflows, "renderflex" or "pixels" (any case); hands the rest, unchanged,
// to DebugConfig::globalPrint.
void debugPrint(const std::optional<QString> &message);

// Qt's message handler: every Qt message goes through debugPrint.
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

void install();

} // namespace ErrorFilters
