#include "ExportTestSupport.h"
#include "export/ExportService.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>

using namespace veldmoran;

namespace
{
struct Recorder final : ExportService::Listener
{
    std::mutex lock;
    std::vector<ExportReport> reports;
    juce::WaitableEvent entered, delivered;
    juce::WaitableEvent gate { true };
    bool holdAtGate = false;
    bool throwInCallback = false;
    std::atomic<bool> busyInCallback { false };
    ExportService* service = nullptr;

    void exportFinished (ExportReport report) override
    {
        busyInCallback = service != nullptr && service->isBusy();
        {
            const std::lock_guard<std::mutex> guard (lock);
            reports.push_back (std::move (report));
        }
        entered.signal();
        if (holdAtGate)
            gate.wait (-1);
        delivered.signal();
        if (throwInCallback)
            throw std::runtime_error ("listener failure");
    }

    std::size_t count()
    {
        const std::lock_guard<std::mutex> guard (lock);
        return reports.size();
    }
};

ExportSnapshot quickGroove()
{
    auto snapshot = test::makePatternSnapshot (1, { test::lockSound (test::makeHit (1, 0, 0.0, RhythmRole::Anchor), 0) });
    snapshot.library = test::makeDrumLibrary();
    return snapshot;
}

// 64 bars of a long form in seven files: several seconds of work.
ExportSnapshot longGroove()
{
    ExportSnapshot snapshot;
    snapshot.longFormRecipe = test::makeHouseRecipe (64, 3, 0.9);
    snapshot.library = test::makeDrumLibrary();
    snapshot.unify = 0.7f;
    return snapshot;
}

ExportSettings named (const char* base)
{
    ExportSettings settings;
    settings.baseName = base;
    return settings;
}

// The final state of a flag the export thread clears right after its callback returned.
bool becomesIdle (const ExportService& service)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + 30000.0;
    while (service.isBusy())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

int filesIn (const juce::File& folder)
{
    return folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*");
}
} // namespace

TEST (ExportService, DeliversOneReportPerJobAndBecomesIdle)
{
    test::TempFolder folder;
    Recorder recorder;
    ExportService service (recorder);
    recorder.service = &service;
    EXPECT_FALSE (service.isBusy());
    ASSERT_TRUE (service.startExport (quickGroove(), named ("A"), folder.get()));
    ASSERT_TRUE (recorder.delivered.wait (60000));
    ASSERT_TRUE (becomesIdle (service));
    ASSERT_EQ (recorder.count(), 1u);
    EXPECT_TRUE (recorder.reports[0].success);
    EXPECT_EQ (recorder.reports[0].message, "8 export files ready");
    EXPECT_TRUE (recorder.busyInCallback);
    EXPECT_EQ (service.getProgress(), 1.0f);
    EXPECT_EQ (filesIn (folder.get()), 8);

    // The next job is accepted again.
    ASSERT_TRUE (service.startExport (quickGroove(), named ("B"), folder.get()));
    ASSERT_TRUE (recorder.delivered.wait (60000));
    ASSERT_TRUE (becomesIdle (service));
    EXPECT_EQ (recorder.count(), 2u);
    EXPECT_EQ (filesIn (folder.get()), 16);
}

TEST (ExportService, ASecondStartWhileOneRunsIsRefusedAndDoesNotDisturbIt)
{
    test::TempFolder folder, other;
    Recorder recorder;
    recorder.holdAtGate = true;
    ExportService service (recorder);
    recorder.service = &service;
    ASSERT_TRUE (service.startExport (quickGroove(), named ("A"), folder.get()));
    EXPECT_FALSE (service.startExport (quickGroove(), named ("B"), other.get())); // right after the start
    ASSERT_TRUE (recorder.entered.wait (60000));
    EXPECT_TRUE (service.isBusy()); // still, while the report is handed over
    EXPECT_FALSE (service.startExport (quickGroove(), named ("C"), other.get()));
    recorder.gate.signal();
    ASSERT_TRUE (recorder.delivered.wait (60000));
    ASSERT_TRUE (becomesIdle (service));
    ASSERT_EQ (recorder.count(), 1u);
    EXPECT_TRUE (recorder.reports[0].success);
    EXPECT_EQ (filesIn (folder.get()), 8);
    EXPECT_EQ (filesIn (other.get()), 0);
}

