/*
 * Test helpers for long-form rendering: builders for settings, a House-based recipe and overrides
 * with fixed defaults, a worst-case dense rhythm model, and equality checks for hits and rendered
 * bars. The checks are layered: sameBar compares a bar's position, count and context, then calls
 * sameHit on each hit, which calls sameBits on every floating field. Floats are therefore compared
 * by representation rather than value, so two renders match only if they are bit-identical. All
 * helpers are inline so several test files can include this header.
 */
#pragma once

#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

#include "model/BarEventBuffer.h"
#include "model/BuiltInStyles.h"
#include "model/LongFormRecipe.h"
#include "model/LongFormRender.h"

namespace veldmoran::test
{
// Nine groove families in one array, so tests can loop over each of them.
inline constexpr GrooveFamily allGrooveFamilies[] = {
    GrooveFamily::Balanced, GrooveFamily::Minimal,    GrooveFamily::Pocket,     GrooveFamily::Broken,
    GrooveFamily::Rolling,  GrooveFamily::HalfTime,   GrooveFamily::DoubleTime, GrooveFamily::FillDriven,
    GrooveFamily::PercussionLed,
};

// With no arguments this gives Balanced, Dna mode, activity and evolution of 0.5, length 0 and a
// cap of 128 hits per bar. Fields not set here keep their LongFormSettings defaults.
inline LongFormSettings makeSettings (GrooveFamily family = GrooveFamily::Balanced,
                                      LongFormMode mode = LongFormMode::Dna, double activity = 0.5,
                                      double evolution = 0.5, std::uint16_t length = 0,
                                      std::uint64_t maxEventsPerBar = 128)
{
    LongFormSettings s;
    s.length = length;
    s.activity = activity;
    s.evolution = evolution;
    s.maxEventsPerBar = maxEventsPerBar;
    s.mode = mode;
    s.family = family;
    return s;
}

inline LongFormRhythmRecipe makeHouseRecipe (const LongFormSettings& settings, std::uint64_t seed = 1,
                                             std::vector<LongFormOverride> overrides = {})
{
    // The built-in House DNA is the model. The overrides vector is taken by value and moved into
    // the recipe, so the caller's list is copied only once.
    return LongFormRhythmRecipe (makeBuiltInRhythmDna (RhythmStyle::House), seed, settings, std::move (overrides));
}

// With the defaults this is a user-drawn, unsuppressed Ghost hit at beat 1.0. Velocity is always
// 0.4, and other event fields keep their defaults, so tests pass only the bar and the id.
inline LongFormOverride makeOverride (std::uint64_t absoluteBar, std::uint64_t id, double beat = 1.0,
                                      RhythmRole role = RhythmRole::Ghost, bool userDrawn = true,
                                      bool suppressed = false)
{
    LongFormOverride o;
    o.absoluteBar = absoluteBar;
    o.event.id = id;
    o.event.beat = beat;
    o.event.role = role;
    o.event.velocity = 0.4;
    o.userDrawn = userDrawn;
    o.suppressed = suppressed;
    return o;
}

// A model of 64 steps where every step and role may play, with distributions
// of `entries` values each: the heaviest model the format allows.
inline RhythmDna makeDenseDna (std::size_t entries = 1024, double roleProbability = 1.0)
{
    RhythmDna dna;
    dna.id = "dense";
    dna.name = "Dense";
    dna.stepsPerBar = 64;
    // Positions are resized before the loop writes them by index.
    dna.resizePositions (64);
    for (std::uint32_t i = 0; i < 64; ++i)
    {
        dna.positions[i].step = i;
        dna.positions[i].probability = 1.0;
        dna.positions[i].roleProbability.fill (roleProbability);
    }
    for (std::size_t r = 0; r < rhythmRoleCount; ++r)
    {
        for (std::size_t k = 0; k < entries; ++k)
        {
            // x runs from 0 up to (entries - 1) / entries, for example in steps of 1/1024 with the
            // default. Microtiming values are shifted by 0.5 into [-0.5, 0.5). Weights cycle
            // through 1..7 for velocity and 1..5 for microtiming, so every entry can be drawn.
            // With entries = 0 all distributions stay empty.
            const double x = static_cast<double> (k) / static_cast<double> (entries);
            dna.velocityDistributions[r].push_back ({ x, 1.0 + static_cast<double> (k % 7) });
            dna.microtimingDistributions[r].push_back ({ x - 0.5, 1.0 + static_cast<double> (k % 5) });
        }
    }
    return dna;
}

inline bool sameBits (double a, double b)
{
    // Comparing raw bits differs from ==: +0.0 and -0.0 count as different, and NaNs with the same
    // payload count as equal.
    return std::bit_cast<std::uint64_t> (a) == std::bit_cast<std::uint64_t> (b);
}

inline bool sameBits (float a, float b)
{
    return std::bit_cast<std::uint32_t> (a) == std::bit_cast<std::uint32_t> (b);
}

inline bool sameHit (const RhythmEvent& a, const RhythmEvent& b)
{
    // Every listed field must match, including all lock flags and every texture and fx value. The
    // floating fields go through sameBits.
    return a.id == b.id && a.bar == b.bar && sameBits (a.beat, b.beat) && a.role == b.role
           && sameBits (a.velocity, b.velocity) && sameBits (a.microtiming, b.microtiming) && a.sampleId == b.sampleId
           && a.lockWhole == b.lockWhole && a.lockPosition == b.lockPosition && a.lockRole == b.lockRole
           && a.lockVelocity == b.lockVelocity && a.lockTiming == b.lockTiming && a.lockSample == b.lockSample
           && a.lockTexture == b.lockTexture && a.lockFx == b.lockFx
           && sameBits (a.textureBrightness, b.textureBrightness) && sameBits (a.textureTransient, b.textureTransient)
           && sameBits (a.textureDecay, b.textureDecay) && sameBits (a.textureSaturation, b.textureSaturation)
           && sameBits (a.fxFilterCutoff, b.fxFilterCutoff) && sameBits (a.fxDelaySend, b.fxDelaySend)
           && sameBits (a.fxReverbSend, b.fxReverbSend) && sameBits (a.fxModulationDepth, b.fxModulationDepth);
}

// Bit-for-bit equality of two rendered bars, context included.
inline bool sameBar (const BarEventBuffer& a, const BarEventBuffer& b)
{
    // Position and count are checked first, so the hit loop below stays within both buffers.
    if (a.absoluteBar() != b.absoluteBar() || a.count() != b.count())
        return false;
    const auto& ca = a.context();
    const auto& cb = b.context();
    // Every context field must match. Intensity is compared by bits, like the hit fields.
    if (ca.bar != cb.bar || ca.phrase4Index != cb.phrase4Index || ca.phrase8Index != cb.phrase8Index
        || ca.phrase16Index != cb.phrase16Index || ca.phrase32Index != cb.phrase32Index
        || ca.barInPhrase != cb.barInPhrase || ca.fillBar != cb.fillBar || ca.bigFillBar != cb.bigFillBar
        || ! sameBits (ca.intensity, cb.intensity))
        return false;
    for (std::size_t i = 0; i < a.count(); ++i)
        if (! sameHit (a[i], b[i]))
            return false;
    return true;
}
} // namespace veldmoran::test
