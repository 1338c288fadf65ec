#pragma once

#include <algorithm>
#include <ctime>
#include <functional>
#include <limits>

namespace veldmoran::test
{
// Work that grows with an input must grow linearly: a scale check compares the work for N
// against the work for N / 10. The measure is the CPU time of the one thread doing the work,
// not a wall clock, so other processes on the machine do not count; the least of three runs
// drops a run that a page fault or a cache flush slowed. Linear work gives a ratio from 10 to
// about 30 (the larger input no longer fits the caches and takes fresh pages); a search over
// every item for each item gives 60 and more. The bound of 50 sits between them.
inline constexpr double kLinearBound = 50.0;

inline double threadCpuSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + (double) now.tv_nsec * 1.0e-9;
}

inline double leastCpuSeconds (const std::function<void()>& work)
{
    double least = std::numeric_limits<double>::max();
    for (int run = 0; run < 3; ++run)
    {
        const auto start = threadCpuSeconds();
        work();
        least = std::min (least, threadCpuSeconds() - start);
    }
    return least;
}
} // namespace veldmoran::test
