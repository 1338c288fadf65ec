/*
 * Builds the picture the editor draws at one moment. makeDisplaySnapshot reads the audio thread's
 * progress, bar and tempo once, then the published rhythm, library, texture target and role
 * gating. It lays out either the visible window of a long form or the whole short pattern, places
 * each hit on a 0..1 axis, resolves the sound each hit would play, and lists the library's sounds,
 * marking those a shown hit uses. The lock-guarded text fields are copied last.
 */
#include "processor/DisplaySnapshot.h"

#include "engine/SoundChoice.h"
#include "model/BarEventBuffer.h"
#include "platform/StringSet.h"
#include "processor/VeldmoranAudioProcessor.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace veldmoran
{
DisplaySampleId makeDisplaySampleId (std::string_view id) noexcept
{
    // Value-initialised to all NUL and at most 16 bytes copied, so the last byte stays NUL; a
    // 20-byte id keeps its first 16 bytes.
    DisplaySampleId result {};
    std::copy_n (id.data(), std::min<std::size_t> (id.size(), 16), result.begin());
    return result;
}

juce::String formatLoopDuration (std::int64_t bars, double tempo)
{
    // Four quarter notes per bar: 64 bars at 120 BPM give 64 × 4 × 60 / 120 = 128 seconds, shown
    // as "2:08"; a negative result reads as 0:00 and minutes are not padded.
    auto seconds = (std::int64_t) std::llrint ((double) bars * 4.0 * 60.0 / tempo);
    if (seconds < 0)
        seconds = 0;
    return juce::String (seconds / 60) + ":" + juce::String (seconds % 60).paddedLeft ('0', 2);
}

namespace
{
constexpr std::int32_t endlessDisplayBars = 256;
constexpr std::int32_t maxVisibleBars = 8;
// The playhead's fixed place while an endless form plays: three bars before the current one out of
// eight visible, 3 / 8.
constexpr float endlessPlayhead = 0.375f;

juce::String toText (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

using UsedSounds = std::unordered_set<std::string_view>;

struct HitSoundContext
{
    const PublishedLibrary* library = nullptr;
    float spread = 0.0f;
    std::uint64_t seed = 0;
    bool longForm = false;
    std::array<std::uint8_t, rhythmRoleCount> roleChoices {};
};

DisplayHit makeDisplayHit (const RhythmEvent& hit, std::uint64_t bar, float position, const HitSoundContext& context,
                           UsedSounds& used)
{
    DisplayHit shown;
    shown.id = hit.id;
    shown.bar = bar;
    shown.position = position;
    shown.velocity = (float) hit.velocity;
    shown.role = (std::uint8_t) hit.role;
    shown.kept = hit.lockWhole;
    shown.texture = { hit.textureBrightness, hit.textureTransient, hit.textureDecay, hit.textureSaturation };
    shown.fx = { hit.fxFilterCutoff, hit.fxDelaySend, hit.fxReverbSend, hit.fxModulationDepth };
    shown.locks = { hit.lockWhole,  hit.lockPosition, hit.lockRole,    hit.lockVelocity,
                    hit.lockTiming, hit.lockSample,   hit.lockTexture, hit.lockFx };

    const auto choice = context.roleChoices[rhythmRoleIndex (hit.role)];
    // Each chosen sound's id goes into used as a view into the library's string, so used must not
    // outlive the library snapshot it was filled from.
    if (const auto* sound = chooseHitSample (hit, context.library, context.spread, context.seed, context.longForm, choice))
    {
        shown.sampleName = sound->displayName;
        shown.sampleId = makeDisplaySampleId (sound->id);
        used.insert (sound->id);
    }
    else
    {
        // Unresolved only when a particular sound was asked for (a sample lock, a lane choice or a
        // stored id); an automatic hit with no sound just shows no name.
        shown.soundUnresolved = hit.isLocked (LockAspect::Sample) || choice != 0 || ! hit.sampleId.empty();
    }
    return shown;
}
} // namespace

// Endless: three bars are kept before the current one and, while playing, the view scrolls by the
// bar fraction, e.g. bar 10 with progress × 256 = 10.5 gives viewStartBar 7.5. Finite: the window
// pages in steps of the visible bars; 64 bars at progress 0.6 play bar floor(38.4) = 38, page 32,
// playhead (153.6 − 128) / 32 = 0.8.
DisplayWindow computeLongFormWindow (std::uint16_t length, double progress, std::uint64_t currentBar) noexcept
{
    DisplayWindow window;
    window.endless = length == 0;
    window.lengthBars = window.endless ? endlessDisplayBars : (std::int32_t) length;
    window.visibleBars = std::min (window.lengthBars, maxVisibleBars);
    window.playheadPosition = (float) progress;
    // Any negative progress means stopped; the playhead then keeps that negative value and the bar
    // comes from currentBar.
    const bool playing = progress >= 0.0;
    const auto visible = (std::int64_t) window.visibleBars;
    const auto total = (std::int64_t) window.lengthBars;

    if (window.endless)
    {
        window.firstBar = currentBar > 3 ? currentBar - 3 : 0;
        window.viewStartBar = (double) window.firstBar;
        if (playing)
        {
            const double scaled = progress * (double) endlessDisplayBars;
            window.barFraction = scaled - std::floor (scaled);
            window.viewStartBar = (double) currentBar + window.barFraction - 3.0;
            window.playheadPosition = endlessPlayhead;
        }
        return window;
    }

    std::int64_t playingBar = 0;
    if (playing)
        playingBar = std::clamp<std::int64_t> ((std::int64_t) std::floor ((float) total * (float) progress), 0, total - 1);
    else
        playingBar = (std::int64_t) (currentBar % (std::uint64_t) total);
    const auto page = visible * (playingBar / visible);
    // Keeps the last page whole when the length is not a multiple of the visible bars: 10 bars at
    // bar 9 give page 8, clamped to first bar 2.
    window.firstBar = (std::uint64_t) std::clamp<std::int64_t> (page, 0, std::max<std::int64_t> (total - visible, 0));
    window.viewStartBar = (double) window.firstBar;
    if (playing)
        window.playheadPosition = std::clamp (
            (float) (((double) total * progress * 4.0 - (double) window.firstBar * 4.0) / ((double) visible * 4.0)), 0.0f,
            1.0f);
    return window;
}

// Paths equal to any identity's path are skipped; every other entry counts, a repeated path once
// per repeat, and the unavailable count is added on top.
std::int32_t countMissingSounds (const std::vector<juce::String>& missingPaths,
                                 const std::vector<SampleIdentity>& identities, std::int32_t unavailable)
{
    StringSet identityPaths;
    identityPaths.reserve (identities.size());
    for (const auto& identity : identities)
        identityPaths.insert (identity.path);
    std::int32_t missing = 0;
    for (const auto& path : missingPaths)
        if (identityPaths.count (path) == 0)
            ++missing;
    return missing + unavailable;
}

juce::String makeLengthText (std::uint16_t length, double tempo)
{
    if (length == 0)
        return "ENDLESS  /  256-BAR EVOLUTION";
    return juce::String (length) + " BARS  /  " + formatLoopDuration (length, tempo);
}

DisplaySnapshot VeldmoranAudioProcessor::makeDisplaySnapshot()
{
    snapshots.releaseRetiredSnapshots();

    DisplaySnapshot display;
    const double progress = loopProgress.load();
    display.playheadPosition = (float) progress;
    display.currentBar = currentBar.load();
    const double tempo = currentTempo.load();
    // A non-finite or non-positive tempo falls back to 120, so the loop duration never divides by
    // zero.
    display.tempo = (std::isfinite (tempo) && tempo > 0.0) ? tempo : 120.0;

    display.sampleAnalysisBusy = sampleImportService.isBusy();
    display.sampleAnalysisProgress = sampleImportService.getProgress();
    display.soundEditPending = sampleImportService.isEditPending();
    display.trainingBusy = rhythmTrainingService.isBusy();
    display.trainingProgress = rhythmTrainingService.getProgress();
    display.textureAnalysisBusy = textureTargetImportService.isBusy();
    display.textureAnalysisProgress = textureTargetImportService.getProgress();

    const auto rhythm = snapshots.getPublishedRhythm();
    const Pattern* pattern = rhythm != nullptr ? rhythm->pattern.get() : nullptr;
    const LongFormRhythmRecipe* recipe = rhythm != nullptr ? rhythm->recipe.get() : nullptr;
    const auto published = snapshots.getPublishedLibrary();
    const SampleLibrarySnapshot* library = published != nullptr ? published->snapshot.get() : nullptr;

    HitSoundContext sounds;
    sounds.library = published.get();
    // Captured once, so the lanes' audible flags and choices agree with the sounds resolved for
    // the hits below.
    const auto gating = captureRoleGating();
    for (std::size_t r = 0; r < rhythmRoleCount; ++r)
    {
        auto& lane = display.lanes[r];
        lane.muted = parameterValue (roleMuteValues[r], 0.0f) >= 0.5f;
        lane.soloed = parameterValue (roleSoloValues[r], 0.0f) >= 0.5f;
        lane.audible = ((gating.audibleMask >> r) & 1u) != 0;
        const auto choice = gating.roleSample[r];
        sounds.roleChoices[r] = choice;
        if (published == nullptr)
            continue;
        const auto& list = published->roleCandidates[r];
        // At most 64 candidates are offered, the top of the role-sample parameter's 0..64 range.
        lane.candidateCount = (std::int32_t) std::min<std::size_t> (64, list.size());
        if (choice != 0 && lane.candidateCount != 0)
        {
            // Choices are 1-based and clamp to the candidates: choice 9 with 5 candidates selects
            // the fifth, list index 4; a null sample leaves the label AUTO.
            lane.selectedIndex = std::min<std::int32_t> (choice, lane.candidateCount);
            if (const auto* sound = list[(std::size_t) lane.selectedIndex - 1].sample)
                lane.label = sound->displayName;
        }
    }

    if (const auto target = snapshots.getPublishedTextureTarget())
        display.textureTargetActive = target->referenceDerived;

    UsedSounds used;
    if (recipe != nullptr)
    {
        const auto& settings = recipe->settings();
        display.endless = settings.length == 0;
        display.freeRandom = settings.mode == LongFormMode::FreeRandom;
        display.grooveFamily = (std::uint8_t) settings.family;
        const std::int32_t length = display.endless ? endlessDisplayBars : (std::int32_t) settings.length;
        const std::int32_t visible = std::min (length, maxVisibleBars);
        display.lengthBars = length;
        display.visibleBars = visible;
        display.events.reserve ((std::size_t) (32 * visible));

        // Uses the same progress and bar read at the top, so window, playhead and hit positions
        // agree.
        const auto window = computeLongFormWindow (settings.length, progress, display.currentBar);
        const bool playing = progress >= 0.0;
        const auto bar = display.currentBar;
        const double barFraction = window.barFraction;
        const std::uint64_t first = window.firstBar;
        display.firstVisibleBarAbsolute = first;
        // The absolute first bar stays whole for rendering; the shown number wraps at 256, e.g.
        // bar 300 shows as 44.
        display.firstVisibleBar = (std::int32_t) (first % (std::uint64_t) endlessDisplayBars);
        display.viewStartBar = window.viewStartBar;
        display.playheadPosition = window.playheadPosition;

        sounds.spread = speciesSpread();
        sounds.seed = recipe->seed();
        sounds.longForm = true;

        // The preview's hits carry the sounds assigned there; only its four bars can match.
        std::unordered_map<std::uint64_t, const RhythmEvent*> previewHits;
        // Built only when the window starts before Pattern::maxBars; otherwise every hit is shown
        // as the recipe renders it.
        if (pattern != nullptr && first < Pattern::maxBars)
        {
            previewHits.reserve (pattern->events.size());
            for (const auto& hit : pattern->events)
                previewHits.emplace (hit.id, &hit);
        }

        BarEventBuffer buffer;
        for (std::int32_t i = 0; i < visible; ++i)
        {
            const std::uint64_t k = first + (std::uint64_t) i;
            if (! recipe->renderBar (k, buffer))
                break;
            for (const auto& rendered : buffer)
            {
                const RhythmEvent* hit = &rendered;
                if (! previewHits.empty())
                    if (const auto found = previewHits.find (rendered.id);
                        found != previewHits.end() && (std::uint64_t) found->second->bar == k)
                        hit = found->second;

                const double offset = hit->beat + playedMicrotiming (hit->microtiming);
                float position = 0.0f;
                // Endless and playing: placed relative to the moving playhead and not clamped,
                // e.g. beat 0 of current bar 10 at fraction 0.5 gives (10 − 10.5) / 8 + 0.375 =
                // 0.3125; scrolled-off hits fall below 0. Otherwise beat 1.5 of window bar 2 over
                // 8 bars gives 9.5 / 32.
                if (display.endless && playing)
                    position = (float) ((offset * 0.25 + (double) k - ((double) bar + barFraction)) / (double) visible
                                        + endlessPlayhead);
                else
                    position = std::clamp ((float) (((double) i * 4.0 + offset) / ((double) visible * 4.0)), 0.0f, 1.0f);

                auto shown = makeDisplayHit (*hit, k, position, sounds, used);
                const auto* entry = recipe->findOverride (k, hit->id);
                shown.userDrawn = entry != nullptr && entry->userDrawn;
                display.events.push_back (std::move (shown));
            }
        }

        display.lengthText = makeLengthText (settings.length, display.tempo);
    }
    else if (pattern != nullptr)
    {
        // Without a recipe the whole pattern is shown at once: bar 1, beat 2 of a 4-bar pattern
        // gives 6 / 16 = 0.375; sounds use the processor's seed and no spread.
        const auto bars = (std::int32_t) pattern->barCount;
        display.endless = false;
        display.lengthBars = display.visibleBars = bars;
        display.events.reserve (pattern->events.size());
        sounds.seed = getSeed();
        sounds.spread = 0.0f;
        sounds.longForm = false;
        for (const auto& hit : pattern->events)
        {
            const float position = std::clamp (
                (float) (((double) hit.bar * 4.0 + hit.beat + playedMicrotiming (hit.microtiming)) / ((double) bars * 4.0)),
                0.0f, 1.0f);
            display.events.push_back (makeDisplayHit (hit, hit.bar, position, sounds, used));
        }
        display.lengthText = juce::String (bars) + " BARS";
    }

    if (library != nullptr)
    {
        display.soundCount = (std::int32_t) library->samples.size();
        display.sounds.reserve (library->samples.size());
        for (std::size_t i = 0; i < library->samples.size(); ++i)
        {
            const auto& sample = library->samples[i];
            if (sample == nullptr)
                continue;
            DisplaySound sound;
            // A sound with no map position falls back to its brightness and punch as coordinates.
            const bool mapped = i < library->mapPositions.size();
            sound.x = mapped ? library->mapPositions[i].first : sample->brightness;
            sound.y = mapped ? library->mapPositions[i].second : sample->punch;
            const float high = sample->features.highRatio;
            sound.highRatio = std::isfinite (high) ? std::clamp (high, 0.0f, 1.0f) : 0.0f;
            sound.used = used.count (sample->id) != 0;
            sound.name = sample->displayName;
            sound.sampleId = makeDisplaySampleId (sample->id);
            display.sounds.push_back (std::move (sound));
        }
    }

    {
        // The text fields are read together under stateLock; everything above was read without it.
        const juce::ScopedLock lock (stateLock);
        display.missingSoundCount = missingSoundCount;
        display.pendingEditSampleId = pendingEditSampleId;
        display.rhythmDnaName = toText (currentRhythmDna.name);
        display.textureTargetName = textureTargetName;
        display.statusText = statusText;
    }
    return display;
}
} // namespace veldmoran
