/*
 * Renders one bar of a long-form groove into a BarEventBuffer, either from the rhythm DNA's
 * positions or, in free random mode, from randomly spaced hits. Each random decision builds its
 * own stream from the recipe's seed, a salt naming the kind of decision and a context hash of
 * words such as bar, step and role, so a bar renders the same way whether it is rendered alone or
 * in any order. renderBar first writes the bar's overrides, then the generated hits. A generated
 * hit is skipped when its id has an override or when a drawn hit of its role stands at its place.
 * The family shaping helpers, which cover bar context, position buckets, role and position factors
 * and floors, are defined outside the anonymous namespace next to the renderers that use them.
 */
#include "model/LongFormRender.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <limits>
#include <span>

namespace veldmoran
{
namespace
{
// A fresh stream for one decision: the seed, the kind of decision and its context words.
SeededRandom stream (std::uint64_t seed, std::uint64_t salt, std::initializer_list<std::uint64_t> words) noexcept
{
    // Equal seed, salt and words give the same stream, which makes each decision reproducible per
    // bar.
    return makeSeededRandom (seed, salt, hashRandomContext (words));
}

// Unlike tableRole, this keeps values 6 and above, which the role switches below send to their
// default cases.
unsigned roleIndex (RhythmRole role) noexcept
{
    return static_cast<unsigned> (role);
}

// Role-indexed tables read 6 and above as Anchor.
unsigned tableRole (RhythmRole role) noexcept
{
    // Used wherever the role indexes a fixed table or a hash word, so the index stays in range.
    return static_cast<unsigned> (rhythmRoleIndex (role));
}

// Role indexes in RhythmRole order; the six-entry role tables below are indexed by these.
constexpr unsigned anchor = 0, backbeat = 1, subdivision = 2, ghost = 3, percussion = 4, texture = 5;

// Used on shifted bar numbers: isOdd (bar >> 4) is true for every other 16-bar phrase, e.g. bars
// 16..31 but not 0..15.
bool isOdd (std::uint64_t v) noexcept
{
    return (v & 1) != 0;
}

// Free random mode keeps its gaps on the stack: at most 32 hits, 33 gaps.
constexpr int maxFreeHits = 32;

// Velocity used by renderDnaBar when a role's velocity distribution has no usable entry.
constexpr std::array<double, 6> dnaVelocityFallback { 0.9, 0.84, 0.58, 0.28, 0.55, 0.34 };
// Base velocity per role in free random mode, before the activity offset and the jitter.
constexpr std::array<double, 6> freeBaseVelocity { 0.78, 0.72, 0.56, 0.32, 0.6, 0.42 };
constexpr std::array<double, 6> freeRoleWeight { 0.18, 0.16, 0.21, 0.13, 0.23, 0.09 };

// Position factors of the Minimal family, read through minimalPositionTable. The rows are anchor,
// backbeat, one row shared by subdivision, ghost and percussion, and texture; each column is a
// sixteenth bucket.
constexpr std::array<std::array<double, 16>, 4> minimalTables { {
    { 1.35, 0.48, 0.1, 1.28, 0.58, 1.0, 1.12, 0.4, 0.78, 0.1, 1.36, 0.12, 0.7, 1.16, 0.1, 0.3 },
    { 0.82, 0.7, 0.12, 0.55, 1.3, 0.5, 0.7, 1.0, 1.4, 0.12, 0.72, 0.14, 1.34, 0.44, 0.12, 0.26 },
    { 1.2, 0.74, 0.16, 1.08, 1.18, 0.76, 1.0, 1.03, 1.22, 0.15, 1.12, 0.18, 1.25, 0.62, 0.15, 0.42 },
    { 1.0, 0.92, 0.82, 0.92, 1.0, 0.92, 0.82, 0.92, 1.0, 0.82, 0.92, 0.82, 1.0, 0.92, 0.82, 0.86 },
} };

// Role factors, with rows indexed by the family's enum value as familyRoleFactor casts it and
// columns by table role; family values outside the table get 1.0.
constexpr std::array<std::array<double, 6>, 9> roleFactors { {
    { 1.0, 1.0, 1.0, 1.0, 1.0, 1.0 },
    { 0.92, 0.82, 0.28, 0.12, 0.18, 0.25 },
    { 1.0, 0.96, 0.58, 0.64, 0.42, 0.26 },
    { 0.82, 0.82, 0.7, 0.88, 0.78, 0.32 },
    { 0.84, 0.76, 1.7, 1.22, 0.86, 0.38 },
    { 0.92, 0.5, 0.5, 0.42, 0.5, 0.28 },
    { 0.94, 1.1, 1.48, 0.78, 0.78, 0.32 },
    { 0.9, 0.82, 0.5, 0.6, 0.58, 0.35 },
    { 0.62, 0.58, 0.66, 0.72, 2.25, 1.55 },
} };

// Jitter width of a family's shaping factor, by family value.
constexpr std::array<double, 9> familyJitterWidth { 0.0, 0.025, 0.08, 0.22, 0.1, 0.07, 0.1, 0.18, 0.16 };

double activityCurve (unsigned role, double a) noexcept
{
    switch (role)
    {
        case anchor: return 0.9 + 0.18 * a;
        case backbeat: return 0.92 + 0.14 * a;
        case subdivision: return 0.42 + 1.16 * a;
        case ghost: return 0.22 + 1.48 * a;
        case percussion: return 0.3 + 1.34 * a;
        case texture: return 0.2 + 1.15 * a;
        default: return 1.0;
    }
}

// A per-bar factor for the family. Several families alternate between 16-bar phrases via isOdd
// (bar >> 4). Rolling rises through the four bars of a phrase (0.92, 0.965, 1.01, 1.055), and Fill
// Driven lifts fill bars.
double familyBarFactor (GrooveFamily family, const BarContext& c) noexcept
{
    const bool oddSixteen = isOdd (c.bar >> 4);
    switch (family)
    {
        case GrooveFamily::Minimal: return c.fillBar ? 0.72 : (oddSixteen ? 1.01 : 0.98);
        case GrooveFamily::Pocket: return oddSixteen ? 1.06 : 0.97;
        case GrooveFamily::Broken: return oddSixteen ? 1.14 : 0.88;
        case GrooveFamily::Rolling: return 0.92 + 0.045 * static_cast<double> (c.barInPhrase);
        case GrooveFamily::HalfTime: return oddSixteen ? 1.03 : 0.97;
        case GrooveFamily::DoubleTime: return oddSixteen ? 1.08 : 0.96;
        case GrooveFamily::FillDriven: return c.bigFillBar ? 1.6 : (c.fillBar ? 1.34 : 0.78);
        case GrooveFamily::PercussionLed: return 0.94 + 0.04 * static_cast<double> ((c.bar >> 4) & 3);
        case GrooveFamily::Balanced:
        default: return 1.0;
    }
}

// The place within the beat that Percussion Led accents, moving with the phrase.
std::uint32_t percussionLedAccent (const BarContext& c) noexcept
{
    // Moves by one place each bar and each 16-bar phrase; e.g. barInPhrase 2 in phrase16Index 3
    // gives (2+3)&3 = 1.
    return static_cast<std::uint32_t> ((c.barInPhrase + c.phrase16Index) & 3);
}

// The overrides of one bar of the sorted list.
std::span<const LongFormOverride> overridesOfBar (const std::vector<LongFormOverride>& overrides,
                                                  std::uint64_t bar) noexcept
{
    // Requires overrides sorted by absolute bar. lower_bound finds the bar's first entry and the
    // scan stops at the first later bar; a bar without overrides gives an empty span.
    const auto first = std::lower_bound (overrides.begin(), overrides.end(), bar,
                                         [] (const LongFormOverride& o, std::uint64_t b) { return o.absoluteBar < b; });
    auto last = first;
    while (last != overrides.end() && last->absoluteBar == bar)
        ++last;
    return { first, last };
}

// Pushes the bar's unsuppressed overrides in list order. It sets stopped when the bar's event cap
// is reached or the buffer refuses a push, and renderBar then adds no generated hits.
void renderOverrides (std::span<const LongFormOverride> barOverrides, std::uint64_t maxEventsPerBar,
                      BarEventBuffer& out, bool& stopped) noexcept
{
    for (const auto& entry : barOverrides)
    {
        // A suppressed entry adds no hit, but its id still makes findOverride keep the generated
        // hit with that id out.
        if (entry.suppressed)
            continue;
        if (out.count() >= maxEventsPerBar || ! out.push (entry.event, entry.event.sampleId))
        {
            stopped = true;
            return;
        }
    }
}

// A hit the user drew where the groove generates one of the same role plays
// in its place: the role must not sound twice there.
bool drawnHitStandsIn (std::span<const LongFormOverride> barOverrides, RhythmRole role, double beat) noexcept
{
    // A linear scan of the bar's overrides; e.g. a drawn hit at beat 1.0 stands in for a generated
    // one at 1.0001 but not for one at 1.0625.
    for (const auto& entry : barOverrides)
        if (entry.userDrawn && ! entry.suppressed && entry.event.role == role
            && std::abs (entry.event.beat - beat) <= drawnHitReach)
            return true;
    return false;
}

// The context hash of words w1..wn followed by one more word w: the hash is
// sequential, so context words shared by many decisions are hashed once.
constexpr std::uint64_t extendRandomContext (std::uint64_t hash, std::uint64_t word) noexcept
{
    // One step of the sequential hash: mix the word with splitMix64Gamma, xor in the running hash
    // and finalise again.
    return splitMix64Finalise (splitMix64Finalise (word + splitMix64Gamma) ^ hash);
}
// Compile-time checks that extending a hash equals hashing the longer list, starting from the
// empty list too, so the precomputed hashes here match hashRandomContext.
static_assert (extendRandomContext (hashRandomContext ({ 7, 8 }), 9) == hashRandomContext ({ 7, 8, 9 }));
static_assert (extendRandomContext (hashRandomContext ({}), 3) == hashRandomContext ({ 3 }));

// chance(stream, p), building the stream only when p needs a draw.
bool chanceFrom (std::uint64_t seed, std::uint64_t salt, std::uint64_t contextHash, double p) noexcept
{
    // The negated test sends NaN and chances at or below zero to false without a draw. Certainties
    // skip the draw too; since no stream is shared, a skipped draw changes no other decision.
    if (! (p > 0.0))
        return false;
    if (p >= 1.0)
        return true;
    return makeSeededRandom (seed, salt, contextHash).chance (p);
}

// The context hashes of one position's decisions in one bar, without the
// role word: the role is appended per decision.
struct BarHashes
{
    std::uint64_t base = 0;   // [phase]
    std::uint64_t evolve = 0; // [4, phrase4Index, barInPhrase]
    std::uint64_t flip = 0;   // [16, phrase8Index, phrase16Index, barInPhrase]
    std::uint64_t hit = 0;    // [bar]
    std::uint64_t jitter = 0; // [family, bar]

