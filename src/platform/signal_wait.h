#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

// Awaiting the next emission of a signal, resumed exactly once.
//
// qCoro(object, &Class::signal) connects queued and resumes its waiter from
// every delivery already posted: a signal emitted twice in one turn, or
// emitted in the turn its time limit passes, resumes the waiter a second time
// after it went on, often into a freed frame. Here every delivery and the
// time limit check one shared state, and only the first one resumes.
//
//   auto fired = signalWait(job, &Job::finished, 3s);
//   const auto result = co_await std::move(fired); // std::optional<Job *>
//
// The result: for a signal without arguments, whether it came; for one
// argument, std::optional of it; else std::optional of a tuple of them.
// Like qCoro, a wait on an object that is destroyed first only ends by its
// time limit.
namespace signal_wait_detail {

template <typename... Args> struct Payload {
    using type = std::tuple<std::remove_cvref_t<Args>...>;
};
template <typename Arg> struct Payload<Arg> {
    using type = std::remove_cvref_t<Arg>;
};
template <> struct Payload<> {
    using type = std::tuple<>;
};

template <typename Value> struct State {
    std::coroutine_handle<> waiter;
    std::optional<Value> value;
    QMetaObject::Connection connection;
    QPointer<QTimer> limit;

    void stop()
    {
        QObject::disconnect(connection);
        if (limit) {
            limit->stop();
            limit->deleteLater(); // not from inside its own timeout
        }
    }
    void finish()
    {
        const std::coroutine_handle<> resumed = std::exchange(waiter, {});
        stop();
        if (resumed)
            resumed.resume();
    }
};

template <typename Sender, typename Signal, typename... Args> class Awaiter
{
public:
    using Value = typename Payload<Args...>::type;

    Awaiter(Sender *sender, Signal signal, std::chrono::milliseconds limit)
        : m_sender(sender), m_signal(signal), m_limit(limit), m_state(std::make_shared<State<Value>>())
    {
    }
    Awaiter(Awaiter &&) noexcept = default;
    Awaiter(const Awaiter &) = delete;
    Awaiter &operator=(const Awaiter &) = delete;
    ~Awaiter()
    {
        // A frame destroyed while it waits must not be resumed afterwards.
        if (m_state) {
            m_state->waiter = {};
            m_state->stop();
        }
    }

    bool await_ready() const noexcept { return m_sender.isNull(); }

    void await_suspend(std::coroutine_handle<> waiter)
    {
        m_state->waiter = waiter;
        const std::shared_ptr<State<Value>> state = m_state;
        m_state->connection = QObject::connect(
            m_sender.data(), m_signal, m_sender.data(),
            [state](const std::remove_cvref_t<Args> &...args) {
                if (!state->waiter)
                    return;
                state->value.emplace(args...);
                state->finish();
            },
            Qt::QueuedConnection);
        if (m_limit.count() >= 0) {
            auto *timer = new QTimer;
            timer->setSingleShot(true);
            const std::weak_ptr<State<Value>> weak = m_state;
            QObject::connect(timer, &QTimer::timeout, timer, [weak] {
                if (const auto alive = weak.lock())
                    alive->finish();
            });
            m_state->limit = timer;
            timer->start(m_limit);
        }
    }

    auto await_resume()
    {
        if constexpr (sizeof...(Args) == 0)
            return m_state->value.has_value();
        else
            return std::move(m_state->value);
    }

private:
    QPointer<Sender> m_sender;
    Signal m_signal;
    std::chrono::milliseconds m_limit;
    std::shared_ptr<State<Value>> m_state;
};

} // namespace signal_wait_detail

// One signal for a wait on any of several: connect each source to fire().
class SignalRelay : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    void fire() { Q_EMIT fired(); }
Q_SIGNALS:
    void fired();
};

template <typename Sender, typename Owner, typename... Args>
    requires std::is_base_of_v<Owner, Sender>
auto signalWait(Sender *sender, void (Owner::*signal)(Args...),
                std::chrono::milliseconds limit = std::chrono::milliseconds(-1))
{
    return signal_wait_detail::Awaiter<Sender, void (Owner::*)(Args...), Args...>(sender, signal, limit);
}
