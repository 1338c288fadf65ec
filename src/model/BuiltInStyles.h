#pragma once

#include "model/RhythmDna.h"

#include <cstdint>
#include <initializer_list>
#include <span>
#include <utility>

namespace veldmoran
{

enum class RhythmStyle : std::uint8_t
{
    House = 0
};

using RoleProbabilityPair = std::pair<std::uint32_t, double>; // position index, probability

// The 16-step base model that every style edits.
RhythmDna makeBaseRhythmDna ();

// A fresh built-in model; it always validates.
RhythmDna makeBuiltInRhythmDna (RhythmStyle style);

// Zeroes the role at every position, then sets each (index, value) pair, value
// clamped to 0..1; indices past the positions are ignored, later pairs win.
void setRoleProbabilities (RhythmDna& model, RhythmRole role, std::span<const RoleProbabilityPair> pairs);
void setRoleProbabilities (RhythmDna& model, RhythmRole role, std::initializer_list<RoleProbabilityPair> pairs);

} // namespace veldmoran
