#pragma once

#include "view/ViewGeometry.h"
#include "view/ViewRecords.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <vector>

namespace veldmoran
{
// SplitMix64 finaliser: the one hash every layout and ribbon seed goes through.
constexpr std::uint64_t fmix64 (std::uint64_t z) noexcept
{
    z ^= z >> 30;
    z *= 0xbf58476d1ce4e5b9ull;
    z ^= z >> 27;
    z *= 0x94d049bb133111ebull;
    z ^= z >> 31;
    return z;
}

// Top 24 bits as a number in 0..1.
inline float unitOf (std::uint64_t z) noexcept { return (float) (z >> 40) / 16777215.0f; }

// Roles of 6 and above count as Anchor.
inline std::uint8_t normalRole (std::uint8_t role) noexcept { return role < 6 ? role : 0; }

// Bar slot and step of a hit in the window; slot 8, step 16 when it lies outside.
struct HitSlotStep
{
    std::uint64_t slot = 8;
    unsigned step = 16;
    bool valid = false;
};

HitSlotStep hitSlotOrDefault (const BarWindow&, const DisplayHit&) noexcept;

// Order of the organism's hits: slot, step, role, id, bar.
bool organismOrderLess (const BarWindow&, const DisplayHit& a, const DisplayHit& b) noexcept;

// Changes whenever anything the hit layout reads changes.
std::uint64_t hitLayoutDigest (const std::vector<DisplayHit>& events, const BarWindow&, std::uint64_t displayedBar,
                               juce::Rectangle<float> field) noexcept;

// Square of the field the hits are scattered over.
juce::Rectangle<float> hitScatterSquare (juce::Rectangle<float> field) noexcept;

// Best-candidate scatter of the listed hits: each takes, of up to 24 candidates
// drawn from its identity, the one farthest from the hits placed before it.
void scatterHits (const std::vector<DisplayHit>& events, const std::vector<std::size_t>& order,
                  juce::Rectangle<float> field, std::vector<juce::Point<float>>& positions);

// Radius within which a placed hit answers the pointer.
float hitRadiusOf (const DisplayHit& hit, juce::Point<float> at, float nearestOther, juce::Rectangle<float> field) noexcept;

// Step-grid point of a hit in a bar cell: 16 steps across, six roles down.
juce::Point<float> organismStepPoint (juce::Rectangle<float> cell, float barFraction, std::uint8_t role) noexcept;

// Hit box of an EDIT drawer cell.
juce::Rectangle<float> drawerHitBarRect (juce::Rectangle<float> cell) noexcept;
} // namespace veldmoran
