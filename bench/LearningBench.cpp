/*
 * Times RhythmDnaLearner::learn on 100, 300 and 1000 synthetic four-bar drum patterns.
 * makePatterns builds the patterns once, before timing, from a fixed seed. The event total is also
 * counted once, so the reported items processed equal iterations times events.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

#include "learning/RhythmDnaLearner.h"

namespace
{
using namespace veldmoran;

// Drum-like patterns: kick, snare, hats and ghost notes with some timing spread.
std::vector<TrainingPattern> makePatterns (int count, std::uint32_t bars)
{
    // The fixed seed 1234 gives every run and every argument the same patterns, so their timings
    // can be compared.
    std::mt19937 rng (1234);
    std::uniform_real_distribution<double> spread (-0.03, 0.03);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    std::vector<TrainingPattern> patterns;

    for (int i = 0; i < count; ++i)
    {
        TrainingPattern p;
        p.source = "/bench/pattern-" + std::to_string (i) + ".mid";
        p.barCount = bars;
        for (std::uint32_t bar = 0; bar < bars; ++bar)
            for (int sixteenth = 0; sixteenth < 16; ++sixteenth)
            {
                // Sixteenth n lands at n * 0.25 beats plus up to ±0.03 of jitter; the clamp keeps
                // the beat inside the bar, so sixteenth 0 drawn at -0.02 becomes 0.0.
                const double beat = std::clamp (sixteenth * 0.25 + spread (rng), 0.0, 3.999);
                // Roles overlap: sixteenths 0, 4, 8 and 12 are also even, and 4 and 12 are
                // backbeats too, so a bar holds at least 4 + 2 + 8 = 14 events before ghosts.
                if (sixteenth % 4 == 0)
                    p.events.push_back ({bar, beat, RhythmRole::Anchor, 0.8 + 0.2 * unit (rng)});
                if (sixteenth == 4 || sixteenth == 12)
                    p.events.push_back ({bar, beat, RhythmRole::Backbeat, 0.7 + 0.3 * unit (rng)});
                if (sixteenth % 2 == 0)
                    p.events.push_back ({bar, beat, RhythmRole::Subdivision, 0.4 + 0.4 * unit (rng)});
                // This draw happens on every sixteenth, so each step has a 20% ghost chance
                // whatever its other roles.
                if (unit (rng) < 0.2)
                    p.events.push_back ({bar, beat, RhythmRole::Ghost, 0.1 + 0.2 * unit (rng)});
            }
        patterns.push_back (std::move (p));
    }
    return patterns;
}

void BM_LearnFromPatterns (benchmark::State& state)
{
    const auto patterns = makePatterns (static_cast<int> (state.range (0)), 4);
    const RhythmDnaLearner learner;
    const TrainingConfiguration config;
    std::size_t events = 0;
    for (const auto& p : patterns)
        events += p.events.size ();

    for (auto _ : state)
    {
        auto result = learner.learn (patterns, config);
        // A result without dna marks the run as errored, so a failed learn is never reported as a
        // timing.
        if (!result.dna)
            state.SkipWithError ("learning failed");
        benchmark::DoNotOptimize (result);
    }

    // events is summed before the loop, so items processed is iterations times the fixed event
    // count across all patterns.
    state.SetItemsProcessed (static_cast<std::int64_t> (state.iterations () * events));
}
BENCHMARK (BM_LearnFromPatterns)->Arg (100)->Arg (300)->Arg (1000)->Unit (benchmark::kMillisecond);
} // namespace
