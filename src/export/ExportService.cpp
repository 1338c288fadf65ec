#include "export/ExportService.h"

#include "export/OfflineExportRenderer.h"
#include "platform/WorkerThreadStart.h"

#include <algorithm>
#include <cmath>

namespace veldmoran
{
ExportService::ExportService (Listener& receiver)
    : juce::Thread ("Veldmoran offline export"),
      listener (receiver)
{
    // A thread that cannot start now is started by the first export.
    startWorker();
}

ExportService::~ExportService()
{
    stop();
    const juce::ScopedLock lock (jobLock);
    pendingJob.reset();
}

bool ExportService::stop()
{
    stopped.store (true); // no start after this one brings the thread back
    cancelRequested.store (true);
    signalThreadShouldExit();
    notify();
    stopThread (-1);
    busy.store (false);
    // With the thread gone a job still waiting would never begin: it is dropped here.
    bool neverBegan = false;
    {
        const juce::ScopedLock lock (jobLock);
        neverBegan = pendingJob.has_value();
        pendingJob.reset();
    }
    return jobCutShort.exchange (false) || neverBegan;
}

bool ExportService::startWorker()
{
    return ! stopped.load() && startWorkerThread (*this, juce::Thread::Priority::low);
}

bool ExportService::startExport (ExportSnapshot snapshot, ExportSettings settings, juce::File destination)
{
    // Without a thread the job would wait for ever and keep the service busy. After stop() a
    // job is still taken and dropped with the service, and the thread stays down.
    if (! stopped.load() && ! startWorkerThread (*this, juce::Thread::Priority::low))
        return false;
    bool expected = false;
    if (! busy.compare_exchange_strong (expected, true))
        return false;
    cancelRequested.store (false);
    progress.store (0.0f);
    {
        ExportJob job;
        job.snapshot = std::move (snapshot);
        job.settings = std::move (settings);
        job.destination = std::move (destination);
        const juce::ScopedLock lock (jobLock);
        pendingJob = std::move (job);
    }
    notify();
    return true;
}

bool ExportService::isCancelRequested() const
{
    return threadShouldExit() || cancelRequested.load();
}

void ExportService::storeProgress (float value) noexcept
{
    progress.store (std::isfinite (value) ? std::clamp (value, 0.0f, 1.0f) : 0.0f);
}

void ExportService::run()
{
    while (! threadShouldExit())
    {
        std::optional<ExportJob> job;
        {
            const juce::ScopedLock lock (jobLock);
            job.swap (pendingJob);
        }
        if (! job)
        {
            wait (-1);
            continue;
        }

        // No exception leaves the thread: the bundle catches its own, the listener's are swallowed.
        try
        {
            auto report = OfflineExportRenderer::writeBundle (
                job->snapshot, job->settings, job->destination, [this] { return isCancelRequested(); },
                [this] (float value) { storeProgress (value); });
            if (! threadShouldExit())
                listener.exportFinished (std::move (report));
            else if (report.cancelled)
                jobCutShort.store (true);
        }
        catch (...)
        {
        }
        job.reset();
        busy.store (false);
    }
}
} // namespace veldmoran
