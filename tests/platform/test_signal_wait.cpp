// A wait on a signal is resumed once, whatever else arrives in its turn.
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <optional>

#include "platform/signal_wait.h"

using namespace std::chrono_literals;

namespace {

class Emitter : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void value(int v);
    void ping();
};

struct Record {
    int resumed = 0;
    std::optional<int> got;
};

// Waits, then waits again on another emitter: a second resumption from the
// first wait would land in the second one's place.
QCoro::Task<> waitTwice(Emitter *first, Emitter *second, std::chrono::milliseconds limit, Record *record)
{
    auto one = signalWait(first, &Emitter::value, limit);
    record->got = co_await std::move(one);
    ++record->resumed;
    auto two = signalWait(second, &Emitter::value);
    co_await std::move(two);
    ++record->resumed;
}

void drain()
{
    for (int turn = 0; turn < 10; ++turn)
        QCoreApplication::processEvents();
}

} // namespace

class TestSignalWait : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void emittedTwiceInOneTurn()
    {
        Emitter first, second;
        Record record;
        waitTwice(&first, &second, -1ms, &record);
        Q_EMIT first.value(1);
        Q_EMIT first.value(2);
        drain();
        QCOMPARE(record.resumed, 1);
        QCOMPARE(record.got, std::optional<int>(1));
        Q_EMIT second.value(3);
        drain();
        QCOMPARE(record.resumed, 2);
    }

    void limitPassesInTheTurnOfTheSignal()
    {
        Emitter first, second;
        Record record;
        waitTwice(&first, &second, 1ms, &record);
        QThread::msleep(20); // the limit has passed, and its timer is due
        Q_EMIT first.value(1);
        drain();
        QCOMPARE(record.resumed, 1);
        Q_EMIT second.value(3);
        drain();
        QCOMPARE(record.resumed, 2);
    }

    void limitEndsAWaitWithNothing()
    {
        Emitter emitter;
        bool came = true;
        QElapsedTimer clock;
        clock.start();
        auto wait = [](Emitter *e, bool *out) -> QCoro::Task<> {
            auto pinged = signalWait(e, &Emitter::ping, 50ms);
            *out = co_await std::move(pinged);
        };
        QCoro::waitFor(wait(&emitter, &came));
        QVERIFY(!came);
        QVERIFY(clock.elapsed() >= 45);
    }
};

QTEST_GUILESS_MAIN(TestSignalWait)
#include "test_signal_wait.moc"
