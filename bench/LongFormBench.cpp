// Time to render one long-form bar: House as the typical case, and the
// heaviest recipe the limits allow (64 positions, 1024-entry distributions,
// full activity and evolution, 128 hits per bar, 512 overrides).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "model/BarEventBuffer.h"
#include "model/BuiltInStyles.h"
#include "model/LongFormRecipe.h"
#include "model/LongFormRender.h"

#include "../tests/model/LongFormTestSupport.h"

namespace
{
using namespace veldmoran;

// Both benchmarks share these settings: length 0 and a cap of 128 events per bar; only family,
// mode, activity and evolution vary.
LongFormSettings settingsFor (GrooveFamily family, LongFormMode mode, double activity, double evolution)
{
    LongFormSettings s;
    s.length = 0;
    s.activity = activity;
    s.evolution = evolution;
    s.maxEventsPerBar = 128;
    s.mode = mode;
    s.family = family;
    return s;
}

// 512 overrides, four in each of the first 128 bars, of every kind.
std::vector<LongFormOverride> makeOverrides()
{
    std::vector<LongFormOverride> overrides;
    for (std::uint64_t bar = 0; bar < 128; ++bar)
    {
        for (std::uint64_t k = 0; k < 4; ++k)
        {
            LongFormOverride o;
            o.absoluteBar = bar;
            // Each override hashes a distinct input from 1 to 512, so ids differ; bar 2, k 3
            // hashes 12.
            o.event.id = splitMix64Finalise (bar * 4 + k + 1);
            o.event.beat = static_cast<double> (k);
            // k 0..3 gives four roles; k 0 is user-drawn, k 1 suppressed, and k 2 and 3 neither.
            o.event.role = static_cast<RhythmRole> (k);
            o.event.velocity = 0.5;
            // A 256-character sample id makes every override carry a long string.
            o.event.sampleId = std::string (256, 's');
            o.userDrawn = k == 0;
            o.suppressed = k == 1;
            overrides.push_back (o);
        }
    }
    return overrides;
}

// Renders one bar per iteration into a single reused buffer, stepping through bars 0..barSpan-1 in
// turn. The hits/bar counter is the total hit count divided by the iteration count.
void renderBars (benchmark::State& state, const LongFormRhythmRecipe& recipe, std::uint64_t barSpan)
{
    BarEventBuffer buffer;
    std::uint64_t bar = 0;
    std::size_t hits = 0;
    for (auto _ : state)
    {
        recipe.renderBar (bar, buffer);
        hits += buffer.count();
        benchmark::DoNotOptimize (buffer);
        // The wrap revisits bar 0 after barSpan - 1; a span of 128 keeps every rendered bar among
        // those carrying overrides.
        bar = (bar + 1) % barSpan;
    }
    state.counters["hits/bar"] = benchmark::Counter (static_cast<double> (hits) / static_cast<double> (state.iterations()));
    // The label is the family name, with " free" appended in free random mode.
    state.SetLabel (std::string (grooveFamilyName (recipe.settings().family))
                    + (recipe.settings().mode == LongFormMode::FreeRandom ? " free" : ""));
}

void BM_LongFormRenderBarHouse (benchmark::State& state)
{
    // Arguments 0..8 pick a family in Dna mode; 9 wraps to family 0 (9 % 9) and switches to
    // FreeRandom.
    const auto family = static_cast<GrooveFamily> (state.range (0) % 9);
    const auto mode = state.range (0) == 9 ? LongFormMode::FreeRandom : LongFormMode::Dna;
    // The House case runs at half activity and evolution and has no overrides.
    const LongFormRhythmRecipe recipe (makeBuiltInRhythmDna (RhythmStyle::House), 1,
                                       settingsFor (family, mode, 0.5, 0.5), {});
    renderBars (state, recipe, 256);
}
BENCHMARK (BM_LongFormRenderBarHouse)->DenseRange (0, 9);

// range(0): family 0..8, or 9 for free random mode; range(1): role probability in percent.
void BM_LongFormRenderBarWorstCase (benchmark::State& state)
{
    const auto family = static_cast<GrooveFamily> (state.range (0) % 9);
    const auto mode = state.range (0) == 9 ? LongFormMode::FreeRandom : LongFormMode::Dna;
    // The argument gives the role probability in percent, so 30 becomes 0.3. Both distributions
    // are at the maximum size, activity and evolution are full, and all 512 overrides apply.
    const LongFormRhythmRecipe recipe (test::makeDenseDna (RhythmDna::maxDistributionSize, static_cast<double> (state.range (1)) / 100.0), 1,
                                       settingsFor (family, mode, 1.0, 1.0), makeOverrides());
    renderBars (state, recipe, 128);
}
// The product gives 10 family/mode cases times 2 probabilities, 20 runs in all.
BENCHMARK (BM_LongFormRenderBarWorstCase)->ArgsProduct ({ benchmark::CreateDenseRange (0, 9, 1), { 30, 100 } });
} // namespace
