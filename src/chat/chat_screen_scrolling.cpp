// Scrolling the list to its end, and the jump to the latest message.
#include <QPointer>

#include "chat/chat_screen_state.h"
#include "l10n/app_localizations.h"
#include "utils/time_scale.h"

using namespace std::chrono_literals;

// Waits for the next pass of the event loop and reads the extent only then, so rows inserted just
// before the call can count.
void ChatScreenState::smoothScrollToBottom()
{
    postFrame([this] {
        if (scrollController && scrollController->hasPosition())
            scrollController->jumpTo(scrollController->maxScrollExtent());
    });
}

// Makes up to six attempts and ends early once the view is within 10 px of the end. The waits add
// up to 3000 ms, and each jump adds 116 ms before its check, so the longest run is about 3.7 s
// before scaling.
QCoro::Task<> ChatScreenState::scrollToBottomWithRetry()
{
    static constexpr std::chrono::milliseconds kWaits[] = {50ms, 150ms, 300ms, 500ms, 800ms, 1200ms};
    // The state can be destroyed during a wait, so after each one self is tested before a member
    // is touched.
    QPointer<ChatScreenState> self(this);
    for (const auto wait : kWaits) {
        co_await TimeScale::sleep(wait);
        if (!self || !self->m_mounted)
            co_return;
        ChatScrollPosition *position = self->scrollController;
        // An extent of zero means there is nothing to scroll yet, so this attempt is skipped and
        // the next, longer wait follows.
        if (!position || !position->hasPosition() || position->maxScrollExtent() <= 0)
            continue;
        position->jumpTo(position->maxScrollExtent());
        co_await TimeScale::sleep(16ms);
        co_await TimeScale::sleep(100ms);
        if (!self || !self->m_mounted)
            co_return;
        // Read again after the waits, since dispose() sets scrollController to null.
        position = self->scrollController;
        if (!position || !position->hasPosition())
            co_return;
        // The list may have grown meanwhile; then the next attempt follows it.
        if (position->maxScrollExtent() - position->pixels() <= 10)
            co_return;
    }
}

QCoro::Task<> ChatScreenState::handleRefreshButton()
{
    if (isRefreshing)
        co_return;
    isRefreshing = true;
    Q_EMIT stateChanged();
    QPointer<ChatScreenState> self(this);
    try {
        co_await scrollToBottomWithRetry();
        if (self) {
            self->forceRefreshCurrentConversationInBackground();
            if (self->m_mounted)
                self->showNotice({AppLocalizations::of().jumpedToLatestMessage(), ChatNotice::Kind::progress, 800ms,
                                  ChatNotice::Icon::arrowDownward});
        }
    } catch (const std::exception &) {
        if (self && self->m_mounted)
            self->showNotice({AppLocalizations::of().jumpToLatestFailed(), ChatNotice::Kind::error, 1000ms,
                              ChatNotice::Icon::error});
    }
    // Reached after success and failure alike; without the reset, the test at the top would turn
    // away each later refresh.
    if (self && self->m_mounted) {
        self->isRefreshing = false;
        Q_EMIT self->stateChanged();
    }
}

void ChatScreenState::jumpToLatestMessage()
{
    if (m_mounted)
        handleRefreshButton();
}

void ChatScreenState::onListBuilt()
{
    postFrame([this] {
        if (m_messages.isEmpty() || hasInitiallyScrolled)
            return;
        // Set before the scroll starts, so when several builds post this call only the first one
        // scrolls. An empty list leaves it unset for a later build.
        hasInitiallyScrolled = true;
        scrollToBottomWithRetry();
    });
}
