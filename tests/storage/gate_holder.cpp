// The running instance of a data folder, until it is killed: takes the lock
// and listens, then prints "ready" (or "failed").
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <cstdio>

#include "platform/instance_gate.h"

namespace {

QCoro::Task<> hold(InstanceGate *gate)
{
    const InstanceGate::Role role = co_await gate->acquire(LaunchRequest{});
    std::puts(role == InstanceGate::Role::Primary ? "ready" : "failed");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    InstanceGate gate(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
    hold(&gate);
    return app.exec();
}
