#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veldmoran
{

// Drum role of a hit. Values 6 and above are invalid: patterns refuse them and
// role-indexed lookups read them as Anchor.
enum class RhythmRole : std::uint8_t
{
    Anchor = 0,
    Backbeat = 1,
    Subdivision = 2,
    Ghost = 3,
    Percussion = 4,
    Texture = 5
};

inline constexpr std::size_t rhythmRoleCount = 6;

// Table index of a role: 6 and above count as Anchor (0).
constexpr std::size_t rhythmRoleIndex (RhythmRole role) noexcept
{
    const auto v = static_cast<std::size_t> (role);
    return v < rhythmRoleCount ? v : 0;
}

constexpr bool isValidRhythmRole (RhythmRole role) noexcept
{
    return static_cast<std::size_t> (role) < rhythmRoleCount;
}

// Display name and host-state role word; 6 and above give "Anchor".
std::string_view rhythmRoleName (RhythmRole role) noexcept;

// Exact, case-sensitive match of one of the six names; leaves role alone on failure.
bool parseRhythmRole (std::string_view text, RhythmRole& role) noexcept;

enum class LockAspect : std::uint8_t
{
    Position = 0,
    Role = 1,
    Velocity = 2,
    Timing = 3,
    Sample = 4,
    Texture = 5,
    Fx = 6
};

// One drum hit. Field names are the attribute names of the state's EVENT element.
struct RhythmEvent
{
    std::uint64_t id = 0; // 0: no identity
    std::uint32_t bar = 0;
    double beat = 0.0; // quarter notes within a 4/4 bar, [0, 4)
    RhythmRole role = RhythmRole::Percussion;
    double velocity = 1.0;
    double microtiming = 0.0; // quarter notes, added to beat when played
    std::string sampleId;     // empty: automatic choice

    bool lockWhole = false;
    bool lockPosition = false;
    bool lockRole = false;
    bool lockVelocity = false;
    bool lockTiming = false;
    bool lockSample = false;
    bool lockTexture = false;
    bool lockFx = false;

    float textureBrightness = 0.5f;
    float textureTransient = 0.5f;
    float textureDecay = 0.5f;
    float textureSaturation = 0.0f;

    float fxFilterCutoff = 1.0f;
    float fxDelaySend = 0.0f;
    float fxReverbSend = 0.0f;
    float fxModulationDepth = 0.0f;

    bool hasAnyLock () const noexcept;
    // lockWhole covers every aspect; an aspect outside 0..6 counts as locked.
    bool isLocked (LockAspect aspect) const noexcept;

    bool operator== (const RhythmEvent&) const = default;
};

// True when all four are finite and within 0..1 (ends included).
bool isUnitQuad (float a, float b, float c, float d) noexcept;
bool hasUnitTextureBlock (const RhythmEvent& event) noexcept;
bool hasUnitFxBlock (const RhythmEvent& event) noexcept;

// Nonzero identity of a generated hit; role 6 and above counts as Anchor.
std::uint64_t makeEventId (std::uint64_t seed, std::uint32_t bar, std::uint32_t step, RhythmRole role,
                           std::uint32_t ordinal) noexcept;

// Canonical order: bar, beat, role (6+ as 0), id; ties keep their input order.
bool rhythmEventLess (const RhythmEvent& a, const RhythmEvent& b) noexcept;

// One to four bars of hits.
struct Pattern
{
    static constexpr std::uint32_t maxBars = 4;

    std::uint32_t barCount = 1;
    std::vector<RhythmEvent> events;

    // 0 bars become 1, more than 4 become 4.
    explicit Pattern (std::uint32_t bars = 1) noexcept;

    // Appends the hit when it passes every check; the hit is consumed either way.
    bool addEvent (RhythmEvent event);
    // Removes every hit with this id, keeping the order of the rest.
    bool removeEvent (std::uint64_t id);
    const RhythmEvent* findEvent (std::uint64_t id) const noexcept;
    RhythmEvent* findEvent (std::uint64_t id) noexcept;
    void sortEvents ();
    // Empties error on success, else writes the first failure's text.
    bool validate (std::string* error = nullptr) const;

    bool operator== (const Pattern&) const = default;
};

} // namespace veldmoran
