/*
 * Times pattern generation for the built-in House DNA and for a dense 64-step model, the writing
 * and parsing of DNA text, and the building of one seeded random stream. Each input is built
 * before its timing loop, so only the call under test is measured. The parse cases also report
 * bytes processed.
 */
#include <benchmark/benchmark.h>

#include "model/BuiltInStyles.h"
#include "model/PatternGenerator.h"
#include "model/RhythmDnaText.h"

using namespace veldmoran;

namespace
{
// The state restore's options: four bars, twice the default Activity, 128 hits per bar.
void generateHousePattern (benchmark::State& state)
{
    const RhythmDna house = makeBuiltInRhythmDna (RhythmStyle::House);
    const PatternGenerationOptions options{4, 1.92, 128};
    std::uint64_t seed = 1;
    for (auto _ : state)
    {
        Pattern p = generatePattern (house, seed, options);
        benchmark::DoNotOptimize (p.events.data ());
        // Cycles the seed through 1..16777215 and never reaches 0: 16777215 maps back to 1, and 1
        // maps to 2.
        seed = seed % 16777215 + 1;
    }
}
BENCHMARK (generateHousePattern);

// A dense model: every step and role always plays, so each bar hits the limit.
void generateDensePattern (benchmark::State& state)
{
    RhythmDna dense = makeBuiltInRhythmDna (RhythmStyle::House);
    dense.stepsPerBar = 64;
    // Resizing first gives positions 64 entries, so indices 0..63 below are valid.
    dense.resizePositions (64);
    for (std::uint32_t i = 0; i < 64; ++i)
        dense.positions[i] = {i, 1.0, {1, 1, 1, 1, 1, 1}};
    dense.repeatProbability = 0.0;
    const PatternGenerationOptions options{4, 2.0, 128};
    for (auto _ : state)
    {
        // A fixed seed of 7 makes every iteration do the same work.
        Pattern p = generatePattern (dense, 7, options);
        benchmark::DoNotOptimize (p.events.data ());
    }
}
BENCHMARK (generateDensePattern);

void writeHouseText (benchmark::State& state)
{
    const RhythmDna house = makeBuiltInRhythmDna (RhythmStyle::House);
    for (auto _ : state)
    {
        std::string text = serializeRhythmDna (house);
        benchmark::DoNotOptimize (text.data ());
    }
}
BENCHMARK (writeHouseText);

void parseHouseText (benchmark::State& state)
{
    // The text is serialised once, outside the loop, so only parsing is timed.
    const std::string text = serializeRhythmDna (makeBuiltInRhythmDna (RhythmStyle::House));
    for (auto _ : state)
    {
        auto model = parseRhythmDna (text);
        benchmark::DoNotOptimize (model.has_value ());
    }
    // Bytes processed is iterations times the text length, which gives a parse throughput.
    state.SetBytesProcessed (static_cast<std::int64_t> (state.iterations ()) *
                             static_cast<std::int64_t> (text.size ()));
}
BENCHMARK (parseHouseText);

// The largest model the format allows: 64 positions and 1024 entries per distribution.
void parseLargestText (benchmark::State& state)
{
    RhythmDna big = makeBuiltInRhythmDna (RhythmStyle::House);
    big.stepsPerBar = 64;
    big.resizePositions (64);
    for (std::uint32_t i = 0; i < 64; ++i)
        big.positions[i] = {i, 0.123456789, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6}};
    for (auto& d : big.velocityDistributions)
        d.assign (1024, {0.318309886183791, 0.707106781186547});
    for (auto& d : big.microtimingDistributions)
        d.assign (1024, {-0.0123456789, 0.25});
    const std::string text = serializeRhythmDna (big);
    for (auto _ : state)
    {
        auto model = parseRhythmDna (text);
        benchmark::DoNotOptimize (model.has_value ());
    }
    state.SetBytesProcessed (static_cast<std::int64_t> (state.iterations ()) *
                             static_cast<std::int64_t> (text.size ()));
}
BENCHMARK (parseLargestText);

void buildStreamAndDraw (benchmark::State& state)
{
    std::uint64_t bar = 0;
    for (auto _ : state)
    {
        // The context repeats every 48 bars, the least common multiple of 4, 16 and 6.
        auto s = makeSeededRandom (12345, RandomSalt::longFormHit, hashRandomContext ({bar & 3, bar % 16, bar % 6}));
        benchmark::DoNotOptimize (s.chance (0.5));
        ++bar;
    }
}
BENCHMARK (buildStreamAndDraw);
} // namespace
