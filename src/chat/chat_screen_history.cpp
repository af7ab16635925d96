// Older pages of the conversation, fetched when the user pulls at the top.
#include <QJsonArray>
#include <QPointer>

#include "api/chat_service.h"
#include "chat/chat_screen_state.h"
#include "l10n/app_localizations.h"
#include "models/chat_message.h"
#include "models/record_fields.h"
#include "utils/app_error.h"
#include "utils/console.h"
#include "utils/time_utils.h"

namespace {
// Records asked for per request. A shorter page does not end the paging; an empty one, or one with
// nothing new, does.
constexpr int kPageSize = 100;
}

// Asks the server for messages before the first one in the list, drops those that are its own,
// known or deleted, and inserts the rest. A failure leaves hasMoreHistory set, so the same page
// can be asked for again.
QCoro::Task<> ChatScreenState::loadMoreHistory()
{
    if (isLoadingMore || !hasMoreHistory)
        co_return;
    // Set before the first suspension, so a second pull during the request returns at once.
    isLoadingMore = true;
    Q_EMIT stateChanged();
    QPointer<ChatScreenState> self(this);
    const AppLocalizations t = AppLocalizations::of();

    // Clearing hasMoreHistory makes later calls return at the top. It uses this, so call it only
    // while the state is known to be alive.
    const auto stopPaging = [this](const QString &notice) {
        hasMoreHistory = false;
        Q_EMIT stateChanged();
        Console::print(QStringLiteral("📝 没有更多历史消息"));
        showNotice({.text = notice, .kind = ChatNotice::Kind::warning, .duration = std::chrono::milliseconds(1000),
                    .icon = ChatNotice::Icon::info});
    };

    try {
        // Stays empty for an empty list. No request is made then, nor without a group, and the
        // empty page ends the paging.
        std::optional<QString> cursor;
        if (!m_messages.isEmpty()) {
            const QString first = m_messages.first().value(MessageKey::timestamp).toString();
            const auto time = TimeUtils::parseToLocal(first);
            if (!time)
                throw AppError(QStringLiteral("无法解析时间: ") + first);
            // UTC with "Z", so the cursor means the same instant to the server.
            cursor = time->toUTC().toString(Qt::ISODateWithMs);
        }
        const auto group = groupId();
        QJsonArray page;
        if (cursor && group) {
            const QString groupValue = *group;
            const std::optional<QString> before = cursor;
            const QJsonObject reply = co_await m_chatService->getGroupMessages(groupValue, kPageSize, before);
            if (!self)
                co_return;
            const QJsonValue list = reply.value(MessageKey::messages);
            // A missing list passes as an empty page, while a value of another type is an error
            // and leads to the retry notice.
            if (RecordField::present(list) && !list.isArray())
                throw AppError(QStringLiteral("意外的回复格式"));
            page = list.toArray();
        }

        if (page.isEmpty()) {
            stopPaging(QStringLiteral("没有更多历史消息了"));
        } else {
            const auto mine = myServerDeviceId();
            ChatMessage::ConversionOptions options{std::nullopt};
            options.myServerDeviceId = mine;
            options.neverMine = true;
            QList<QJsonObject> kept;
            QSet<QString> keptIds;
            for (const QJsonValue &value : std::as_const(page)) {
                const QJsonObject record = value.toObject();
                const auto source = ChatMessage::idText(record.value(MessageKey::sourceDeviceId));
                if (source == mine) {
                    Console::print(QStringLiteral("🚫 ")
                                   + t.filterOwnMessageInLoadMore(
                                       RecordField::idOf(record).value_or(QString())));
                    continue;
                }
                const auto converted = ChatMessage::fromServerRecord(record, options);
                if (!converted)
                    continue;
                const QString id = converted->value(MessageKey::id).toString();
                // keptIds catches repeats within the page, since knownMessageIds() receives them
                // only after the loop. For a, b, a with b deleted, one a is kept.
                if (knownMessageIds().contains(id) || containsMessage(id) || keptIds.contains(id)
                    || wasDeleted(id))
                    continue;
                keptIds.insert(id);
                kept << *converted;
            }
            // A full page can end up empty here, and that ends the paging as well.
            if (kept.isEmpty()) {
                stopPaging(t.noMoreHistoryMessages());
            } else {
                knownMessageIds().unite(keptIds);
                // A list at its top stays there, showing the oldest of the page,
                // also when it was short enough to follow its bottom.
                ChatScrollPosition *list = scrollController;
                // Read before the insertion, which changes the list. A list scrolled further down
                // is not moved from here.
                const bool atTop = list && list->hasPosition() && list->pixels() <= 0;
                const qsizetype count = insertMessages(kept).size();
                if (atTop)
                    list->jumpTo(0);
                Console::print(QStringLiteral("🔄 加载了 %1 条更早的消息").arg(count));
                showNotice({.text = t.loadedHistoryMessages(count), .kind = ChatNotice::Kind::success,
                            .duration = std::chrono::milliseconds(1000), .icon = ChatNotice::Icon::check});
            }
        }
    } catch (const std::exception &error) {
        // The request may fail after the state is gone, and then there is nobody to tell.
        if (!self)
            co_return;
        Console::print(QStringLiteral("❌ 加载更多历史消息失败: ") + AppError::textOf(error));
        showNotice({.text = t.loadHistoryMessagesFailed(), .kind = ChatNotice::Kind::error,
                    .duration = std::chrono::milliseconds(2000), .icon = ChatNotice::Icon::error,
                    .actionLabel = t.retry(), .action = [self] {
                        // By the time the user presses retry, isLoadingMore has been cleared
                        // below, so the call passes the guard.
                        if (self)
                            self->loadMoreHistory();
                    }});
    }
    if (!self)
        co_return;
    // Success, end of history and failure all meet here. Left set, the flag would block every
    // later load.
    isLoadingMore = false;
    if (m_mounted)
        Q_EMIT stateChanged();
}
