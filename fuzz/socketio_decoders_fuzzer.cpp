// libFuzzer target for the Engine.IO / Socket.IO decoders: whatever the bytes,
// decoding must not crash, and whatever decodes must survive a round trip.
#include <QByteArray>
#include <QJsonArray>
#include <cstdint>
#include <cstdlib>

#include "platform/socketio/engineio_handshake.h"
#include "platform/socketio/engineio_packet.h"
#include "platform/socketio/socketio_packet.h"

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void decodeSocketIo(QByteArrayView text)
{
    const auto packet = SocketIoPacket::decode(text);
    if (!packet || packet->type != SocketIoPacket::Event || packet->nsp != QLatin1String("/"))
        return;
    QJsonArray args = packet->data.toArray();
    const QJsonValue name = args.takeAt(0);
    if (!name.isString())
        return;
    // What we send must be what the decoder reads back.
    const auto again = SocketIoPacket::decode(SocketIoPacket::encodeEvent(name.toString(), args));
    check(again.has_value());
    check(again->type == SocketIoPacket::Event && again->ackId == -1 && again->nsp == QLatin1String("/"));
    QJsonArray back = again->data.toArray();
    check(back.takeAt(0) == name);
    check(back == args);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));

    // As a polling payload, each record as the client would handle it.
    if (const auto packets = EngineIoPacket::decodePayload(input)) {
        check(!packets->isEmpty());
        for (const EngineIoPacket &p : *packets) {
            if (p.type == EngineIoPacket::Open)
                EngineIoHandshake::parse(p.data);
            else if (p.type == EngineIoPacket::Message && !p.binary)
                decodeSocketIo(p.data);
        }
    }
    // As one WebSocket frame.
    if (const auto frame = EngineIoPacket::decode(input)) {
        if (!frame->binary) {
            const QByteArray encoded = EngineIoPacket::encode(frame->type, frame->data);
            check(encoded == input.toByteArray());
        }
    }
    // Directly, as a Socket.IO packet and as a handshake.
    decodeSocketIo(input);
    if (const auto handshake = EngineIoHandshake::parse(input)) {
        check(!handshake->sid.isEmpty());
        check(handshake->pingInterval >= 0 && handshake->pingTimeout >= 0 && handshake->maxPayload > 0);
    }
    return 0;
}
