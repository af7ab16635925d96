#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <optional>

// The data of the Engine.IO open packet.
struct EngineIoHandshake
{
    QString sid;
    QStringList upgrades;
    int pingInterval = 25000;
    int pingTimeout = 20000;
    qint64 maxPayload = 1000000;

    // Nothing unless it is an object with a non-empty text sid and sane numbers.
    static std::optional<EngineIoHandshake> parse(QByteArrayView json);
};
