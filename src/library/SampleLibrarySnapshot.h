#pragma once

#include "library/PreparedSample.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace veldmoran
{
// Entry list of an import or edit run: sounds in library order; nulls allowed until the snapshot is built.
using LibraryEntries = std::vector<std::shared_ptr<const PreparedSample>>;

// The immutable sound pool; readable from any thread by whoever holds its shared pointer.
struct SampleLibrarySnapshot
{
    SampleLibrarySnapshot();

    std::vector<std::shared_ptr<const PreparedSample>> samples;
    std::vector<std::pair<float, float>> mapPositions; // 0..1, one per sound
    std::unordered_map<std::string, const PreparedSample*> byId;

    // One hash lookup, no allocation: safe on the audio thread.
    const PreparedSample* findSample (const std::string& id) const noexcept;
};

std::shared_ptr<SampleLibrarySnapshot> makeLibrarySnapshot();
std::shared_ptr<const SampleLibrarySnapshot> makeEmptyLibrarySnapshot();

// Restore order: entries from files without a saved identity first (import order), then the
// restored sounds in saved order; unmatched and null entries are dropped. Returns the new
// length, or nothing when there are no identities (the entries are then left as they are).
std::optional<std::size_t> orderLibraryEntries (LibraryEntries& entries, const std::vector<SampleIdentity>& identities);

// The same, writing only the report's entryCount (and only when the identities are not empty).
template <typename Report>
void orderLibraryEntries (LibraryEntries& entries, const std::vector<SampleIdentity>& identities, Report& report)
{
    if (const auto count = orderLibraryEntries (entries, identities))
        report.entryCount = static_cast<decltype (report.entryCount)> (*count);
}

// Consumes the entry list: non-null sounds in order, the id lookup (a first slice also under its
// file's id; earlier sounds win) and the map positions.
std::shared_ptr<SampleLibrarySnapshot> buildLibrarySnapshot (LibraryEntries entries);
} // namespace veldmoran
