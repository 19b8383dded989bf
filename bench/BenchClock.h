#pragma once

// The clock of the benchmarks: the wall time of a step, its processor time (user and
// system, which the shared machine's load disturbs less than the wall clock) and the
// peak resident size of the process. Header-only, included by one benchmark program each.
#include <sys/resource.h>

#include <chrono>
#include <functional>

namespace benchclock {

inline double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline double peakMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// Started when built: the wall and processor seconds since.
class Stopwatch {
public:
    double wall() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count(); }
    double cpu() const { return cpuSeconds() - m_cpu; }

private:
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    double m_cpu = cpuSeconds();
};

// Milliseconds that `work` takes.
inline double millis(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace benchclock
