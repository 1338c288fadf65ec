#pragma once

#include "library/FeatureCache.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace veldmoran
{
// The in-memory feature cache: its records in list order, looked up and replaced per source
// file through an index, so neither costs a pass over all records. A cache is never pruned
// and grows with every library the user ever imported.
class FeatureCacheStore
{
public:
    FeatureCacheStore () = default;
    explicit FeatureCacheStore (std::vector<FeatureCacheRecord> records);

    // The first record in list order with this key, size and time: the one
    // findCachedFeatures finds in records (). Valid until the next change.
    const FeatureCacheRecord* find (std::string_view key, std::uint64_t fileSize, std::int64_t modifiedNanos) const;

    // Removes the records of the file at path (UTF-8 bytes): its whole-file key and every key
    // that begins with and is longer than makeSliceKeyPrefix (path). Then appends fresh in
    // order. If this throws, the old records may be gone but fresh is not added.
    void replaceFileRecords (std::string_view path, std::vector<FeatureCacheRecord> fresh);

    // The records in list order.
    const std::vector<FeatureCacheRecord>& records ();

    std::size_t size () const noexcept { return liveCount; }
    void clear () noexcept;

private:
    // A hash of a key or a path to a position in list. Every record is entered under its key and
    // a slice record also under its file's path. Positions of removed records are erased at
    // once, except a record's entry under a second owner, which lookups skip and compaction drops.
    using Index = std::unordered_multimap<std::size_t, std::size_t>;

    static void enter (Index& index, const FeatureCacheRecord& record, std::size_t position);
    void leave (const FeatureCacheRecord& record, std::size_t position) noexcept;
    void eraseRemovedUnder (std::size_t hash) noexcept;
    void compact ();

    // Removed records stay in place until they outnumber the live ones, so a removal moves
    // nothing and the list keeps its order.
    std::vector<FeatureCacheRecord> list;
    std::vector<unsigned char> removed;
    std::size_t liveCount = 0;
    Index index;
};
} // namespace veldmoran
