// The filter the home screen holds, and the filtered list it makes.
#include <QPointer>

#include "chat/chat_screen_state.h"

void ChatScreenState::setFilterInputs(bool showFilterPanel, std::optional<MessageFilterParams> filterParams,
                                      FilterChanged onFilterChanged, std::function<void()> onFilterPanelClose)
{
    m_showFilterPanel = showFilterPanel;
    const bool filterChanged = currentFilter() != MessageFilter::current(filterParams);
    m_filterParams = std::move(filterParams);
    if (filterChanged)
        setFilteredMessages(currentFilter().apply(messages()));
    m_onFilterChanged = std::move(onFilterChanged);
    m_onFilterPanelClose = std::move(onFilterPanelClose);
    if (displaysFiltered() != m_modelShowsFiltered)
        resetModel();
    Q_EMIT stateChanged();
}

MessageFilter ChatScreenState::currentFilter() const
{
    return MessageFilter::current(m_filterParams);
}

bool ChatScreenState::isFilterActive() const
{
    return currentFilter().hasActiveFilters();
}

void ChatScreenState::applyMessageFilter(std::optional<MessageFilterParams> filter)
{
    const MessageFilter f = filter ? MessageFilter::fromParams(*filter) : currentFilter();
    setFilteredMessages(f.apply(messages()));
}

void ChatScreenState::refilterIfActive()
{
    // The filtered view follows the list: new matches enter it, removed ones leave.
    if (isFilterActive())
        applyMessageFilter();
}

void ChatScreenState::onFilterChanged(const MessageFilterParams &filter)
{
    QPointer<ChatScreenState> self(this);
    m_filterParams = filter;
    // The home screen may rebuild the screen, and with it this state.
    const auto onChanged = m_onFilterChanged;
    if (onChanged)
        onChanged(filter);
    if (self)
        applyMessageFilter(filter);
}

void ChatScreenState::onFilterPanelClose()
{
    const auto onChanged = m_onFilterChanged;
    const auto onClose = m_onFilterPanelClose;
    const auto params = m_filterParams;
    if (params && onChanged)
        onChanged(*params);
    if (onClose)
        onClose();
}
