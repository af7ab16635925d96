/*
 * Narrows a list of message records by kind and keyword, and turns that filter into a JSON object
 * and back. A filter is built by current or fromParams and not changed afterwards; copyWith makes
 * a new one. apply passes each record to matchesMessage, which compares the kind from
 * getMessageType first and then looks for the keyword in the text and the file name.
 */
#include "chat/message_filter.h"

#include <QJsonValue>

#include "models/record_fields.h"

namespace {
// A value as the keyword search reads it: a text as it is, a whole number
// without fraction, any other number to six significant digits, a boolean as
// "true" or "false", anything else the empty text.
QString searchableText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double: {
        const double d = value.toDouble();
        // 12.0 becomes "12" and 2.5 stays "2.5", while 1234567.5 becomes "1.23457e+06".
        return d == static_cast<double>(static_cast<qint64>(d)) ? QString::number(static_cast<qint64>(d))
                                                                 : QString::number(d);
    }
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    default:
        return QString();
    }
}
}

MessageFilter MessageFilter::fromParams(const MessageFilterParams &params)
{
    MessageFilterType type = MessageFilterType::all;
    const QJsonValue index = params.value(FilterKey::type);
    if (index.isDouble()) {
        const double i = index.toDouble();
        // The range is tested before the casts, so they only see values an int can hold. 2.0 gives
        // image; 2.5 and 7 leave the type at all.
        if (i >= 0 && i <= 4 && i == static_cast<int>(i))
            type = static_cast<MessageFilterType>(static_cast<int>(i));
    }
    // A keyword that is absent or not a string becomes the empty text, which filters nothing.
    return MessageFilter(type, params.value(FilterKey::searchKeyword).toString());
}

MessageFilterParams MessageFilter::toParams() const
{
    return MessageFilterParams{{FilterKey::type, static_cast<int>(m_type)},
                               {FilterKey::searchKeyword, m_searchKeyword}};
}

MessageFilter MessageFilter::copyWith(std::optional<MessageFilterType> type, std::optional<QString> searchKeyword) const
{
    return MessageFilter(type.value_or(m_type), searchKeyword.value_or(m_searchKeyword));
}

bool MessageFilter::hasActiveFilters() const
{
    // The keyword is not trimmed, so a single space already counts as active.
    return m_type != MessageFilterType::all || !m_searchKeyword.isEmpty();
}

MessageFilterType MessageFilter::getMessageType(const QJsonObject &message)
{
    const QJsonValue fileType = message.value(MessageKey::fileType);
    if (!RecordField::present(fileType))
        return MessageFilterType::text;
    const QString kind = fileType.toString();
    if (kind == QLatin1String("image"))
        return MessageFilterType::image;
    if (kind == QLatin1String("video"))
        return MessageFilterType::video;
    // Everything present but not exactly "image" or "video" ends here, including "Image" with a
    // capital and values that are not strings.
    return MessageFilterType::document;
}

bool MessageFilter::matchesMessage(const QJsonObject &message) const
{
    if (m_type != MessageFilterType::all && m_type != getMessageType(message))
        return false;
    if (m_searchKeyword.isEmpty())
        return true;
    // The single space lets a keyword span the end of the text and the start of the name.
    const QString haystack = (searchableText(message.value(MessageKey::text)) + QLatin1Char(' ')
                              + searchableText(message.value(MessageKey::fileName)))
                                 .toLower();
    // Both sides are lowered, so case does not matter: text "Report" and name "May.pdf" give
    // "report may.pdf", which the keyword "T M" matches.
    return haystack.contains(m_searchKeyword.toLower());
}

QList<QJsonObject> MessageFilter::apply(const QList<QJsonObject> &messages) const
{
    if (!hasActiveFilters())
        return messages;
    QList<QJsonObject> matching;
    for (const QJsonObject &message : messages) {
        if (matchesMessage(message))
            matching << message;
    }
    return matching;
}

MessageFilter MessageFilter::current(const std::optional<MessageFilterParams> &params)
{
    if (!params || params->isEmpty())
        return MessageFilter();
    return fromParams(*params);
}
