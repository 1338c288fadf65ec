#pragma once

#include "library/SampleLibrarySnapshot.h"
#include "model/LongFormRecipe.h"
#include "model/RhythmEvent.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace veldmoran
{
// llrint(x * 1e6), 0 when x is not finite.
std::int64_t beatMicros (double beat) noexcept;

// The same hit across a rebuild: bar, beat to a millionth of a quarter, role.
std::uint64_t hitKey (std::uint64_t bar, const RhythmEvent& hit) noexcept;

// 0, 1, 2, 3 and 5 unchanged; anything else Percussion.
RhythmRole roleOrPercussion (RhythmRole role) noexcept;

// The new hit with the old hit's locked aspects (all of them with lockWhole),
// the old lock flags, the new id and bar 0.
RhythmEvent applyLockedAspects (const RhythmEvent& oldHit, const RhythmEvent& newHit);

// Replaces the entry with the same (absolute bar, id) unless it is user-drawn; appends otherwise.
void upsertOverride (std::vector<LongFormOverride>& overrides, LongFormOverride entry);

// The largest |microtiming| a long-form override accepts.
inline constexpr double maxOverrideMicrotiming = 0.125;

// The microtiming brought into what an override accepts: at most 0.125 either
// way and beat + microtiming within [0, 4); 0 when either is not finite.
double clampOverrideMicrotiming (double beat, double microtiming) noexcept;

using ClaimedHits = std::vector<std::pair<std::uint64_t, std::uint64_t>>; // (absolute bar, hit id)

bool matchesUnclaimedHit (const LongFormOverride& candidate, const RhythmEvent& hit, const ClaimedHits& claimed);

// The user's edits of the old groove, moved onto the hits of the new one.
std::vector<LongFormOverride> carryOverOverrides (const LongFormRhythmRecipe* oldRecipe, const Pattern* oldPattern,
                                                  const LongFormRhythmRecipe& newRecipe);

// Gives every hit without a fixed sound one from the library (salt 35 stream per hit).
std::unique_ptr<Pattern> assignPatternSounds (const Pattern& pattern, const SampleLibrarySnapshot* library,
                                              std::uint64_t seed, bool keepAssigned, float spread);

// The first four bars of the recipe, sorted and with sounds assigned.
std::unique_ptr<Pattern> buildPreviewPattern (const LongFormRhythmRecipe& recipe, const SampleLibrarySnapshot* library,
                                              float spread);

// Merges the locked hits of source into target (matched by id, else by hit key).
void applyPatternLocks (const Pattern& source, Pattern& target);
} // namespace veldmoran
