#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

#include "chat/message_filter_params.h"

// The kinds a conversation can be narrowed to; the index is the stored form.
enum class MessageFilterType { all = 0, text = 1, image = 2, video = 3, document = 4 };

// A kind and a keyword; an immutable value.
class MessageFilter
{
public:
    MessageFilter() = default;
    MessageFilter(MessageFilterType type, QString searchKeyword)
        : m_type(type), m_searchKeyword(std::move(searchKeyword))
    {
    }

    MessageFilterType type() const { return m_type; }
    const QString &searchKeyword() const { return m_searchKeyword; }

    // A type index outside 0–4 (or not a number) means all.
    static MessageFilter fromParams(const MessageFilterParams &params);
    MessageFilterParams toParams() const;
    // An argument not given keeps the current value; an empty keyword replaces it.
    MessageFilter copyWith(std::optional<MessageFilterType> type = std::nullopt,
                           std::optional<QString> searchKeyword = std::nullopt) const;
    bool hasActiveFilters() const;

    static MessageFilterType getMessageType(const QJsonObject &message);
    bool matchesMessage(const QJsonObject &message) const;
    // The messages that match, in list order; all of them when nothing is active.
    QList<QJsonObject> apply(const QList<QJsonObject> &messages) const;

    // The empty filter when the parameters are none or empty.
    static MessageFilter current(const std::optional<MessageFilterParams> &params);

    bool operator==(const MessageFilter &other) const = default;

private:
    MessageFilterType m_type = MessageFilterType::all;
    QString m_searchKeyword;
};
