#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

namespace veldmoran
{
// Fixed tags that keep the base ribbons' and the trigger widths' random streams apart.
constexpr std::uint64_t ribbonTag = 0x6b657374726f7262ull;
constexpr std::uint64_t ribbonWidthTag = 0x7269626277696474ull;

struct RibbonSeed
{
    std::uint64_t seed = 0;
    bool hasSeed = false;
};

// One organism ribbon in view coordinates, grown to the given progress (0..1).
// Without a seed its shape comes from the index, the reshape count and the groove seed.
juce::Path buildRibbonPath (juce::Rectangle<float> field, std::size_t index, RibbonSeed, float progress,
                            std::uint64_t reshapeCount, std::uint64_t grooveSeed);

// Width factor of a trigger ribbon by its form.
float ribbonWidthFactor (std::uint64_t seed) noexcept;
} // namespace veldmoran
