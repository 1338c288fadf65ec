#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <unordered_map>
#include <unordered_set>

namespace veldmoran
{
// juce::String compares code point by code point, and hashCode64 reads the same code points,
// so equal texts hash alike: lookups keep the exact-text comparison of operator==.
struct StringHash
{
    std::size_t operator() (const juce::String& text) const noexcept { return (std::size_t) text.hashCode64(); }
};

using StringSet = std::unordered_set<juce::String, StringHash>;

template <typename Value>
using StringMap = std::unordered_map<juce::String, Value, StringHash>;
} // namespace veldmoran
