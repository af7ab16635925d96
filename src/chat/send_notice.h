#pragma once

#include <QString>
#include <chrono>
#include <functional>

// A notice for the window's snack bar, raised by the chat's headless code.
// The colour carries the meaning: red failure, orange warning, green success,
// blue work in progress, plain information.
struct SendNotice {
    enum class Kind { plain, success, error, warning, accent };

    QString text;
    Kind kind = Kind::plain;
    std::chrono::milliseconds duration = std::chrono::milliseconds(4000);
    QString actionLabel;
    std::function<void()> action;
};

using SendNoticeSink = std::function<void(const SendNotice &)>;
