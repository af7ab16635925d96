#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonArray>
#include <QJsonValue>
#include <QString>
#include <optional>

// One Socket.IO (5th protocol revision) packet, as carried inside an Engine.IO
// message: "<type>[<attachments>-][<namespace>,][<ack id>][JSON payload]".
struct SocketIoPacket
{
    enum Type { Connect = 0, Disconnect = 1, Event = 2, Ack = 3, ConnectError = 4, BinaryEvent = 5, BinaryAck = 6 };

    Type type = Connect;
    QString nsp = QStringLiteral("/");
    int attachments = 0;
    qint64 ackId = -1;           // -1: none
    QJsonValue data = QJsonValue::Undefined; // Undefined: no payload

    // Nothing for anything the reference parser would refuse: an unknown type,
    // a bad attachment count or ack id, JSON that does not parse, or a payload
    // of the wrong shape for the type (an event must be a non-empty array
    // whose name is not a reserved one).
    static std::optional<SocketIoPacket> decode(QByteArrayView text);

    static QByteArray encodeConnect();
    static QByteArray encodeDisconnect();
    // "2[name,args...]" for the main namespace, without ack.
    static QByteArray encodeEvent(const QString &event, const QJsonArray &args);

    static bool isReservedEventName(const QString &name);
};
