/*
 * Keeps the user's edits alive when a groove is rebuilt. Small helpers key hits by bar, beat and
 * role, copy locked aspects from an old hit onto a new one, and clamp override microtiming.
 * carryOverOverrides gathers the edited and locked hits of the old recipe and pattern, renders the
 * new recipe bar by bar, and matches each one to a generated hit: first by id, then by role and
 * beat, or by nearest sounding position in free-random mode. A ClaimedHits list of (bar, id) pairs
 * stops two edits from taking the same new hit. assignPatternSounds, buildPreviewPattern and
 * applyPatternLocks turn a recipe or rebuilt pattern into a playable pattern with sounds and
 * locks.
 */
#include "processor/Regeneration.h"

#include "engine/SoundChoice.h"
#include "model/BarEventBuffer.h"
#include "model/SeededRandom.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace veldmoran
{
// Rounds to the nearest millionth of a quarter, so 1.5 gives 1500000. A non-finite beat maps to 0,
// so keys and comparisons stay defined.
std::int64_t beatMicros (double beat) noexcept
{
    if (! std::isfinite (beat))
        return 0;
    return (std::int64_t) std::llrint (beat * 1000000.0);
}

std::uint64_t hitKey (std::uint64_t bar, const RhythmEvent& hit) noexcept
{
    // Negative micros clamp to 0. A beat inside a 4-beat bar is at most 4000000 micros, which fits
    // the 32-bit slot.
    const auto micros = beatMicros (hit.beat);
    const auto m = (std::uint64_t) (std::uint32_t) (micros > 0 ? micros : 0);
    // Layout from high to low: bar, then 32 bits of micros, then 8 bits of role index. For bar 2,
    // beat 1.5 and role index 1 this is ((2 << 32 | 1500000) << 8) | 1.
    return (((bar << 32) | m) << 8) | (std::uint64_t) rhythmRoleIndex (hit.role);
}

RhythmRole roleOrPercussion (RhythmRole role) noexcept
{
    switch (role)
    {
        case RhythmRole::Anchor:
        case RhythmRole::Backbeat:
        case RhythmRole::Subdivision:
        case RhythmRole::Ghost:
        case RhythmRole::Texture: return role;
        default: return RhythmRole::Percussion;
    }
}

namespace
{
// Called last in both merge paths, so the result keeps the old hit's locks and later rebuilds
// still honour them.
void copyLockFlags (const RhythmEvent& from, RhythmEvent& to) noexcept
{
    to.lockWhole = from.lockWhole;
    to.lockPosition = from.lockPosition;
    to.lockRole = from.lockRole;
    to.lockVelocity = from.lockVelocity;
    to.lockTiming = from.lockTiming;
    to.lockSample = from.lockSample;
    to.lockTexture = from.lockTexture;
    to.lockFx = from.lockFx;
}

void copyTexture (const RhythmEvent& from, RhythmEvent& to) noexcept
{
    to.textureBrightness = from.textureBrightness;
    to.textureTransient = from.textureTransient;
    to.textureDecay = from.textureDecay;
    to.textureSaturation = from.textureSaturation;
}

void copyFx (const RhythmEvent& from, RhythmEvent& to) noexcept
{
    to.fxFilterCutoff = from.fxFilterCutoff;
    to.fxDelaySend = from.fxDelaySend;
    to.fxReverbSend = from.fxReverbSend;
    to.fxModulationDepth = from.fxModulationDepth;
}

// Linear scan. The lists hold at most one entry per matched candidate or locked source hit.
bool isClaimed (const ClaimedHits& claimed, std::uint64_t bar, std::uint64_t id)
{
    return std::find (claimed.begin(), claimed.end(), std::make_pair (bar, id)) != claimed.end();
}
} // namespace

RhythmEvent applyLockedAspects (const RhythmEvent& oldHit, const RhythmEvent& newHit)
{
    // With lockWhole every field comes from the old hit. Otherwise each locked aspect is copied
    // over the new hit one by one.
    RhythmEvent result = oldHit.lockWhole ? oldHit : newHit;
    if (! oldHit.lockWhole)
    {
        if (oldHit.lockPosition)
            result.beat = oldHit.beat;
        if (oldHit.lockRole)
            result.role = oldHit.role;
        if (oldHit.lockVelocity)
            result.velocity = oldHit.velocity;
        if (oldHit.lockTiming)
            result.microtiming = oldHit.microtiming;
        if (oldHit.lockSample)
            result.sampleId = oldHit.sampleId;
        if (oldHit.lockTexture)
            copyTexture (oldHit, result);
        if (oldHit.lockFx)
            copyFx (oldHit, result);
    }
    copyLockFlags (oldHit, result);
    // The new id lets the next rebuild match this override by id. Bar 0 is used because an
    // override keeps its bar in absoluteBar.
    result.id = newHit.id;
    result.bar = 0;
    return result;
}

void upsertOverride (std::vector<LongFormOverride>& overrides, LongFormOverride entry)
{
    for (auto& existing : overrides)
    {
        // The key is (absoluteBar, event.id). A user-drawn entry is never overwritten, so
        // old-pattern hits upserted later cannot replace a drawn override.
        if (existing.absoluteBar == entry.absoluteBar && existing.event.id == entry.event.id)
        {
            if (! existing.userDrawn)
                existing = std::move (entry);
            return;
        }
    }
    overrides.push_back (std::move (entry));
}

double clampOverrideMicrotiming (double beat, double microtiming) noexcept
{
    if (! std::isfinite (beat) || ! std::isfinite (microtiming))
        return 0.0;
    // Example: beat 3.95 and microtiming 0.1 give lo -0.125 and hi 0.05, so the result is 0.05.
    // The sum 4.0 is then stepped down by the loop below. For a beat of 5, lo exceeds hi and the
    // result is 0.
    double lo = std::max (-maxOverrideMicrotiming, -beat);
    double hi = std::min (maxOverrideMicrotiming, 4.0 - beat);
    if (lo > hi)
        return 0.0;
    double clamped = std::clamp (microtiming, lo, hi);
    // beat + microtiming must stay inside [0, 4) after rounding, too.
    constexpr double step = 4.0 * std::numeric_limits<double>::epsilon(); // two ulps of a beat near 4
    while (beat + clamped >= 4.0)
        clamped -= step;
    while (beat + clamped < 0.0)
        clamped += step;
    return clamped;
}

bool matchesUnclaimedHit (const LongFormOverride& candidate, const RhythmEvent& hit, const ClaimedHits& claimed)
{
    // Microtiming is ignored here, and the beat must agree to the millionth. The claim is checked
    // in the candidate's absolute bar.
    return hit.role == candidate.event.role && beatMicros (hit.beat) == beatMicros (candidate.event.beat)
           && ! isClaimed (claimed, candidate.absoluteBar, hit.id);
}

namespace
{
// Holds references only. The match found is written straight into the caller's matches slot.
struct MatchState
{
    const LongFormOverride& candidate;
    const BarEventBuffer& bar;
    ClaimedHits& claimed;
    std::optional<RhythmEvent>& match;
};

// One nearest-hit pass of the free random matching.
void matchOverrideToGeneratedHit (MatchState& state, bool sameRole)
{
    const auto& c = state.candidate;
    // Distances are measured between sounding positions (beat plus microtiming), not grid beats.
    const double wanted = c.event.beat + c.event.microtiming;
    const RhythmEvent* best = nullptr;
    double bestDistance = 0.0;
    for (const auto& hit : state.bar)
    {
        if (isClaimed (state.claimed, c.absoluteBar, hit.id))
            continue;
        if (sameRole && hit.role != c.event.role)
            continue;
        const double distance = std::abs (hit.beat + hit.microtiming - wanted);
        // Ties within 1e-12 go to the lower id, so the pick does not depend on buffer order.
        if (best == nullptr || distance < bestDistance
            || (std::abs (distance - bestDistance) < 1.0e-12 && hit.id < best->id))
        {
            best = &hit;
            bestDistance = distance;
        }
    }
    if (best != nullptr)
    {
        state.match = *best;
        state.claimed.emplace_back (c.absoluteBar, best->id);
    }
}
} // namespace

std::vector<LongFormOverride> carryOverOverrides (const LongFormRhythmRecipe* oldRecipe, const Pattern* oldPattern,
                                                  const LongFormRhythmRecipe& newRecipe)
{
    std::vector<LongFormOverride> candidates;
    // Only entries that hold a real edit move across: drawn, suppressed or locked. Old recipe
    // entries go in first, so the cap below keeps them over pattern hits.
    if (oldRecipe != nullptr)
        for (const auto& entry : oldRecipe->overrides())
            if (entry.userDrawn || entry.suppressed || entry.event.hasAnyLock())
                upsertOverride (candidates, entry);
    if (oldPattern != nullptr)
    {
        for (const auto& hit : oldPattern->events)
        {
            if (! hit.hasAnyLock())
                continue;
            LongFormOverride entry;
            entry.absoluteBar = hit.bar;
            entry.event = hit;
            entry.event.bar = 0;
            // A pattern hit may be looser than an override allows; the keep must not be lost.
            entry.event.microtiming = clampOverrideMicrotiming (hit.beat, hit.microtiming);
            upsertOverride (candidates, std::move (entry));
        }
    }
    if (candidates.empty())
        return {};
    if (candidates.size() > maxLongFormOverrides)
        candidates.resize (maxLongFormOverrides);

    auto settings = newRecipe.settings();
    settings.length = 0; // endless, so every old bar renders
    // No overrides are passed, so matching sees only the hits the new DNA and seed generate.
    const LongFormRhythmRecipe matching (newRecipe.dna(), newRecipe.seed(), settings, {});

    ClaimedHits claimed;
    std::vector<std::optional<RhythmEvent>> matches (candidates.size());
    BarEventBuffer bar;
    bool haveBar = false;
    std::uint64_t renderedBar = 0;
    // Caches the last rendered bar. Consecutive candidates in the same bar reuse it, while a
    // return to an earlier bar renders again. A bar that fails to render leaves its candidates
    // unmatched.
    auto render = [&] (std::uint64_t absoluteBar) -> bool {
        if (haveBar && renderedBar == absoluteBar)
            return true;
        haveBar = matching.renderBar (absoluteBar, bar);
        renderedBar = absoluteBar;
        return haveBar;
    };

    // The id pass runs over all candidates before any positional pass. Without that order, a hit
    // could be taken by position before the candidate with its own id reached it.
    for (std::size_t i = 0; i < candidates.size(); ++i)
    {
        const auto& c = candidates[i];
        if (c.userDrawn || ! render (c.absoluteBar))
            continue;
        for (const auto& hit : bar)
        {
            if (hit.id == c.event.id && ! isClaimed (claimed, c.absoluteBar, hit.id))
            {
                matches[i] = hit;
                claimed.emplace_back (c.absoluteBar, hit.id);
                break;
            }
        }
    }

    const bool freeRandom = matching.settings().mode == LongFormMode::FreeRandom;
    for (std::size_t i = 0; i < candidates.size(); ++i)
    {
        const auto& c = candidates[i];
        // User-drawn entries are never matched. They are carried across whole.
        if (c.userDrawn || matches[i].has_value() || ! render (c.absoluteBar))
            continue;
        if (freeRandom)
        {
            MatchState state { c, bar, claimed, matches[i] };
            // Same-role nearest hit first; only if the bar has no unclaimed hit of that role does
            // any role qualify.
            matchOverrideToGeneratedHit (state, true);
            if (! matches[i].has_value())
                matchOverrideToGeneratedHit (state, false);
            continue;
        }
        for (const auto& hit : bar)
        {
            if (matchesUnclaimedHit (c, hit, claimed))
            {
                matches[i] = hit;
                claimed.emplace_back (c.absoluteBar, hit.id);
                break;
            }
        }
    }

    std::vector<LongFormOverride> result;
    result.reserve (candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i)
    {
        auto entry = std::move (candidates[i]);
        // Unmatched candidates keep their old event unchanged. Matched ones become the new hit
        // carrying the old locked aspects.
        if (! entry.userDrawn && matches[i].has_value())
            entry.event = applyLockedAspects (entry.event, *matches[i]);
        entry.event.bar = 0;
        result.push_back (std::move (entry));
    }
    return result;
}

std::unique_ptr<Pattern> assignPatternSounds (const Pattern& pattern, const SampleLibrarySnapshot* library,
                                              std::uint64_t seed, bool keepAssigned, float spread)
{
    // Works on a copy. A null or empty library returns it untouched.
    auto result = std::make_unique<Pattern> (pattern);
    if (library == nullptr || library->samples.empty())
        return result;

    std::vector<SampleCandidate> candidates;
    candidates.reserve (library->samples.size());
    // Null samples are skipped, so choice.index refers to candidates, not to library->samples.
    for (const auto& sample : library->samples)
        if (sample != nullptr)
            candidates.push_back ({ sample->id, sample->sourcePath, sample->features, false });

    for (auto& hit : result->events)
    {
        const bool hasSample = ! hit.sampleId.empty();
        // A hit keeps its sound if that sound is locked, or if keepAssigned is set and it already
        // has one.
        if (hasSample && (hit.isLocked (LockAspect::Sample) || keepAssigned))
            continue;
        const TextureChoiceRequest request { roleOrPercussion (hit.role), spread, {} };
        // The stream is seeded from seed, the sound-choice salt, the hit id and the role. A hit
        // therefore gets the same pick each time for the same library.
        auto stream = makeSeededRandom (
            seed, RandomSalt::soundChoice, hashRandomContext ({ hit.id, (std::uint64_t) rhythmRoleIndex (hit.role) }));
        const auto choice = chooseSampleByTexture (candidates, request, stream.nextUnit());
        // A negative index means no choice was made, so the hit keeps whatever sampleId it had.
        if (choice.index >= 0)
            hit.sampleId = candidates[(std::size_t) choice.index].id;
    }
    return result;
}

std::unique_ptr<Pattern> buildPreviewPattern (const LongFormRhythmRecipe& recipe, const SampleLibrarySnapshot* library,
                                              float spread)
{
    Pattern pattern (4);
    BarEventBuffer bar;
    for (std::uint32_t b = 0; b < 4; ++b)
    {
        // Stops at the first bar the recipe declines to render, so a recipe shorter than four bars
        // yields fewer bars.
        if (! recipe.renderBar (b, bar))
            break;
        for (const auto& hit : bar)
        {
            auto copy = hit;
            copy.bar = b;
            pattern.addEvent (std::move (copy));
        }
    }
    pattern.sortEvents();
    // keepAssigned is false, so every hit without a locked sound gets a fresh choice.
    return assignPatternSounds (pattern, library, recipe.seed(), false, spread);
}

void applyPatternLocks (const Pattern& source, Pattern& target)
{
    ClaimedHits claimed;
    for (const auto& q : source.events)
    {
        if (! q.hasAnyLock())
            continue;
        RhythmEvent* into = nullptr;
        for (auto& t : target.events)
        {
            if (isClaimed (claimed, t.bar, t.id))
                continue;
            // Nonzero ids match by id alone. Hits with id 0 match only within the same bar.
            if ((q.id != 0 && t.id == q.id) || (q.id == 0 && t.id == 0 && t.bar == q.bar))
            {
                into = &t;
                break;
            }
        }
        if (into == nullptr)
        {
            // Falls back to bar, beat and role identity when no id match exists.
            const auto key = hitKey (q.bar, q);
            for (auto& t : target.events)
            {
                if (! isClaimed (claimed, t.bar, t.id) && hitKey (t.bar, t) == key)
                {
                    into = &t;
                    break;
                }
            }
        }
        if (into == nullptr)
            continue;

        // The target's position is recorded before any lock moves it.
        const auto before = std::make_pair ((std::uint64_t) into->bar, into->id);
        if (q.lockWhole)
        {
            // The source replaces the target entirely except for its id, which stays the target's.
            const auto ownId = into->id;
            *into = q;
            into->id = ownId;
        }
        else
        {
            if (q.lockPosition)
            {
                into->bar = q.bar;
                into->beat = q.beat;
            }
            if (q.lockRole)
                into->role = q.role;
            if (q.lockVelocity)
                into->velocity = q.velocity;
            if (q.lockTiming)
                into->microtiming = q.microtiming;
            if (q.lockSample)
                into->sampleId = q.sampleId;
            if (q.lockTexture)
                copyTexture (q, *into);
            if (q.lockFx)
                copyFx (q, *into);
            copyLockFlags (q, *into);
        }
        claimed.push_back (before);
    }
}
} // namespace veldmoran
