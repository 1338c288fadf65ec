/*
 * Hands immutable rhythm, texture-target and library payloads from writer threads to an audio
 * thread that takes no lock. Each publish builds a payload, takes publishMutex, reserves one slot
 * in the matching retired list and calls installPayload, which stamps the next generation, moves
 * the previous owner into that list and swaps the atomic pointer the audio thread reads. Retired
 * rhythms and texture targets are dropped right after a swap when no audio block runs, or later by
 * releaseRetiredSnapshots. Retired libraries wait for releaseRetiredSnapshots, which keeps the one
 * whose generation the audio thread last reported. Getters return the owning shared_ptr copied
 * under the mutex.
 */
#include "processor/SnapshotPublisher.h"

#include "engine/RoleFit.h"

#include <algorithm>

namespace veldmoran
{
// Equal scores are ordered by sample id, so the ranking does not depend on the library's sample
// order: scores 0.9 (id "b"), 0.9 (id "a") and 0.5 sort as "a", "b", then the 0.5 entry. Every
// candidate's sample must be non-null because the tie-break dereferences it; publishLibrary only
// adds non-null samples.
void sortRoleCandidates (std::vector<RoleCandidate>& candidates)
{
    std::sort (candidates.begin(), candidates.end(), [] (const RoleCandidate& a, const RoleCandidate& b) {
        if (a.score > b.score)
            return true;
        if (b.score > a.score)
            return false;
        return a.sample->id < b.sample->id;
    });
}

namespace
{
// Stamps the payload, retires the current owner and swaps the published
// pointer; the caller holds the publish mutex and has reserved the retire slot.
template <typename Payload>
void installPayload (std::shared_ptr<Payload> payload, std::uint64_t& counter, std::shared_ptr<const Payload>& owner,
                     std::vector<std::shared_ptr<const Payload>>& retired, std::atomic<const Payload*>& pointer)
{
    // Pre-increment makes the first payload generation 1, so the initial audioLibraryGeneration of
    // 0 matches no library.
    payload->generation = ++counter;
    // The caller reserved room, so this push_back does not reallocate, and the old owner stays
    // alive in the retired list for any block still reading it.
    if (owner != nullptr)
        retired.push_back (std::move (owner));
    owner = std::move (payload);
    // The pointer is swapped only once owner holds the new payload, so the audio thread never
    // loads an address nothing owns.
    pointer.exchange (owner.get());
}
} // namespace

void SnapshotPublisher::installRhythm (std::shared_ptr<PublishedRhythm> payload)
{
    installPayload (std::move (payload), rhythmGeneration, rhythmOwner, retiredRhythms, publishedRhythm);
    // The swap happens before this depth check, so a block that starts after the check can only
    // load the new pointer and never reaches the retired rhythms.
    if (audioCallbackDepth.load() == 0)
        retiredRhythms.clear();
}

void SnapshotPublisher::publishRhythm (std::unique_ptr<Pattern> pattern,
                                       std::shared_ptr<const LongFormRhythmRecipe> recipe)
{
    // A null pattern is ignored and the current rhythm stays published.
    if (pattern == nullptr)
        return;
    // Events are sorted before publishing because the payload is read-only once the audio thread
    // can see it.
    pattern->sortEvents();
    auto payload = std::make_shared<PublishedRhythm>();
    payload->pattern = std::move (pattern);
    payload->recipe = std::move (recipe);

    // The payload is built before the lock is taken, so only the reserve and the swap run under
    // it.
    const std::lock_guard<std::mutex> lock (publishMutex);
    // Reserve first, so an allocation failure leaves the current rhythm in place.
    retiredRhythms.reserve (retiredRhythms.size() + 1);
    installRhythm (std::move (payload));
}

// Swaps in a new pattern only while the published one is still `expected`, carrying over the
// published recipe. Returns false for a null pattern, when nothing is published, or when another
// publish replaced the pattern meanwhile.
bool SnapshotPublisher::replacePublishedPattern (const Pattern* expected, std::unique_ptr<Pattern> pattern)
{
    if (pattern == nullptr)
        return false;
    pattern->sortEvents();
    auto payload = std::make_shared<PublishedRhythm>();
    payload->pattern = std::move (pattern);

    const std::lock_guard<std::mutex> lock (publishMutex);
    if (rhythmOwner == nullptr || rhythmOwner->pattern.get() != expected)
        return false;
    payload->recipe = rhythmOwner->recipe;
    retiredRhythms.reserve (retiredRhythms.size() + 1);
    installRhythm (std::move (payload));
    return true;
}

void SnapshotPublisher::publishTextureTarget (const TextureTarget& target)
{
    const std::lock_guard<std::mutex> lock (publishMutex);
    auto payload = std::make_shared<PublishedTextureTarget>();
    payload->target = target;
    retiredTextureTargets.reserve (retiredTextureTargets.size() + 1);
    installPayload (std::move (payload), textureTargetGeneration, textureTargetOwner, retiredTextureTargets,
                    publishedTextureTarget);
    if (audioCallbackDepth.load() == 0)
        retiredTextureTargets.clear();
}

void SnapshotPublisher::publishLibrary (std::shared_ptr<const SampleLibrarySnapshot> snapshot)
{
    // A null snapshot is published as an empty library, so currentLibrary is non-null after the
    // first publish.
    if (snapshot == nullptr)
        snapshot = makeEmptyLibrarySnapshot();

    const std::lock_guard<std::mutex> lock (publishMutex);
    auto payload = std::make_shared<PublishedLibrary>();
    payload->snapshot = snapshot;

    std::vector<SoundFeatures> features;
    features.reserve (snapshot->samples.size());
    for (const auto& sample : snapshot->samples)
        if (sample != nullptr)
            features.push_back (sample->features);
    payload->collectionProfile = buildCollectionTextureProfile (features);

    // Builds one ranked list per rhythm role: every non-null sample is scored with that role's fit
    // profile, then the list is sorted best first.
    for (std::size_t r = 0; r < rhythmRoleCount; ++r)
    {
        auto& list = payload->roleCandidates[r];
        list.reserve (snapshot->samples.size());
        const auto profile = roleFitProfile (static_cast<RhythmRole> (r));
        for (const auto& sample : snapshot->samples)
            if (sample != nullptr)
                list.push_back ({ sample.get(), scoreRoleFit (profile, sample->features) });
        sortRoleCandidates (list);
    }

    // Reserved before the swap, so a failed allocation throws while the old library is still
    // published.
    retiredLibraries.reserve (retiredLibraries.size() + 1);
    // Voices may still play the old sounds between blocks: never freed here.
    installPayload (std::move (payload), libraryGeneration, libraryOwner, retiredLibraries, publishedLibrary);
}

void SnapshotPublisher::releaseRetiredSnapshots()
{
    // Depth is checked before locking, to skip the lock while a block runs, and again after, to
    // catch a block that began while the lock was awaited.
    if (audioCallbackDepth.load() != 0)
        return;
    const std::lock_guard<std::mutex> lock (publishMutex);
    if (audioCallbackDepth.load() != 0)
        return;

    // Keeps only the retired library whose generation the audio thread reported: with generation 3
    // adopted and retired generations 2 and 3, generation 2 is freed and 3 stays.
    const auto inUse = audioLibraryGeneration.load();
    std::erase_if (retiredLibraries, [inUse] (const auto& library) { return library->generation != inUse; });
    retiredRhythms.clear();
    retiredTextureTargets.clear();
}

std::shared_ptr<const PublishedRhythm> SnapshotPublisher::getPublishedRhythm() const
{
    const std::lock_guard<std::mutex> lock (publishMutex);
    return rhythmOwner;
}

std::shared_ptr<const TextureTarget> SnapshotPublisher::getPublishedTextureTarget() const
{
    const std::lock_guard<std::mutex> lock (publishMutex);
    if (textureTargetOwner == nullptr)
        return nullptr;
    // Aliasing constructor: the result points at the target inside the payload but shares
    // ownership of the whole payload, keeping it alive.
    return std::shared_ptr<const TextureTarget> (textureTargetOwner, &textureTargetOwner->target);
}

std::shared_ptr<const SampleLibrarySnapshot> SnapshotPublisher::getSampleLibrary() const
{
    const std::lock_guard<std::mutex> lock (publishMutex);
    return libraryOwner != nullptr ? libraryOwner->snapshot : nullptr;
}

std::shared_ptr<const PublishedLibrary> SnapshotPublisher::getPublishedLibrary() const
{
    const std::lock_guard<std::mutex> lock (publishMutex);
    return libraryOwner;
}

SnapshotPublisher::RetiredCounts SnapshotPublisher::retiredCounts() const
{
    const std::lock_guard<std::mutex> lock (publishMutex);
    return { retiredLibraries.size(), retiredTextureTargets.size(), retiredRhythms.size() };
}
} // namespace veldmoran
