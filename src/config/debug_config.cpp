/*
 * Tags diagnostic lines and filters which of them are printed. A line given to filteredPrint() has
 * to pass two tests, its own and the tag test in globalPrint(), while errorPrint() and
 * copyPasteDebug() add their tag and print directly.
 */
#include "config/debug_config.h"

#include "utils/console.h"

void DebugConfig::errorPrint(const QString &message)
{
    Console::print(QStringLiteral("[ERROR] ") + message);
}

void DebugConfig::copyPasteDebug(const QString &message)
{
    Console::print(QStringLiteral("[COPY/PASTE] ") + message);
}

void DebugConfig::debugPrint(const QString &message, const QString &module)
{
    // Only the copy/paste module is switched on; every other module is silent.
    if (module == QLatin1String("COPY_PASTE"))
        Console::print(QStringLiteral("[COPY/PASTE] ") + message);
}

void DebugConfig::globalPrint(const QString &message)
{
    if (message.contains(QLatin1String("[COPY/PASTE]")) || message.contains(QLatin1String("[ERROR]")))
        Console::print(message);
}

void DebugConfig::filteredPrint(const std::optional<QString> &message)
{
    if (!message || message->isNull())
        return;
    // The lower-case copy serves the match alone. The tag gives no exemption: "[ERROR] Overflow"
    // is dropped here.
    const QString lower = message->toLower();
    if (lower.contains(QLatin1String("overflow")) || lower.contains(QLatin1String("renderflex"))
        || lower.contains(QLatin1String("pixels")))
        return;
    globalPrint(*message);
}
