#pragma once

#include "library/FeatureCache.h"
#include "library/PreparedSample.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace veldmoran::test
{
// The feature cache as a plain list, searched and pruned by a pass over every record: the
// behaviour the import's cache must keep, record for record and in the same order.
struct ListFeatureCache
{
    std::vector<FeatureCacheRecord> records;

    const FeatureCacheRecord* find (std::string_view key, std::uint64_t size, std::int64_t modified) const
    {
        for (const auto& r : records)
            if (r.key == key && r.fileSize == size && r.modifiedNanos == modified)
                return &r;
        return nullptr;
    }

    // A file keeps exactly the records of its latest preparation.
    void replaceFileRecords (const juce::String& path, const std::vector<FeatureCacheRecord>& fresh)
    {
        const auto whole = path.toStdString ();
        const auto prefix = makeSliceKeyPrefix (path);
        records.erase (std::remove_if (records.begin (), records.end (),
                                       [&] (const FeatureCacheRecord& r)
                                       {
                                           return r.key == whole ||
                                                  (r.key.size () > prefix.size () && r.key.rfind (prefix, 0) == 0);
                                       }),
                       records.end ());
        records.insert (records.end (), fresh.begin (), fresh.end ());
    }
};
} // namespace veldmoran::test
