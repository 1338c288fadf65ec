#include "ExportTestSupport.h"
#include "export/ExportService.h"
#include "platform/CheckedFileOutputStream.h"
#include "support/NoWorkerThreads.h"
#include "support/TempFolder.h"
#include "support/WriterHeldUntilStop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include <unistd.h>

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

// Every sync call the export's files make, in order, with the file and what the folder held
// at that moment; the first call can be held at a gate.
struct SyncCall
{
    FileSyncKind kind;
    juce::int64 offset, bytes;
    juce::String file;
    int finishedFilesInFolder; // files already under their own names
};

class SyncSpy
{
public:
    explicit SyncSpy (const juce::File& folder, bool holdFirstCall) : folder (folder), holdFirst (holdFirstCall)
    {
        active = this;
        previous = replaceFileSyncStep (&SyncSpy::step);
    }
    ~SyncSpy()
    {
        replaceFileSyncStep (previous);
        active = nullptr;
    }

    std::vector<SyncCall> calls()
    {
        const std::lock_guard<std::mutex> guard (lock);
        return recorded;
    }

    juce::WaitableEvent arrived, gate { true };

private:
    static int step (int fd, FileSyncKind kind, juce::int64 offset, juce::int64 bytes)
    {
        auto& spy = *active;
        SyncCall call { kind, offset, bytes, fileOf (fd), 0 };
        for (const auto& f : spy.folder.findChildFiles (juce::File::findFiles, false, "*"))
            if (! f.getFileName().contains ("_temp"))
                ++call.finishedFilesInFolder;
        bool hold = false;
        {
            const std::lock_guard<std::mutex> guard (spy.lock);
            hold = spy.holdFirst && spy.recorded.empty();
            spy.recorded.push_back (call);
        }
        if (hold)
        {
            spy.arrived.signal();
            spy.gate.wait (-1);
        }
        return syncFileStep (fd, kind, offset, bytes);
    }

    static juce::String fileOf (int fd)
    {
        char path[4096] {};
        const auto n = ::readlink (("/proc/self/fd/" + std::to_string (fd)).c_str(), path, sizeof (path) - 1);
        return n > 0 ? juce::File (juce::String::fromUTF8 (path, (int) n)).getFileName() : juce::String();
    }

    static inline SyncSpy* active = nullptr;
    juce::File folder;
    bool holdFirst;
    FileSyncStep previous = nullptr;
    std::mutex lock;
    std::vector<SyncCall> recorded;
};

// The close comes while the writer is held at its first sync: the first file rendered in full
// (one small bar, less than a sync step) or only its first megabyte (a long groove). The held
// call is the last sync the file gets: it is neither waited for nor synced as a whole, so the
// close never waits for the disk to take a file the rollback then deletes.
TEST (ExportService, ClosingWhileTheWriterIsAboutToSyncMakesNoFurtherSync)
{
    struct Row
    {
        const char* name;
        ExportSnapshot (*groove)();
    };
    for (const auto& row : { Row { "held before syncing a finished file", quickGroove },
                             Row { "held at the first step of a long file", longGroove } })
    {
        SCOPED_TRACE (row.name);
        test::TempFolder folder;
        Recorder recorder;
        SyncSpy spy (folder.get(), true);
        auto service = std::make_unique<ExportService> (recorder);
        ASSERT_TRUE (service->startExport (row.groove(), named ("S"), folder.get()));
        ASSERT_TRUE (spy.arrived.wait (60000));
        service->cancel(); // the close, as the editor's destructor runs it: cancel, then stop and wait
        spy.gate.signal();
        service.reset();

        const auto calls = spy.calls();
        ASSERT_EQ (calls.size(), 1u);
        EXPECT_EQ (calls[0].kind, FileSyncKind::startRange);
        EXPECT_LE (calls[0].bytes, CheckedFileOutputStream::syncStepBytes);
        EXPECT_TRUE (calls[0].file.startsWith ("S-loop_temp")) << calls[0].file;
        EXPECT_EQ (filesIn (folder.get()), 0);
        EXPECT_EQ (recorder.count(), 0u);
    }
}

