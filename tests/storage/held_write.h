#pragma once

#include <QSemaphore>
#include <QString>
#include <QThread>
#include <atomic>
#include <memory>

#include "platform/atomic_file.h"

// Holds the first write of a file that a thread other than the test's own
// starts (a storage worker, caught between its read and its write) until
// release(). Released at the latest when this ends, so that a test that fails
// meanwhile does not hang.
class HeldWrite
{
public:
    explicit HeldWrite(const QString &target)
    {
        AtomicFile::setFaultHookForTesting(
            [state = m_state, target, mine = QThread::currentThread()](const QString &path)
                -> std::optional<AtomicFile::Fault> {
                if (QThread::currentThread() != mine && path == target && !state->held.exchange(true))
                    state->go.acquire();
                return std::nullopt;
            });
    }
    ~HeldWrite()
    {
        release();
        AtomicFile::setFaultHookForTesting({});
    }
    HeldWrite(const HeldWrite &) = delete;
    HeldWrite &operator=(const HeldWrite &) = delete;

    bool held() const { return m_state->held; }
    void release()
    {
        if (!m_state->released.exchange(true))
            m_state->go.release();
    }

private:
    struct State {
        std::atomic<bool> held = false;
        std::atomic<bool> released = false;
        QSemaphore go;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};
