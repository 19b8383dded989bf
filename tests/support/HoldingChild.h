#pragma once

// A child process that has taken something (a lock, a file, the data folder) and holds it
// until it is killed: what another live process keeps, and what it leaves once it dies.

#include <functional>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

// Forks a child that runs `take` and, when it returns true, holds what it took until it is
// killed; returns once `take` has run: the child, or -1 (the child reaped) when it took
// nothing. What `take` takes must outlive it (made with new, say): the child never returns.
inline pid_t g_holdingChild(const std::function<bool()>& take)
{
    int ready[2];
    // Not passed on to a program that the test starts meanwhile.
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        if (take() && ::write(ready[1], "1", 1) == 1) {
            for (;;)
                ::pause();
        }
        _exit(1);
    }
    ::close(ready[1]);
    char byte = 0;
    const bool holds = child > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (!holds && child > 0)
        ::waitpid(child, nullptr, 0);
    return holds ? child : -1;
}

// Kills the child (SIGKILL) and reaps it.
inline void g_killChild(pid_t child)
{
    if (child > 0 && ::kill(child, SIGKILL) == 0)
        ::waitpid(child, nullptr, 0);
}

// The child, killed and reaped when this goes.
struct KilledChild {
    const pid_t pid;
    ~KilledChild() { g_killChild(pid); }
};
