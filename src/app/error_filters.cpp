#include "app/error_filters.h"

#include <cstdio>

#include "config/debug_config.h"

namespace ErrorFilters {

void debugPrint(const std::optional<QString> &message)
{
    if (!message || message->isNull())
        return;
    const QString lower = message->toLower();
    if (lower.contains(QLatin1String("overflow")) || lower.contains(QLatin1String("renderflex"))
        || lower.contains(QLatin1String("pixels")))
        return;
    DebugConfig::globalPrint(*message);
}

void messageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Qt aborts right after a fatal message; its reason is the one thing left
    // to tell, so it goes to standard error rather than nowhere.
    if (type == QtFatalMsg) {
        const QByteArray bytes = message.toUtf8();
        std::fprintf(stderr, "%s\n", bytes.constData());
        return;
    }
    debugPrint(message);
}

void install()
{
    qInstallMessageHandler(&messageHandler);
}

} // namespace ErrorFilters