// Not cancelled, the export stays durable: each file is synced whole, after all its data was
// waited for, before it appears under its own name.
TEST (ExportService, AnExportThatRunsToTheEndSyncsEveryFileBeforeCommittingIt)
{
    test::TempFolder folder;
    Recorder recorder;
    SyncSpy spy (folder.get(), false);
    ExportService service (recorder);
    ASSERT_TRUE (service.startExport (quickGroove(), named ("D"), folder.get()));
    ASSERT_TRUE (recorder.delivered.wait (60000));
    ASSERT_EQ (recorder.count(), 1u);
    ASSERT_TRUE (recorder.reports[0].success);
    ASSERT_EQ (filesIn (folder.get()), 8);

    std::vector<juce::String> syncedWhole;
    std::map<juce::String, juce::int64> awaitedEnd;
    for (const auto& call : spy.calls())
    {
        if (call.kind == FileSyncKind::awaitRange)
        {
            EXPECT_EQ (awaitedEnd[call.file], call.offset) << call.file;
            awaitedEnd[call.file] = call.offset + call.bytes;
        }
        if (call.kind != FileSyncKind::wholeFile)
            continue;
        SCOPED_TRACE (call.file.toStdString());
        EXPECT_TRUE (call.file.contains ("_temp"));
        // The k-th whole-file sync comes while k - 1 files stand under their names.
        EXPECT_EQ (call.finishedFilesInFolder, (int) syncedWhole.size());
        syncedWhole.push_back (call.file);
    }
    ASSERT_EQ (syncedWhole.size(), 8u);
    for (const auto& name : { "D-loop", "D-stem-anchor", "D-stem-backbeat", "D-stem-subdivisions", "D-stem-ghosts",
                              "D-stem-percussion", "D-stem-texture", "D" })
    {
        const auto written = std::find_if (syncedWhole.begin(), syncedWhole.end(), [&] (const juce::String& f) {
            return f.startsWith (juce::String (name) + "_temp");
        });
        ASSERT_NE (written, syncedWhole.end()) << name;
        const auto committed = folder.get().findChildFiles (juce::File::findFiles, false, juce::String (name) + ".*");
        ASSERT_EQ (committed.size(), 1);
        if (committed[0].hasFileExtension ("wav")) // the WAV data was waited for in full before the final sync
        {
            EXPECT_EQ (awaitedEnd[*written], committed[0].getSize()) << name;
        }
    }
}

// The stop tells the window whether it cut a job short: a job rolled back because of the stop,
// or one accepted that never began; not a job that had finished, nor no job at all.
TEST (ExportService, StopTellsWhetherItCutAJobShort)
{
    enum class Job { none, heldInItsFirstFile, delivered, acceptedAfterTheThreadEnded };
    struct Row
    {
        const char* name;
        Job job;
        bool cutShort;
        int filesAfter;
    };
    const Row rows[] = {
        { "no job", Job::none, false, 0 },
        { "a job held in its first file", Job::heldInItsFirstFile, true, 0 },
        { "a job whose report was delivered", Job::delivered, false, 8 },
        { "a job accepted after the thread ended", Job::acceptedAfterTheThreadEnded, true, 0 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        test::TempFolder folder;
        Recorder recorder;
        std::optional<test::WriterHeldUntilStop> writer;
        if (row.job == Job::heldInItsFirstFile)
            writer.emplace (folder.get(), 0);
        ExportService service (recorder);
        switch (row.job)
        {
            case Job::none: break;
            case Job::heldInItsFirstFile:
                ASSERT_TRUE (service.startExport (quickGroove(), named ("H"), folder.get()));
                ASSERT_TRUE (writer->waitUntilHeld());
                break;
            case Job::delivered:
                ASSERT_TRUE (service.startExport (quickGroove(), named ("D"), folder.get()));
                ASSERT_TRUE (recorder.delivered.wait (60000));
                ASSERT_TRUE (becomesIdle (service));
                break;
            case Job::acceptedAfterTheThreadEnded:
                EXPECT_FALSE (service.stop());
                ASSERT_TRUE (service.startExport (quickGroove(), named ("A"), folder.get()));
                break;
        }
        EXPECT_EQ (service.stop(), row.cutShort);
        EXPECT_FALSE (service.stop()) << "told once";
        EXPECT_EQ (filesIn (folder.get()), row.filesAfter);
        EXPECT_EQ (recorder.count(), row.job == Job::delivered ? 1u : 0u);
    }
}

TEST (ExportService, AWorkerThatCannotStartRefusesTheJobAndTheNextStartTriesAgain)
{
    test::TempFolder folder;
    const auto destination = folder.child ("new");
    Recorder recorder;
    test::NoWorkerThreads noThreads;
    ExportService service (recorder);
    recorder.service = &service;

    // Refused at once: not busy, so the window's arrow comes back, and nothing made on disk.
    EXPECT_FALSE (service.startExport (quickGroove(), named ("A"), destination));
    EXPECT_FALSE (service.isWorkerRunning());
    EXPECT_FALSE (service.isBusy());
    EXPECT_FALSE (destination.exists());
    EXPECT_EQ (filesIn (folder.get()), 0);

    noThreads.end();
    ASSERT_TRUE (service.startExport (quickGroove(), named ("A"), destination));
    ASSERT_TRUE (recorder.delivered.wait (60000));
    ASSERT_TRUE (becomesIdle (service));
    ASSERT_EQ (recorder.count(), 1u);
    EXPECT_EQ (recorder.reports[0].message, "8 export files ready");

    // A stopped service does not bring its thread back.
    service.stop();
    EXPECT_FALSE (service.startWorker());
    service.startExport (quickGroove(), named ("B"), destination);
    EXPECT_FALSE (service.isWorkerRunning());
}
