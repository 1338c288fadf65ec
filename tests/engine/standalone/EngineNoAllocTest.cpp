// Replaces every global allocation function to prove that the audio-thread building blocks
// (effects bus, texture shaper, voice banks, notice queue) never allocate after prepare().

#include "engine/FxBus.h"
#include "engine/HitTriggerNotice.h"
#include "engine/TextureShaper.h"
#include "engine/VoiceEngine.h"
#include "library/TextureTarget.h"
#include "support/TestSounds.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/CountingAllocator.h"

using namespace veldmoran;

namespace
{
// Switches the shared allocation counter on for exactly its own lifetime, so only the braced block
// it lives in is counted; building sounds, buffers and vectors before it, and the checks after it,
// stay out of the total.
struct CountingScope
{
    CountingScope()
    {
        // Zeroing comes before enabling, so no allocation from an earlier scope or test is carried
        // into this count.
        allocations.store (0);
        counting.store (true);
    }
    // Counting stops on scope exit, so the strings built by failing EXPECT messages afterwards do
    // not add to the total.
    ~CountingScope() { counting.store (false); }
};
} // namespace

// Proves the replacement allocators really count, plain and aligned forms alike; without this the
// zero-allocation test below could pass while seeing nothing.
TEST (EngineNoAlloc, CountingSeesAllocations)
{
    std::uint64_t seen = 0;
    {
        CountingScope scope;
        // The volatile pointer keeps the compiler from removing the new/delete pair, which it is
        // allowed to elide.
        auto* volatile p = new int (3);
        delete p;
        auto* volatile q = new (std::align_val_t { 64 }) double;
        ::operator delete (q, std::align_val_t { 64 });
        seen = allocations.load();
    }
    // At least two rather than exactly two, since anything else allocating inside the scope also
    // counts.
    EXPECT_GE (seen, 2u);
}

