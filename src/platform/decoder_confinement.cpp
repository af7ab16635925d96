#include "platform/decoder_confinement.h"

#include <cerrno>
#include <fcntl.h>
#include <initializer_list>
#include <seccomp.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace DecoderConfinement {

namespace {

struct Filter {
    scmp_filter_ctx context = seccomp_init(SCMP_ACT_KILL_PROCESS);
    bool ok = context != nullptr;

    ~Filter()
    {
        if (context)
            seccomp_release(context);
    }

    void allow(int call)
    {
        ok = ok && seccomp_rule_add(context, SCMP_ACT_ALLOW, call, 0) == 0;
    }
    void allowIf(int call, scmp_arg_cmp condition)
    {
        ok = ok && seccomp_rule_add(context, SCMP_ACT_ALLOW, call, 1, condition) == 0;
    }
    void refuse(int call, int error)
    {
        ok = ok && seccomp_rule_add(context, SCMP_ACT_ERRNO(error), call, 0) == 0;
    }
};

} // namespace

bool confine()
{
    Filter filter;
    // Every thread, those started already (the decoders, Qt's scalers) too.
    filter.ok = filter.ok && seccomp_attr_set(filter.context, SCMP_FLTATR_CTL_TSYNC, 1) == 0;

    // The pictures handed over, the requests and what goes back.
    filter.allow(SCMP_SYS(read));
    filter.allowIf(SCMP_SYS(recvmsg), SCMP_A0(SCMP_CMP_EQ, STDIN_FILENO));
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer tells whether memory may be read by writing it to a pipe.
    filter.allow(SCMP_SYS(pipe2));
    filter.allow(SCMP_SYS(write));
#else
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        filter.allowIf(SCMP_SYS(write), SCMP_A0(SCMP_CMP_EQ, unsigned(fd)));
        filter.allowIf(SCMP_SYS(writev), SCMP_A0(SCMP_CMP_EQ, unsigned(fd)));
    }
#endif
    filter.allow(SCMP_SYS(lseek));
    filter.allow(SCMP_SYS(close));
    filter.allow(SCMP_SYS(fstat));
    // Of a descriptor only: no path is looked up.
    filter.allowIf(SCMP_SYS(newfstatat), SCMP_A3(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH));
    filter.allowIf(SCMP_SYS(statx), SCMP_A2(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH));
    for (const int command : {F_GETFL, F_GETFD})
        filter.allowIf(SCMP_SYS(fcntl), SCMP_A1(SCMP_CMP_EQ, unsigned(command)));

    // Memory, none of it to run.
    filter.allowIf(SCMP_SYS(mmap), SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0));
    filter.allowIf(SCMP_SYS(mprotect), SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0));
    filter.allow(SCMP_SYS(munmap));
    filter.allow(SCMP_SYS(mremap));
    filter.allow(SCMP_SYS(madvise));
    filter.allow(SCMP_SYS(brk));

    // Threads, waiting and time.
    filter.allowIf(SCMP_SYS(clone), SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD));
    filter.refuse(SCMP_SYS(clone3), ENOSYS); // its flags cannot be looked at: the C library falls back to clone
    filter.allow(SCMP_SYS(set_robust_list));
    filter.allow(SCMP_SYS(rseq));
    filter.allow(SCMP_SYS(futex));
    filter.allow(SCMP_SYS(sched_yield));
    filter.allow(SCMP_SYS(sched_getaffinity));
    filter.allow(SCMP_SYS(nanosleep));
    filter.allow(SCMP_SYS(clock_nanosleep));
    // A sleep or wait stopped by a signal (SIGSTOP, a debugger) goes on with this.
    filter.allow(SCMP_SYS(restart_syscall));
    filter.allow(SCMP_SYS(clock_gettime));
    filter.allow(SCMP_SYS(clock_getres));
    filter.allow(SCMP_SYS(gettimeofday));
    filter.allow(SCMP_SYS(getpid));
    filter.allow(SCMP_SYS(gettid));
    filter.allow(SCMP_SYS(getrandom));

    // Signals to itself (an abort), and the end.
    filter.allow(SCMP_SYS(rt_sigprocmask));
    filter.allow(SCMP_SYS(rt_sigreturn));
    filter.allow(SCMP_SYS(sigaltstack));
    filter.allowIf(SCMP_SYS(tgkill), SCMP_A0(SCMP_CMP_EQ, unsigned(getpid())));
    filter.allow(SCMP_SYS(exit));
    filter.allow(SCMP_SYS(exit_group));

    if (!filter.ok || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return false;
    return seccomp_load(filter.context) == 0;
}

} // namespace DecoderConfinement
