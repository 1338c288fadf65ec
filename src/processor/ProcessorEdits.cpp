/*
 * Edits single hits of the published groove: picking or cycling a hit's sound, erasing it, drawing
 * new hits from stroke points and toggling whether a hit is kept. Each command takes
 * processorMutex, consumes any pending regeneration, reads the published rhythm and publishes an
 * edited copy rather than changing it in place. With a long-form recipe the edit becomes a per-bar
 * override in a new recipe built by publishEditedRecipe, which may also render the preview again.
 * Without a recipe the preview pattern itself is copied, edited and published. An exception after
 * publishing is reported as a late failure; one before it is reported as a failed edit that left
 * the groove unchanged.
 */
#include "processor/VeldmoranAudioProcessor.h"

#include "processor/CommandFailure.h"

#include "engine/SoundChoice.h"
#include "model/BarEventBuffer.h"
#include "model/SeededRandom.h"
#include "processor/Regeneration.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>

namespace veldmoran
{
namespace
{
// Points past this many in one drawGroovePoints call are not read and count as skipped.
constexpr std::size_t maxStrokePoints = 64;
// How many seeded ids a new drawn hit may try before its point is skipped.
constexpr std::size_t maxIdDraws = 64;
// Drawn beats snap to 1/4096 of a beat: 1.00012 gives round(4096.49) = 4096, so beat 1.0.
constexpr double drawnBeatGrid = 4096.0;
constexpr double largestBeat = 0x1.fffffffffffffp+1; // the largest double below 4.0

// Used only when nothing was published yet, so the status can say the groove is unchanged.
void reportFailure (VeldmoranAudioProcessor& processor) noexcept
{
    reportCommandFailure (processor, "Hit edit failed safely / groove unchanged");
}

// Status texts that report a limit: the groove did not change.
void reportLimit (VeldmoranAudioProcessor& processor, const char* text)
{
    processor.setStatusText (text);
    processor.triggerAsyncUpdate();
}

bool sameHit (const RhythmEvent& hit, std::uint64_t hitId, std::uint64_t absoluteBar) noexcept
{
    // A hit is known by id and absolute bar together, so the same id in another bar is a different
    // hit.
    return hit.id == hitId && (std::uint64_t) hit.bar == absoluteBar;
}

// The hit as it plays now, bar field 0. For the sound and keep commands the
// preview's copy wins, since it carries the sound assigned there.
std::optional<RhythmEvent> findLongFormHit (const PublishedRhythm& rhythm, std::uint64_t hitId,
                                            std::uint64_t absoluteBar, bool preferPreview)
{
    BarEventBuffer buffer;
    // The recipe's rendering decides whether the hit exists at all; a hit found only in the
    // preview gives nullopt.
    if (! rhythm.recipe->renderBar (absoluteBar, buffer))
        return std::nullopt;
    const auto* generated = std::find_if (buffer.begin(), buffer.end(),
                                          [hitId] (const RhythmEvent& hit) { return hit.id == hitId; });
    if (generated == buffer.end())
        return std::nullopt;
    std::optional<RhythmEvent> found = *generated;
    if (preferPreview && rhythm.pattern != nullptr)
        for (const auto& hit : rhythm.pattern->events)
            if (sameHit (hit, hitId, absoluteBar))
            {
                found = hit;
                break;
            }
    found->bar = 0;
    return found;
}

std::optional<RhythmEvent> findPatternHit (const Pattern& pattern, std::uint64_t hitId, std::uint64_t absoluteBar)
{
    for (const auto& hit : pattern.events)
        if (sameHit (hit, hitId, absoluteBar))
            return hit;
    return std::nullopt;
}

// Removes the override of that bar and id; tells whether it was user-drawn.
bool removeOverride (std::vector<LongFormOverride>& overrides, std::uint64_t absoluteBar, std::uint64_t hitId)
{
    bool userDrawn = false;
    // Erases every matching entry, not just the first, and reports drawn if any of them was.
    std::erase_if (overrides, [&] (const LongFormOverride& entry) {
        if (entry.absoluteBar != absoluteBar || entry.event.id != hitId)
            return false;
        userDrawn = userDrawn || entry.userDrawn;
        return true;
    });
    return userDrawn;
}

std::size_t overridesInBar (const std::vector<LongFormOverride>& overrides, std::uint64_t absoluteBar)
{
    // Checked against settings().maxEventsPerBar before a new override is added to a bar.
    return (std::size_t) std::count_if (overrides.begin(), overrides.end(), [absoluteBar] (const LongFormOverride& e) {
        return e.absoluteBar == absoluteBar;
    });
}

LongFormOverride makeOverride (std::uint64_t absoluteBar, RhythmEvent hit, bool userDrawn, bool suppressed)
{
    LongFormOverride entry;
    entry.absoluteBar = absoluteBar;
    entry.event = std::move (hit);
    // The bar is kept in absoluteBar; the event holds bar 0, like the hits findLongFormHit
    // returns.
    entry.event.bar = 0;
    entry.userDrawn = userDrawn;
    entry.suppressed = suppressed;
    return entry;
}

void removeFromPattern (Pattern& pattern, std::uint64_t hitId, std::uint64_t absoluteBar)
{
    std::erase_if (pattern.events, [&] (const RhythmEvent& hit) { return sameHit (hit, hitId, absoluteBar); });
}

// A new recipe with the edited overrides. With rebuildPreview the preview is
// rendered again and the old preview's locked hits, after adjustOld, are
// carried into it; otherwise the old preview is kept as it is.
void publishEditedRecipe (VeldmoranAudioProcessor& processor, const PublishedRhythm& rhythm,
                          std::vector<LongFormOverride> overrides, bool rebuildPreview,
                          const std::function<void (Pattern&)>& adjustOld)
{
    const auto& old = *rhythm.recipe;
    // Same DNA, seed and settings as the old recipe, so the overrides are the only change.
    auto recipe = std::make_shared<const LongFormRhythmRecipe> (old.dna(), old.seed(), old.settings(),
                                                                std::move (overrides));
    std::unique_ptr<Pattern> preview;
    // Without an old preview one is always built, whatever rebuildPreview says.
    if (rebuildPreview || rhythm.pattern == nullptr)
    {
        const auto library = processor.getSampleLibrary();
        preview = buildPreviewPattern (*recipe, library.get(), processor.speciesSpread());
        if (rhythm.pattern != nullptr)
        {
            // The published pattern is left untouched; adjustOld works on a copy, removing or
            // updating the edited hit so its stale locked copy is not carried over the edit.
            Pattern oldPreview = *rhythm.pattern;
            adjustOld (oldPreview);
            applyPatternLocks (oldPreview, *preview);
        }
    }
    else
    {
        preview = std::make_unique<Pattern> (*rhythm.pattern);
    }
    processor.publishRhythm (std::move (preview), std::move (recipe));
}
} // namespace

std::uint8_t VeldmoranAudioProcessor::roleSoundChoice (RhythmRole role) const noexcept
{
    // Reads the per-role sound choice from a fresh capture of the role gating, indexed by the
    // role's slot.
    return captureRoleGating().roleSample[rhythmRoleIndex (role)];
}

void VeldmoranAudioProcessor::freezeHitSound (RhythmEvent& hit, std::uint64_t seed, bool fromRecipe) const
{
    // A hit whose sound is already locked keeps it.
    if (hit.lockSample)
        return;
    const auto library = snapshots.getPublishedLibrary();
    // Resolves the sound the hit would play now and writes its id into the hit, so a kept hit
    // holds on to that sound; with no sound found the id is cleared.
    const auto* sound
        = chooseHitSample (hit, library.get(), speciesSpread(), seed, fromRecipe, roleSoundChoice (hit.role));
    if (sound != nullptr)
        hit.sampleId = sound->id;
    else
        hit.sampleId.clear();
}

void VeldmoranAudioProcessor::assignHitSample (std::uint64_t hitId, std::uint64_t absoluteBar, std::int32_t step)
{
    // Mode 0 is the manual step mode; the bool result is dropped.
    setHitSample (hitId, absoluteBar, 0, step);
}

bool VeldmoranAudioProcessor::setHitSample (std::uint64_t hitId, std::uint64_t absoluteBar, std::uint8_t mode,
                                            std::int32_t step)
{
    // Mode 1 returns the hit to automatic sound choice. Any other mode steps through the
    // candidates, so step 0 would change nothing and is refused early.
    const bool automatic = mode == 1;
    if (! automatic && step == 0)
        return false;
    bool published = false;
    try
    {
        const std::lock_guard<std::mutex> lock (processorMutex);
        consumePendingRegeneration();
        const auto rhythm = getPublishedRhythm();
        if (rhythm == nullptr || rhythm->pattern == nullptr)
            return false;

        const bool longForm = rhythm->recipe != nullptr;
        const auto found = longForm ? findLongFormHit (*rhythm, hitId, absoluteBar, true)
                                    : findPatternHit (*rhythm->pattern, hitId, absoluteBar);
        if (! found.has_value())
            return false;
        const RhythmEvent& hit = *found;
        // The seed used to pick sounds: the recipe's own seed in long form, the processor seed
        // otherwise.
        const auto seed = longForm ? rhythm->recipe->seed() : getSeed();

        std::string newId;
        if (! automatic)
        {
            const auto library = snapshots.getPublishedLibrary();
            if (library == nullptr)
                return false;
            const auto& list = library->roleCandidates[rhythmRoleIndex (hit.role)];
            if (list.empty())
                return false;
            // Only the first 64 candidates of the role take part in cycling.
            const auto n = (std::int64_t) std::min<std::size_t> (list.size(), 64);

            const auto* playing
                = chooseHitSample (hit, library.get(), speciesSpread(), seed, longForm, roleSoundChoice (hit.role));
            // When no sound is chosen, a locked sample id still counts as current; otherwise
            // current is empty and matches no candidate.
            const std::string current = playing != nullptr ? playing->id
                                        : hit.isLocked (LockAspect::Sample) ? hit.sampleId
                                                                             : std::string();
            // Position 0 stands for AUTO; positions 1..n stand for candidates 0..n-1.
            std::int64_t p = 0;
            for (std::int64_t i = 0; i < n; ++i)
                if (list[(std::size_t) i].sample != nullptr && list[(std::size_t) i].sample->id == current)
                {
                    p = i + 1;
                    break;
                }
            // Steps around n + 1 slots, and because C++ % keeps the sign, negatives are corrected.
            // With n = 3 and p = 3, step +1 gives (1 + 3) % 4 = 0, which is AUTO; step -1 gives
            // (-1 + 3) % 4 = 2, the second candidate.
            auto q = (((std::int64_t) step % (n + 1)) + p) % (n + 1);
            if (q < 0)
                q += n + 1;
            if (q > 0)
            {
                const auto* chosen = list[(std::size_t) (q - 1)].sample;
                if (chosen == nullptr)
                    return false;
                newId = chosen->id;
            }
        }

        RhythmEvent edited = hit;
        edited.sampleId = newId;
        // An empty newId means AUTO: either mode 1, or a step that landed on slot 0.
        if (newId.empty())
        {
            // Without the sample lock the sound is chosen automatically again.
            edited.lockSample = false;
            if (hit.lockWhole)
            {
                // Still kept in every respect but the sound.
                edited.lockWhole = false;
                edited.lockPosition = edited.lockRole = edited.lockVelocity = edited.lockTiming = true;
                edited.lockTexture = edited.lockFx = true;
            }
        }
        else
        {
            edited.lockSample = true;
        }

        // An edit that changes neither the locks nor the sound, such as a step that is a multiple
        // of n + 1 onto an already locked sound, publishes nothing and returns false.
        const bool sameLocks = edited.lockWhole == hit.lockWhole && edited.lockPosition == hit.lockPosition
                               && edited.lockRole == hit.lockRole && edited.lockVelocity == hit.lockVelocity
                               && edited.lockTiming == hit.lockTiming && edited.lockSample == hit.lockSample
                               && edited.lockTexture == hit.lockTexture && edited.lockFx == hit.lockFx;
        if (sameLocks && edited.sampleId == hit.sampleId)
            return false;

        if (longForm)
        {
            auto overrides = rhythm->recipe->overrides();
            // The old override is dropped first, so the limit below counts the replacement only
            // once.
            const bool wasDrawn = removeOverride (overrides, absoluteBar, hitId);
            // An override stays when a lock remains or the hit was drawn, so a drawn hit keeps its
            // user-drawn flag.
            if (edited.hasAnyLock() || wasDrawn)
            {
                if (overrides.size() >= maxLongFormOverrides)
                    return false;
                overrides.push_back (makeOverride (absoluteBar, edited, wasDrawn, false));
            }
            // The preview is rendered again only for bars 0 to 3. Before that, the old preview
            // loses its copy of this hit so its locks do not override the new sound.
            publishEditedRecipe (*this, *rhythm, std::move (overrides), absoluteBar < 4,
                                 [&] (Pattern& old) { removeFromPattern (old, hitId, absoluteBar); });
            published = true;
        }
        else
        {
            auto pattern = std::make_unique<Pattern> (*rhythm->pattern);
            // Every copy with this id and bar is replaced, each keeping its own bar field.
            for (auto& event : pattern->events)
                if (sameHit (event, hitId, absoluteBar))
                {
                    const auto bar = event.bar;
                    event = edited;
                    event.bar = bar;
                }
            publishRhythm (std::move (pattern), nullptr);
            published = true;
        }

        setStatusText (newId.empty() ? "Hit sample set to AUTO" : "Hit sample assigned / click to audition");
        markStateChanged();
        // The new sound is auditioned right away.
        requestHitAudition (hitId, absoluteBar);
        return true;
    }
    catch (...)
    {
        // Once published, the groove did change, so the command still counts as done and returns
        // true.
        if (published)
        {
            reportLateFailure (*this);
            return true;
        }
        reportFailure (*this);
        return false;
    }
}

void VeldmoranAudioProcessor::eraseGrooveHit (std::uint64_t hitId, std::uint64_t absoluteBar)
{
    bool published = false;
    try
    {
        const std::lock_guard<std::mutex> lock (processorMutex);
        consumePendingRegeneration();
        const auto rhythm = getPublishedRhythm();
        if (rhythm == nullptr)
            return;

        if (rhythm->recipe != nullptr)
        {
            const auto& recipe = *rhythm->recipe;
            auto overrides = recipe.overrides();
            auto existing = std::find_if (overrides.begin(), overrides.end(), [&] (const LongFormOverride& e) {
                return e.absoluteBar == absoluteBar && e.event.id == hitId;
            });
            // A hit with an override is either drawn or a generated hit that was edited.
            if (existing != overrides.end())
            {
                // A drawn hit exists only through its override, so removing the override removes
                // the hit.
                if (existing->userDrawn)
                {
                    overrides.erase (existing);
                }
                else
                {
                    // For a generated hit the override stays in place and is marked suppressed
                    // instead of being erased.
                    existing->userDrawn = false;
                    existing->suppressed = true;
                }
            }
            else
            {
                // A generated hit with no override gets a new suppressed override, built from the
                // generated copy rather than the preview's.
                const auto hit = findLongFormHit (*rhythm, hitId, absoluteBar, false);
                if (! hit.has_value())
                    return;
                // Both the total override limit and this bar's limit apply; reaching either leaves
                // the groove as it is and shows a status message.
                if (overrides.size() >= maxLongFormOverrides
                    || overridesInBar (overrides, absoluteBar) >= recipe.settings().maxEventsPerBar)
                {
                    reportLimit (*this, "No hit erased / edit limit reached");
                    return;
                }
                overrides.push_back (makeOverride (absoluteBar, *hit, false, true));
            }
            // The preview is always rendered again, and the erased hit is taken out of the old
            // preview so its locks cannot carry it back.
            publishEditedRecipe (*this, *rhythm, std::move (overrides), true,
                                 [&] (Pattern& old) { removeFromPattern (old, hitId, absoluteBar); });
            published = true;
            setStatusText ("Groove hit erased");
            markStateChanged();
            return;
        }

        if (rhythm->pattern == nullptr)
            return;
        auto pattern = std::make_unique<Pattern> (*rhythm->pattern);
        const auto before = pattern->events.size();
        removeFromPattern (*pattern, hitId, absoluteBar);
        // Nothing matched, so nothing is published and no status is shown.
        if (pattern->events.size() == before)
            return;
        // Publishes against the pattern that was copied; when this returns false, the erase is
        // dropped without a message.
        if (replacePublishedPattern (rhythm->pattern.get(), std::move (pattern)))
        {
            published = true;
            setStatusText ("Groove hit erased");
            markStateChanged();
        }
    }
    catch (...)
    {
        if (published)
            reportLateFailure (*this);
        else
            reportFailure (*this);
    }
}

void VeldmoranAudioProcessor::drawGroovePoints (const DrawnGroovePoint* points, std::size_t count)
{
    if (points == nullptr || count == 0)
        return;
    bool published = false;
    try
    {
        const std::lock_guard<std::mutex> lock (processorMutex);
        consumePendingRegeneration();
        const auto rhythm = getPublishedRhythm();
        // Drawing needs a long-form recipe; a plain pattern is left alone.
        if (rhythm == nullptr || rhythm->recipe == nullptr)
            return;
        const auto& recipe = *rhythm->recipe;

        auto overrides = recipe.overrides();
        std::size_t added = 0, skipped = 0;
        // Ids of every hit drawn or moved in this stroke, removed from the old preview before its
        // locks are carried over.
        std::vector<std::uint64_t> drawnIds;
        drawnIds.reserve (maxStrokePoints);
        BarEventBuffer buffer;

        const auto readable = std::min (count, maxStrokePoints);
        for (std::size_t i = 0; i < readable; ++i)
        {
            const auto& point = points[i];
            // A point is skipped when its bar is outside the recipe, its beat or velocity is not
            // finite, or its role index is out of range.
            if (! recipe.hasBar (point.absoluteBar) || ! std::isfinite (point.beat) || ! std::isfinite (point.velocity)
                || point.role >= rhythmRoleCount)
            {
                ++skipped;
                continue;
            }
            // Rounding can reach 4.0, so the gridded beat is clamped again: 3.99999 gives
            // round(16383.96) / 4096 = 4.0, which becomes largestBeat.
            const double gridded = std::round (std::clamp (point.beat, 0.0, largestBeat) * drawnBeatGrid) / drawnBeatGrid;
            const double beat = std::clamp (gridded, 0.0, largestBeat);
            const auto role = (RhythmRole) point.role;

            // A drawn hit of the same role in the same bar, within drawnHitReach beats, is moved
            // instead of another being added. This includes a hit added earlier in this stroke.
            auto reused = std::find_if (overrides.begin(), overrides.end(), [&] (const LongFormOverride& e) {
                return e.userDrawn && e.absoluteBar == point.absoluteBar && e.event.role == role
                       && std::abs (e.event.beat - beat) <= drawnHitReach;
            });

            RhythmEvent hit;
            if (reused != overrides.end())
            {
                // The moved hit keeps its id, sound, texture, effects and their locks; position,
                // velocity and timing come from the new point.
                const auto& old = reused->event;
                hit.id = old.id;
                hit.sampleId = old.sampleId;
                hit.textureBrightness = old.textureBrightness;
                hit.textureTransient = old.textureTransient;
                hit.textureDecay = old.textureDecay;
                hit.textureSaturation = old.textureSaturation;
                hit.fxFilterCutoff = old.fxFilterCutoff;
                hit.fxDelaySend = old.fxDelaySend;
                hit.fxReverbSend = old.fxReverbSend;
                hit.fxModulationDepth = old.fxModulationDepth;
                hit.lockWhole = old.lockWhole;
                hit.lockSample = old.lockSample;
                hit.lockTexture = old.lockTexture;
                hit.lockFx = old.lockFx;
            }
            else
            {
                // New hits are bound by both the total and the per-bar override limits.
                if (overrides.size() >= maxLongFormOverrides
                    || overridesInBar (overrides, point.absoluteBar) >= recipe.settings().maxEventsPerBar)
                {
                    ++skipped;
                    continue;
                }
                // The id stream is seeded from the recipe seed, the bar, the gridded beat and the
                // role, so the same point in the same groove draws the same ids.
                auto stream = makeSeededRandom (recipe.seed(), RandomSalt::drawnIdentity,
                                                hashRandomContext ({ point.absoluteBar,
                                                                     (std::uint64_t) std::llrint (beat * drawnBeatGrid),
                                                                     (std::uint64_t) point.role }));
                recipe.renderBar (point.absoluteBar, buffer);
                // Draws until a usable id is found or 64 draws are spent; id 0 means none has been
                // found yet.
                for (std::size_t draw = 0; draw < maxIdDraws && hit.id == 0; ++draw)
                {
                    const auto candidate = stream.nextU64();
                    // An id is taken when it is 0, used by any override in any bar, or used by a
                    // hit rendered in this bar.
                    const bool taken
                        = candidate == 0
                          || std::any_of (overrides.begin(), overrides.end(),
                                          [candidate] (const LongFormOverride& e) { return e.event.id == candidate; })
                          || std::any_of (buffer.begin(), buffer.end(),
                                          [candidate] (const RhythmEvent& e) { return e.id == candidate; });
                    if (! taken)
                        hit.id = candidate;
                }
                if (hit.id == 0)
                {
                    ++skipped;
                    continue;
                }
            }

            hit.bar = 0;
            hit.beat = beat;
            hit.role = role;
            // Velocity is held to 0.05..1: 0.01 becomes 0.05 and 1.3 becomes 1.0.
            hit.velocity = point.velocity < 0.05f ? 0.05 : std::min ((double) point.velocity, 1.0);
            hit.microtiming = 0.0;
            // These four locks are set on every drawn hit; the other locks come only from a moved
            // hit.
            hit.lockPosition = hit.lockRole = hit.lockVelocity = hit.lockTiming = true;

            drawnIds.push_back (hit.id);
            if (reused != overrides.end())
            {
                reused->event = std::move (hit);
                reused->userDrawn = true;
            }
            else
            {
                overrides.push_back (makeOverride (point.absoluteBar, std::move (hit), true, false));
            }
            ++added;
        }
        // Points past the stroke limit count as skipped too.
        skipped += count - readable;

        if (added > 0)
        {
            publishEditedRecipe (*this, *rhythm, std::move (overrides), true, [&drawnIds] (Pattern& old) {
                std::erase_if (old.events, [&drawnIds] (const RhythmEvent& hit) {
                    return std::find (drawnIds.begin(), drawnIds.end(), hit.id) != drawnIds.end();
                });
            });
            published = true;
            // Any skipped point, whatever the reason, switches the second half of the status text.
            setStatusText (juce::String ((juce::uint64) added) + (added == 1 ? " groove point drawn" : " groove points drawn")
                           + (skipped > 0 ? " / some points were outside the active length"
                                          : " / tempo remains host-synced"));
            markStateChanged();
        }
        else if (skipped > 0)
        {
            // Points were given but none was added, so the groove stays as it is.
            reportLimit (*this, "No groove points added / outside length or point limit");
        }
    }
    catch (...)
    {
        if (published)
            reportLateFailure (*this);
        else
            reportFailure (*this);
    }
}

void VeldmoranAudioProcessor::toggleKeepHit (std::uint64_t hitId, std::uint64_t absoluteBar)
{
    bool published = false;
    try
    {
        const std::lock_guard<std::mutex> lock (processorMutex);
        consumePendingRegeneration();
        auto rhythm = getPublishedRhythm();
        if (rhythm == nullptr)
            return;

        if (rhythm->recipe != nullptr)
        {
            // Prefers the preview's copy, so the sound assigned there is the one that gets kept.
            auto found = findLongFormHit (*rhythm, hitId, absoluteBar, true);
            if (! found.has_value())
                return;
            RhythmEvent hit = std::move (*found);
            // Before keeping, the sound currently chosen is written into the hit so the kept hit
            // goes on playing it.
            if (! hit.lockWhole)
                freezeHitSound (hit, rhythm->recipe->seed(), true);
            hit.lockWhole = ! hit.lockWhole;

            auto overrides = rhythm->recipe->overrides();
            // The hit's old override is replaced. When releasing leaves no lock, no override is
            // added back.
            const bool wasDrawn = removeOverride (overrides, absoluteBar, hitId);
            if (hit.hasAnyLock())
            {
                // Only the total override limit is checked here, not the per-bar limit.
                if (overrides.size() >= maxLongFormOverrides)
                {
                    reportLimit (*this, "Keep limit reached / release another hit first");
                    return;
                }
                overrides.push_back (makeOverride (absoluteBar, hit, wasDrawn, false));
            }
            const bool kept = hit.lockWhole;
            // Bars 0 to 3 render the preview again. In the old preview, a kept hit is replaced by
            // the new copy and a released one only loses lockWhole, so a stale keep is not carried
            // over.
            publishEditedRecipe (*this, *rhythm, std::move (overrides), absoluteBar < 4, [&] (Pattern& old) {
                for (auto& event : old.events)
                    if (sameHit (event, hitId, absoluteBar))
                    {
                        if (kept)
                        {
                            const auto bar = event.bar;
                            event = hit;
                            event.bar = bar;
                        }
                        else
                        {
                            event.lockWhole = false;
                        }
                    }
            });
            published = true;
            setStatusText (kept ? "Hit kept in future variations" : "Hit released for future variations");
            markStateChanged();
            return;
        }

        // replacePublishedPattern is given the pattern that was copied. When it refuses, the
        // rhythm is read again and the toggle redone on a fresh copy, at most 8 times; after that
        // nothing changes and no status is shown.
        for (int attempt = 0; attempt < 8 && rhythm != nullptr && rhythm->pattern != nullptr; ++attempt)
        {
            auto pattern = std::make_unique<Pattern> (*rhythm->pattern);
            auto event = std::find_if (pattern->events.begin(), pattern->events.end(),
                                       [&] (const RhythmEvent& e) { return sameHit (e, hitId, absoluteBar); });
            if (event == pattern->events.end())
                return;
            if (! event->lockWhole)
                freezeHitSound (*event, getSeed(), false);
            event->lockWhole = ! event->lockWhole;
            if (replacePublishedPattern (rhythm->pattern.get(), std::move (pattern)))
            {
                published = true;
                markStateChanged();
                return;
            }
            rhythm = getPublishedRhythm();
        }
    }
    catch (...)
    {
        if (published)
            reportLateFailure (*this);
        else
            reportFailure (*this);
    }
}
} // namespace veldmoran
