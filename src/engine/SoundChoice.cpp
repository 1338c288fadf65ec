/*
 * Decides which prepared sample a hit plays. chooseHitSample takes unlocked events from the
 * library's per-role candidate list: a fixed position when one is set, or a seeded pick in long
 * form. Other events fall back to looking up the event's own sample id. pickRankedSampleIndex
 * draws evenly from a top window that grows with spread. Because its seed, hit id and role fix the
 * stream, the same hit gets the same pick. chooseSampleByTexture scores non-excluded candidates
 * against the role profile and takes either the best one or a weighted random draw.
 */
#include "engine/SoundChoice.h"

#include "engine/RoleFit.h"
#include "model/SeededRandom.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

namespace veldmoran
{
namespace
{
std::uint64_t roleWord (std::uint8_t role) noexcept
{
    // Out-of-range roles hash as role 0.
    return role < rhythmRoleCount ? role : 0;
}
} // namespace

std::uint64_t pickRankedSampleIndex (std::uint64_t count, float spread, std::uint64_t seed, std::uint64_t hitId,
                                     std::uint8_t role) noexcept
{
    if (count == 0)
        return 0;
    const double e = std::isfinite (spread) ? std::clamp ((double) spread, 0.0, 1.0) : 0.0;
    // Spread 0 leaves only the first entry, and spread 1 allows all of them. With 10 entries and
    // spread 0.4, llrint(3.6) + 1 allows the top 5.
    const auto widened = (std::uint64_t) std::llrint ((double) (count - 1) * e) + 1;
    const auto limit = std::min (widened, count);
    auto stream = makeSeededRandom (seed, RandomSalt::soundChoice, hashRandomContext ({ hitId, roleWord (role) }));
    const double u = stream.nextUnit();
    // The min guards against u × limit rounding up to limit itself.
    return std::min ((std::uint64_t) std::trunc (u * (double) limit), limit - 1);
}

const PreparedSample* chooseHitSample (const RhythmEvent& event, const PublishedLibrary* library, float spread,
                                       std::uint64_t seed, bool longForm, std::uint8_t roleSoundChoice) noexcept
{
    if (library == nullptr || library->snapshot == nullptr)
        return nullptr;

    if (! event.isLocked (LockAspect::Sample))
    {
        const auto role = rhythmRoleIndex (event.role);
        const auto& list = library->roleCandidates[role];
        if (roleSoundChoice > 0)
        {
            if (list.empty())
                return nullptr;
            // roleSoundChoice is a 1-based position, clamped to the list length and to 64. A
            // choice of 5 with 3 candidates gives list[2].
            const auto position = std::min<std::size_t> (std::min<std::size_t> (list.size(), 64), roleSoundChoice);
            return list[position - 1].sample;
        }
        if (longForm)
        {
            if (list.empty())
                return nullptr;
            return list[pickRankedSampleIndex (list.size(), spread, seed, event.id, (std::uint8_t) role)].sample;
        }
    }
    // Locked events, and unlocked ones outside long form, use the event's stored sample id.
    if (! event.sampleId.empty())
        return library->snapshot->findSample (event.sampleId);
    return nullptr;
}

TextureChoice chooseSampleByTexture (const std::vector<SampleCandidate>& candidates,
                                     const TextureChoiceRequest& request, double randomUnit)
{
    const auto profile = roleFitProfile (request.role);

    // A non-excluded preferred id wins whatever its score, and is reported as preferred.
    if (! request.preferredId.empty())
        for (std::size_t i = 0; i < candidates.size(); ++i)
            if (! candidates[i].excluded && candidates[i].id == request.preferredId)
                return { (std::int64_t) i, scoreRoleFit (profile, candidates[i].features), true };

    struct Ranked
    {
        std::size_t index;
        float score;
        std::string_view id;
    };
    std::vector<Ranked> ranked;
    ranked.reserve (candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (! candidates[i].excluded)
            ranked.push_back ({ i, scoreRoleFit (profile, candidates[i].features), candidates[i].id });
    if (ranked.empty())
        return {};

    // Sorting by id, then by index, makes the order independent of how candidates were listed. So
    // the same randomUnit gives the same pick.
    std::sort (ranked.begin(), ranked.end(), [] (const Ranked& a, const Ranked& b) {
        if (a.id != b.id)
            return a.id < b.id;
        return a.index < b.index;
    });

    const double s = std::isfinite (request.spread) ? std::clamp ((double) request.spread, 0.0, 1.0) : 0.0;
    if (s <= 0.0)
    {
        // The comparison is strict, so a tie keeps the first entry in id order.
        const Ranked* best = &ranked.front();
        for (const auto& entry : ranked)
            if (entry.score > best->score)
                best = &entry;
        return { (std::int64_t) best->index, best->score, false };
    }

    // The exponent runs from 10 at a tiny spread down to 1 at spread 1. The weight is
    // score^exponent × (1 − s) + s, so spread 1 gives every entry weight 1 and a uniform draw. The
    // 0.0001 floor keeps zero scores drawable.
    const double exponent = (1.0 - s) * 9.0 + 1.0;
    auto weightOf = [&] (const Ranked& entry) {
        return std::pow (std::max ((double) entry.score, 0.0001), exponent) * (1.0 - s) + s;
    };
    double total = 0.0;
    for (const auto& entry : ranked)
        total += weightOf (entry);

    const double u = std::isfinite (randomUnit) ? randomUnit : 0.0;
    // Clamping below 1 keeps the target under the total, so some entry's running sum normally
    // passes it.
    const double target = std::clamp (u, 0.0, std::nextafter (1.0, 0.0)) * total;
    double running = 0.0;
    for (const auto& entry : ranked)
    {
        running += weightOf (entry);
        if (running > target)
            return { (std::int64_t) entry.index, entry.score, false };
    }
    // Reached only if rounding leaves the running sum at or below the target.
    return { (std::int64_t) ranked.back().index, ranked.back().score, false };
}
} // namespace veldmoran
