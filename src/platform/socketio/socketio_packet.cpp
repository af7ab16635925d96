/*
 * Turns Socket.IO packet text into a SocketIoPacket and builds the text of outgoing ones. decode
 * walks the text once, left to right, with a single index; each optional part is known by its
 * first character, and whatever is left is taken as JSON. The finished packet then has to pass a
 * check of payload against type, so a caller that gets one can rely on its shape. The encoders
 * write text directly, for the main namespace only, and do not go through the struct.
 */
#include "platform/socketio/socketio_packet.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// QJsonDocument takes only objects and arrays; a bare value is read as the
// single element of an array.
std::optional<QJsonValue> parseJson(QByteArrayView text)
{
    QJsonParseError error{};
    qsizetype i = 0;
    // Leading JSON whitespace is skipped only to find the first real character, so that " [1]" is
    // parsed as an array and not wrapped in another one.
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
        ++i;
    if (i < text.size() && (text[i] == '{' || text[i] == '[')) {
        const QJsonDocument doc = QJsonDocument::fromJson(text.toByteArray(), &error);
        if (error.error != QJsonParseError::NoError)
            return std::nullopt;
        return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
    }
    QByteArray wrapped;
    wrapped.reserve(text.size() + 2);
    wrapped.append('[').append(text).append(']');
    const QJsonDocument doc = QJsonDocument::fromJson(wrapped, &error);
    // The size check refuses text that becomes valid only by the wrapping: "1,2" turns into [1,2]
    // with two elements, and blank text into an array with none.
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
        return std::nullopt;
    return doc.array().at(0);
}

// Judges packets as they are received: a connect must carry an object, so the bare "0" that
// encodeConnect writes would not pass. An absent payload arrives here as Undefined, which only
// Disconnect accepts.
bool isPayloadValid(SocketIoPacket::Type type, const QJsonValue &payload)
{
    switch (type) {
    case SocketIoPacket::Connect:
        return payload.isObject();
    case SocketIoPacket::Disconnect:
        return payload.isUndefined();
    case SocketIoPacket::ConnectError:
        return payload.isString() || payload.isObject();
    case SocketIoPacket::Event:
    case SocketIoPacket::BinaryEvent: {
        if (!payload.isArray())
            return false;
        const QJsonArray a = payload.toArray();
        if (a.isEmpty())
            return false;
        const QJsonValue name = a.at(0);
        // A number may also name an event; the reserved names concern strings alone.
        return name.isDouble() || (name.isString() && !SocketIoPacket::isReservedEventName(name.toString()));
    }
    case SocketIoPacket::Ack:
    case SocketIoPacket::BinaryAck:
        return payload.isArray();
    }
    return false;
}

} // namespace

bool SocketIoPacket::isReservedEventName(const QString &name)
{
    static const QStringList reserved{QStringLiteral("connect"), QStringLiteral("connect_error"),
                                      QStringLiteral("disconnect"), QStringLiteral("disconnecting"),
                                      QStringLiteral("newListener"), QStringLiteral("removeListener")};
    return reserved.contains(name);
}

std::optional<SocketIoPacket> SocketIoPacket::decode(QByteArrayView text)
{
    if (text.isEmpty() || !isDigit(text[0]) || text[0] > '6')
        return std::nullopt;
    SocketIoPacket p;
    p.type = static_cast<Type>(text[0] - '0');
    qsizetype i = 1;
    const qsizetype n = text.size();

    if (p.type == BinaryEvent || p.type == BinaryAck) {
        const qsizetype start = i;
        while (i < n && isDigit(text[i]))
            ++i;
        // Count, then '-'; more than a few digits is nonsense, not a count.
        if (i == start || i - start > 6 || i >= n || text[i] != '-')
            return std::nullopt;
        // At most six digits get here, so the number fits an int. In "51-[...]" the digits end at
        // index 2 and the count is 1.
        p.attachments = text.sliced(start, i - start).toInt();
        ++i;
    }

    // The namespace ends at the comma or at the end of the text: "1/admin," and "1/admin" both
    // give "/admin". Without a slash the default "/" stays.
    if (i < n && text[i] == '/') {
        const qsizetype start = i;
        while (i < n && text[i] != ',')
            ++i;
        p.nsp = QString::fromUtf8(text.sliced(start, i - start));
        if (i < n)
            ++i; // the ','
    }

    // Digits here are read as the ack id, never as a payload: 213["a"] is an event with ack id 13.
    // The limit of 15 digits keeps the value well inside qint64.
    if (i < n && isDigit(text[i])) {
        const qsizetype start = i;
        while (i < n && isDigit(text[i]))
            ++i;
        if (i - start > 15)
            return std::nullopt;
        p.ackId = text.sliced(start, i - start).toLongLong();
    }

    if (i < n) {
        auto payload = parseJson(text.sliced(i));
        if (!payload)
            return std::nullopt;
        p.data = *payload;
    }

    if (!isPayloadValid(p.type, p.data))
        return std::nullopt;
    return p;
}

QByteArray SocketIoPacket::encodeConnect()
{
    return QByteArrayLiteral("0");
}

QByteArray SocketIoPacket::encodeDisconnect()
{
    return QByteArrayLiteral("1");
}

QByteArray SocketIoPacket::encodeEvent(const QString &event, const QJsonArray &args)
{
    QJsonArray all = args;
    // The name becomes element 0, where isPayloadValid looks for it: "msg" with the argument 1
    // gives 2["msg",1].
    all.prepend(event);
    QByteArray out = QJsonDocument(all).toJson(QJsonDocument::Compact);
    out.prepend('2');
    return out;
}
