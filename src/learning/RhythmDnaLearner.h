#pragma once

#include "model/RhythmDna.h"
#include "model/RhythmEvent.h"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace veldmoran
{
// One drum hit of a training pattern.
struct TrainingEvent
{
    std::uint32_t bar = 0;
    double beat = 0.0; // quarter notes inside the 4/4 bar, [0, 4)
    RhythmRole role = RhythmRole::Anchor;
    double velocity = 0.0; // 0..1
};

// One piece of training material (in this system one MIDI file).
struct TrainingPattern
{
    static constexpr std::uint32_t maxBars = 4096;
    static constexpr std::size_t maxEvents = 1048576;
    static constexpr std::size_t maxSourceBytes = 4096;
    static constexpr double maxWeight = 1000000.0;

    // Bar labels of barKinds.
    static constexpr std::uint8_t unlabelledBar = 0;
    static constexpr std::uint8_t neverFillBar = 1;
    static constexpr std::uint8_t fillBar = 2;

    std::string source; // identity of the material, e.g. the file's full path
    std::uint32_t barCount = 1;
    std::vector<TrainingEvent> events;
    std::vector<std::uint8_t> barKinds; // empty, or one label per bar
    double weight = 1.0;
};

struct TrainingConfiguration
{
    std::int32_t stepsPerBar = 16;
    std::string id = "learned";
    std::string name = "Learned Rhythm";
    double probabilityPriorStrength = 0.25;
    double positionPrior = 0.05;
    double rolePrior = 0.05;
    double phrasePrior = 0.05;
    double distributionPriorWeight = 0.25;
    double velocityBinWidth = 1.0 / 127.0;
    double microtimingBinWidth = 1.0 / 960.0; // quarter notes
    double fillDensityThreshold = 1.25;

    // True and error emptied when every field is in range; otherwise the first failure.
    bool validate (std::string& error) const;
};

enum class TrainingDiagnosticCode : std::int32_t
{
    InvalidConfiguration = 0,
    NoPatterns = 1,
    InvalidPattern = 2,
    InvalidEvent = 3,
    NoUsablePatterns = 4,
    InvalidLearnedDna = 5
};

// An index that does not apply.
inline constexpr std::uint64_t noTrainingIndex = std::numeric_limits<std::uint64_t>::max ();

struct TrainingDiagnostic
{
    TrainingDiagnosticCode code = TrainingDiagnosticCode::InvalidConfiguration;
    std::uint64_t patternIndex = noTrainingIndex;
    std::uint64_t eventIndex = noTrainingIndex;
    std::string source;
    std::string message;
};

struct TrainingReport
{
    bool success = false;
    std::string error;
    std::vector<TrainingDiagnostic> diagnostics;

    std::uint64_t patternsSupplied = 0;
    std::uint64_t patternsAccepted = 0;
    std::uint64_t patternsRejected = 0;
    std::uint64_t eventsSupplied = 0;
    std::uint64_t eventsAccepted = 0;
    std::uint64_t eventsRejected = 0;
    std::uint64_t bars = 0;
    std::uint64_t silentBars = 0;
    std::uint64_t autoFillBars = 0;
    std::uint64_t labelledFillBars = 0;
    std::uint64_t repeatedBars = 0;
    std::uint64_t barTransitions = 0;
    std::array<std::uint64_t, rhythmRoleCount> roleEvents{};
    std::array<std::uint64_t, 4> phraseBars{};
    std::array<std::uint64_t, 4> phraseSilentBars{};
    std::array<std::uint64_t, 4> phraseFillBars{};

    std::vector<double> stepWeight;
    std::vector<double> stepHitWeight;
    std::vector<std::array<double, rhythmRoleCount>> stepRoleWeight;
    double totalWeight = 0.0;
    double weightedBars = 0.0;

    void addDiagnostic (TrainingDiagnosticCode code, std::uint64_t patternIndex, std::uint64_t eventIndex,
                        std::string source, std::string message);
};

struct TrainingResult
{
    std::optional<RhythmDna> dna;
    TrainingReport report;
    double meanHitsPerBar = 0.0;
};

// Stateless: learns a RhythmDna from weighted training patterns. Never throws for bad input;
// rejected configurations, patterns and events become diagnostics.
class RhythmDnaLearner
{
public:
    TrainingResult learn (const std::vector<TrainingPattern>& patterns, const TrainingConfiguration& config) const;
};

// ---- building blocks of learn, exposed for their own tests

// A training event snapped to the step grid.
struct QuantizedTrainingEvent
{
    std::int32_t bar = 0;
    std::uint32_t step = 0;
    std::uint8_t role = 0;
    double velocityBin = 0.0;
    double microtimingBin = 0.0; // quarter notes
};

// A pattern that passed validation, with its events quantised and sorted.
struct AcceptedTrainingPattern
{
    std::string source;
    std::uint32_t barCount = 1;
    std::vector<QuantizedTrainingEvent> events;
    std::vector<std::uint8_t> barKinds; // always barCount labels
    double weight = 1.0;
};

// round(value / width) * width (halves away from zero), limited to [lo, hi]; |result| < 1e-15 gives 0.
double quantizeToBin (double value, double width, double lo, double hi);

bool isUnitProbability (double x);

// Per bar, the ascending distinct hit codes step * 6 + role.
std::vector<std::vector<std::uint32_t>> barHitSignatures (const AcceptedTrainingPattern& pattern);

// Median of the non-zero counts (mean of the middle two for an even number), 0 when none.
double medianNonZeroHits (const std::vector<std::size_t>& hitCounts);

// Observations plus one prior pair, merged per value and normalised to a total weight of 1.
WeightedDistribution buildWeightedDistribution (WeightedDistribution observations, double priorValue,
                                                double priorWeight, double binWidth, double lo, double hi);

bool compareQuantizedEvents (const QuantizedTrainingEvent& a, const QuantizedTrainingEvent& b);
bool compareTrainingPatterns (const AcceptedTrainingPattern& a, const AcceptedTrainingPattern& b);
} // namespace veldmoran
