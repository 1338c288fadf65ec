/*
 * Implements the drum-hit model: role names and their parsing, per-aspect lock queries, unit-range
 * checks for the texture and FX blocks, seeded hit identities, the canonical ordering and the
 * Pattern container. Pattern::addEvent and Pattern::validate apply the same per-hit checks, so a
 * pattern filled only through addEvent passes validate unless its public fields are later changed
 * directly; validate also reports the first failure's text. An id of 0 means no identity and is
 * exempt from the uniqueness check in both places, and makeEventId never returns 0.
 */
#include "model/RhythmEvent.h"

#include "model/SeededRandom.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_set>

namespace veldmoran
{

namespace
{
// Indexed by rhythmRoleIndex, so the order must match the RhythmRole values 0..5; parseRhythmRole
// relies on the same order to turn a position back into a role.
constexpr std::array<std::string_view, rhythmRoleCount> roleNames{
    "Anchor", "Backbeat", "Subdivision", "Ghost", "Percussion", "Texture",
};

// Both ends are inside the range: 0.0 and 1.0 pass, while NaN and infinities fail.
bool isUnitValue (float v) noexcept
{
    return std::isfinite (v) && v >= 0.0f && v <= 1.0f;
}
} // namespace

std::string_view rhythmRoleName (RhythmRole role) noexcept
{
    // Out-of-range roles map to index 0, so role 9 yields "Anchor" instead of reading past the
    // table.
    return roleNames[rhythmRoleIndex (role)];
}

bool parseRhythmRole (std::string_view text, RhythmRole& role) noexcept
{
    for (std::size_t i = 0; i < roleNames.size (); ++i)
    {
        if (text == roleNames[i])
        {
            // The matching position is cast straight back to the enum, e.g. "Ghost" at index 3
            // gives RhythmRole::Ghost.
            role = static_cast<RhythmRole> (i);
            return true;
        }
    }
    return false;
}

bool RhythmEvent::hasAnyLock () const noexcept
{
    // lockWhole counts as a lock too, so an event with only lockWhole set reports true.
    return lockWhole || lockPosition || lockRole || lockVelocity || lockTiming || lockSample || lockTexture || lockFx;
}

bool RhythmEvent::isLocked (LockAspect aspect) const noexcept
{
    // Checked first so it overrides every per-aspect flag.
    if (lockWhole)
        return true;
    switch (aspect)
    {
    case LockAspect::Position:
        return lockPosition;
    case LockAspect::Role:
        return lockRole;
    case LockAspect::Velocity:
        return lockVelocity;
    case LockAspect::Timing:
        return lockTiming;
    case LockAspect::Sample:
        return lockSample;
    case LockAspect::Texture:
        return lockTexture;
    case LockAspect::Fx:
        return lockFx;
    }
    // Reached only for a value outside the seven enumerators, so an unknown aspect is never
    // reported as free to change.
    return true;
}

bool isUnitQuad (float a, float b, float c, float d) noexcept
{
    return isUnitValue (a) && isUnitValue (b) && isUnitValue (c) && isUnitValue (d);
}

bool hasUnitTextureBlock (const RhythmEvent& e) noexcept
{
    return isUnitQuad (e.textureBrightness, e.textureTransient, e.textureDecay, e.textureSaturation);
}

bool hasUnitFxBlock (const RhythmEvent& e) noexcept
{
    return isUnitQuad (e.fxFilterCutoff, e.fxDelaySend, e.fxReverbSend, e.fxModulationDepth);
}

std::uint64_t makeEventId (std::uint64_t seed, std::uint32_t bar, std::uint32_t step, RhythmRole role,
                           std::uint32_t ordinal) noexcept
{
    const auto r = static_cast<std::uint64_t> (rhythmRoleIndex (role));
    // Each field group is folded in with its own finalise round: first the seed with the event-id
    // tag, then bar in the high 32 bits and step in the low 32, then the role index from bit 48 up
    // with the ordinal below it. Example: bar 2, step 5 folds in 0x0000000200000005.
    std::uint64_t h = splitMix64Finalise (seed ^ RandomTag::eventId);
    h = splitMix64Finalise (h ^ ((static_cast<std::uint64_t> (bar) << 32) ^ static_cast<std::uint64_t> (step)));
    h = splitMix64Finalise (h ^ ((r << 48) ^ static_cast<std::uint64_t> (ordinal)));
    // 0 is reserved for no identity, so a hash that lands on 0 becomes 1.
    return h != 0 ? h : 1;
}

bool rhythmEventLess (const RhythmEvent& a, const RhythmEvent& b) noexcept
{
    // Keys in order: bar, beat, role index; the id is consulted only when both roles are equal.
    // Used with stable_sort, so fully tied hits keep their input order.
    if (a.bar != b.bar)
        return a.bar < b.bar;
    if (a.beat != b.beat)
        return a.beat < b.beat;
    if (a.role == b.role)
        return a.id < b.id;
    return rhythmRoleIndex (a.role) < rhythmRoleIndex (b.role);
}

Pattern::Pattern (std::uint32_t bars) noexcept : barCount (std::clamp (bars, 1u, maxBars))
{
}

bool Pattern::addEvent (RhythmEvent event)
{
    // These checks mirror validate; a hit that fails any of them is not appended.
    if (event.bar >= barCount)
        return false;
    if (!(std::isfinite (event.beat) && event.beat >= 0.0 && event.beat < 4.0))
        return false;
    if (!(std::isfinite (event.velocity) && event.velocity >= 0.0 && event.velocity <= 1.0))
        return false;
    if (!std::isfinite (event.microtiming))
        return false;
    if (!hasUnitTextureBlock (event) || !hasUnitFxBlock (event))
        return false;
    if (!isValidRhythmRole (event.role))
        return false;
    // Id 0 may repeat; any other id already present is refused, found by a linear findEvent scan.
    if (event.id != 0 && findEvent (event.id) != nullptr)
        return false;
    events.push_back (std::move (event));
    return true;
}

bool Pattern::removeEvent (std::uint64_t id)
{
    // std::erase_if removes all matches in one pass and returns their count, so an unknown id
    // gives false.
    const auto removed = std::erase_if (events, [id] (const RhythmEvent& e) { return e.id == id; });
    return removed > 0;
}

const RhythmEvent* Pattern::findEvent (std::uint64_t id) const noexcept
{
    for (const auto& e : events)
        if (e.id == id)
            return &e;
    return nullptr;
}

RhythmEvent* Pattern::findEvent (std::uint64_t id) noexcept
{
    for (auto& e : events)
        if (e.id == id)
            return &e;
    return nullptr;
}

void Pattern::sortEvents ()
{
    // stable_sort keeps hits that compare equal in their current relative order, so the result is
    // the same for the same input.
    std::stable_sort (events.begin (), events.end (), rhythmEventLess);
}

bool Pattern::validate (std::string* error) const
{
    auto fail = [error] (const char* text)
    {
        if (error != nullptr)
            *error = text;
        return false;
    };

    // barCount is a public field that can bypass the constructor's clamp, so it is checked here as
    // well.
    if (barCount < 1 || barCount > maxBars)
        return fail ("Pattern bar count is outside 1..4");

    // Reserved up front so inserting ids does not rehash; id 0 is skipped below, so any number of
    // hits without identity is allowed.
    std::unordered_set<std::uint64_t> seen;
    seen.reserve (events.size ());
    for (const auto& e : events)
    {
        if (e.bar >= barCount)
            return fail ("Event bar is outside the pattern");
        if (!(std::isfinite (e.beat) && e.beat >= 0.0 && e.beat < 4.0))
            return fail ("Event beat is outside the bar");
        if (!(std::isfinite (e.velocity) && e.velocity >= 0.0 && e.velocity <= 1.0))
            return fail ("Event velocity is outside 0..1");
        if (!std::isfinite (e.microtiming))
            return fail ("Event microtiming is not finite");
        if (!hasUnitTextureBlock (e))
            return fail ("Event texture state is outside 0..1");
        if (!hasUnitFxBlock (e))
            return fail ("Event FX state is outside 0..1");
        if (!isValidRhythmRole (e.role))
            return fail ("Event role is invalid");
        if (e.id != 0 && !seen.insert (e.id).second)
            return fail ("Event id is duplicated");
    }
    if (error != nullptr)
        error->clear ();
    return true;
}

} // namespace veldmoran
