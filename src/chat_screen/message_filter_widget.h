#pragma once

#include <QWidget>
#include <functional>

#include "chat/message_filter.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

// The conversation's filter panel. Chips and the search field change only the
// panel's own filter; the list changes when the user confirms.
class MessageFilterWidget : public QWidget
{
    Q_OBJECT
public:
    MessageFilterWidget(MessageFilter filter, std::function<void(const MessageFilter &)> onFilterChanged,
                        std::function<void()> onClose, QWidget *parent = nullptr);

    // A rebuild with new inputs: a filter that differs from the previous input
    // replaces the panel's edits, an equal one leaves them alone. A panel
    // closed by its owner (it, or the holder it stands in, hidden) drops its
    // edits, so that it opens again on the input.
    void setInputs(MessageFilter filter, std::function<void(const MessageFilter &)> onFilterChanged,
                   std::function<void()> onClose);

    // The filter being edited.
    const MessageFilter &filter() const { return m_filter; }
    void updateFilter(std::optional<MessageFilterType> type = std::nullopt,
                      std::optional<QString> searchKeyword = std::nullopt);

    void confirm();
    void cancel();

    QLineEdit *searchField() const { return m_search; }
    QPushButton *chip(MessageFilterType type) const;

protected:
    void hideEvent(QHideEvent *event) override;

private:
    void refresh();
    void showInput();

    MessageFilter m_input;
    MessageFilter m_filter;
    std::function<void(const MessageFilter &)> m_onFilterChanged;
    std::function<void()> m_onClose;

    QLineEdit *m_search = nullptr;
    QList<QPushButton *> m_chips;
    QLabel *m_status = nullptr;
};