    // Built once per bar, so that each position only extends these hashes by its step. Minimal
    // keys its base decision on barInPhrase & 1, so its pattern repeats every two bars instead of
    // every four.
    static BarHashes of (const LongFormRhythmRecipe& recipe, const BarContext& c) noexcept
    {
        const bool minimal = recipe.settings().family == GrooveFamily::Minimal;
        const std::uint64_t phase = minimal ? (c.barInPhrase & 1u) : c.barInPhrase;
        BarHashes h;
        h.base = hashRandomContext ({ phase });
        h.evolve = hashRandomContext ({ 4, c.phrase4Index, c.barInPhrase });
        h.flip = hashRandomContext ({ 16, c.phrase8Index, c.phrase16Index, c.barInPhrase });
        h.hit = hashRandomContext ({ c.bar });
        h.jitter = hashRandomContext ({ static_cast<std::uint64_t> (recipe.settings().family), c.bar });
        return h;
    }
};

// The bar hashes with the step appended, e.g. base hashes [phase, step]; placeHit and renderDnaBar
// append the role as the last word.
struct PositionHashes
{
    std::uint64_t base = 0;
    std::uint64_t evolve = 0;
    std::uint64_t flip = 0;
    std::uint64_t hit = 0;
    std::uint64_t jitter = 0;

