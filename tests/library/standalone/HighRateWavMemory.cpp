/*
 * Imports three WAV files in turn through SampleImportService and reads the process's peak
 * resident size after each one. This checks that headers declaring huge data sizes do not make the
 * import reserve memory for them. A Recorder listener collects the reports the service delivers,
 * and the test thread blocks on it until the nth report arrives. The first, ordinary file sets a
 * baseline, and the peak after each later import must stay less than 100 MiB above it.
 */
#include <gtest/gtest.h>

#include "library/SampleImportService.h"
#include "support/HostileFiles.h"
#include "support/TempFolder.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <sys/resource.h>

using namespace veldmoran;

// In a process of its own, so the peak resident size is this import's alone.
namespace
{
class Recorder final : public SampleImportService::Listener
{
public:
    // Called once per finished import; the report is appended under the lock and every waiter is
    // woken to recheck the count.
    void sampleImportFinished (std::shared_ptr<const SampleLibrarySnapshot>, const ImportReport& report) override
    {
        const std::lock_guard<std::mutex> l (mutex);
        reports.push_back (report);
        changed.notify_all();
    }

    ImportReport waitFor (std::size_t n)
    {
        std::unique_lock<std::mutex> l (mutex);
        // n is a count, so waitFor (2) returns the second report. After 300 seconds it gives up,
        // records a failure and returns a default report rather than indexing past the end.
        const bool arrived = changed.wait_for (l, std::chrono::seconds (300), [&] { return reports.size() >= n; });
        EXPECT_TRUE (arrived) << "no result " << n;
        return arrived ? reports[n - 1] : ImportReport {};
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ImportReport> reports;
};

long peakResidentKiB()
{
    rusage usage {};
    // ru_maxrss is a high-water mark that never falls, so the difference between two readings
    // measures only how much the peak grew.
    getrusage (RUSAGE_SELF, &usage);
    return usage.ru_maxrss; // KiB on Linux
}

// 100 * 1024 KiB is 100 MiB.
constexpr long limitKiB = 100 * 1024;
} // namespace

TEST (HighRateWavMemory, SixtyByteFileStaysFarBelowThePool)
{
    test::TempFolder temp;
    // A short 16-bit mono kick at 44100 Hz whose true byte count is passed as the declared data
    // size, so this header tells the truth.
    const auto kick = test::kickPcm16 (4410, 44100.0);
    const auto warmUp = temp.child ("warm-up.wav");
    ASSERT_TRUE (test::writeBytes (warmUp.getFullPathName().toStdString(),
                                   test::wavBytes (44100, 1, 16, kick, (std::uint32_t) kick.size())));

    // 60 bytes: a header claiming 4 GiB of data at 2147483647 Hz, then 16 bytes.
    const auto absurd = temp.child ("high-rate.wav");
    const auto bytes = test::wavBytes (2147483647u, 2, 16, std::string (16, '\x11'), 0xFFFFFFFFu);
    ASSERT_EQ (bytes.size(), 60u);
    ASSERT_TRUE (test::writeBytes (absurd.getFullPathName().toStdString(), bytes));
    // The same lie at a rate the import accepts: only the four frames present are read.
    const auto lying = temp.child ("lying.wav");
    ASSERT_TRUE (test::writeBytes (lying.getFullPathName().toStdString(),
                                   test::wavBytes (384000, 2, 16, std::string (16, '\x11'), 0xFFFFFFFFu)));

    Recorder recorder;
    SampleImportService service (&recorder, temp.child ("cache").getChildFile ("c.txt").getFullPathName());

    // A first import brings in the code, the formats and the allocator's first arenas.
    service.requestImport ({ warmUp.getFullPathName() }, nullptr, false, false, true, {});
    EXPECT_EQ (recorder.waitFor (1).message, "1 sounds ready");
    // Reading the peak only after the warm-up keeps the one-time growth from loading code and
    // arenas out of the later differences.
    const long baseline = peakResidentKiB();

    service.requestImport ({ absurd.getFullPathName() }, nullptr, false, false, true, {});
    const auto report = recorder.waitFor (2);
    // The absurd rate makes the file fail outright: it is not reported as cut short by the pool
    // and it adds no entry.
    EXPECT_EQ (report.failedCount, 1);
    EXPECT_EQ (report.poolLimitedCount, 0);
    EXPECT_EQ (report.entryCount, 0);
    const long afterAbsurd = peakResidentKiB();
    EXPECT_LT (afterAbsurd - baseline, limitKiB) << "peak grew by " << (afterAbsurd - baseline) / 1024 << " MiB";

    service.requestImport ({ lying.getFullPathName() }, nullptr, false, false, true, {});
    const auto lyingReport = recorder.waitFor (3);
    EXPECT_EQ (lyingReport.poolLimitedCount, 0);
    // 384000 Hz is accepted, and the 16 data bytes hold 16 / (2 channels × 2 bytes) = 4 frames,
    // far too few to count as truncated.
    EXPECT_EQ (lyingReport.truncatedCount, 0) << "four frames are not a long file";
    const long afterLying = peakResidentKiB();
    EXPECT_LT (afterLying - baseline, limitKiB) << "peak grew by " << (afterLying - baseline) / 1024 << " MiB";

    std::printf ("peak resident size: baseline %ld KiB, +%ld KiB after the 60-byte file, +%ld KiB after the lying one\n",
                 baseline, afterAbsurd - baseline, afterLying - baseline);
}
