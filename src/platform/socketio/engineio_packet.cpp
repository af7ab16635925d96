/*
 * Converts between packets and their wire text, singly or as a payload joined by recordSeparator.
 * Base64 is handled only on the way in; encode writes the type character and then the data
 * unchanged.
 */
#include "platform/socketio/engineio_packet.h"

std::optional<EngineIoPacket> EngineIoPacket::decode(QByteArrayView text)
{
    if (text.isEmpty())
        return std::nullopt;
    const char first = text.front();
    if (first == 'b') {
        // "bSGk=" becomes a binary Message holding "Hi". Broken Base64 rejects the packet and does
        // not pass on a partial result.
        auto decoded = QByteArray::fromBase64Encoding(text.sliced(1).toByteArray(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return std::nullopt;
        return EngineIoPacket{Message, std::move(decoded.decoded), true};
    }
    // The type values are the wire characters themselves, so this range check is what makes the
    // cast below valid.
    if (first < Open || first > Noop)
        return std::nullopt;
    return EngineIoPacket{static_cast<Type>(first), text.sliced(1).toByteArray(), false};
}

std::optional<QList<EngineIoPacket>> EngineIoPacket::decodePayload(QByteArrayView payload)
{
    QList<EngineIoPacket> packets;
    qsizetype start = 0;
    while (true) {
        // For "4a", a separator and "2", end is 2 and then -1, giving the records "4a" and "2". An
        // empty payload or a trailing separator yields an empty record, which decode refuses, and
        // one refused record voids the whole payload.
        const qsizetype end = payload.indexOf(recordSeparator, start);
        const QByteArrayView record = payload.sliced(start, (end < 0 ? payload.size() : end) - start);
        auto packet = decode(record);
        if (!packet)
            return std::nullopt;
        packets.append(std::move(*packet));
        if (end < 0)
            break;
        start = end + 1;
    }
    return packets;
}

QByteArray EngineIoPacket::encode(Type type, QByteArrayView data)
{
    QByteArray out;
    out.reserve(data.size() + 1);
    out.append(static_cast<char>(type));
    out.append(data);
    return out;
}

QByteArray EngineIoPacket::encodePayload(const QList<QByteArray> &encodedPackets)
{
    QByteArray out;
    for (const QByteArray &p : encodedPackets) {
        // An encoded packet has at least its type character, so empty output means that no packet
        // was written yet.
        if (!out.isEmpty())
            out.append(recordSeparator);
        out.append(p);
    }
    return out;
}
