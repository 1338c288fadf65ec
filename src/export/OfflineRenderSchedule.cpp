/*
 * Prepares an OfflineRenderState. The constructor sizes the mix buffer and engine to one render
 * chunk, sets the texture shaper from the library's profile, ranks every library sample for each
 * role, and then builds the hit schedule. The schedule turns each event's musical position into a
 * frame and keeps only hits of the wanted part inside the file. It orders them by chunk so render
 * can walk them once. chooseHitSample then picks a sound per hit from this file's own ranking.
 */
#include "export/OfflineRenderState.h"

#include "engine/RoleFit.h"
#include "engine/SampleVoice.h"
#include "engine/SoundChoice.h"
#include "engine/TextureProfile.h"
#include "export/ExportRules.h"
#include "library/PreparedSample.h"

#include <algorithm>
#include <cmath>

namespace veldmoran
{
namespace
{
// The fixed profile when there is no library is the default one.
TextureProfile offlineCollectionProfile (const SampleLibrarySnapshot* library)
{
    if (library == nullptr)
        return TextureProfile {};
    std::vector<SoundFeatures> features;
    features.reserve (library->samples.size());
    for (const auto& sample : library->samples)
        if (sample != nullptr)
            features.push_back (sample->features);
    return buildCollectionTextureProfile (features);
}

std::int64_t floorToInt64 (double x) noexcept
{
    const double f = std::floor (x);
    // Written as !(f > limit) so NaN lands on the lower bound; both ends are ±9e18, inside the
    // int64 range, so the cast is defined.
    if (! (f > -9.0e18))
        return (std::int64_t) -9.0e18;
    if (! (f < 9.0e18))
        return (std::int64_t) 9.0e18;
    return (std::int64_t) f;
}
} // namespace

OfflineRenderState::OfflineRenderState (const ExportSnapshot& exportSnapshot, const ExportSettings& exportSettings,
                                        ExportAudioPart part, std::int64_t frames, std::vector<RhythmEvent> hits)
    : snapshot (&exportSnapshot),
      settings (&exportSettings),
      totalFrames (std::max<std::int64_t> (frames, 0)),
      events (std::move (hits))
{
    chunkSize = maxRenderChunkSamples (exportSettings.sampleRate, exportSettings.bpm, exportSettings.numerator,
                                       exportSettings.denominator, exportSettings.maxBlockSize);
    mixBuffer.setSize (2, chunkSize);
    mixBuffer.clear();

    engine.prepare (exportSettings.sampleRate, chunkSize, 2);
    auto& shaper = engine.shaper();
    shaper.setCollectionProfile (offlineCollectionProfile (exportSnapshot.library.get()));
    shaper.setTextureTarget (exportSnapshot.textureTarget);
    shaper.resetBus (engine.busState());

    stemRole = exportPartRole (part);
    buildRoleCandidates();
    buildSchedule();
}

void OfflineRenderState::buildRoleCandidates()
{
    ranked.snapshot = snapshot->library;
    if (snapshot->library == nullptr)
        return;
    const auto& samples = snapshot->library->samples;
    for (std::size_t r = 0; r < rhythmRoleCount; ++r)
    {
        auto& list = ranked.roleCandidates[r];
        list.reserve (samples.size());
        const auto profile = roleFitProfile (static_cast<RhythmRole> (r));
        for (const auto& sample : samples)
            if (sample != nullptr)
                list.push_back ({ sample.get(), scoreRoleFit (profile, sample->features) });
        sortRoleCandidates (list);
    }
}

bool OfflineRenderState::passesPartFilter (const RhythmEvent& event) const noexcept
{
    if (stemRole.has_value())
        return event.role == *stemRole;
    return isRoleAudibleForExport (*snapshot, event.role);
}

void OfflineRenderState::considerHit (const RhythmEvent& event, double position, double q, double span)
{
    if (! passesPartFilter (event))
        return;
    // position is in quarters and q is quarters per frame, so the quotient is a fractional frame.
    const double frame = position / q;
    // The small negative tolerance keeps a hit placed a rounding error before zero; hits at or
    // past the file's end are dropped.
    if (position >= -1e-9 && position < span && frame < (double) totalFrames)
        scheduleHit (event, frame);
}

void OfflineRenderState::buildSchedule()
{
    // Quarters per frame: 120 BPM at 48000 Hz gives q = 120 / 2880000 ≈ 4.17e-5. span is the
    // file's length in quarters.
    const double q = settings->bpm / (settings->sampleRate * 60.0);
    const double span = (double) totalFrames * q;
    const double barQ = barQuarters (*settings);
    if (! (q > 0.0) || ! std::isfinite (q) || ! (barQ > 0.0) || totalFrames <= 0)
        return;

    const auto* recipe = snapshot->longFormRecipe.get();
    // A long-form recipe of length 0 plays its events once at their own bars; every other case
    // repeats the pattern's bars as a loop.
    if (recipe != nullptr && recipe->settings().length == 0)
    {
        schedule.reserve (events.size());
        for (const auto& event : events)
            considerHit (event, barQ * (0.25 * event.beat + (double) event.bar) + event.microtiming, q, span);
    }
    else
    {
        const auto loopBars = (std::int64_t) std::max (snapshot->exportBars(), 1);
        // The passes run from half a quarter before zero to half a quarter past span, so hits
        // shifted across the file's edges by microtiming are still considered.
        const std::int64_t first = floorToInt64 (-0.5 / barQ);
        const std::int64_t last = floorToInt64 ((span + 0.5) / barQ);
        schedule.reserve (events.size() + 16);
        for (std::int64_t i = first; i <= last; ++i)
        {
            // The remainder keeps the sign of i, so negative passes are folded back: with 4 bars,
            // i = -1 plays bar 3.
            std::int64_t bar = i % loopBars;
            if (bar < 0)
                bar += loopBars;
            // partition_point needs events sorted by bar; it finds the first event of this bar by
            // binary search.
            const auto lower = std::partition_point (events.begin(), events.end(), [bar] (const RhythmEvent& e) {
                return (std::int64_t) e.bar < bar;
            });
            for (auto it = lower; it != events.end() && (std::int64_t) it->bar == bar; ++it)
                considerHit (*it, barQ * (0.25 * it->beat + (double) i) + it->microtiming, q, span);
        }
    }

    // Only the chunk orders the schedule: hits of one chunk keep the order they were placed in.
    const auto chunk = (std::int64_t) chunkSize;
    // frame / chunk is the chunk index; scheduleHit never stores a negative frame, so integer
    // division matches floor.
    std::stable_sort (schedule.begin(), schedule.end(), [chunk] (const ScheduledHit& a, const ScheduledHit& b) {
        return a.frame / chunk < b.frame / chunk;
    });
}

void OfflineRenderState::scheduleHit (const RhythmEvent& event, double x)
{
    if (totalFrames <= 0 || ! std::isfinite (x))
        return;
    const auto size = (std::int64_t) chunkSize;
    // The chunk is clamped into the file and the offset into that chunk's real length, so a hit
    // rounding past the end lands on the last frame.
    const std::int64_t lastChunk = (totalFrames - 1) / size;
    const std::int64_t c = std::clamp<std::int64_t> (floorToInt64 (x / (double) size), 0, lastChunk);
    const std::int64_t chunkStart = c * size;
    const std::int64_t lastOffset = std::min (totalFrames - chunkStart, size) - 1;
    // Rounded to the nearest frame: x = 1000.6 with 512-frame chunks is chunk 1, offset
    // llrint(488.6) = 489, frame 1001.
    const std::int64_t offset = std::clamp<std::int64_t> ((std::int64_t) std::llrint (x - (double) chunkStart), 0, lastOffset);
    schedule.push_back ({ chunkStart + offset, &event });
}

const PreparedSample* OfflineRenderState::chooseHitSample (const RhythmEvent& hit) const noexcept
{
    // Without a library no hit has a sound, so render starts no voices.
    if (snapshot->library == nullptr)
        return nullptr;
    const auto role = rhythmRoleIndex (hit.role);
    const auto* recipe = snapshot->longFormRecipe.get();
    // The live engine's choice over this file's own ranking, so the same hit picks the same sound.
    return veldmoran::chooseHitSample (hit, &ranked, snapshot->species, recipe != nullptr ? recipe->seed() : 0,
                                       recipe != nullptr, snapshot->roleSample[role]);
}
} // namespace veldmoran