TEST (ExportService, CancelRollsTheRunningBundleBack)
{
    test::TempFolder folder;
    Recorder recorder;
    ExportService service (recorder);
    ASSERT_TRUE (service.startExport (longGroove(), named ("L"), folder.get()));
    service.cancel();
    ASSERT_TRUE (recorder.delivered.wait (60000));
    ASSERT_EQ (recorder.count(), 1u);
    EXPECT_TRUE (recorder.reports[0].cancelled);
    EXPECT_EQ (recorder.reports[0].message, "Export cancelled");
    EXPECT_TRUE (recorder.reports[0].files.empty());
    EXPECT_EQ (filesIn (folder.get()), 0);
}

TEST (ExportService, DestroyingItDuringAnExportReturnsPromptlyAndLeavesNothing)
{
    test::TempFolder folder;
    Recorder recorder;
    auto service = std::make_unique<ExportService> (recorder);
    ASSERT_TRUE (service->startExport (longGroove(), named ("L"), folder.get()));
    // Wait until the second file is being written.
    const auto end = juce::Time::getMillisecondCounterHiRes() + 60000.0;
    while (service->getProgress() < 1.3f / 7.0f && juce::Time::getMillisecondCounterHiRes() < end)
        std::this_thread::yield();
    ASSERT_GE (service->getProgress(), 1.3f / 7.0f);
    EXPECT_GE (filesIn (folder.get()), 1);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    service.reset();
    const auto took = juce::Time::getMillisecondCounterHiRes() - start;
    std::printf ("[ export service ] destroyed mid-export in %.1f ms\n", took);
    EXPECT_LT (took, 1000.0);
    EXPECT_EQ (recorder.count(), 0u); // an interrupted job's report is not delivered
    EXPECT_EQ (filesIn (folder.get()), 0);
}

TEST (ExportService, AThrowingListenerDoesNotStopTheService)
{
    test::TempFolder folder;
    Recorder recorder;
    recorder.throwInCallback = true;
    ExportService service (recorder);
    ASSERT_TRUE (service.startExport (quickGroove(), named ("A"), folder.get()));
    ASSERT_TRUE (recorder.delivered.wait (60000));
    ASSERT_TRUE (becomesIdle (service));
    ASSERT_TRUE (service.startExport (quickGroove(), named ("B"), folder.get()));
    ASSERT_TRUE (recorder.delivered.wait (60000));
    EXPECT_EQ (recorder.count(), 2u);
}

TEST (ExportService, StopWithNothingRunningAndAPendingJobDropped)
{
    test::TempFolder folder;
    Recorder recorder;
    {
        ExportService service (recorder);
        service.stop();
        EXPECT_FALSE (service.isBusy());
        // The thread is gone: a job accepted now is dropped with the service.
        EXPECT_TRUE (service.startExport (quickGroove(), named ("A"), folder.get()));
    }
    EXPECT_EQ (recorder.count(), 0u);
    EXPECT_EQ (filesIn (folder.get()), 0);
}

// A cancel must not outlive its job: the next job after it runs to the end.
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
        Recorder recorder;
        ExportService service (recorder);
        recorder.service = &service;
        if (row.cancelARunningJob)
        {
            ASSERT_TRUE (service.startExport (longGroove(), named ("L"), folder.get()));
            service.cancel();
            ASSERT_TRUE (recorder.delivered.wait (60000));
            EXPECT_TRUE (recorder.reports[0].cancelled);
        }
        else
        {
            service.cancel();
        }
        ASSERT_TRUE (becomesIdle (service));

        ASSERT_TRUE (service.startExport (quickGroove(), named ("N"), folder.get()));
        ASSERT_TRUE (recorder.delivered.wait (60000));
        const auto& report = recorder.reports.back();
        EXPECT_FALSE (report.cancelled);
        EXPECT_TRUE (report.success);
        EXPECT_EQ (report.message, "8 export files ready");
        EXPECT_EQ (filesIn (folder.get()), 8);
    }
}
