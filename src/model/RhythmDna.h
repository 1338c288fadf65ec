#pragma once

#include "model/RhythmEvent.h"
#include "model/SeededRandom.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veldmoran
{

struct WeightedValue
{
    double value = 0.0;
    double weight = 0.0; // finite, not negative; 0 is never drawn

    bool operator== (const WeightedValue&) const = default;
};

// Order matters for the weighted draw.
using WeightedDistribution = std::vector<WeightedValue>;
using RoleDistributions = std::array<WeightedDistribution, rhythmRoleCount>;

struct RhythmDnaPosition
{
    std::uint32_t step = 0;
    double probability = 1.0;
    std::array<double, rhythmRoleCount> roleProbability{};

    bool operator== (const RhythmDnaPosition&) const = default;
};

// The Vodozu RER rhythm model. The default has no positions and does not validate.
struct RhythmDna
{
    static constexpr std::int32_t currentSchemaVersion = 1;
    static constexpr std::size_t maxIdentityBytes = 256;
    static constexpr std::uint32_t maxStepsPerBar = 64;
    static constexpr std::size_t maxPositions = 64;
    static constexpr std::size_t maxDistributionSize = 1024;
    static constexpr std::size_t phraseBars = 4;

    std::int32_t schemaVersion = currentSchemaVersion;
    std::string id;
    std::string name;
    std::uint32_t stepsPerBar = 16;
    std::vector<RhythmDnaPosition> positions;
    RoleDistributions velocityDistributions;
    RoleDistributions microtimingDistributions;
    std::array<double, phraseBars> barDensity{1.0, 1.0, 1.0, 1.0};
    std::array<double, phraseBars> barSilenceProbability{0.0, 0.0, 0.0, 0.0};
    std::array<double, phraseBars> fillProbability{0.0, 0.0, 0.0, 0.0};
    double repeatProbability = 0.0;
    double fillIntensity = 1.0;

    // New entries: step 0, probability 1, all role probabilities 0.
    void resizePositions (std::size_t count);

    // Empties error on success, else writes the first failure's text.
    bool validate (std::string* error = nullptr) const;

    bool operator== (const RhythmDna&) const = default;
};

// Validates six per-role distributions named e.g. "Velocity"; writes nothing on success.
bool validateRoleDistributions (std::string* error, const RoleDistributions& distributions, std::string_view name,
                                double minimum, double maximum);

// One weighted draw; the fallback (without a draw) when nothing has positive weight.
double sampleWeightedValue (const WeightedDistribution& distribution, SeededRandom& stream, double fallback) noexcept;

// Assigns the text when an error text is given.
void setErrorText (std::string* error, std::string_view text);

// setErrorText, then false: the failure path of every validator.
bool failWithText (std::string* error, std::string_view text);

} // namespace veldmoran
