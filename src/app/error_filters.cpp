#include "app/error_filters.h"

#include <cstdio>

#include "config/debug_config.h"

namespace ErrorFilters {

void messageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Qt aborts right after a fatal message; its reason is the one thing left
    // to tell, so it goes to standard error rather than nowhere.
    if (type == QtFatalMsg) {
        const QByteArray bytes = message.toUtf8();
        std::fprintf(stderr, "%s\n", bytes.constData());
        return;
    }
    DebugConfig::filteredPrint(message);
}

void install()
{
    qInstallMessageHandler(&messageHandler);
}

} // namespace ErrorFilters
