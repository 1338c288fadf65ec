/*
 * Builds and reads the immutable sound library. orderLibraryEntries rearranges an entry list into
 * restore order. buildLibrarySnapshot consumes the final list into the sample vector, an id index
 * and 0..1 map positions from buildSampleMap, and findSample reads that index.
 * buildLibrarySnapshot takes the list by value and empties it, so any ordering has to happen
 * before it. The index holds raw pointers to the snapshot's own samples, which stay valid as long
 * as the snapshot lives.
 */
#include "library/SampleLibrarySnapshot.h"

#include "library/SampleMap.h"

#include <algorithm>
#include <set>
#include <unordered_set>

namespace veldmoran
{
// A load factor of 1 keeps the average at no more than one entry per bucket.
SampleLibrarySnapshot::SampleLibrarySnapshot()
    : byId (8)
{
    byId.max_load_factor (1.0f);
}

const PreparedSample* SampleLibrarySnapshot::findSample (const std::string& id) const noexcept
{
    const auto it = byId.find (id);
    return it != byId.end() ? it->second : nullptr;
}

std::shared_ptr<SampleLibrarySnapshot> makeLibrarySnapshot()
{
    return std::make_shared<SampleLibrarySnapshot>();
}

std::shared_ptr<const SampleLibrarySnapshot> makeEmptyLibrarySnapshot()
{
    return makeLibrarySnapshot();
}

std::optional<std::size_t> orderLibraryEntries (LibraryEntries& entries, const std::vector<SampleIdentity>& identities)
{
    if (identities.empty())
        return std::nullopt;

    std::set<juce::String> identityPaths;
    for (const auto& identity : identities)
        identityPaths.insert (identity.path);

    LibraryEntries ordered;
    ordered.reserve (entries.size());
    std::unordered_set<std::string> placed;
    // Restored candidates by id, in entry order, so each identity finds its first exact match quickly.
    std::unordered_map<std::string, std::vector<std::size_t>> restoredById;
    // Entries whose path no identity names keep their import order at the front and claim their
    // ids. The rest wait, grouped by id, for an identity to place them.
    for (std::size_t i = 0; i < entries.size(); ++i)
    {
        const auto& entry = entries[i];
        if (entry == nullptr)
            continue;
        if (identityPaths.count (entry->sourcePath) == 0)
        {
            ordered.push_back (entry);
            placed.insert (entry->id);
        }
        else
        {
            restoredById[entry->id].push_back (i);
        }
    }

    for (const auto& identity : identities)
    {
        if (identity.id.empty() || identity.sourceStartFrame < 0 || identity.sourceStartFrame >= identity.sourceEndFrame)
            continue;
        // The id is claimed even when nothing matches, so a repeated identity never places a
        // second sound.
        if (! placed.insert (identity.id).second)
            continue;
        const auto found = restoredById.find (identity.id);
        if (found == restoredById.end())
            continue;
        const auto start = static_cast<std::uint64_t> (identity.sourceStartFrame);
        const auto end = static_cast<std::uint64_t> (identity.sourceEndFrame);
        for (const auto index : found->second)
        {
            const auto& entry = entries[index];
            // Only an exact match on path and frame range is placed; entries that no identity
            // places are dropped.
            if (entry->sourcePath == identity.path && entry->sourceStartFrame == start && entry->sourceEndFrame == end)
            {
                ordered.push_back (entry);
                break;
            }
        }
    }

    entries = std::move (ordered);
    return entries.size();
}

std::shared_ptr<SampleLibrarySnapshot> buildLibrarySnapshot (LibraryEntries entries)
{
    auto snapshot = makeLibrarySnapshot();
    snapshot->samples.reserve (entries.size());
    for (auto& entry : entries)
        if (entry != nullptr)
            snapshot->samples.push_back (std::move (entry));
    entries.clear();
    entries.shrink_to_fit();

    snapshot->byId.reserve (snapshot->samples.size());
    for (const auto& sample : snapshot->samples)
    {
        snapshot->byId.try_emplace (sample->id, sample.get());
        if (sample->isSlice && sample->sourceStartFrame == 0)
            snapshot->byId.try_emplace (makeFileSampleId (sample->sourcePath), sample.get());
    }

    if (! snapshot->samples.empty())
    {
        std::vector<SoundFeatures> features;
        features.reserve (snapshot->samples.size());
        for (const auto& sample : snapshot->samples)
            features.push_back (sample->features);
        const auto map = buildSampleMap (features);
        snapshot->mapPositions.reserve (map.points.size());
        // Points come in input order, so positions line up with samples. For example, -1 becomes 0
        // and 0 becomes 0.5, which is where a lone sound lands.
        for (const auto& [x, y] : map.points)
            snapshot->mapPositions.emplace_back (std::clamp ((x + 1.0f) * 0.5f, 0.0f, 1.0f),
                                                 std::clamp ((y + 1.0f) * 0.5f, 0.0f, 1.0f));
    }
    return snapshot;
}
} // namespace veldmoran
