#pragma once

#include <QString>
#include <chrono>
#include <functional>

// A snack bar that the chat's headless code asks its screen for. The kind
// says what it means; the screen gives each kind its colour.
struct ChatNotice {
    enum class Kind {
        plain,    // information
        success,
        error,    // a failure
        warning,  // something the application handles itself
        progress, // work under way
    };
    // White, before the text; progress is a small spinning ring.
    enum class Icon { none, progress, arrowDownward, error, info, check, checkCircle };

    QString text;
    Kind kind = Kind::plain;
    std::chrono::milliseconds duration{4000};
    Icon icon = Icon::none;
    QString actionLabel;
    std::function<void()> action;
    // Asked to float above the page; every snack bar on this desktop does.
    bool floating = false;
};

using ChatNoticeSink = std::function<void(const ChatNotice &)>;
