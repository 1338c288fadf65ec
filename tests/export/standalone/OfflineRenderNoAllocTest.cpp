// Replaces every global allocation function to prove that the offline renderer allocates
// nothing per hit or per chunk once its state is built.

#include "../ExportTestSupport.h"
#include "export/ExportEvents.h"
#include "export/ExportRules.h"
#include "export/OfflineRenderState.h"

#include <gtest/gtest.h>

#include "support/CountingAllocator.h"

using namespace veldmoran;

namespace
{
// Zeroes the shared allocation counter and turns counting on for the scope's lifetime. Only
// allocations made between construction and destruction are counted.
struct CountingScope
{
    CountingScope()
    {
        countOnlyThisThread();
        allocations.store (0);
        counting.store (true);
    }
    ~CountingScope() { counting.store (false); }
};

struct Outcome
{
    std::uint64_t allocations = 0;
    std::size_t scheduled = 0;
    int chunks = 0;
    double energy = 0.0;
    bool ok = false;
};

// The whole render state is built before counting starts, so setup allocations are excluded and
// only the render call runs inside a CountingScope. Energy sums the squares of the left channel's
// samples, to check that the render produced sound.
Outcome renderCounting (const ExportSnapshot& snapshot, const ExportSettings& settings, ExportAudioPart part)
{
    Outcome out;
    const auto frames = computeExportFrameCount (snapshot, settings);
    auto events = buildExportEvents (snapshot);
    if (! frames || ! events)
        return out;
    auto state = std::make_unique<OfflineRenderState> (snapshot, settings, part, *frames, std::move (*events));
    out.scheduled = state->getSchedule().size();
    // The sink and the cancel check are built before the scope, so any storage they need is not
    // counted against the render.
    const OfflineRenderState::Sink sink = [&out] (const juce::AudioBuffer<float>& chunk, int n, std::int64_t, std::int64_t) {
        ++out.chunks;
        for (int i = 0; i < n; ++i)
            out.energy += (double) chunk.getSample (0, i) * chunk.getSample (0, i);
        return true;
    };
    const OfflineRenderState::CancelCheck cancel = [] { return false; };
    juce::String error;
    error.preallocateBytes (64); // a text the render clears on success
    {
        CountingScope scope;
        out.ok = state->render (sink, cancel, &error);
        // Read inside the scope, before the destructor turns counting off.
        out.allocations = allocations.load();
    }
    return out;
}
} // namespace

TEST (OfflineRenderNoAlloc, CountingSeesAllocations)
{
    std::uint64_t seen = 0;
    {
        CountingScope scope;
        // The volatile pointer keeps the compiler from dropping the new/delete pair. Without a
        // counted allocation here, a zero in the other tests would prove nothing.
        auto* volatile p = new int (3);
        delete p;
        seen = allocations.load();
    }
    EXPECT_GE (seen, 1u);
}

TEST (OfflineRenderNoAlloc, ADenseLongFormMixAndAStemRenderWithoutAllocating)
{
    ExportSnapshot snapshot;
    snapshot.longFormRecipe = test::makeHouseRecipe (8, 99, 1.0);
    snapshot.library = test::makeDrumLibrary (44100.0, 30000); // resampled, long enough to overlap
    snapshot.unify = 0.8f;
    snapshot.species = 0.7f;
    snapshot.roleSample[2] = 3;
    ExportSettings settings;
    // A 333-frame block limit splits the render into many chunks, which is why the test expects
    // more than 2000 of them.
    settings.maxBlockSize = 333;
    // Both the full mix and the Subdivision stem must render with zero allocations.
    for (const auto part : { ExportAudioPart::Mix, ExportAudioPart::Subdivision })
    {
        const auto outcome = renderCounting (snapshot, settings, part);
        EXPECT_TRUE (outcome.ok);
        EXPECT_GT (outcome.scheduled, part == ExportAudioPart::Mix ? 80u : 10u);
        EXPECT_GT (outcome.chunks, 2000);
        EXPECT_GT (outcome.energy, 1.0);
        EXPECT_EQ (outcome.allocations, 0u);
    }
}

TEST (OfflineRenderNoAlloc, StealingIntoTheReleaseBankAllocatesNothing)
{
    std::vector<RhythmEvent> hits;
    std::uint64_t id = 1;
    // 16 onsets with 20 hits each give 320 events with ids 1 to 320, with roles cycling through 0
    // to 5. With two-second samples, many voices overlap at each onset, which is the case the
    // test's name calls stealing.
    for (int k = 0; k < 16; ++k)
        for (int layer = 0; layer < 20; ++layer, ++id)
        {
            auto hit = test::lockSound (test::makeHit (id, 0, 0.25 * k, (RhythmRole) (layer % 6)), layer % 6);
            hit.fxDelaySend = 0.5f;
            hit.fxReverbSend = 0.5f;
            hits.push_back (hit);
        }
    auto snapshot = test::makePatternSnapshot (1, std::move (hits));
    snapshot.library = test::makeDrumLibrary (48000.0, 96000); // two seconds: every voice still sounds
    snapshot.unify = 1.0f;
    const auto outcome = renderCounting (snapshot, ExportSettings {}, ExportAudioPart::Mix);
    EXPECT_TRUE (outcome.ok);
    EXPECT_EQ (outcome.scheduled, 320u);
    EXPECT_EQ (outcome.allocations, 0u);
}
