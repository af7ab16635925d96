#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <optional>

// One Engine.IO (protocol 4) packet. Text packets travel as "<type digit>[data]";
// a long-polling payload joins packets with the record separator 0x1e and
// carries binary ones as "b<base64>".
struct EngineIoPacket
{
    enum Type : char { Open = '0', Close = '1', Ping = '2', Pong = '3', Message = '4', Upgrade = '5', Noop = '6' };

    Type type = Noop;
    QByteArray data;
    bool binary = false;

    // A text packet (a WebSocket text frame or one record of a polling payload).
    // Empty input, an unknown type or bad base64 gives nothing.
    static std::optional<EngineIoPacket> decode(QByteArrayView text);
    // A polling payload; nothing when any record is undecodable.
    static std::optional<QList<EngineIoPacket>> decodePayload(QByteArrayView payload);

    static QByteArray encode(Type type, QByteArrayView data = {});
    // Joins already encoded packets for a polling POST.
    static QByteArray encodePayload(const QList<QByteArray> &encodedPackets);

    static constexpr char recordSeparator = '\x1e';
};
