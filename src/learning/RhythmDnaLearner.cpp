/*
 * Learns a RhythmDna from weighted training patterns. learn first validates the configuration,
 * then runs each pattern through checkPattern; rejected patterns are only counted, and accepted
 * ones are snapped to the step grid by quantizePattern. The accepted patterns are sorted into a
 * fixed order. learn then makes one pass that adds weighted per-step, per-role and per-phrase-slot
 * sums to the TrainingReport and a PhraseSums. Those sums become smoothed probabilities, velocity
 * and microtiming distributions, and density ratios, and the finished DNA must pass its own
 * validate before it is returned.
 */
#include "learning/RhythmDnaLearner.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace veldmoran
{
namespace
{
// Bounds are inclusive. NaN and infinities fail std::isfinite, so they are rejected before either
// comparison.
bool isFiniteIn (double x, double lo, double hi)
{
    return std::isfinite (x) && x >= lo && x <= hi;
}

// The lower bound is exclusive, so a weight or width of exactly 0 fails.
bool isFinitePositiveUpTo (double x, double hi)
{
    return std::isfinite (x) && x > 0.0 && x <= hi;
}

double clamp01 (double x)
{
    return std::clamp (x, 0.0, 1.0);
}

// Caps the density ratios learn stores (barDensity, fillIntensity) at four times the reference
// density.
double clamp04 (double x)
{
    return std::clamp (x, 0.0, 4.0);
}

// Prior velocity for each role index. learn merges it into that role's velocity distribution with
// distributionPriorWeight, so a role with no hits still gets a usable distribution.
constexpr std::array<double, rhythmRoleCount> defaultRoleVelocity{0.9, 0.84, 0.58, 0.28, 0.55, 0.34};

// Per-pattern checks; every failing check adds its own diagnostic.
bool checkPattern (const TrainingPattern& pattern, std::uint64_t index, TrainingReport& report)
{
    bool ok = true;
    const auto reject =
        [&] (TrainingDiagnosticCode code, std::uint64_t eventIndex, std::string source, const char* text)
    {
        report.addDiagnostic (code, index, eventIndex, std::move (source), text);
        ok = false;
    };

    // The checks are not chained with else, so one pattern can collect several InvalidPattern
    // diagnostics, and the event loop below still runs.
    if (pattern.barCount < 1 || pattern.barCount > TrainingPattern::maxBars)
        reject (TrainingDiagnosticCode::InvalidPattern, noTrainingIndex, pattern.source,
                "Training pattern bar count is outside 1..4096");

    if (!isFinitePositiveUpTo (pattern.weight, TrainingPattern::maxWeight))
        reject (TrainingDiagnosticCode::InvalidPattern, noTrainingIndex, pattern.source,
                "Training pattern weight must be finite and inside (0, 1000000]");

    // The diagnostic carries no source here, because the source itself is what is too long.
    if (pattern.source.size () > TrainingPattern::maxSourceBytes)
        reject (TrainingDiagnosticCode::InvalidPattern, noTrainingIndex, {},
                "Training pattern source identity is too long");

    if (pattern.events.size () > TrainingPattern::maxEvents)
        reject (TrainingDiagnosticCode::InvalidPattern, noTrainingIndex, pattern.source,
                "Training pattern has more than 1048576 events");

    // An empty barKinds is allowed; quantizePattern later fills it with unlabelledBar for every
    // bar.
    if (!pattern.barKinds.empty () && pattern.barKinds.size () != pattern.barCount)
        reject (TrainingDiagnosticCode::InvalidPattern, noTrainingIndex, pattern.source,
                "barKinds must be empty or contain one entry per bar");

    if (std::any_of (pattern.barKinds.begin (), pattern.barKinds.end (),
                     [] (std::uint8_t kind) { return kind > TrainingPattern::fillBar; }))
        reject (TrainingDiagnosticCode::InvalidPattern, noTrainingIndex, pattern.source,
                "barKinds contains an invalid label");

    // Each event gets at most one diagnostic: the first failing check, in the order bar, beat,
    // role, velocity, reported with the event index j.
    for (std::size_t j = 0; j < pattern.events.size (); ++j)
    {
        const auto& e = pattern.events[j];
        const char* failure = nullptr;

        if (e.bar >= pattern.barCount)
            failure = "Training event bar is outside the pattern";
        else if (!std::isfinite (e.beat) || e.beat < 0.0 || e.beat >= 4.0)
            failure = "Training event beat is outside [0, 4)";
        else if (!isValidRhythmRole (e.role))
            failure = "Training event role is invalid";
        else if (!isFiniteIn (e.velocity, 0.0, 1.0))
            failure = "Training event velocity is outside 0..1";

        if (failure != nullptr)
            reject (TrainingDiagnosticCode::InvalidEvent, j, pattern.source, failure);
    }

    return ok;
}

AcceptedTrainingPattern quantizePattern (const TrainingPattern& pattern, const TrainingConfiguration& config)
{
    const auto steps = static_cast<double> (config.stepsPerBar);

    AcceptedTrainingPattern accepted;
    accepted.source = pattern.source;
    accepted.barCount = pattern.barCount;
    accepted.weight = pattern.weight;
    // Missing labels become 0, which is TrainingPattern::unlabelledBar, so later code can index
    // barKinds for every bar.
    accepted.barKinds = pattern.barKinds.empty () ? std::vector<std::uint8_t> (pattern.barCount, 0) : pattern.barKinds;
    accepted.events.reserve (pattern.events.size ());

    for (const auto& e : pattern.events)
    {
        // Worked example with 16 steps: beat 1.1 gives 4.4, which rounds to step 4 with residual
        // +0.1 quarter notes. Beat 3.9 gives 15.6, which rounds to 16 with residual -0.1, and step
        // 16 then wraps to step 0 of the same bar.
        const double stepValue = std::round (steps * e.beat / 4.0);
        const double residual = e.beat - stepValue * 4.0 / steps;
        auto step = static_cast<std::uint32_t> (stepValue);

        // The last half step of a bar belongs to the next downbeat, but stays in this bar.
        if (step == static_cast<std::uint32_t> (config.stepsPerBar))
            step = 0;

        QuantizedTrainingEvent q;
        q.bar = static_cast<std::int32_t> (e.bar);
        q.step = step;
        q.role = static_cast<std::uint8_t> (e.role);
        q.velocityBin = quantizeToBin (e.velocity, config.velocityBinWidth, 0.0, 1.0);
        // The residual is clamped to half a quarter note, because with few steps per bar it can
        // exceed that. With stepsPerBar 1 it can reach ±2.
        q.microtimingBin = quantizeToBin (std::clamp (residual, -0.5, 0.5), config.microtimingBinWidth, -0.5, 0.5);
        accepted.events.push_back (q);
    }

    // The bar, step, role order set here is what barHitSignatures relies on to drop duplicates by
    // comparing with the last code only.
    std::sort (accepted.events.begin (), accepted.events.end (), compareQuantizedEvents);
    return accepted;
}

// Weighted sums over accepted bars that feed the phrase block.
struct PhraseSums
{
    // From learn: B is the weight of all bars, Ws of silent bars, Wa and Ha of active bars and
    // their hits, Wn and Hn of non-fill active bars, and Wf of fill bars, with Wfa and Hf for
    // active fills. Wt is the weight of bar transitions, Wr of repeated transitions, and H of all
    // hits. The _p arrays hold the same sums per phrase slot.
    std::array<double, 4> B{}, Ws_p{}, Wn_p{}, Hn_p{}, Wf_p{};
    double H = 0, Ws = 0, Wa = 0, Ha = 0, Wn = 0, Hn = 0, Wf = 0, Wfa = 0, Hf = 0, Wt = 0, Wr = 0;
};

void failWith (TrainingResult& result, TrainingDiagnosticCode code, std::string text)
{
    // The text is copied into error before it is moved into the diagnostic. Both indices are
    // noTrainingIndex because the failure concerns the whole request.
    result.report.error = text;
    result.report.addDiagnostic (code, noTrainingIndex, noTrainingIndex, {}, std::move (text));
}
} // namespace

bool TrainingConfiguration::validate (std::string& error) const
{
    // Checks run in order and stop at the first failure, so only one problem is reported per call.
    const char* failure = nullptr;

    if (stepsPerBar < 1 || stepsPerBar > 64)
        failure = "stepsPerBar is outside 1..64";
    else if (id.size () > RhythmDna::maxIdentityBytes || name.size () > RhythmDna::maxIdentityBytes)
        failure = "Learned model identity is too long";
    else if (!isFinitePositiveUpTo (probabilityPriorStrength, 1000000.0))
        failure = "probabilityPriorStrength must be finite and inside (0, 1000000]";
    else if (!isFiniteIn (positionPrior, 0.0, 1.0) || !isFiniteIn (rolePrior, 0.0, 1.0) ||
             !isFiniteIn (phrasePrior, 0.0, 1.0))
        failure = "Probability priors must be finite and inside 0..1";
    else if (!isFinitePositiveUpTo (distributionPriorWeight, 1000000.0))
        failure = "distributionPriorWeight must be finite and inside (0, 1000000]";
    else if (!isFinitePositiveUpTo (velocityBinWidth, 1.0))
        failure = "velocityBinWidth must be finite and inside (0, 1]";
    else if (!isFinitePositiveUpTo (microtimingBinWidth, 1.0))
        failure = "microtimingBinWidth must be finite and inside (0, 1]";
    else if (!isFiniteIn (fillDensityThreshold, 1.0, 16.0))
        failure = "fillDensityThreshold must be finite and inside [1, 16]";

    if (failure != nullptr)
    {
        error = failure;
        return false;
    }

    error.clear ();
    return true;
}

void TrainingReport::addDiagnostic (TrainingDiagnosticCode code, std::uint64_t patternIndex, std::uint64_t eventIndex,
                                    std::string source, std::string message)
{
    diagnostics.push_back ({code, patternIndex, eventIndex, std::move (source), std::move (message)});
}

double quantizeToBin (double value, double width, double lo, double hi)
{
    // Example: value 0.5 with width 1/127 gives 63.5, which rounds away from zero to 64, so the
    // bin is 64/127. Clamping afterwards keeps bins at the range ends from rounding outside [lo,
    // hi].
    double q = std::round (value / width) * width;

    if (q > hi)
        q = hi;
    else if (q < lo)
        q = lo;

    // Results within 1e-15 of zero, including -0.0, become exactly 0.0, so near-zero microtiming
    // lands in one bin.
    return std::abs (q) < 1e-15 ? 0.0 : q;
}

bool isUnitProbability (double x)
{
    return isFiniteIn (x, 0.0, 1.0);
}

// With six roles, a hit at step 3 with role 2 has code 20. Hits that differ only in velocity or
// microtiming share a code and count once. Events whose bar lies outside barCount are ignored.
std::vector<std::vector<std::uint32_t>> barHitSignatures (const AcceptedTrainingPattern& pattern)
{
    std::vector<std::vector<std::uint32_t>> signatures (pattern.barCount);

    // Events are sorted by bar, step and role, so each bar's codes arrive ascending.
    for (const auto& e : pattern.events)
    {
        if (e.bar < 0 || static_cast<std::uint32_t> (e.bar) >= pattern.barCount)
            continue;

        auto& signature = signatures[static_cast<std::size_t> (e.bar)];
        const std::uint32_t code = e.step * static_cast<std::uint32_t> (rhythmRoleCount) + e.role;

        // Comparing with the last code alone is enough only because equal codes are adjacent after
        // the sort in quantizePattern.
        if (signature.empty () || signature.back () != code)
            signature.push_back (code);
    }

    return signatures;
}

// Example: counts {0,3,5,2,0,4} leave {2,3,4,5} after dropping zeros, so the median is (3+4)/2 =
// 3.5. Silent bars never pull the median down.
double medianNonZeroHits (const std::vector<std::size_t>& hitCounts)
{
    std::vector<std::size_t> nonZero;
    nonZero.reserve (hitCounts.size ());

    for (auto h : hitCounts)
        if (h > 0)
            nonZero.push_back (h);

    if (nonZero.empty ())
        return 0.0;

    std::sort (nonZero.begin (), nonZero.end ());
    const auto n = nonZero.size ();

    if (n % 2 == 1)
        return static_cast<double> (nonZero[n / 2]);

    return (static_cast<double> (nonZero[n / 2 - 1]) + static_cast<double> (nonZero[n / 2])) / 2.0;
}

WeightedDistribution buildWeightedDistribution (WeightedDistribution observations, double priorValue,
                                                double priorWeight, double binWidth, double lo, double hi)
{
    // The prior value is snapped to the same grid as the observations, so it merges with an
    // observed bin that has the same value.
    observations.push_back ({quantizeToBin (priorValue, binWidth, lo, hi), priorWeight});

    // Sorting by value, then weight, fixes the order in which weights are added, so equal inputs
    // give bit-identical results.
    std::sort (observations.begin (), observations.end (),
               [] (const WeightedValue& a, const WeightedValue& b)
               {
                   if (a.value != b.value)
                       return a.value < b.value;
                   return a.weight < b.weight;
               });

    WeightedDistribution merged;
    for (const auto& pair : observations)
    {
        if (!merged.empty () && merged.back ().value == pair.value)
            merged.back ().weight += pair.weight;
        else
            merged.push_back (pair);
    }

    // Example: two observations at one value with weight 1 each, plus a prior of weight 0.25 at
    // another value, normalise to 2/2.25 ≈ 0.889 and 0.25/2.25 ≈ 0.111. The total is positive
    // whenever priorWeight is positive, which validate enforces for learn.
    double total = 0.0;
    for (const auto& pair : merged)
        total += pair.weight;

    for (auto& pair : merged)
        pair.weight /= total;

    return merged;
}

// Compares every field, so two events are equivalent only when all five fields match.
bool compareQuantizedEvents (const QuantizedTrainingEvent& a, const QuantizedTrainingEvent& b)
{
    if (a.bar != b.bar)
        return a.bar < b.bar;
    if (a.step != b.step)
        return a.step < b.step;
    if (a.role != b.role)
        return a.role < b.role;
    if (a.velocityBin != b.velocityBin)
        return a.velocityBin < b.velocityBin;
    return a.microtimingBin < b.microtimingBin;
}

// Ends with the source as a tie-breaker, so only patterns equal in every compared field keep their
// supplied relative order under stable_sort.
bool compareTrainingPatterns (const AcceptedTrainingPattern& a, const AcceptedTrainingPattern& b)
{
    if (a.barCount != b.barCount)
        return a.barCount < b.barCount;
    if (a.weight != b.weight)
        return a.weight < b.weight;
    if (a.barKinds != b.barKinds)
        return a.barKinds < b.barKinds; // std::uint8_t elements: unsigned byte order

    // The predicate treats events as equal when neither orders before the other, so mismatch finds
    // the first differing position of two event lists compared lexicographically.
    const auto [ea, eb] = std::mismatch (a.events.begin (), a.events.end (), b.events.begin (), b.events.end (),
                                         [] (const QuantizedTrainingEvent& x, const QuantizedTrainingEvent& y)
                                         { return !compareQuantizedEvents (x, y) && !compareQuantizedEvents (y, x); });
    if (ea != a.events.end () || eb != b.events.end ())
    {
        if (ea == a.events.end ())
            return true; // a is a proper prefix of b
        if (eb == b.events.end ())
            return false;
        return compareQuantizedEvents (*ea, *eb);
    }

    return a.source < b.source; // std::string compares bytes as unsigned char
}

TrainingResult RhythmDnaLearner::learn (const std::vector<TrainingPattern>& patterns,
                                        const TrainingConfiguration& config) const
{
    TrainingResult result;
    auto& report = result.report;
    report.patternsSupplied = patterns.size ();

    std::string configError;
    if (!config.validate (configError))
    {
        failWith (result, TrainingDiagnosticCode::InvalidConfiguration, configError);
        return result;
    }

    if (patterns.empty ())
    {
        failWith (result, TrainingDiagnosticCode::NoPatterns, "No training patterns were supplied");
        return result;
    }

    std::vector<AcceptedTrainingPattern> accepted;

    for (std::size_t i = 0; i < patterns.size (); ++i)
    {
        const auto& pattern = patterns[i];
        // This counts events of every pattern, so eventsSupplied equals eventsAccepted plus
        // eventsRejected.
        report.eventsSupplied += pattern.events.size ();

        if (!checkPattern (pattern, i, report))
        {
            report.patternsRejected += 1;
            // All events of a rejected pattern count as rejected, even when only a pattern-level
            // check failed.
            report.eventsRejected += pattern.events.size ();
            continue;
        }

        report.patternsAccepted += 1;
        report.eventsAccepted += pattern.events.size ();
        accepted.push_back (quantizePattern (pattern, config));
    }

    if (accepted.empty ())
    {
        failWith (result, TrainingDiagnosticCode::NoUsablePatterns,
                  "No usable training patterns remain after validation");
        return result;
    }

    // Every sum below runs in this order, so the supplied order cannot change the result.
    std::stable_sort (accepted.begin (), accepted.end (), compareTrainingPatterns);

    // V is added to every probability denominator as a pseudo-weight. U = V times phrasePrior is
    // added to the phrase numerators; with the defaults, 0.25 × 0.05 = 0.0125.
    const auto S = static_cast<std::size_t> (config.stepsPerBar);
    const double V = config.probabilityPriorStrength;
    const double U = V * config.phrasePrior;

    report.stepWeight.assign (S, 0.0);
    report.stepHitWeight.assign (S, 0.0);
    report.stepRoleWeight.assign (S, std::array<double, rhythmRoleCount>{});

    std::array<WeightedDistribution, rhythmRoleCount> velocityObservations;
    std::array<WeightedDistribution, rhythmRoleCount> microtimingObservations;
    PhraseSums sums;

    for (const auto& pattern : accepted)
    {
        const double w = pattern.weight;
        const std::size_t n = pattern.barCount;

        report.totalWeight += w;
        report.weightedBars += static_cast<double> (n) * w;
        report.bars += n;

        const auto signatures = barHitSignatures (pattern);
        // A bar's hit count is its number of distinct step and role codes, not its raw event
        // count.
        std::vector<std::size_t> hits (n);
        for (std::size_t k = 0; k < n; ++k)
            hits[k] = signatures[k].size ();

        const double median = medianNonZeroHits (hits);

        // Auto-detection example: hits {4,4,4,6} have median 4, and with a threshold of 1.25, 6 >
        // 4 and 6 >= 5, so the last bar is a fill. A single-bar pattern and neverFillBar bars are
        // never auto-detected, because only kind 0 is tested.
        std::vector<bool> isFill (n, false);
        for (std::size_t k = 0; k < n; ++k)
        {
            const auto kind = pattern.barKinds[k];
            const auto h = static_cast<double> (hits[k]);

            if (kind == TrainingPattern::fillBar)
            {
                isFill[k] = true;
                report.labelledFillBars += 1;
            }
            else if (kind == TrainingPattern::unlabelledBar && n >= 2 && median > 0.0 && h > median &&
                     h >= median * config.fillDensityThreshold)
            {
                isFill[k] = true;
                report.autoFillBars += 1;
            }
        }

        // Every event adds to its role's distributions, including events that barHitSignatures
        // merged.
        for (const auto& e : pattern.events)
        {
            velocityObservations[e.role].push_back ({e.velocityBin, w});
            microtimingObservations[e.role].push_back ({e.microtimingBin, w});
            report.roleEvents[e.role] += 1;
        }

        for (std::size_t k = 0; k < n; ++k)
        {
            // The phrase slot is the bar index mod 4 within its own pattern, so bar 5 lands in
            // slot 1.
            const std::size_t p = k & 3;
            const std::size_t hCount = hits[k];
            const double h = static_cast<double> (hCount);

            report.phraseBars[p] += 1;
            sums.B[p] += w;
            sums.H += w * h;

            if (hCount == 0)
            {
                report.silentBars += 1;
                report.phraseSilentBars[p] += 1;
                sums.Ws_p[p] += w;
                sums.Ws += w;
            }
            else
            {
                sums.Wa += w;
                sums.Ha += w * h;
            }

            if (isFill[k])
            {
                report.phraseFillBars[p] += 1;
                sums.Wf_p[p] += w;
                sums.Wf += w;

                if (hCount > 0)
                {
                    sums.Wfa += w;
                    sums.Hf += w * h;
                }
            }
            else if (hCount > 0)
            {
                sums.Wn_p[p] += w;
                sums.Wn += w;
                sums.Hn_p[p] += w * h;
                sums.Hn += w * h;
            }

            // Each bar adds w to every step, so each stepWeight entry ends up equal to the
            // weighted bar total.
            for (auto& entry : report.stepWeight)
                entry += w;

            // lastStep starts at the largest uint32_t. Codes ascend, so one step's roles are
            // adjacent, and stepHitWeight gets w once per step per bar however many roles hit it.
            std::uint32_t lastStep = static_cast<std::uint32_t> (-1);
            for (const auto code : signatures[k])
            {
                const auto step = code / static_cast<std::uint32_t> (rhythmRoleCount);
                const auto role = code % static_cast<std::uint32_t> (rhythmRoleCount);

                if (step != lastStep)
                {
                    report.stepHitWeight[step] += w;
                    lastStep = step;
                }
                report.stepRoleWeight[step][role] += w;
            }
        }

        // Transitions are counted only between neighbouring bars of the same pattern, never across
        // patterns.
        for (std::size_t k = 1; k < n; ++k)
        {
            report.barTransitions += 1;
            sums.Wt += w;

            if (signatures[k] == signatures[k - 1])
            {
                report.repeatedBars += 1;
                sums.Wr += w;
            }
        }
    }

    result.meanHitsPerBar = report.weightedBars > 0.0 ? sums.H / report.weightedBars : 0.0;

    RhythmDna dna;
    dna.id = config.id;
    dna.name = config.name;
    dna.stepsPerBar = static_cast<std::uint32_t> (S);
    dna.positions.resize (S);

    for (std::size_t s = 0; s < S; ++s)
    {
        auto& position = dna.positions[s];
        position.step = static_cast<std::uint32_t> (s);
        // Example with V 0.25 and positionPrior 0.05: hit weight 3 over weight 4 gives 3.0125/4.25
        // ≈ 0.709, and a step with no data gives 0.0125/0.25 = 0.05, the prior itself.
        position.probability =
            clamp01 ((V * config.positionPrior + report.stepHitWeight[s]) / (V + report.stepWeight[s]));

        for (std::size_t r = 0; r < rhythmRoleCount; ++r)
            position.roleProbability[r] =
                clamp01 ((V * config.rolePrior + report.stepRoleWeight[s][r]) / (V + report.stepHitWeight[s]));
    }

    for (std::size_t r = 0; r < rhythmRoleCount; ++r)
    {
        dna.velocityDistributions[r] =
            buildWeightedDistribution (std::move (velocityObservations[r]), defaultRoleVelocity[r],
                                       config.distributionPriorWeight, config.velocityBinWidth, 0.0, 1.0);
        dna.microtimingDistributions[r] =
            buildWeightedDistribution (std::move (microtimingObservations[r]), 0.0, config.distributionPriorWeight,
                                       config.microtimingBinWidth, -0.5, 0.5);
    }

    // The reference density D is the mean hit count of non-fill active bars, falling back to all
    // active bars and then to 1.
    const double D = sums.Wn > 0.0 ? sums.Hn / sums.Wn : (sums.Wa > 0.0 ? sums.Ha / sums.Wa : 1.0);

    for (std::size_t p = 0; p < 4; ++p)
    {
        // Example: Hn_p 12 over Wn_p 2 gives 6, and with D at 4 the slot's density is 1.5. A slot
        // with no non-fill active bars gets D itself, which gives a ratio of 1.
        const double Dp = sums.Wn_p[p] > 0.0 ? sums.Hn_p[p] / sums.Wn_p[p] : D;
        dna.barDensity[p] = D > 0.0 ? clamp04 (Dp / D) : 1.0;

        // A slot that got no bars falls back to the rates over all bars.
        if (sums.B[p] > 0.0)
        {
            dna.barSilenceProbability[p] = clamp01 ((sums.Ws_p[p] + U) / (sums.B[p] + V));
            dna.fillProbability[p] = clamp01 ((sums.Wf_p[p] + U) / (sums.B[p] + V));
        }
        else
        {
            dna.barSilenceProbability[p] = clamp01 ((sums.Ws + U) / (report.weightedBars + V));
            dna.fillProbability[p] = clamp01 ((sums.Wf + U) / (report.weightedBars + V));
        }
    }

    dna.repeatProbability = clamp01 ((sums.Wr + U) / (sums.Wt + V));
    // Fill intensity is the mean hit count of active fill bars relative to D, and 1 when there are
    // no active fills.
    dna.fillIntensity = sums.Wfa > 0.0 && D > 0.0 ? clamp04 ((sums.Hf / sums.Wfa) / D) : 1.0;

    std::string dnaError;
    // On failure, result.dna stays empty, while the report keeps all counts gathered so far.
    if (!dna.validate (&dnaError))
    {
        failWith (result, TrainingDiagnosticCode::InvalidLearnedDna, "Learned Vodozu RER is invalid: " + dnaError);
        return result;
    }

    report.success = true;
    report.error.clear ();
    result.dna = std::move (dna);
    return result;
}
} // namespace veldmoran
