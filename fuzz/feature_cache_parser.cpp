#include "library/FeatureCache.h"

#include <cstddef>
#include <cstdint>

// Any text either parses to records that format and parse back to the same
// text, or fails with an error and no records.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace veldmoran;
    std::string error;
    const auto [records, ok] =
        parseFeatureCache (std::string_view (reinterpret_cast<const char*> (data), size), &error);
    if (!ok)
    {
        if (!records.empty () || error.empty ())
            __builtin_trap ();
        return 0;
    }
    const auto text = formatFeatureCache (records.data (), records.size ());
    const auto [again, okAgain] = parseFeatureCache (text);
    if (!okAgain || again.size () != records.size () || formatFeatureCache (again.data (), again.size ()) != text)
        __builtin_trap ();
    return 0;
}
