#include "library/FeatureCache.h"

#include <cstddef>
#include <cstdint>

// Any text either parses to records that format and parse back to the same
// text, or fails with an error and no records. And whatever bytes a path holds,
// the file written for a record under it loads: with that record, or without it
// when the file cannot hold its key.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace veldmoran;
    const std::string_view input (reinterpret_cast<const char*> (data), size);
    std::string error;
    const auto [records, ok] = parseFeatureCache (input, &error);
    if (!ok)
    {
        if (!records.empty () || error.empty ())
            __builtin_trap ();
    }
    else
    {
        const auto text = formatFeatureCache (records.data (), records.size ());
        const auto [again, okAgain] = parseFeatureCache (text);
        if (!okAgain || again.size () != records.size () || formatFeatureCache (again.data (), again.size ()) != text)
            __builtin_trap ();
    }

    const FeatureCacheRecord underInput{std::string (input), 1, 2, {}};
    const auto written = formatFeatureCache (&underInput, 1);
    const auto [read, readOk] = parseFeatureCache (written);
    const bool kept = isFeatureCacheKey (underInput.key);
    if (!readOk || read.size () != (kept ? 1u : 0u) || (kept && read.front ().key != underInput.key))
        __builtin_trap ();
    return 0;
}
