#pragma once

#include "model/BarEventBuffer.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace veldmoran
{
class LongFormRhythmRecipe;
struct Pattern;

// Per-block record of audible roles and per-role sound choices.
struct RoleGating
{
    std::uint32_t audibleMask = 63; // bit r: role r is audible
    std::array<std::uint8_t, 6> roleSample {}; // 0 automatic, n: n-th ranked sound
};

// One entry of the user interface's hit audition queue.
struct HitAuditionRequest
{
    std::uint64_t hitId = 0;
    std::uint64_t absoluteBar = 0;
    std::uint64_t rhythmGeneration = 0;
};

inline constexpr int kAuditionQueueSlots = 33;
inline constexpr int kAuditionsPerBlock = 32;
inline constexpr int kMidiNoteBudget = 4096;

// Generated hits keep within half a quarter note of their place; restored ones
// may not, so playback clamps there (and what is shown follows what plays).
inline constexpr double kMicrotimingReach = 0.5;

// The microtiming a hit plays with, in quarter notes.
inline double playedMicrotiming (double microtiming) noexcept
{
    return std::clamp (microtiming, -kMicrotimingReach, kMicrotimingReach);
}

// MIDI note numbers by role; 39 for any other role value.
int midiNoteForRole (std::uint8_t role) noexcept;
// llrint(velocity × 127) clamped to 1..127.
std::uint8_t midiVelocityByte (double velocity) noexcept;

// Bars of the long form rendered while the playhead stays near them, so a bar is
// rendered once rather than once per block. Each entry also remembers, per hit, the
// pattern hit that stands in for it (the same id in the same bar). Preallocated;
// audio thread only.
class RenderedBarCache
{
public:
    static constexpr std::size_t slots = 4;

    struct Entry
    {
        BarEventBuffer buffer;
        std::array<std::int32_t, BarEventBuffer::capacity> replacement {}; // index in the pattern, -1 none
        const LongFormRhythmRecipe* recipe = nullptr;
        const Pattern* pattern = nullptr;
        std::uint64_t generation = 0;
        std::uint64_t bar = 0;
        std::uint64_t lastUse = 0;
        bool valid = false;
        bool rendered = false;
    };

    // The bar as the recipe renders it (rendered false when refused). Renders on a miss.
    const Entry& find (const LongFormRhythmRecipe& recipe, const Pattern* pattern, std::uint64_t generation,
                       std::uint64_t bar) noexcept;
    void clear() noexcept;
    std::uint64_t renders() const noexcept { return renderCount; }

private:
    std::array<Entry, slots> entries;
    std::uint64_t useClock = 0;
    std::uint64_t renderCount = 0;
};
} // namespace veldmoran
