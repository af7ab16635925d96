// A write that never finishes, until the process is killed: opens the writer
// on the path given, writes part of the file, prints "ready" (or "failed")
// and waits.
#include <cstdio>
#include <unistd.h>

#include "platform/atomic_file.h"

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    AtomicFile file(QString::fromLocal8Bit(argv[1]));
    const bool started = file.open() && file.write("partial");
    std::puts(started ? "ready" : "failed");
    std::fflush(stdout);
    if (!started)
        return 1;
    for (;;)
        ::pause();
}
