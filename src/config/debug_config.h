#pragma once

#include <QString>
#include <optional>

// Decides which diagnostic lines reach the console.
class DebugConfig
{
public:
    static void errorPrint(const QString &message);
    static void copyPasteDebug(const QString &message);
    static void debugPrint(const QString &message, const QString &module = QStringLiteral("GENERAL"));
    // The printer behind the application's debug-print filter.
    static void globalPrint(const QString &message);
    // The debug-print channel: drops a missing message and anything about
    // overflows, "renderflex" or "pixels" (any case); hands the rest,
    // unchanged, to globalPrint.
    static void filteredPrint(const std::optional<QString> &message);
};
