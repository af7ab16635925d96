/*
 * Writes and reads JSON as compact UTF-8 bytes through Qt's JSON classes. The writers meet in
 * value(), which serialises one value; object() joins such pieces by hand so that the caller's key
 * order survives, and inOrder() only prepares the list for it. parse() goes the other way, and
 * nothing is kept between calls.
 */
#include "utils/json_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>

QByteArray JsonText::value(const QJsonValue &value)
{
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    // A scalar is written as the single element of an array, brackets removed.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // For example, true is serialised as [true], 6 bytes, and mid(1, 4) leaves true.
    return wrapped.mid(1, wrapped.size() - 2);
}

QByteArray JsonText::object(const Fields &fields)
{
    QByteArray out("{");
    bool first = true;
    for (const auto &[key, v] : fields) {
        if (!first)
            out += ',';
        first = false;
        // The key goes through value() too, which adds its quotes and escapes.
        out += value(QJsonValue(key));
        out += ':';
        out += value(v);
    }
    out += '}';
    return out;
}

QByteArray JsonText::inOrder(const QJsonObject &object, const QStringList &order)
{
    Fields fields;
    // Keys absent from the object are skipped, not written as null.
    for (const QString &key : order) {
        if (object.contains(key))
            fields.emplace_back(key, object.value(key));
    }
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!order.contains(it.key()))
            fields.emplace_back(it.key(), it.value());
    }
    return JsonText::object(fields);
}

std::optional<QJsonValue> JsonText::parse(const QByteArray &text, QString *error)
{
    // Wrapping in an array lets the document parser read a bare value too.
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + text + QByteArray("]"), &parseError);
    // An empty text gives an array of 0 and "1,2" one of 2; both parse without error, so the size
    // test has to reject them.
    if (parseError.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1) {
        if (error) {
            *error = parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                  : QStringLiteral("not a single JSON value");
        }
        return std::nullopt;
    }
    return doc.array().first();
}

QString JsonText::textForm(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::String: return v.toString();
    case QJsonValue::Double: {
        const double d = v.toDouble();
        // Below 2^53 a whole double converts to qint64 exactly, so 3.0 reads "3".
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.007199254740992e15)
            return QString::number(static_cast<qint64>(d));
        // 17 significant digits are enough to read the same double back.
        return QString::number(d, 'g', 17);
    }
    case QJsonValue::Bool: return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Null:
    case QJsonValue::Undefined: return QStringLiteral("null");
    default: return QString::fromUtf8(value(v));
    }
}
