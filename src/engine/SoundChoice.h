#pragma once

#include "library/SoundAnalysis.h"
#include "model/RhythmEvent.h"
#include "processor/SnapshotPublisher.h"

#include <cstdint>
#include <string>
#include <vector>

namespace veldmoran
{
struct SampleCandidate
{
    std::string id;
    juce::String sourcePath; // carried along; not used by the choice
    SoundFeatures features;
    bool excluded = false;
};

struct TextureChoiceRequest
{
    RhythmRole role = RhythmRole::Anchor;
    float spread = 0.0f;
    std::string preferredId;
};

struct TextureChoice
{
    std::int64_t index = -1;
    float score = 0.0f;
    bool preferred = false;
};

// The sound a hit plays now: its own locked sound, the role's chosen sound
// (1..64), a seeded pick among the role's best in long-form playback, else
// its own sample id. Lock-free and allocation-free: safe on the audio thread.
const PreparedSample* chooseHitSample (const RhythmEvent& event, const PublishedLibrary* library, float spread,
                                       std::uint64_t seed, bool longForm, std::uint8_t roleSoundChoice) noexcept;

// An index below count among the best-ranked sounds; Species widens the pool.
std::uint64_t pickRankedSampleIndex (std::uint64_t count, float spread, std::uint64_t seed, std::uint64_t hitId,
                                     std::uint8_t role) noexcept;

// A weighted draw over the candidates by role fit; Species flattens the weights.
TextureChoice chooseSampleByTexture (const std::vector<SampleCandidate>& candidates,
                                     const TextureChoiceRequest& request, double randomUnit);
} // namespace veldmoran
