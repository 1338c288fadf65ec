#include <gtest/gtest.h>

#include "processor/VeldmoranAudioProcessor.h"
#include "support/AudioFixtures.h"
#include "support/DispatchUntil.h"
#include "support/ScopedHome.h"
#include "support/TempFolder.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

using namespace veldmoran;

namespace
{
// What the test sees of a processor while it is destroyed. Owned by the test, so it outlives
// the processor.
struct TeardownWatch : juce::AudioProcessorListener
{
    // Set when the destruction starts (the test subclass's destructor runs first).
    std::atomic<bool> teardownBegan { false };
    std::atomic<bool> destroyed { false };
    // An asynchronous update told the host of a change after the destruction had started.
    std::atomic<bool> updateDuringTeardown { false };

    // The held import result: it arrived, and the processor has taken it.
    std::mutex mutex;
    std::condition_variable changed;
    bool importArrived = false;
    std::atomic<bool> importTaken { false };
    // Off the message thread: the update that result triggered has been dealt with.
    std::atomic<bool> holdUntilUpdateSettles { false };
    std::atomic<bool> updateSettled { false };

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override
    {
        if (! teardownBegan.load())
            return;
        updateDuringTeardown.store (true);
        // The update is held here until the processor is gone. Relaxed on purpose: the wait must
        // not order the teardown before what the update does next, or ThreadSanitizer would take
        // that late access for a synchronised one.
        while (! destroyed.load (std::memory_order_relaxed))
            std::this_thread::yield();
    }
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

    bool waitForImportArrival()
    {
        std::unique_lock<std::mutex> lock (mutex);
        return changed.wait_for (lock, std::chrono::minutes (5), [this] { return importArrived; });
    }
};

// A processor whose import result waits until its worker is told to stop, so the result is
// delivered while the destructor stops the workers, as a host's late import would be.
class HeldImportProcessor : public VeldmoranAudioProcessor
{
public:
    HeldImportProcessor (juce::String presets, TeardownWatch& w) : VeldmoranAudioProcessor (std::move (presets)), watch (w) {}

    // Stops nothing itself: the base destructor's own order is what the test is about.
    ~HeldImportProcessor() override { watch.teardownBegan.store (true); }

    void sampleImportFinished (std::shared_ptr<const SampleLibrarySnapshot> snapshot, const ImportReport& report) override
    {
        {
            const std::lock_guard<std::mutex> lock (watch.mutex);
            watch.importArrived = true;
        }
        watch.changed.notify_all();
        EXPECT_TRUE (test::waitForState ([] { return juce::Thread::currentThreadShouldExit(); }));
        VeldmoranAudioProcessor::sampleImportFinished (std::move (snapshot), report);
        watch.importTaken.store (true);
        // The destructor waits for this worker: keep it waiting until the message thread has run
        // the update the result triggered, or is held inside it.
        if (watch.holdUntilUpdateSettles.load())
        {
            EXPECT_TRUE (test::waitForState (
                [this] { return watch.updateSettled.load() || watch.updateDuringTeardown.load(); }));
        }
    }

private:
    TeardownWatch& watch;
};

enum class DestroyedOn
{
    messageThread,
    otherThread
};

const char* nameOf (DestroyedOn where)
{
    return where == DestroyedOn::messageThread ? "MessageThread" : "OtherThread";
}

void PrintTo (DestroyedOn where, std::ostream* out)
{
    *out << nameOf (where);
}

class ShutdownTest : public ::testing::TestWithParam<DestroyedOn>
{
protected:
    test::ScopedUserFolders userFolders;
    test::TempFolder temp;
    TeardownWatch watch;

    // A processor with a new import's result held, and no message left over from before.
    std::unique_ptr<HeldImportProcessor> processorWithHeldImport()
    {
        const auto kick = temp.child ("kick.wav");
        EXPECT_TRUE (test::writeWav (kick, 48000.0, 1, 9600,
                                     [] (int, juce::int64 i) { return test::drumLoopSample (48000.0, 1.0, i); }));
        auto processor = std::make_unique<HeldImportProcessor> (temp.child ("presets").getFullPathName(), watch);
        // No ticks: a tick calls in through the dynamic type, which only a derived test class's
        // destructor changes, a race of the test's own. Ticks only trigger updates, and this
        // test triggers its update otherwise.
        processor->stopTimer();
        processor->addListener (&watch);
        processor->importSamples ({ kick.getFullPathName() });
        EXPECT_TRUE (watch.waitForImportArrival());
        test::dispatchUntil ([] { return false; });
        return processor;
    }
};
} // namespace

// A result delivered while the workers stop triggers an update. Once the destruction has begun
// that update must not run, on whichever thread the host destroys the processor, and
// destroying on the message thread must not wait for a worker that waits for it.
TEST_P (ShutdownTest, NoUpdateRunsOnceDestructionBegins)
{
    auto processor = processorWithHeldImport();

    if (GetParam() == DestroyedOn::messageThread)
    {
        processor.reset();
        watch.destroyed.store (true);
        test::dispatchUntil ([] { return false; }); // whatever the teardown left queued
    }
    else
    {
        watch.holdUntilUpdateSettles.store (true);
        auto* raw = processor.release();
        std::thread host ([&watch = watch, raw] {
            delete raw;
            watch.destroyed.store (true);
        });
        // The message thread's loop. The processor is only looked at while the import worker,
        // and so the destructor, waits for the update to settle.
        while (! watch.destroyed.load())
        {
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                std::this_thread::yield();
            if (! watch.destroyed.load() && watch.importTaken.load() && ! watch.updateSettled.load()
                && ! raw->isUpdatePending())
                watch.updateSettled.store (true);
        }
        host.join();
    }

    EXPECT_TRUE (watch.importTaken.load());
    EXPECT_FALSE (watch.updateDuringTeardown.load());
}

INSTANTIATE_TEST_SUITE_P (DestroyedOn, ShutdownTest,
                          ::testing::Values (DestroyedOn::messageThread, DestroyedOn::otherThread),
                          [] (const auto& info) { return std::string (nameOf (info.param)); });
