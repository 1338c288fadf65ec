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
    // Relaxed on purpose, both ways: the gate must not order the tree's replacement before what
    // the other thread does meanwhile, or ThreadSanitizer could not see a look that takes no
    // lock. Two host threads share nothing of the kind either.
    std::atomic<bool> held { false };
    std::atomic<bool> released { false };

    void parameterChanged (const juce::String& id, float value) override
    {
        if (holdNextChange.exchange (false))
        {
            held.store (true, std::memory_order_relaxed);
            while (! released.load (std::memory_order_relaxed))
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

// A restore on the message thread while one on a background thread is replacing the parameter
// tree. The chunk's root type is checked without looking at the tree being replaced: a chunk of
// another kind is turned away at once, and the other restore completes.
TEST (ConcurrentRestore, ChunkTypeIsCheckedWithoutTheTreeBeingReplaced)
{
    test::ScopedUserFolders userFolders;
    test::TempFolder temp;

    VeldmoranAudioProcessor source (temp.child ("source-presets").getFullPathName());
    auto* activity = source.getParameterTree().getParameter ("density");
    activity->setValueNotifyingHost (activity->convertTo0to1 (0.9f));
    const auto busier = test::save (source);
    // Another kind of chunk: one of ours would share the pooled type name with the tree being
    // replaced, whose reference count would then order the two restores for ThreadSanitizer.
    const auto foreign = test::toChunk (juce::ValueTree ("OTHER_PLUGIN_STATE"));

    HeldReplaceProcessor processor (temp.child ("presets").getFullPathName());
    ASSERT_NE (rawValue (processor, "density"), 0.9f); // so the restore changes it
    const auto statusBefore = processor.getStatusText();

    processor.holdNextChange.store (true);
    std::thread background ([&] { processor.setStateInformation (busier.getData(), (int) busier.getSize()); });
    while (! processor.held.load (std::memory_order_relaxed))
        std::this_thread::yield();
    processor.setStateInformation (foreign.getData(), (int) foreign.getSize());
    const auto statusMeanwhile = processor.getStatusText();
    processor.released.store (true, std::memory_order_relaxed);
    background.join();

    EXPECT_EQ (statusMeanwhile, statusBefore);
    EXPECT_FLOAT_EQ (rawValue (processor, "density"), 0.9f);
    EXPECT_EQ (processor.getStatusText(), "State restored; drop samples to play");
}
