/*
 * Runs one import to its delivery. A local listener stores the outcome and sets a flag, and the
 * caller waits up to five minutes for that flag before returning a copy of the outcome.
 */
#pragma once

#include "library/SampleImportService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace veldmoran::test
{
struct ImportOutcome
{
    std::shared_ptr<const SampleLibrarySnapshot> snapshot;
    ImportReport report;
};

// Runs one import through a real service (real decoders, slicing, analysis)
// and waits for its delivery.
inline ImportOutcome importFiles (std::vector<juce::String> files, const juce::File& cacheFile)
{
    struct Waiter final : SampleImportService::Listener
    {
        void sampleImportFinished (std::shared_ptr<const SampleLibrarySnapshot> snapshot,
                                   const ImportReport& report) override
        {
            const std::lock_guard<std::mutex> l (mutex);
            outcome = {std::move (snapshot), report};
            // The flag marks delivery rather than the wake-up itself, because a condition variable
            // may wake spuriously, and the wait predicate checks it.
            done = true;
            arrived.notify_all ();
        }
        std::mutex mutex;
        std::condition_variable arrived;
        bool done = false;
        ImportOutcome outcome;
    } waiter;

    {
        // The waiter is declared first, so it outlives the service. The lock is declared last, so
        // it is released before the service is destroyed at the end of this scope.
        SampleImportService service (&waiter, cacheFile.getFullPathName ());
        service.requestImport (std::move (files), nullptr, false, false, true, {});
        std::unique_lock<std::mutex> l (waiter.mutex);
        EXPECT_TRUE (waiter.arrived.wait_for (l, std::chrono::minutes (5), [&] { return waiter.done; }))
            << "the import never delivered";
    }
    return waiter.outcome;
}
} // namespace veldmoran::test
