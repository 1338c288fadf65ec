/*
 * Keeps every result delivered to this listener, in arrival order, so a test can block until a
 * given number have come. The callback appends under the mutex and wakes all waiters, and waitFor
 * and count read the same list under that mutex.
 */
#pragma once

#include "library/SampleImportService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace veldmoran::test
{
struct ImportResult
{
    std::shared_ptr<const SampleLibrarySnapshot> snapshot;
    ImportReport report;
};

// Records what a sample import service delivers and lets a test wait for it.
class ImportRecorder final : public SampleImportService::Listener
{
public:
    void sampleImportFinished (std::shared_ptr<const SampleLibrarySnapshot> snapshot,
                               const ImportReport& report) override
    {
        const std::lock_guard<std::mutex> l (mutex);
        results.push_back ({std::move (snapshot), report});
        changed.notify_all ();
        // The throw comes only after the result is stored and the waiters are woken, so a waiting
        // test still receives it.
        if (throwAfterRecording)
            throw std::runtime_error ("listener failure");
    }

    // Waits for the n-th result (counted from 1) and returns it.
    ImportResult waitFor (std::size_t n)
    {
        std::unique_lock<std::mutex> l (mutex);
        const bool arrived = changed.wait_for (l, std::chrono::seconds (120), [&] { return results.size () >= n; });
        EXPECT_TRUE (arrived) << "no result " << n;
        // After a 120-second timeout, an empty result with a null snapshot is returned. Otherwise
        // n counts from 1, so n = 2 reads results[1].
        return arrived ? results[n - 1] : ImportResult{};
    }

    std::size_t count ()
    {
        const std::lock_guard<std::mutex> l (mutex);
        return results.size ();
    }

    std::atomic<bool> throwAfterRecording{false};

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ImportResult> results;
};
} // namespace veldmoran::test
