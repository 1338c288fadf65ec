#pragma once

#include "library/SoundAnalysis.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veldmoran
{
// The analysis values of one whole file or slice, valid while the file keeps
// this size and modification time.
struct FeatureCacheRecord
{
    std::string key; // full path of a whole file, or a slice key
    std::uint64_t fileSize = 0;
    std::int64_t modifiedNanos = 0; // milliseconds since 1970 times 1000000
    SoundFeatures features;
};

bool compareFeatureCacheRecords (const FeatureCacheRecord& a, const FeatureCacheRecord& b);

// The one rule of what the file holds, kept by the writer and the reader alike: a key is UTF-8
// text without a line feed, and every value is finite. The reader refuses any other record,
// and with it the whole file, so the writer leaves such a record out (its sound is analysed
// again next time) and one odd file name never costs every other record.
bool isFeatureCacheKey (std::string_view key) noexcept;
bool isStorableFeatureCacheRecord (const FeatureCacheRecord& record) noexcept;

std::string formatFeatureCache (const FeatureCacheRecord* records, std::size_t count);

// All records or none: on failure the vector is empty and error holds the reason.
std::pair<std::vector<FeatureCacheRecord>, bool> parseFeatureCache (std::string_view text,
                                                                    std::string* error = nullptr);

std::pair<std::vector<FeatureCacheRecord>, bool> loadFeatureCacheFile (const std::filesystem::path& path,
                                                                       std::string* error = nullptr);

// Rewrites the whole file through "<path>.tmp" and an atomic rename; a failed
// save leaves the previous file untouched. Serialised across the process.
bool saveFeatureCacheFile (const std::filesystem::path& path, const FeatureCacheRecord* records, std::size_t count,
                           std::string* error = nullptr);

const FeatureCacheRecord* findCachedFeatures (const FeatureCacheRecord* records, std::size_t count,
                                              std::string_view key, std::uint64_t fileSize, std::int64_t modifiedNanos);
} // namespace veldmoran
