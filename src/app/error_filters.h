#pragma once

#include <QString>
#include <QtGlobal>

// The filters that keep the toolkit's own reports off the console and out of
// the window.
namespace ErrorFilters {

// Qt's message handler: every Qt message goes through the debug-print
// channel, DebugConfig::filteredPrint.
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

void install();

} // namespace ErrorFilters
