#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QWidget>
#include <functional>
#include <optional>

#include "chat/message_action.h"

class DialogRoute;

// The card of a message's action menu: a grab bar and one row per entry the
// message is offered, each in its colour.
class MessageActionSheet : public QWidget
{
    Q_OBJECT
public:
    MessageActionSheet(const QJsonObject &message, std::function<void(MessageAction)> onActionSelected,
                       QWidget *parent = nullptr);

    QList<MessageAction> entries() const { return m_entries; }
    // The row of an entry, or null.
    QWidget *row(MessageAction action) const;

    // Opens the menu as a bottom sheet over the context's page; the route's
    // result is the chosen action's index, none when it was dismissed.
    static DialogRoute *open(QWidget *context, const QJsonObject &message);
    static QCoro::Task<std::optional<MessageAction>> showMessageActionMenu(QWidget *context, QJsonObject message);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<MessageAction> m_entries;
    QList<QWidget *> m_rows;
    QWidget *m_card;
};
