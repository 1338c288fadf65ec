#pragma once

#include "export/ExportRecords.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <optional>

namespace veldmoran
{
// The export worker: one thread that runs one bundle at a time and hands each report to its
// listener. Owned by the editor; started at construction (or, when the system had no thread to
// give then, by the next start), stopped (waiting for the running bundle to roll back) by stop()
// or the destructor.
class ExportService : private juce::Thread
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        // Called on the export thread, once per finished job, while isBusy() is still true.
        virtual void exportFinished (ExportReport report) = 0;
    };

    explicit ExportService (Listener& listener);
    ~ExportService() override;

    // False (and the arguments dropped) while another job is accepted or running, or when the
    // worker thread is not running and cannot be started (isWorkerRunning() then reads false).
    // After stop() a job is accepted and dropped with the service.
    bool startExport (ExportSnapshot snapshot, ExportSettings settings, juce::File destination);
    // Starts the worker thread unless it runs; false when it cannot be started or the service was stopped.
    bool startWorker();
    bool isWorkerRunning() const noexcept { return isThreadRunning(); }
    bool isBusy() const noexcept { return busy.load(); }
    float getProgress() const noexcept { return progress.load(); }
    // The running bundle stops before its next file or chunk and rolls back.
    void cancel() noexcept { cancelRequested.store (true); }
    // Cancels, ends the thread and waits for it without a time-out; an interrupted job's report is
    // not delivered and a job still waiting is dropped. True when this stop cut a job short: one
    // that rolled back because of it, or one accepted that never began (a finished one is not).
    bool stop();

private:
    void run() override;
    bool isCancelRequested() const;
    void storeProgress (float value) noexcept;

    Listener& listener;
    juce::CriticalSection jobLock;
    std::optional<ExportJob> pendingJob;
    std::atomic<bool> busy { false };
    std::atomic<bool> cancelRequested { false };
    std::atomic<float> progress { 0.0f };
    std::atomic<bool> jobCutShort { false };
    std::atomic<bool> stopped { false };

    JUCE_DECLARE_NON_COPYABLE (ExportService)
};
} // namespace veldmoran
