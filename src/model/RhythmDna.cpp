/*
 * Checks a RhythmDna model against its limits and draws one value from a weighted distribution.
 * validate checks the fields in a fixed order and stops at the first failure. It reports through
 * failWithText, which writes the text only when an error pointer is given.
 * validateRoleDistributions is shared by the velocity and microtiming checks, each with its own
 * value range. sampleWeightedValue is the draw that pattern generation uses for velocity and
 * microtiming.
 */
#include "model/RhythmDna.h"

#include <cmath>

namespace veldmoran
{

namespace
{
bool inRange (double v, double lo, double hi) noexcept
{
    // NaN and infinities fail here before any comparison.
    return std::isfinite (v) && v >= lo && v <= hi;
}

template <std::size_t N> bool allInRange (const std::array<double, N>& values, double lo, double hi) noexcept
{
    for (const double v : values)
        if (!inRange (v, lo, hi))
            return false;
    return true;
}

} // namespace

void setErrorText (std::string* error, std::string_view text)
{
    if (error != nullptr)
        error->assign (text);
}

bool failWithText (std::string* error, std::string_view text)
{
    setErrorText (error, text);
    return false;
}

void RhythmDna::resizePositions (std::size_t count)
{
    // Added entries all share step 0, so any additional entries beyond one need their steps set
    // before validate can pass.
    positions.resize (count, RhythmDnaPosition{0, 1.0, {}});
}

bool RhythmDna::validate (std::string* error) const
{
    if (schemaVersion != currentSchemaVersion)
        return failWithText (error, "Unsupported Vodozu RER schema version");
    if (id.size () > maxIdentityBytes || name.size () > maxIdentityBytes)
        return failWithText (error, "Vodozu RER identity is too long");
    if (stepsPerBar == 0 || stepsPerBar > maxStepsPerBar)
        return failWithText (error, "stepsPerBar is outside 1..64");
    if (positions.empty () || positions.size () > maxPositions)
        return failWithText (error, "Position distribution count is invalid");

    // Bit s is set once step s has been seen; step 3 sets the value 8.
    std::uint64_t seenSteps = 0; // steps lie below stepsPerBar <= 64
    for (const auto& p : positions)
    {
        // The range test runs first, so the shift count is always below stepsPerBar, which is at
        // most 64.
        if (p.step >= stepsPerBar || (seenSteps & (std::uint64_t{1} << p.step)) != 0)
            return failWithText (error, "Position step is out of range or duplicated");
        seenSteps |= std::uint64_t{1} << p.step;
        if (!inRange (p.probability, 0.0, 1.0))
            return failWithText (error, "Position probability is outside 0..1");
        if (!allInRange (p.roleProbability, 0.0, 1.0))
            return failWithText (error, "Role probability is outside 0..1");
    }

    if (!validateRoleDistributions (error, velocityDistributions, "Velocity", 0.0, 1.0))
        return false;
    if (!validateRoleDistributions (error, microtimingDistributions, "Microtiming", -0.5, 0.5))
        return false;

    if (!allInRange (barDensity, 0.0, 4.0))
        return failWithText (error, "Bar density multiplier is outside 0..4");
    if (!allInRange (barSilenceProbability, 0.0, 1.0))
        return failWithText (error, "Bar silence probability is outside 0..1");
    if (!allInRange (fillProbability, 0.0, 1.0))
        return failWithText (error, "Fill probability is outside 0..1");
    if (!inRange (repeatProbability, 0.0, 1.0) || !inRange (fillIntensity, 0.0, 4.0))
        return failWithText (error, "Phrase distribution is invalid");

    // On success the error text is cleared, so text left from an earlier failure does not remain.
    if (error != nullptr)
        error->clear ();
    return true;
}

bool validateRoleDistributions (std::string* error, const RoleDistributions& distributions, std::string_view name,
                                double minimum, double maximum)
{
    for (const auto& distribution : distributions)
    {
        if (distribution.size () > RhythmDna::maxDistributionSize)
            return failWithText (error, std::string (name) + " distribution is too large");
        for (const auto& entry : distribution)
        {
            // A weight of 0 passes but is never drawn. Negative and non-finite weights fail.
            if (!inRange (entry.value, minimum, maximum) || !std::isfinite (entry.weight) || entry.weight < 0.0)
                return failWithText (error, std::string (name) + " distribution contains an invalid value");
        }
    }
    return true;
}

double sampleWeightedValue (const WeightedDistribution& distribution, SeededRandom& stream, double fallback) noexcept
{
    // An empty distribution returns without taking anything from the stream.
    if (distribution.empty ())
        return fallback;

    double total = 0.0;
    for (const auto& entry : distribution)
        if (std::isfinite (entry.weight) && entry.weight > 0.0)
            total += entry.weight;
    // A zero total also returns without taking a draw.
    if (!(total > 0.0))
        return fallback;

    // With weights 1, 0 and 3, the total is 4. A unit draw of 0.5 gives target 2: the first entry
    // brings running to 1, the zero entry is skipped, and the third brings running to 4 > 2, so it
    // is chosen.
    const double target = stream.nextUnit () * total;
    double running = 0.0;
    double chosen = fallback;
    for (const auto& entry : distribution)
    {
        // Skips weights of zero, negative weights and NaN.
        if (!(entry.weight > 0.0))
            continue;
        chosen = entry.value;
        running += entry.weight;
        if (target < running)
            return chosen;
    }
    // Reached only when rounding leaves target at or above the final running total; returns the
    // last positive-weight entry.
    return chosen;
}

} // namespace veldmoran
