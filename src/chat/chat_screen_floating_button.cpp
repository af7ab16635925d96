// Where the floating refresh button stands.
#include "chat/chat_screen_state.h"
#include "platform/preference_keys.h"
#include "platform/preferences_store.h"

// Both coordinates must be stored. With only one the result is nullopt, and the caller has to pick
// a place. A stored 0 counts as present.
std::optional<QPointF> ChatScreenState::loadFloatingButtonPosition() const
{
    const std::optional<double> x = preferences()->getDouble(PreferenceKey::floatingRefreshButtonX);
    const std::optional<double> y = preferences()->getDouble(PreferenceKey::floatingRefreshButtonY);
    if (!x || !y)
        return std::nullopt;
    return QPointF(*x, *y);
}
