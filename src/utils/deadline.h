#pragma once

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>

#include "utils/time_scale.h"

// Announces that a raced task has settled.
class DeadlineSignal : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void settled();
};

namespace Deadline {

template <typename T> struct RaceState {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    QPointer<DeadlineSignal> signal;
};

template <typename T> QCoro::Task<> settle(QCoro::Task<T> task, std::shared_ptr<RaceState<T>> state)
{
    try {
        state->value = co_await task;
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    if (state->signal)
        Q_EMIT state->signal->settled();
}

// The task's value, or nothing when the (scaled) limit passes first; an error
// the task raises in time is raised again. A task that runs late goes on by
// itself and its value is dropped.
template <typename T> QCoro::Task<std::optional<T>> within(QCoro::Task<T> task, std::chrono::milliseconds limit)
{
    auto state = std::make_shared<RaceState<T>>();
    DeadlineSignal signal;
    state->signal = &signal;
    settle<T>(std::move(task), state);
    if (!state->done)
        co_await qCoro(&signal, &DeadlineSignal::settled, TimeScale::scaled(limit));
    state->signal = nullptr;
    if (state->error)
        std::rethrow_exception(state->error);
    if (!state->done)
        co_return std::nullopt;
    co_return std::move(state->value);
}

} // namespace Deadline
