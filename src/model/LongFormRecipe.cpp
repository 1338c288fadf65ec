/*
 * Validates long-form settings and per-bar event overrides, and builds the recipe that draws from
 * a rhythm DNA. sanitizeLongFormSettings replaces each invalid setting with a default.
 * normalizeLongFormOverrides drops invalid overrides, sorts them by bar and event id, keeps the
 * last entry per key and caps the count per bar and in total. The recipe constructor chains both
 * steps, falls back to the House DNA when the given one does not validate, and prepares a weighted
 * draw per role for velocity and microtiming. findOverride binary-searches the sorted list, so it
 * relies on the order that normalizing produced.
 */
#include "model/LongFormRecipe.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "model/BuiltInStyles.h"

namespace veldmoran
{
// NaN and infinity take the fallback instead of reaching the clamp.
double clampUnitOr (double x, double fallback) noexcept
{
    if (! std::isfinite (x))
        return fallback;
    return std::clamp (x, 0.0, 1.0);
}

// Length 0 is accepted and means no end: hasBar then accepts every bar.
bool isValidLongFormLength (std::uint16_t length) noexcept
{
    switch (length)
    {
        case 0:
        case 8:
        case 32:
        case 64:
        case 128:
        case 256:
            return true;
        default:
            return false;
    }
}

LongFormSettings sanitizeLongFormSettings (LongFormSettings settings) noexcept
{
    if (! isValidLongFormLength (settings.length))
        settings.length = 64;
    settings.activity = clampUnitOr (settings.activity, 0.5);
    settings.evolution = clampUnitOr (settings.evolution, 0.5);
    // At least one and at most maxLongFormEventsPerBar events per bar.
    settings.maxEventsPerBar = std::clamp<std::uint64_t> (settings.maxEventsPerBar, 1, maxLongFormEventsPerBar);
    // Values outside the enumerators, such as ones cast from stored integers, fall back to Dna.
    if (settings.mode != LongFormMode::Dna && settings.mode != LongFormMode::FreeRandom)
        settings.mode = LongFormMode::Dna;
    if (static_cast<std::uint8_t> (settings.family) >= grooveFamilyCount)
        settings.family = GrooveFamily::Balanced;
    return settings;
}

namespace
{
bool isUnitValue (float v) noexcept
{
    return std::isfinite (v) && v >= 0.0f && v <= 1.0f;
}

// Orders by bar, then by event id; findOverride searches with this same order.
bool keyLess (const LongFormOverride& a, const LongFormOverride& b) noexcept
{
    if (a.absoluteBar != b.absoluteBar)
        return a.absoluteBar < b.absoluteBar;
    return a.event.id < b.event.id;
}

bool sameKey (const LongFormOverride& a, const LongFormOverride& b) noexcept
{
    return a.absoluteBar == b.absoluteBar && a.event.id == b.event.id;
}
} // namespace

bool isValidLongFormOverride (const LongFormOverride& entry) noexcept
{
    const auto& e = entry.event;
    // Id 0 is rejected, and the event's own bar must be 0 because the bar is carried by
    // absoluteBar.
    if (e.id == 0 || e.bar != 0)
        return false;
    if (! std::isfinite (e.beat) || e.beat < 0.0 || e.beat >= 4.0)
        return false;
    if (! std::isfinite (e.velocity) || e.velocity < 0.0 || e.velocity > 1.0)
        return false;
    if (! std::isfinite (e.microtiming) || std::abs (e.microtiming) > 0.125)
        return false;
    // The played position must stay inside the bar as well: beat 3.95 with microtiming +0.1 gives
    // 4.05 and is rejected.
    const double played = e.beat + e.microtiming;
    if (played < 0.0 || played >= 4.0)
        return false;
    if (static_cast<unsigned> (e.role) >= 6)
        return false;
    // A longer id could not be pushed into a BarEventBuffer slot.
    if (e.sampleId.size() > BarEventBuffer::sampleIdRoom)
        return false;
    return isUnitValue (e.textureBrightness) && isUnitValue (e.textureTransient) && isUnitValue (e.textureDecay)
           && isUnitValue (e.textureSaturation) && isUnitValue (e.fxFilterCutoff) && isUnitValue (e.fxDelaySend)
           && isUnitValue (e.fxReverbSend) && isUnitValue (e.fxModulationDepth);
}

std::vector<LongFormOverride> normalizeLongFormOverrides (std::vector<LongFormOverride> overrides,
                                                          std::uint64_t maxEventsPerBar)
{
    overrides.erase (std::remove_if (overrides.begin(), overrides.end(),
                                     [] (const LongFormOverride& o) { return ! isValidLongFormOverride (o); }),
                     overrides.end());
    // The sort is stable, so among equal keys the input order is kept and the last entry is the
    // latest one.
    std::stable_sort (overrides.begin(), overrides.end(), keyLess);

    std::vector<LongFormOverride> result;
    result.reserve (std::min (overrides.size(), maxLongFormOverrides));

    std::uint64_t perBar = 0;
    bool haveRun = false;
    std::uint64_t runBar = 0;
    // Stops once maxLongFormOverrides entries are kept, even if later bars still have entries.
    for (std::size_t i = 0; i < overrides.size() && result.size() < maxLongFormOverrides; ++i)
    {
        // Only the last entry of a run of equal keys counts: the latest edit wins.
        if (i + 1 < overrides.size() && sameKey (overrides[i], overrides[i + 1]))
            continue;

        // Example: with 2 events per bar and bar 5 holding ids 1, 2 and 3, ids 1 and 2 are kept
        // and id 3 is dropped.
        if (! haveRun || overrides[i].absoluteBar != runBar)
            perBar = 0;
        haveRun = true;
        runBar = overrides[i].absoluteBar;

        if (perBar < maxEventsPerBar)
        {
            result.push_back (std::move (overrides[i]));
            ++perBar;
        }
    }
    return result;
}

// overrideList's initialiser reads longFormSettings.maxEventsPerBar, so it needs the sanitised
// settings already built.
LongFormRhythmRecipe::LongFormRhythmRecipe (RhythmDna dna, std::uint64_t seed, const LongFormSettings& settings,
                                            std::vector<LongFormOverride> overrides)
    : rhythmDna (std::move (dna)),
      grooveSeed (seed),
      longFormSettings (sanitizeLongFormSettings (settings)),
      overrideList (normalizeLongFormOverrides (std::move (overrides), longFormSettings.maxEventsPerBar))
{
    // An invalid DNA is replaced rather than rejected, and usedHouseFallback records the swap.
    if (! rhythmDna.validate())
    {
        rhythmDna = makeBuiltInRhythmDna (RhythmStyle::House);
        usedHouseFallback = true;
    }
    // The draws are prepared after any fallback, so they match the DNA that is actually kept.
    for (std::size_t r = 0; r < rhythmRoleCount; ++r)
    {
        velocityDraws[r] = PreparedDistribution (rhythmDna.velocityDistributions[r]);
        microtimingDraws[r] = PreparedDistribution (rhythmDna.microtimingDistributions[r]);
    }
}

PreparedDistribution::PreparedDistribution (std::span<const WeightedValue> entries)
{
    // The totals are summed in list order, as the sequential walk sums them.
    double running = 0.0;
    for (const auto& entry : entries)
    {
        // Negative, zero, NaN and infinite weights are skipped; !(weight > 0) also catches NaN.
        if (! std::isfinite (entry.weight) || ! (entry.weight > 0.0))
            continue;
        running += entry.weight;
        runningTotals.push_back (running);
        values.push_back (entry.value);
    }
    // A total that is not positive or has overflowed to infinity empties the table, and draw then
    // returns the fallback.
    if (! (running > 0.0) || ! std::isfinite (running))
    {
        runningTotals.clear();
        values.clear();
    }
}

double PreparedDistribution::draw (SeededRandom& stream, double fallback) const noexcept
{
    if (runningTotals.empty())
        return fallback;
    // Example: weights 0.72, 0.14 and 0.14 give totals 0.72, 0.86 and 1.0; a unit draw of 0.8
    // makes the target 0.8, and upper_bound finds 0.86, which is index 1.
    const double target = stream.nextUnit() * runningTotals.back();
    // The first entry whose running total exceeds the target; the last one when rounding leaves none.
    const auto it = std::upper_bound (runningTotals.begin(), runningTotals.end(), target);
    const auto index = it == runningTotals.end() ? runningTotals.size() - 1
                                                 : static_cast<std::size_t> (it - runningTotals.begin());
    const double value = values[index];
    // A non-finite stored value yields the fallback.
    return std::isfinite (value) ? value : fallback;
}

bool LongFormRhythmRecipe::hasBar (std::uint64_t bar) const noexcept
{
    return longFormSettings.length == 0 || bar < longFormSettings.length;
}

const LongFormOverride* LongFormRhythmRecipe::findOverride (std::uint64_t absoluteBar,
                                                            std::uint64_t eventId) const noexcept
{
    // The comparison matches keyLess, and the list is sorted with unique keys, so lower_bound
    // lands on the key or on the first entry after it.
    const auto it = std::lower_bound (overrideList.begin(), overrideList.end(), std::pair { absoluteBar, eventId },
                                      [] (const LongFormOverride& o, const std::pair<std::uint64_t, std::uint64_t>& key)
                                      {
                                          if (o.absoluteBar != key.first)
                                              return o.absoluteBar < key.first;
                                          return o.event.id < key.second;
                                      });
    // Returns nullptr when there is no exact match; the pointer stays valid only while
    // overrideList is unchanged.
    if (it == overrideList.end() || it->absoluteBar != absoluteBar || it->event.id != eventId)
        return nullptr;
    return &*it;
}
} // namespace veldmoran
