// Where the floating refresh button stands.
#include "chat/chat_screen_state.h"
#include "platform/preferences_store.h"

std::optional<QPointF> ChatScreenState::loadFloatingButtonPosition() const
{
    const std::optional<double> x = preferences()->getDouble(QStringLiteral("floating_refresh_button_x"));
    const std::optional<double> y = preferences()->getDouble(QStringLiteral("floating_refresh_button_y"));
    if (!x || !y)
        return std::nullopt;
    return QPointF(*x, *y);
}
