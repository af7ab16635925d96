#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

// JSON texts with a fixed key order (QJsonObject sorts its keys) and a reader
// that accepts any JSON value at the top level.
class JsonText
{
public:
    using Fields = std::vector<std::pair<QString, QJsonValue>>;

    // Compact JSON text of the object with the keys in the order given.
    static QByteArray object(const Fields &fields);
    // Compact JSON text of the object: the keys of order first, in that order,
    // then every other key.
    static QByteArray inOrder(const QJsonObject &object, const QStringList &order);
    // Compact JSON text of any value.
    static QByteArray value(const QJsonValue &value);

    // Any JSON value (object, array, text, number, true/false/null), or nothing
    // with *error set.
    static std::optional<QJsonValue> parse(const QByteArray &text, QString *error = nullptr);

    // A value as text: a text as it is, numbers without a needless fraction,
    // objects and arrays as their JSON text.
    static QString textForm(const QJsonValue &value);
};
