/*
 * Checks that a cancel does not carry over to the next export. Whether the cancel came while the
 * service was idle or cut a running long-form job short, a one-hit job started afterwards must
 * finish successfully with 8 files. Reports acts as the service's listener: it stores each report
 * under a mutex and counts it through a WorkerGate, so the test can wait for the n-th report and
 * read it back by index. Between the two jobs the test waits for isBusy to clear, because the
 * service clears it only after the listener returns.
 */
#include "ExportTestSupport.h"
#include "export/ExportService.h"
#include "support/TempFolder.h"
#include "support/WorkerGate.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

using namespace veldmoran;

namespace
{
struct Reports final : ExportService::Listener
{
    test::WorkerGate delivered; // counts the reports; never shut here
    std::mutex lock;
    std::vector<ExportReport> reports;

    void exportFinished (ExportReport report) override
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            // The report is stored before the gate is told, so a waiter woken by finish will find
            // it through at.
            reports.push_back (std::move (report));
        }
        delivered.finish();
    }

    ExportReport at (std::size_t i)
    {
        const std::lock_guard<std::mutex> guard (lock);
        // Returns a copy taken under the lock. An index not yet filled gives a default report, so
        // a missing report fails the checks instead of reading past the end.
        return i < reports.size() ? reports[i] : ExportReport {};
    }
};

ExportSnapshot oneHit()
{
    auto snapshot = test::makePatternSnapshot (1, { test::lockSound (test::makeHit (1, 0, 0.0, RhythmRole::Anchor), 0) });
    snapshot.library = test::makeDrumLibrary();
    return snapshot;
}

// 64 bars of a long form in seven files: far longer than the cancel that follows its start.
ExportSnapshot longForm()
{
    ExportSnapshot snapshot;
    snapshot.longFormRecipe = test::makeHouseRecipe (64, 3, 0.9);
    snapshot.library = test::makeDrumLibrary();
    return snapshot;
}

ExportSettings named (const char* base)
{
    ExportSettings settings;
    settings.baseName = base;
    return settings;
}

// The export thread clears busy right after the listener returned: wait for that final state.
bool becomesIdle (const ExportService& service)
{
    // Gives up after 60 seconds, so a stuck busy flag fails the test instead of hanging it.
    const auto end = juce::Time::getMillisecondCounterHiRes() + 60000.0;
    while (service.isBusy())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}
} // namespace

TEST (ExportService, ANewJobAfterACancelRunsToTheEnd)
{
    struct Row
    {
        const char* name;
        bool cancelARunningJob; // otherwise the cancel comes while nothing runs
    };
    for (const auto& row : { Row { "cancel while idle", false }, Row { "cancel of a running job", true } })
    {
        SCOPED_TRACE (row.name);
        test::TempFolder folder;
        Reports listener;
        ExportService service (listener);
        // Running total of expected reports, passed to waitForFinished so that each wait is for
        // the next report.
        std::size_t reports = 0;
        if (row.cancelARunningJob)
        {
            ASSERT_TRUE (service.startExport (longForm(), named ("L"), folder.get()));
            service.cancel();
            ASSERT_TRUE (listener.delivered.waitForFinished (++reports));
            EXPECT_TRUE (listener.at (0).cancelled);
        }
        else
        {
            service.cancel();
        }
        ASSERT_TRUE (becomesIdle (service));

        ASSERT_TRUE (service.startExport (oneHit(), named ("N"), folder.get()));
        ASSERT_TRUE (listener.delivered.waitForFinished (++reports));
        const auto report = listener.at (reports - 1);
        EXPECT_FALSE (report.cancelled);
        EXPECT_TRUE (report.success);
        EXPECT_EQ (report.message, "8 export files ready");
        // The cancelled job wrote into the same folder, so a count of exactly 8 also shows that it
        // left nothing behind.
        EXPECT_EQ (folder.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 8);
    }
}
