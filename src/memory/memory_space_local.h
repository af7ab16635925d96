#pragma once

// What the memory space state's own files share; nothing else includes it.

#include <QJsonValue>
#include <QString>

#include "models/chat_message.h"
#include "utils/console.h"

namespace MemorySpaceLocal {

// The origin of this state's saves, so that it can tell its own from another writer's.
inline const QString kOrigin = QStringLiteral("memory");

inline void log(const QString &line)
{
    Console::print(QStringLiteral("[MEMORY_SPACE] ") + line);
}

inline bool present(const QJsonValue &v)
{
    return !v.isNull() && !v.isUndefined();
}

// A value in text form: texts as they are, integral numbers without ".0".
inline QString textOf(const QJsonValue &v)
{
    if (v.isString())
        return v.toString();
    if (v.isBool())
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (auto id = ChatMessage::idText(v))
        return *id;
    return QString();
}

inline bool isTrue(const QJsonValue &v)
{
    return v.isBool() && v.toBool();
}

} // namespace MemorySpaceLocal
