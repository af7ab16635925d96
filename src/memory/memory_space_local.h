#pragma once

// What the memory space state's own files share; nothing else includes it.

#include <QString>

#include "utils/console.h"

namespace MemorySpaceLocal {

// The origin of this state's saves, so that it can tell its own from another writer's.
inline const QString kOrigin = QStringLiteral("memory");

inline void log(const QString &line)
{
    Console::print(QStringLiteral("[MEMORY_SPACE] ") + line);
}

} // namespace MemorySpaceLocal
