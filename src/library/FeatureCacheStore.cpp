#include "library/FeatureCacheStore.h"

#include "library/PreparedSample.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <utility>

namespace veldmoran
{
namespace
{
constexpr std::size_t nowhere = std::numeric_limits<std::size_t>::max ();

std::size_t hashOf (std::string_view text) noexcept { return std::hash<std::string_view>{}(text); }

bool ownedBy (std::string_view key, std::string_view path) noexcept
{
    if (key == path)
        return true;
    const auto slicePath = sliceKeyPath (key);
    return slicePath.has_value () && *slicePath == path;
}
} // namespace

FeatureCacheStore::FeatureCacheStore (std::vector<FeatureCacheRecord> records)
{
    Index built;
    for (std::size_t i = 0; i < records.size (); ++i)
        enter (built, records[i], i);
    removed.assign (records.size (), 0);
    liveCount = records.size ();
    list = std::move (records);
    index = std::move (built);
}

void FeatureCacheStore::enter (Index& into, const FeatureCacheRecord& record, std::size_t position)
{
    into.emplace (hashOf (record.key), position);
    if (const auto slicePath = sliceKeyPath (record.key))
        into.emplace (hashOf (*slicePath), position);
}

void FeatureCacheStore::leave (const FeatureCacheRecord& record, std::size_t position) noexcept
{
    const auto eraseUnder = [&] (std::size_t hash)
    {
        const auto [first, last] = index.equal_range (hash);
        for (auto it = first; it != last; ++it)
            if (it->second == position)
            {
                index.erase (it);
                return;
            }
    };
    eraseUnder (hashOf (record.key));
    if (const auto slicePath = sliceKeyPath (record.key))
        eraseUnder (hashOf (*slicePath));
}

void FeatureCacheStore::eraseRemovedUnder (std::size_t hash) noexcept
{
    auto [it, last] = index.equal_range (hash);
    while (it != last)
        it = removed[it->second] != 0 ? index.erase (it) : std::next (it);
}

const FeatureCacheRecord* FeatureCacheStore::find (std::string_view key, std::uint64_t fileSize,
                                                   std::int64_t modifiedNanos) const
{
    // Equal keys may repeat in a file written by hand; the earliest position is the first in list order.
    std::size_t best = nowhere;
    const auto [first, last] = index.equal_range (hashOf (key));
    for (auto it = first; it != last; ++it)
    {
        const auto position = it->second;
        if (position >= best || removed[position] != 0)
            continue;
        const auto& r = list[position];
        if (r.key == key && r.fileSize == fileSize && r.modifiedNanos == modifiedNanos)
            best = position;
    }
    return best == nowhere ? nullptr : &list[best];
}

void FeatureCacheStore::replaceFileRecords (std::string_view path, std::vector<FeatureCacheRecord> fresh)
{
    if (list.size () - liveCount > liveCount)
        compact ();

    // Room first, so that appending cannot fail; then the removal, which cannot fail once its
    // positions are collected; then the new index entries, taken back if one fails.
    const std::size_t needed = list.size () + fresh.size ();
    if (needed > list.capacity ())
        list.reserve (std::max (needed, 2 * list.capacity ()));
    if (needed > removed.capacity ())
        removed.reserve (list.capacity ());

    const auto pathHash = hashOf (path);
    std::vector<std::size_t> doomed;
    {
        const auto [first, last] = index.equal_range (pathHash);
        for (auto it = first; it != last; ++it)
            if (removed[it->second] == 0 && ownedBy (list[it->second].key, path))
                doomed.push_back (it->second);
    }
    for (const auto position : doomed)
        if (removed[position] == 0) // listed twice when its key and path share a hash
        {
            removed[position] = 1;
            --liveCount;
        }
    eraseRemovedUnder (pathHash);
    // A slice record's entry under its own key; a whole-file key is the path itself.
    for (const auto position : doomed)
        if (list[position].key != path)
            eraseRemovedUnder (hashOf (list[position].key));

    const std::size_t start = list.size ();
    std::size_t entered = 0;
    try
    {
        for (; entered < fresh.size (); ++entered)
            enter (index, fresh[entered], start + entered);
    }
    catch (...)
    {
        // The record that failed may be half entered; leave takes what is there.
        for (std::size_t i = 0; i <= entered && i < fresh.size (); ++i)
            leave (fresh[i], start + i);
        throw;
    }

    for (auto& record : fresh)
    {
        list.push_back (std::move (record));
        removed.push_back (0);
    }
    liveCount += fresh.size ();
}

const std::vector<FeatureCacheRecord>& FeatureCacheStore::records ()
{
    if (liveCount != list.size ())
        compact ();
    return list;
}

void FeatureCacheStore::clear () noexcept
{
    list.clear ();
    removed.clear ();
    index.clear ();
    liveCount = 0;
}

void FeatureCacheStore::compact ()
{
    // In place: only the table of new positions can fail, and it comes first. The index keeps
    // its entries with their positions renumbered, so no key is hashed again.
    std::vector<std::size_t> moved (list.size (), nowhere);
    std::size_t next = 0;
    for (std::size_t i = 0; i < list.size (); ++i)
        if (removed[i] == 0)
            moved[i] = next++;

    for (auto it = index.begin (); it != index.end ();)
    {
        if (moved[it->second] == nowhere)
        {
            it = index.erase (it);
            continue;
        }
        it->second = moved[it->second];
        ++it;
    }
    for (std::size_t i = 0; i < list.size (); ++i)
        if (moved[i] != nowhere && moved[i] != i)
            list[moved[i]] = std::move (list[i]);
    list.erase (list.begin () + (std::ptrdiff_t)next, list.end ());
    removed.resize (next);
    std::fill (removed.begin (), removed.end (), (unsigned char)0);
}
} // namespace veldmoran
