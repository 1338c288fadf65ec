#pragma once

#include <cstdint>
#include <string_view>

#include "model/RhythmEvent.h"

namespace veldmoran
{
// The nine groove families of a long form; stored in LongFormSettings::family.
enum class GrooveFamily : std::uint8_t
{
    Balanced = 0,
    Minimal = 1,
    Pocket = 2,
    Broken = 3,
    Rolling = 4,
    HalfTime = 5,
    DoubleTime = 6,
    FillDriven = 7,
    PercussionLed = 8
};

inline constexpr std::uint8_t grooveFamilyCount = 9;

// How a long form makes its generated hits.
enum class LongFormMode : std::uint8_t
{
    Dna = 0,
    FreeRandom = 1
};

struct LongFormSettings
{
    std::uint16_t length = 64; // bars; 0 means endless
    double activity = 0.5;
    double evolution = 0.5;
    std::uint64_t maxEventsPerBar = 128;
    LongFormMode mode = LongFormMode::Dna;
    GrooveFamily family = GrooveFamily::Balanced;

    friend bool operator== (const LongFormSettings&, const LongFormSettings&) = default;
};

// One user edit of one hit of the long form, by absolute bar.
struct LongFormOverride
{
    std::uint64_t absoluteBar = 0;
    RhythmEvent event;
    bool userDrawn = false;
    bool suppressed = false;
};

// Where one rendered bar stands in the phrase structure of the long form.
struct BarContext
{
    std::uint64_t bar = 0;
    std::uint64_t phrase4Index = 0;
    std::uint64_t phrase8Index = 0;
    std::uint64_t phrase16Index = 0;
    std::uint64_t phrase32Index = 0;
    std::uint8_t barInPhrase = 0;
    bool fillBar = false;
    bool bigFillBar = false;
    double intensity = 1.0;

    friend bool operator== (const BarContext&, const BarContext&) = default;
};

inline constexpr std::size_t maxLongFormOverrides = 512;
inline constexpr std::uint64_t maxLongFormEventsPerBar = 128;
} // namespace veldmoran
