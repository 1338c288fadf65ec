#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace veldmoran::test
{
// A point where worker threads wait while the test holds it shut, so the test can look at what
// a request shows before the worker's result lands. Open by default.
class WorkerGate
{
public:
    void shut()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        isOpen = false;
    }

    void open()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            isOpen = true;
        }
        changed.notify_all();
    }

    // Worker side: counts the arrival, then waits while the gate is shut.
    void pass()
    {
        std::unique_lock<std::mutex> lock (mutex);
        ++arrived;
        changed.notify_all();
        changed.wait (lock, [this] { return isOpen; });
    }

    // Test side: true once `count` arrivals in all have been counted (a generous bound only
    // against a hang; nothing is timed).
    bool waitForArrivals (std::size_t count)
    {
        std::unique_lock<std::mutex> lock (mutex);
        return changed.wait_for (lock, std::chrono::minutes (5), [&] { return arrived >= count; });
    }

    // Worker side: the result that passed has been taken.
    void finish()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            ++finished;
        }
        changed.notify_all();
    }

    // Test side: true once `count` results in all have been taken.
    bool waitForFinished (std::size_t count)
    {
        std::unique_lock<std::mutex> lock (mutex);
        return changed.wait_for (lock, std::chrono::minutes (5), [&] { return finished >= count; });
    }

    std::size_t arrivals()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return arrived;
    }

    std::size_t finishedCount()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return finished;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool isOpen = true;
    std::size_t arrived = 0;
    std::size_t finished = 0;
};
} // namespace veldmoran::test