    static PositionHashes of (const BarHashes& bar, std::uint64_t step) noexcept
    {
        return { extendRandomContext (bar.base, step), extendRandomContext (bar.evolve, step),
                 extendRandomContext (bar.flip, step), extendRandomContext (bar.hit, step),
                 extendRandomContext (bar.jitter, step) };
    }

    // Recomputes the bar hashes, so renderDnaBar uses the first overload inside its loop instead.
    static PositionHashes of (const LongFormRhythmRecipe& recipe, const BarContext& c, std::uint64_t step) noexcept
    {
        return of (BarHashes::of (recipe, c), step);
    }
};

// Shapes a raw chance as position factor × role factor × bar factor, jitters it per bar, step and
// role by up to ±o, then raises it to a floor from groovePositionWeight. Balanced returns the
// chance unchanged and draws nothing. The result may exceed 1; placeHit clamps it.
double shapeChance (const LongFormRhythmRecipe& recipe, const BarContext& c, const RhythmDnaPosition& position,
                    RhythmRole role, double chance, std::uint64_t jitterHash) noexcept
{
    const auto family = recipe.settings().family;
    if (family == GrooveFamily::Balanced)
        return chance;

    const double a = recipe.settings().activity;
    const double e = recipe.settings().evolution;
    const auto stepsPerBar = recipe.dna().stepsPerBar;
    const auto bucket = positionBucket (position.step, stepsPerBar);

    const double pf = familyPositionFactor (family, c, bucket, role);
    const double rf = familyRoleFactor (family, role);
    const double bf = familyBarFactor (family, c);

    const auto f = static_cast<std::size_t> (family);
    const double width = f < familyJitterWidth.size() ? familyJitterWidth[f] : 0.0;
    // The jitter half-width grows with evolution: a width of 0.08 gives ±0.028 at e = 0 and ±0.08
    // at e = 1.
    const double o = (0.65 * e + 0.35) * width;
    double shaped = pf * (rf * chance) * bf;
    // Without a chance the jitter cannot change the (zero) result; skip its stream.
    if (chance != 0.0)
    {
        // jitterHash already holds [family, bar, step]; the role word gives each role its own
        // jitter.
        auto jitterStream = makeSeededRandom (recipe.seed(), RandomSalt::familyShaping,
                                              extendRandomContext (jitterHash, tableRole (role)));
        shaped = shaped * (1.0 + jitterStream.uniform (-o, o));
    }

    // Minimal floors only the first step of each sixteenth on fine grids.
    double floor = 0.0;
    // On a 32-step grid, steps 2k and 2k+1 share bucket k. Step 1 is therefore a later step of
    // bucket 0 and gets no floor, while step 0 does. Grids of 16 or fewer steps always get the
    // floor.
    const bool laterStepOfSixteenth = family == GrooveFamily::Minimal && stepsPerBar > 16 && position.step != 0
                                      && bucket == positionBucket (position.step - 1, stepsPerBar);
    if (! laterStepOfSixteenth)
        floor = groovePositionWeight (family, c, bucket, role, a) * position.probability;

    // The floor scales with position.probability, not with the role probability, so the family's
    // signature places keep a minimum chance even where the DNA gives the role little.
    return std::max (floor, shaped);
}

// Decides one role at one position. The base chance comes from the DNA, activity, bar density and
// phrase intensity; fills boost it, the family shapes it, and one draw decides. Two evolution
// draws may each toggle the result. An unplaced mobile role can still be added by a fill draw.
bool placeHit (const LongFormRhythmRecipe& recipe, const BarContext& c, const RhythmDnaPosition& position,
               RhythmRole role, const PositionHashes& hashes) noexcept
{
    const auto& dna = recipe.dna();
    const auto& settings = recipe.settings();
    const auto seed = recipe.seed();
    const double a = settings.activity;
    const double e = settings.evolution;
    const bool minimal = settings.family == GrooveFamily::Minimal;
    const unsigned j = roleIndex (role);
    const std::uint64_t roleWord = j;
    const double m = roleMobility (role);
    const double r = j < 6 ? position.roleProbability[j] : 0.0;
    const double p = position.probability;

    // Example: r = 0.5 and p = 0.8 for a ghost at a = 0.5 (curve 0.96), with bar density 1 and
    // intensity 1, give g = 0.5 × 0.8 × 0.96 = 0.384.
    double g = r * p * activityCurve (j, a) * dna.barDensity[c.barInPhrase & 3] * c.intensity;

    if (c.fillBar)
    {
        // Fills scale the chance by mobility: a subdivision (m = 1) in a big fill gets ×1.9, an
        // anchor (m = 0.08) only ×1.072. The last half of a big fill, or the last quarter of a
        // small one, adds a flat 0.3 or 0.16 × m.
        g = (1.0 + (c.bigFillBar ? 0.9 : 0.48) * m) * g;
        // An empty grid reads as place 0, so there is no division by zero.
        const double placeInBar = dna.stepsPerBar == 0 ? 0.0 : static_cast<double> (position.step) / dna.stepsPerBar;
        if (placeInBar >= (c.bigFillBar ? 0.5 : 0.75))
            g = g + (c.bigFillBar ? 0.3 : 0.16) * m;
    }

    const double chance = std::clamp (shapeChance (recipe, c, position, role, g, hashes.jitter), 0.0, 1.0);

    // The base decision repeats with the phrase; evolution then varies it per phrase.
    bool placed = chanceFrom (seed, RandomSalt::longFormHit, extendRandomContext (hashes.base, roleWord), chance);

    // The toggle rate of evolution: with m = 1 it is 0.012 × 1.25 = 0.015 at e = 0 and 0.082 ×
    // 1.25 = 0.1025 at e = 1; Minimal keeps 0.28 of it.
    double v = (0.012 + 0.07 * e) * (m + 0.25);
    if (minimal)
        v *= 0.28;
    // High activity drops placed hits less often, and a higher chance and activity add unplaced
    // hits more readily.
    const double evolveChance = placed ? (1.0 - 0.45 * a) * v : (a + 0.55) * (chance * v);
    // Keyed on [4, phrase4Index, barInPhrase, step, role], so the change differs from one 4-bar
    // phrase to the next.
    if (chanceFrom (seed, RandomSalt::evolution, extendRandomContext (hashes.evolve, roleWord), evolveChance))
        placed = ! placed;

    // A second toggle keyed on the 8-bar and 16-bar phrase indexes; it vanishes at e = 0.
    double flip = (0.01 + 0.045 * m) * e;
    if (minimal)
        flip *= 0.22;
    if (chanceFrom (seed, RandomSalt::evolution, extendRandomContext (hashes.flip, roleWord), flip))
        placed = ! placed;

    if (placed)
        return true;
    // Extra fill hits only go to roles with mobility above 0.2, which are subdivision, ghost,
    // percussion and texture; anchor and backbeat never get them.
    if (! c.fillBar || m <= 0.2)
        return false;

    // Example: a subdivision in a big fill at a = 1 gets 0.34 × 1 × 1.0 = 0.34.
    double extra = (c.bigFillBar ? 0.34 : 0.18) * m * (0.45 + 0.55 * a);
    if (minimal)
        extra *= 0.18;
    return chanceFrom (seed, RandomSalt::fillHit, extendRandomContext (hashes.hit, roleWord), extra);
}

// Walks the DNA's positions in order and tries the six roles at each. It stops at the bar's event
// cap or at a refused push, so the later positions are the ones dropped.
void renderDnaBar (const LongFormRhythmRecipe& recipe, std::uint64_t b, const BarContext& c,
                   std::span<const LongFormOverride> barOverrides, BarEventBuffer& out) noexcept
{
    const auto& dna = recipe.dna();
    const auto& settings = recipe.settings();
    const auto seed = recipe.seed();

    if (! c.fillBar)
    {
        // Outside fill bars, a whole bar may fall silent by the DNA's silence probability for its
        // place in the phrase; fill bars always play.
        auto silence = stream (seed, RandomSalt::barSilence, { 0, b });
        if (silence.chance (dna.barSilenceProbability[c.barInPhrase & 3]))
            return;
    }

    const bool minimal = settings.family == GrooveFamily::Minimal;
    // A double, so step × 4 / stepsPerBar gives fractional beats; e.g. step 6 of 16 gives beat
    // 1.5.
    const double stepsPerBar = static_cast<double> (dna.stepsPerBar);
    // The defaults are what every generated hit carries: bar 0, no sound, no
    // locks, neutral texture and effects; the slot copy leaves the sample id empty.
    RhythmEvent hit;

    // Computed once per bar; each position only appends its step.
    const auto barHashes = BarHashes::of (recipe, c);
    for (const auto& position : dna.positions)
    {
        const std::uint64_t step = position.step;
        const auto hashes = PositionHashes::of (barHashes, step);
        for (unsigned j = 0; j < 6; ++j)
        {
            // Checked before each role, so the bar never goes beyond maxEventsPerBar, counting the
            // overrides already pushed.
            if (out.count() >= settings.maxEventsPerBar)
                return;

            const auto role = static_cast<RhythmRole> (j);
            if (! placeHit (recipe, c, position, role, hashes))
                continue;

            // Velocity, timing and identity share the context [bar, step, role].
            const auto hitHash = extendRandomContext (hashes.hit, j);
            // The three streams share one context but have distinct salts, so a hit's velocity,
            // timing and id do not depend on the other hits of the bar.
            auto velocityStream = makeSeededRandom (seed, RandomSalt::longFormVelocity, hitHash);
            auto timingStream = makeSeededRandom (seed, RandomSalt::longFormMicrotiming, hitHash);
            std::uint64_t id = makeSeededRandom (seed, RandomSalt::longFormIdentity, hitHash).nextU64();
            // Zero is remapped to 1, so a generated id is never 0.
            if (id == 0)
                id = 1;

            // An override with this id replaces the generated hit, or removes it if suppressed;
            // renderOverrides has already pushed it.
            if (recipe.findOverride (b, id) != nullptr)
                continue;

            // The place in quarter notes; step 24 of 32 gives 3.0.
            const double beat = static_cast<double> (step) * 4.0 / stepsPerBar;
            if (drawnHitStandsIn (barOverrides, role, beat))
                continue;

            double velocity = std::clamp (
                recipe.velocityDraw (j).draw (velocityStream, dnaVelocityFallback[j]), 0.0, 1.0);
            // In fills, subdivision and the lighter roles get +0.03 velocity, or +0.06 in big
            // fills.
            if (c.fillBar && j >= subdivision)
                velocity = std::clamp (velocity + (c.bigFillBar ? 0.06 : 0.03), 0.0, 1.0);

            double t = recipe.microtimingDraw (j).draw (timingStream, 0.0);
            // Minimal keeps 30 % of the drawn offset and at most ±0.012 beats.
            if (minimal)
                t = std::clamp (0.3 * t, -0.012, 0.012);

            double microtiming = 0.0;
            // A non-finite draw plays on the grid.
            if (std::isfinite (t))
            {
                // Clamps to ±0.125 beats and inside the bar. A hit at beat 0 cannot move earlier
                // (t = -0.05 becomes 0), and one at 3.95 moves at most about 0.05 later.
                const double lo = std::max (-beat, -0.125);
                const double hi = std::min (4.0 - beat - 0.000001, 0.125);
                microtiming = std::min (std::max (t, lo), hi);
            }

            hit.id = id;
            hit.beat = beat;
            hit.role = role;
            hit.velocity = velocity;
            hit.microtiming = microtiming;
            // The sample id stays empty; a refused push ends the bar.
            if (! out.push (hit, {}))
                return;
        }
    }
}

// Ignores the DNA: picks a hit count, lays the hits out with random gaps that fill the bar, and
// gives each one a random role and velocity with no microtiming. Every value is keyed on the bar
// and the hit index.
void renderFreeBar (const LongFormRhythmRecipe& recipe, std::uint64_t b, std::span<const LongFormOverride> barOverrides,
                    BarEventBuffer& out) noexcept
{
    const auto& settings = recipe.settings();
    const auto seed = recipe.seed();
    const double a = settings.activity;
    const double e = settings.evolution;

    // count = base + jitter − spread, with jitter in 0..2·spread, clamped to 1..32; e.g. a = 0.5
    // and e = 1 give base 13 and spread 4, so count runs from 9 to 17.
    const long base = std::lround (24.0 * a + 1.0);
    const long spread = std::lround ((6.0 * a + 1.0) * e);
    const auto draw = stream (seed, RandomSalt::freeHitCount, { b }).nextUnit() * static_cast<double> (2 * spread + 1);
    const auto k = static_cast<std::uint64_t> (draw);
    // The min keeps k within 0..2·spread even if the product rounds up to 2·spread+1.
    const long jitter = static_cast<long> (std::min<std::uint64_t> (k, static_cast<std::uint64_t> (2 * spread)));
    const int count = static_cast<int> (std::clamp<long> (base + jitter - spread, 1, maxFreeHits));

    // count hits leave count + 1 gaps; together they fill the bar.
    const int n = count + 1;
    std::array<double, maxFreeHits + 1> gaps {};
    double sum = 0.0;
    for (int j = 0; j < n; ++j)
    {
        const double x = stream (seed, RandomSalt::freeGap, { b, static_cast<std::uint64_t> (j) }).nextUnit();
        // Gap shape: at e = 0 the gaps are near-even (0.65..1.35); at e = 1 they are mostly short,
        // with rare long ones (0.02 + 3·x^4, up to 3.02).
        gaps[static_cast<std::size_t> (j)] = std::lerp (0.65 + 0.7 * x, 0.02 + 3.0 * (x * x * x * x), e);
        sum += gaps[static_cast<std::size_t> (j)];
    }
    const double shortest = 1.0 / 64.0;
    // The gaps share 4 − n/64 beats, then each gets 1/64 added, so they sum to 4 beats and none is
    // shorter than 1/64; e.g. 17 hits make 18 gaps that share 3.71875 beats.
    const double g = std::max (4.0 - static_cast<double> (n) / 64.0, 0.0);
    for (int j = 0; j < n; ++j)
        gaps[static_cast<std::size_t> (j)] = g * gaps[static_cast<std::size_t> (j)] / sum + shortest;

    // The defaults are what every generated hit carries: bar 0, no sound, no
    // locks, neutral texture and effects; the slot copy leaves the sample id empty.
    RhythmEvent hit;
    // The first hit sits after the first gap; the last gap runs to the end of the bar and is never
    // added.
    double pos = gaps[0];
    for (int i = 0; i < count; ++i)
    {
        if (out.count() >= settings.maxEventsPerBar)
            return;

        const auto index = static_cast<std::uint64_t> (i);
        // Each index draws its own id and role even when its hit is skipped, so the other hits
        // keep theirs.
        std::uint64_t id = stream (seed, RandomSalt::freeIdentity, { b, index }).nextU64();
        if (id == 0)
            id = 1;

        const auto role = chooseFreeRole (recipe, b, index);
        // Keeps the hit between 1/64 and 255/64 beats.
        const double beat = std::clamp (pos, shortest, 255.0 / 64.0);
        // Skipped hits still advance pos, so replacing one hit moves no other.
        if (recipe.findOverride (b, id) == nullptr && ! drawnHitStandsIn (barOverrides, role, beat))
        {
            const double width = 0.02 + 0.3 * e;
            const double jitterVelocity = stream (seed, RandomSalt::freeVelocity, { b, index }).uniform (-width, width);

            hit.id = id;
            hit.beat = beat;
            hit.role = role;
            // Example: a ghost at a = 0.5 starts at 0.32 with offset 0, plus a jitter within
            // ±(0.02 + 0.3e); the result stays within 0.08..1.
            hit.velocity = std::clamp (freeBaseVelocity[tableRole (role)] + 0.08 * (a - 0.5) + jitterVelocity, 0.08, 1.0);
            hit.microtiming = 0.0;
            if (! out.push (hit, {}))
                return;
        }
        pos += gaps[static_cast<std::size_t> (i + 1)];
    }
}
} // namespace

// Display name of each family; unknown values read as Balanced.
std::string_view grooveFamilyName (GrooveFamily family) noexcept
{
    switch (family)
    {
        case GrooveFamily::Minimal: return "Minimal";
        case GrooveFamily::Pocket: return "Pocket";
        case GrooveFamily::Broken: return "Broken";
        case GrooveFamily::Rolling: return "Rolling";
        case GrooveFamily::HalfTime: return "Half Time";
        case GrooveFamily::DoubleTime: return "Double Time";
        case GrooveFamily::FillDriven: return "Fill Driven";
        case GrooveFamily::PercussionLed: return "Percussion Led";
        case GrooveFamily::Balanced:
        default: return "Balanced";
    }
}

// Picks a family other than the current one: it draws d below the count minus one and steps over
// the current value, e.g. with current 3, d = 3 gives 4 and d = 2 stays 2. An out-of-range current
// counts as 0.
GrooveFamily pickNextGrooveFamily (std::uint64_t seed, std::uint64_t tag, GrooveFamily current) noexcept
{
    const auto raw = static_cast<std::uint64_t> (current);
    const std::uint64_t c = raw < grooveFamilyCount ? raw : 0;
    auto random = stream (seed, RandomSalt::grooveFamily, { tag, c });
    const std::uint64_t d = random.below (grooveFamilyCount - 1);
    return static_cast<GrooveFamily> (d >= c ? d + 1 : d);
}

// Maps a step to one of the bar's 16 buckets on any grid: step 5 of 24 gives 5×16/24 = 3. Steps
// past the bar read as 15, and an empty grid reads as 0.
std::uint32_t positionBucket (std::uint32_t step, std::uint32_t stepsPerBar) noexcept
{
    if (stepsPerBar == 0)
        return 0;
    const auto bucket = static_cast<std::uint64_t> (step) * 16 / stepsPerBar;
    return static_cast<std::uint32_t> (std::min<std::uint64_t> (15, bucket));
}

// How freely a role moves in fills and evolution: anchor and backbeat barely, subdivision fully,
// unknown roles not at all.
double roleMobility (RhythmRole role) noexcept
{
    switch (roleIndex (role))
    {
        case anchor: return 0.08;
        case backbeat: return 0.1;
        case subdivision: return 1.0;
        case ghost: return 0.92;
        case percussion: return 0.84;
        case texture: return 0.48;
        default: return 0.0;
    }
}

// A table lookup; families outside the table give 1.0, and roles go through tableRole.
double familyRoleFactor (GrooveFamily family, RhythmRole role) noexcept
{
    const auto f = static_cast<std::size_t> (family);
    if (f >= roleFactors.size())
        return 1.0;
    return roleFactors[f][tableRole (role)];
}

// The bucket is capped at 15; subdivision, ghost and percussion share one row.
double minimalPositionTable (std::uint32_t bucket, RhythmRole role) noexcept
{
    const auto s = std::min<std::uint32_t> (bucket, 15);
    switch (roleIndex (role))
    {
        case anchor: return minimalTables[0][s];
        case backbeat: return minimalTables[1][s];
        case subdivision:
        case ghost:
        case percussion: return minimalTables[2][s];
        case texture: return minimalTables[3][s];
        default: return 1.0;
    }
}

// Multiplies a role's chance by its place in the bar: s is the sixteenth bucket and q the place
// within the beat, 0 on the beat. E.g. Half Time lifts the backbeat at s = 8 by 3.2 and nearly
// silences it at s = 4 and 12.
double familyPositionFactor (GrooveFamily family, const BarContext& c, std::uint32_t bucket, RhythmRole role) noexcept
{
    const std::uint32_t s = bucket;
    const std::uint32_t q = s & 3;
    const bool odd = (s & 1) != 0;
    const unsigned r = tableRole (role);

    switch (family)
    {
        case GrooveFamily::Minimal:
            return minimalPositionTable (s, role);

        case GrooveFamily::Pocket:
            if (r == subdivision)
                return q == 2 ? 1.28 : (! odd ? 0.84 : 0.62);
            if (r == ghost || r == percussion)
                return q == 3 ? 1.42 : 0.76;
            return q == 0 ? 1.08 : 0.88;

        case GrooveFamily::Broken:
            if (r == anchor || r == backbeat)
            {
                if (s == 0)
                    return 1.16;
                if (odd)
                    return 1.68;
                return q == 2 ? 1.14 : 0.42;
            }
            if (odd)
                return 1.46;
            return q == 2 ? 1.04 : 0.56;

        case GrooveFamily::Rolling:
            if (r == subdivision)
                return odd ? 1.02 : 1.48;
            if (r == ghost)
                return odd ? 1.38 : 0.82;
            return q == 0 ? 1.04 : 0.9;

        case GrooveFamily::HalfTime:
            if (r == anchor)
                return s == 0 ? 1.26 : (s == 8 ? 1.08 : 0.46);
            if (r == backbeat)
                return s == 8 ? 3.2 : ((s == 4 || s == 12) ? 0.06 : 0.3);
            return s < 8 ? 0.48 : 0.72;

        case GrooveFamily::DoubleTime:
            if (r == anchor)
                return odd ? 0.44 : 1.24;
            if (r == backbeat)
                return q == 2 ? 1.82 : (q == 0 ? 0.92 : 0.7);
            if (r == subdivision)
                return odd ? 0.94 : 1.42;
            return odd ? 1.12 : 0.94;

        case GrooveFamily::FillDriven:
            if (r == anchor || r == backbeat)
                return c.fillBar ? 0.88 : 0.92;
            if (! c.fillBar)
                return 0.58;
            if (c.bigFillBar)
                return s < 8 ? 1.42 : 2.7;
            return s < 12 ? 1.42 : 2.05;

        case GrooveFamily::PercussionLed:
            if (r == percussion)
                return q == percussionLedAccent (c) ? 1.82 : 0.88;
            if (r == texture)
                return q == 0 ? 1.34 : 0.94;
            if (r == anchor || r == backbeat)
                return q == 0 ? 0.84 : 0.54;
            return odd ? 1.12 : 0.82;

        case GrooveFamily::Balanced:
        default:
            return 1.0;
    }
}

// The family's minimum chance at a position for activity a, used as the floor in shapeChance; it
// is zero where the family has no signature hit. E.g. Half Time at a = 1 floors the anchor at s =
// 0 and the backbeat at s = 8 to 0.76.
double groovePositionWeight (GrooveFamily family, const BarContext& c, std::uint32_t bucket, RhythmRole role,
                             double a) noexcept
{
    const std::uint32_t s = bucket;
    const std::uint32_t q = s & 3;
    const bool odd = (s & 1) != 0;
    const unsigned r = tableRole (role);

    switch (family)
    {
        case GrooveFamily::Minimal:
        {
            // Fills soften Minimal's floors to 80 %.
            const double t = c.fillBar ? 0.8 : 1.0;
            const bool offbeatAccent = s == 3 || s == 6 || s == 10 || s == 13;
            switch (r)
            {
                case anchor:
                    if (s == 0)
                        return (0.24 + 0.1 * a) * t;
                    return offbeatAccent ? (0.075 + 0.085 * a) * t : 0.0;
                case backbeat:
                    return (s == 4 || s == 8 || s == 12) ? (0.085 + 0.075 * a) * t : 0.0;
                case subdivision:
                    return (s == 1 || s == 5 || s == 7 || s == 15) ? (0.045 + 0.045 * a) * t : 0.0;
                case percussion:
                    return offbeatAccent ? (0.025 + 0.035 * a) * t : 0.0;
                case texture:
                    return (0.018 + 0.022 * a) * t;
                default:
                    return 0.0;
            }
        }

        case GrooveFamily::Pocket:
            if (r == ghost && q == 3)
                return 0.025 + 0.035 * a;
            if (r == subdivision && q == 2)
                return 0.025 + 0.025 * a;
            return 0.0;

        case GrooveFamily::Broken:
            if (r == anchor || r == backbeat)
                return q == (isOdd (c.phrase16Index) ? 3u : 1u) ? 0.055 + 0.075 * a : 0.0;
            if (r == ghost || r == percussion)
                return odd ? 0.035 + 0.045 * a : 0.0;
            return 0.0;

        case GrooveFamily::Rolling:
            if (r == subdivision)
                return odd ? 0.025 + 0.04 * a : 0.085 + 0.115 * a;
            if (r == ghost && odd)
                return 0.03 + 0.045 * a;
            return 0.0;

        case GrooveFamily::HalfTime:
            if (r == anchor && s == 0)
                return 0.58 + 0.18 * a;
            if (r == backbeat && s == 8)
                return 0.54 + 0.22 * a;
            return 0.0;

        case GrooveFamily::DoubleTime:
            if (r == anchor && q == 2)
                return 0.065 + 0.075 * a;
            if (r == backbeat && q == 2)
                return 0.25 + 0.18 * a;
            if (r == subdivision && ! odd)
                return 0.085 + 0.075 * a;
            return 0.0;

        case GrooveFamily::FillDriven:
            if (r == anchor || r == backbeat)
                return 0.0;
            if (c.bigFillBar)
                return s >= 8 ? 0.24 + 0.1 * a : 0.0;
            if (c.fillBar)
                return s >= 12 ? 0.13 + 0.1 * a : 0.0;
            return 0.0;

        case GrooveFamily::PercussionLed:
            if (r == percussion)
                return q == percussionLedAccent (c) ? 0.2 + 0.18 * a : 0.055 + 0.065 * a;
            if (r == texture && q == 0)
                return 0.045 + 0.055 * a;
            return 0.0;

        case GrooveFamily::Balanced:
        default:
            return 0.0;
    }
}

// Derives the bar's place in phrases of 4, 8, 16 and 32 bars. The last bar of each 8 is a fill and
// the last of each 16 a big fill, e.g. bar 23 is a fill and bar 31 a big fill. Free random mode
// gets only the bar number.
BarContext computeBarContext (const LongFormRhythmRecipe& recipe, std::uint64_t b) noexcept
{
    BarContext c;
    c.bar = b;
    if (recipe.settings().mode == LongFormMode::FreeRandom)
        return c;

    c.phrase4Index = b >> 2;
    c.phrase8Index = b >> 3;
    c.phrase16Index = b >> 4;
    c.phrase32Index = b >> 5;
    c.barInPhrase = static_cast<std::uint8_t> (b & 3);
    c.fillBar = (b & 7) == 7;
    c.bigFillBar = (b & 15) == 15;

    const auto seed = recipe.seed();
    const double e = recipe.settings().evolution;
    const double j4 = stream (seed, RandomSalt::phraseIntensity, { 4, b >> 2 }).uniform (-0.035, 0.035);
    const double j8 = stream (seed, RandomSalt::phraseIntensity, { 8, b >> 3 }).uniform (-0.055, 0.055);
    const double j16 = stream (seed, RandomSalt::phraseIntensity, { 16, b >> 4 }).uniform (-0.075, 0.075);
    const double j32 = stream (seed, RandomSalt::phraseIntensity, { 32, b >> 5 }).uniform (-0.1, 0.1);
    const double drift = isOdd (b >> 4) ? 0.035 : -0.025;
    // Sums one jitter per phrase length, shared by all bars of that phrase. At e = 0 only the
    // 4-bar jitter and 0.35 of the 8-bar one remain, and the clamp keeps the sum within 0.72..1.3.
    const double intensity = 1.0 + j4 + j8 * (0.65 * e + 0.35) + j16 * e + j32 * e + drift * e;
    c.intensity = std::clamp (intensity, 0.72, 1.3);
    return c;
}

// Recomputes the jitter hash, so it gives the same value that placeHit uses when rendering that
// bar.
double familyShapedChance (const LongFormRhythmRecipe& recipe, const BarContext& c, const RhythmDnaPosition& position,
                           RhythmRole role, double chance) noexcept
{
    const auto hashes = PositionHashes::of (recipe, c, position.step);
    return shapeChance (recipe, c, position, role, chance, hashes.jitter);
}

// Gives the same decision that renderDnaBar's placeHit makes for that bar, position and role.
bool shouldPlaceHit (const LongFormRhythmRecipe& recipe, const BarContext& c, const RhythmDnaPosition& position,
                     RhythmRole role) noexcept
{
    return placeHit (recipe, c, position, role, PositionHashes::of (recipe, c, position.step));
}

// Picks a role by cumulative weights: the freeRoleWeight table at evolution 0, moved 82 % toward
// 1/6 each at evolution 1. If rounding leaves u above the last sum, the role is texture.
RhythmRole chooseFreeRole (const LongFormRhythmRecipe& recipe, std::uint64_t bar, std::uint64_t index) noexcept
{
    const double t = 0.82 * recipe.settings().evolution;
    const double u = stream (recipe.seed(), RandomSalt::freeRole, { bar, index }).nextUnit();
    double sum = 0.0;
    for (unsigned r = 0; r < 6; ++r)
    {
        sum += std::lerp (freeRoleWeight[r], 1.0 / 6.0, t);
        if (u < sum)
            return static_cast<RhythmRole> (r);
    }
    return static_cast<RhythmRole> (texture);
}

// A weighted pick with one uniform draw. Entries with a non-finite or non-positive weight are
// ignored, and a non-finite value reads as the fallback; empty or unusable input returns the
// fallback without a draw. E.g. weights 1 and 3 with u = 0.3 give u × sum = 1.2, which picks the
// second value.
double sampleWeightedValueStrict (std::span<const WeightedValue> values, SeededRandom& random,
                                  double fallback) noexcept
{
    if (values.empty())
        return fallback;

    double sum = 0.0;
    for (const auto& entry : values)
        if (std::isfinite (entry.weight) && entry.weight > 0.0)
            sum += entry.weight;
    if (! (sum > 0.0) || ! std::isfinite (sum))
        return fallback;

    const double u = random.nextUnit();
    double running = 0.0;
    double last = fallback;
    for (const auto& entry : values)
    {
        if (! std::isfinite (entry.weight) || ! (entry.weight > 0.0))
            continue;
        running += entry.weight;
        last = std::isfinite (entry.value) ? entry.value : fallback;
        if (u * sum < running)
            return last;
    }
    // Reached only if rounding leaves u × sum at or above the last running total.
    return last;
}

// floor(a / b) as an unsigned count: 0 for non-finite or non-positive input, the maximum for
// quotients of 2^64 or more; e.g. 7.5 / 2 gives 3.
std::uint64_t flooredRatio (double a, double b) noexcept
{
    if (! std::isfinite (a) || ! std::isfinite (b) || ! (a > 0.0) || ! (b > 0.0))
        return 0;
    const double ratio = std::floor (a / b);
    constexpr double twoTo64 = 18446744073709551616.0;
    if (! (ratio < twoTo64))
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t> (ratio);
}

// Resets the buffer with the bar and its context even beyond the length, so callers see an empty
// bar there. Returns true for any existing bar, even when the cap stopped it early.
bool LongFormRhythmRecipe::renderBar (std::uint64_t bar, BarEventBuffer& out) const noexcept
{
    const auto context = computeBarContext (*this, bar);
    out.reset (bar, context);
    if (! hasBar (bar))
        return false;

    bool stopped = false;
    const auto barOverrides = overridesOfBar (overrides(), bar);
    renderOverrides (barOverrides, longFormSettings.maxEventsPerBar, out, stopped);
    if (stopped)
        return true;

    // Generated hits come after the overrides, so the overrides count toward the cap first.
    if (longFormSettings.mode == LongFormMode::FreeRandom)
        renderFreeBar (*this, bar, barOverrides, out);
    else
        renderDnaBar (*this, bar, context, barOverrides, out);
    return true;
}
} // namespace veldmoran
