#pragma once

#include <QtGlobal>
#include <cerrno>
#include <signal.h>
#include <sys/types.h>

// Whether a process of this pid runs (one of another user's counts too).
inline bool processAlive(qint64 pid)
{
    if (pid <= 0 || pid != static_cast<pid_t>(pid))
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}
