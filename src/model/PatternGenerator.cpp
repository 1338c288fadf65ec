/*
 * Builds a pattern of up to four bars from a RhythmDna model using only seeded, deterministic
 * draws. Each decision (bar silence, repeat, fill, position hit, role hit, velocity, microtiming)
 * gets its own fresh stream keyed by the seed, a salt and context words such as bar, step and role
 * index, so changing one probability does not shift the outcome of any other decision. Each bar is
 * skipped, copied from the bar before, or built position by position, and the events are sorted at
 * the end.
 */
#include "model/PatternGenerator.h"

#include "model/SeededRandom.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace veldmoran
{

namespace
{
// One fallback velocity per role, looked up by role index; used when that role's velocity
// distribution is empty or has no positive weight.
constexpr std::array<double, rhythmRoleCount> velocityFallbacks{0.9, 0.84, 0.58, 0.28, 0.55, 0.34};

// Same seed, salt and words always give the same stream, so a decision does not depend on how many
// draws came before it.
SeededRandom stream (std::uint64_t seed, std::uint64_t salt, std::initializer_list<std::uint64_t> words) noexcept
{
    return makeSeededRandom (seed, salt, hashRandomContext (words));
}

bool chanceOf (std::uint64_t seed, std::uint64_t salt, std::initializer_list<std::uint64_t> words, double p) noexcept
{
    auto s = stream (seed, salt, words);
    return s.chance (p);
}

// The grid step a copied hit sits on, from its beat.
std::uint32_t stepOfBeat (double beat, std::uint32_t stepsPerBar) noexcept
{
    // A bar holds four beats, so the step is stepsPerBar * beat / 4, rounded: with 16 steps, beat
    // 1.5 gives 6. Zero, negative and NaN results become step 0. The modulo wraps a beat at the
    // bar end back into the bar: beat 4.0 gives 16 % 16 = 0.
    const double k = std::nearbyint (static_cast<double> (stepsPerBar) * beat * 0.25);
    if (!(k > 0.0))
        return 0;
    return static_cast<std::uint32_t> (static_cast<std::uint64_t> (k) % stepsPerBar);
}

void repeatPreviousBar (Pattern& pattern, std::uint32_t bar, std::uint64_t seed, std::uint32_t stepsPerBar,
                        std::uint64_t maxEventsPerBar)
{
    // Loops over a snapshot, so hits added by addEvent during the loop are not visited again as
    // sources.
    const std::vector<RhythmEvent> sources = pattern.events;
    std::uint64_t attempts = 0;
    for (const auto& source : sources)
    {
        // The cap counts attempted copies, whether or not addEvent accepts them.
        if (attempts >= maxEventsPerBar)
            break;
        if (source.bar != bar - 1)
            continue;
        RhythmEvent copy = source;
        copy.bar = bar;
        // Copies always start with every lock cleared.
        copy.lockWhole = copy.lockPosition = copy.lockRole = copy.lockVelocity = false;
        copy.lockTiming = copy.lockSample = copy.lockTexture = copy.lockFx = false;
        // Built with the same formula as a freshly generated hit, using index 0 and the step
        // recovered from the beat.
        copy.id = makeEventId (seed, bar, stepOfBeat (source.beat, stepsPerBar), source.role, 0);
        ++attempts;
        pattern.addEvent (std::move (copy));
    }
}
} // namespace

double patternVelocityFallback (RhythmRole role) noexcept
{
    return velocityFallbacks[rhythmRoleIndex (role)];
}

Pattern generatePattern (const RhythmDna& model, std::uint64_t seed, const PatternGenerationOptions& options)
{
    Pattern pattern (options.barCount);
    if (!model.validate ())
        return pattern;

    const double intensity = std::isfinite (options.intensity) ? std::clamp (options.intensity, 0.0, 2.0) : 1.0;
    const std::uint64_t maxEvents = options.maxEventsPerBar;

    for (std::uint32_t b = 0; b < pattern.barCount; ++b)
    {
        // Position within the 4-bar phrase, which selects the per-bar entries of the silence, fill
        // and density arrays.
        const std::size_t q = b & 3u;

        // The words {b, 0}, {b, 1} and {b, 2} keep the silence, repeat and fill draws separate. A
        // silent bar skips the other two draws.
        if (chanceOf (seed, RandomSalt::patternBar, {b, 0}, model.barSilenceProbability[q]))
            continue;

        // Bar 0 has no bar before it. A repeated bar ignores density and fill.
        if (b > 0 && chanceOf (seed, RandomSalt::patternBar, {b, 1}, model.repeatProbability))
        {
            repeatPreviousBar (pattern, b, seed, model.stepsPerBar, maxEvents);
            continue;
        }

        const bool fill = chanceOf (seed, RandomSalt::patternBar, {b, 2}, model.fillProbability[q]);
        // With intensity 1.5, barDensity 2 and fillIntensity 1.5, density is 4.5, so a position
        // probability of 0.3 gives 1.35, which is clamped to 1.
        double density = intensity * model.barDensity[q];
        if (fill)
            density *= model.fillIntensity;

        std::uint64_t added = 0;
        for (const auto& position : model.positions)
        {
            if (added >= maxEvents)
                break;
            const std::uint64_t step = position.step;
            if (!chanceOf (seed, RandomSalt::patternPosition, {b, step},
                           std::clamp (density * position.probability, 0.0, 1.0)))
                continue;

            // Each role draws independently, so one step can get several hits with different
            // roles. The per-bar cap is checked here too.
            for (std::size_t j = 0; j < rhythmRoleCount && added < maxEvents; ++j)
            {
                const std::uint64_t roleWord = j;
                if (!chanceOf (seed, RandomSalt::patternRole, {b, step, roleWord}, position.roleProbability[j]))
                    continue;

                const auto role = static_cast<RhythmRole> (j);
                RhythmEvent hit;
                hit.id = makeEventId (seed, b, position.step, role, 0);
                hit.bar = b;
                // With 16 steps per bar, step 6 gives beat 6 * 4 / 16 = 1.5.
                hit.beat = static_cast<double> (position.step) * 4.0 / static_cast<double> (model.stepsPerBar);
                hit.role = role;

                auto velocityStream = stream (seed, RandomSalt::patternVelocity, {b, step, roleWord});
                hit.velocity = std::clamp (
                    sampleWeightedValue (model.velocityDistributions[j], velocityStream, velocityFallbacks[j]), 0.0,
                    1.0);
                auto timingStream = stream (seed, RandomSalt::patternMicrotiming, {b, step, roleWord});
                hit.microtiming =
                    std::clamp (sampleWeightedValue (model.microtimingDistributions[j], timingStream, 0.0), -0.5, 0.5);

                // Only hits that addEvent accepts count toward the cap.
                if (pattern.addEvent (std::move (hit)))
                    ++added;
            }
        }
    }

    // Repeated bars append hits after later steps, so the events are sorted only once, at the end.
    pattern.sortEvents ();
    return pattern;
}

} // namespace veldmoran