// Everything is sized before the counting scope: the engine is prepared, the notice queue
// attached, sounds built, output buffers and scratch vectors allocated, so the 700 blocks inside
// may only reuse that storage.
TEST (EngineNoAlloc, BusShaperVoicesAndNoticesNeverAllocate)
{
    constexpr double rate = 48000.0;
    constexpr int maxBlock = 512;

    VoiceEngine engine;
    HitTriggerNoticeQueue queue;
    engine.prepare (rate, maxBlock, 2);
    engine.setNoticeQueue (&queue);

    std::vector<std::shared_ptr<PreparedSample>> sounds;
    for (int i = 0; i < 8; ++i)
        sounds.push_back (veldmoran::testing::makeDrumSound (1 + i % 2, 6000 + 3000 * i, i % 3 == 0 ? 44100.0 : rate,
                                                             60.0f + 150.0f * static_cast<float> (i),
                                                             "sound" + std::to_string (i) + "_long_identifier"));
    TextureTarget target = makeDefaultTextureTarget();
    target.referenceDerived = true;
    target.blend = 0.7f;
    target.centroidHz = 5000.0f;
    TextureProfile collection;
    collection.rms = 0.2f;

    juce::AudioBuffer<float> output (2, 4096);
    juce::AudioBuffer<float> monoOutput (1, 4096);
    FxBus standaloneBus;
    standaloneBus.prepare (rate, maxBlock);
    TextureShaper standaloneShaper;
    BusShapingState standaloneState;
    std::vector<float> left (maxBlock), right (maxBlock);
    // Sized to 64 up front so each read writes into existing storage instead of growing a vector.
    std::vector<HitTriggerNotice> drained (64);

    std::uint64_t started = 0, hits = 0;
    bool heard = false;
    int peakVoices = 0;
    {
        CountingScope scope;
        // Fixed seed, so every run drives the same sequence of voices and chunk lengths.
        std::uint32_t noise = 12345;
        for (int blockIndex = 0; blockIndex < 700; ++blockIndex)
        {
            // Every seventh block is 4096 samples, longer than maxBlock, and is rendered as eight
            // 512-sample chunks; the rest run from 64 to 511, e.g. block 1 gives 64 + 37 = 101.
            const int blockLength = (blockIndex % 7 == 0) ? 4096 : 64 + (blockIndex * 37) % (maxBlock - 64);
            // Every eleventh block renders into a one-channel buffer, so the mono output path is
            // also checked.
            auto& out = (blockIndex % 11 == 0) ? monoOutput : output;
            out.clear();
            engine.setBlockStartSeconds (blockIndex * 0.01);

            // Library and Texture Target changes as the processor applies them.
            if (blockIndex % 200 == 150)
            {
                // Runs at blocks 150, 350 and 550, killing voices and resetting bus and shaper
                // state as a library change would.
                engine.killAllVoices();
                engine.fxBus().reset();
                engine.shaper().resetBusState (engine.busState());
                engine.shaper().setCollectionProfile (collection);
                engine.setBusSkipSamples (144);
            }
            if (blockIndex % 150 == 100)
                engine.shaper().setTextureTarget (target);
            if (blockIndex % 97 == 50)
            {
                // Runs at blocks 50, 147, 244 and so on; the mask keeps the argument between 0 and
                // 63.
                engine.fadeSilencedVoices (static_cast<std::uint32_t> (blockIndex) & 0x3f);
                engine.fxBus().reset();
                engine.setBusSkipSamples (144);
            }

            // Switches every 60 blocks through 0, 0.62 (middle term 0) and 0.81 (0.62 + 0.19).
            const float vozedad = (blockIndex / 60) % 3 == 0 ? 0.0f : 0.62f + 0.19f * static_cast<float> ((blockIndex / 60) % 3 - 1);
            for (int at = 0; at < blockLength; at += maxBlock)
            {
                const int n = std::min (maxBlock, blockLength - at);
                // Every thirteenth block starts 140 voices per chunk, more than the 128 asserted
                // as the peak, which forces voice stealing.
                const int voicesThisChunk = (blockIndex % 13 == 0) ? 140 : 12;
                for (int v = 0; v < voicesThisChunk; ++v)
                {
                    const float r = xorshiftNoise (noise) * 0.5f + 0.5f;
                    const auto& sound = sounds[static_cast<std::size_t> (v + blockIndex) % sounds.size()];
                    const FxQuad fx { r, 0.3f * r, 0.5f * (1.0f - r), (v % 4 == 0) ? r : 0.0f };
                    const TextureQuad texture { r, 1.0f - r, 0.5f, 0.2f * r };
                    // The start offset r * (n - 1) always falls inside the chunk about to be
                    // rendered, and ++hits gives each start a new id.
                    engine.startVoice (sound.get(), 0.5f + r, static_cast<int> (r * static_cast<float> (n - 1)), texture, fx,
                                       ++hits, static_cast<std::uint8_t> (v % 7), v % 5 != 0, static_cast<std::uint64_t> (blockIndex),
                                       true);
                }
                started = engine.getVoiceSerial();
                peakVoices = std::max (peakVoices, engine.activeVoiceCount());
                engine.renderChunk (out, vozedad, at, n);
            }
            heard = heard || out.getMagnitude (0, 0, blockLength) > 0.0f;

            // Draining only every 100 blocks lets the queue fill in between, which is what makes
            // the drop count asserted below nonzero.
            if (blockIndex % 100 == 99)
                queue.read (drained.data(), drained.size());
            if (blockIndex == 500)
                queue.discard();

            // The building blocks used on their own, as the offline export does.
            for (int i = 0; i < maxBlock; ++i)
                left[static_cast<std::size_t> (i)] = right[static_cast<std::size_t> (i)] = xorshiftNoise (noise) * 0.3f;
            // Voice state and shaping state are built on the stack inside the counting scope, so
            // constructing them must not allocate either.
            SignalView view;
            view.channels[0] = left.data();
            view.channels[1] = right.data();
            view.channelCount = 2;
            view.sampleCount = maxBlock;
            VoiceFxState fxState;
            standaloneBus.beginBlock (maxBlock);
            standaloneBus.processVoice (view, fxState, { 0.4f, 0.5f, 0.5f, 0.5f }, 0);
            standaloneBus.renderReturns (view);
            VoiceShaping shaping;
            standaloneShaper.prepareVoice (shaping, sounds[0]->features, 1.0f);
            standaloneShaper.processVoice (view, shaping, 1.0f);
            standaloneShaper.processBus (view, standaloneState, 0.8f);
        }
    }

    EXPECT_EQ (allocations.load(), 0u);
    EXPECT_TRUE (heard);
    EXPECT_EQ (peakVoices, 128); // both banks full, stealing and release copies exercised
    EXPECT_GT (started, 5000u);
    EXPECT_GT (queue.drops(), 0u); // notices into a full queue
}
