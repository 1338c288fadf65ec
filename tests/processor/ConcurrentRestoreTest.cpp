#include <gtest/gtest.h>

#include "processor/VeldmoranAudioProcessor.h"
#include "StateChunkBytes.h"
#include "support/ScopedHome.h"
#include "support/TempFolder.h"

#include <atomic>
#include <thread>

using namespace veldmoran;

namespace
{
// Holds the first listened parameter change, which a restore makes from inside replaceState,
// with the new parameter tree just installed and the processor mutex held.
class HeldReplaceProcessor : public VeldmoranAudioProcessor
{
public:
    using VeldmoranAudioProcessor::VeldmoranAudioProcessor;

    std::atomic<bool> holdNextChange { false };
    // Relaxed on purpose, both ways: the gate must not order the first restore's replacement of
    // the tree before the second restore's first look at it, or ThreadSanitizer could not see
    // a look that takes no lock. Two hosts' threads share nothing of the kind either.
    std::atomic<bool> held { false };
    std::atomic<bool> secondStarted { false };

    void parameterChanged (const juce::String& id, float value) override
    {
        if (holdNextChange.exchange (false))
        {
            held.store (true, std::memory_order_relaxed);
            while (! secondStarted.load (std::memory_order_relaxed))
                std::this_thread::yield();
        }
        VeldmoranAudioProcessor::parameterChanged (id, value);
    }
};

float rawValue (VeldmoranAudioProcessor& processor, const char* id)
{
    return processor.getParameterTree().getRawParameterValue (id)->load();
}
} // namespace

// A restore on the message thread starts while one on a background thread is replacing the
// parameter tree. The second must not look at the live tree before it holds the processor
// mutex; it then runs whole after the first.
TEST (ConcurrentRestore, SecondRestoreWaitsForTheTreeBeingReplaced)
{
    test::ScopedUserFolders userFolders;
    test::TempFolder temp;

    VeldmoranAudioProcessor source (temp.child ("source-presets").getFullPathName());
    const auto defaults = test::save (source);
    const float defaultActivity = rawValue (source, "density");
    auto* activity = source.getParameterTree().getParameter ("density");
    activity->setValueNotifyingHost (activity->convertTo0to1 (0.9f));
    const auto busier = test::save (source);

    HeldReplaceProcessor processor (temp.child ("presets").getFullPathName());
    ASSERT_NE (rawValue (processor, "density"), 0.9f); // so the first restore changes it

    processor.holdNextChange.store (true);
    std::thread background ([&] { processor.setStateInformation (busier.getData(), (int) busier.getSize()); });
    while (! processor.held.load (std::memory_order_relaxed))
        std::this_thread::yield();
    processor.secondStarted.store (true, std::memory_order_relaxed);
    processor.setStateInformation (defaults.getData(), (int) defaults.getSize());
    background.join();

    EXPECT_FLOAT_EQ (rawValue (processor, "density"), defaultActivity);
    const auto restored = test::chunkTree (test::save (processor));
    EXPECT_EQ (restored.getType().toString(), VeldmoranAudioProcessor::parameterTreeType);
    EXPECT_EQ (processor.getStatusText(), "State restored; drop samples to play");
}
