#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

namespace veldmoran
{

// Every random decision of the system builds its own SplitMix64 stream from
// (seed, salt, context hash), so no decision depends on the order of others
// and any bar can be rendered on its own, on any thread.

inline constexpr std::uint64_t splitMix64Gamma = 0x9E3779B97F4A7C15ull;
inline constexpr std::uint64_t randomContextHashStart = 0x6A09E667F3BCC909ull;

// The SplitMix64 output function.
constexpr std::uint64_t splitMix64Finalise (std::uint64_t x) noexcept
{
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return x;
}

// Packs up to eight ASCII letters into one word, first letter in the highest
// byte that holds a letter ("NEWG" -> 0x4E455747).
constexpr std::uint64_t makeRandomTag (std::string_view letters) noexcept
{
    std::uint64_t tag = 0;
    for (std::size_t i = 0; i < letters.size () && i < 8; ++i)
        tag = (tag << 8) | static_cast<unsigned char> (letters[i]);
    return tag;
}

namespace RandomTag
{
inline constexpr std::uint64_t reseed = makeRandomTag ("RESEED");
inline constexpr std::uint64_t freeRandom = makeRandomTag ("FREERAND");
inline constexpr std::uint64_t grooveCandidates = makeRandomTag ("GROOVECA");
inline constexpr std::uint64_t newGroove = makeRandomTag ("NEWG");
inline constexpr std::uint64_t eventId = makeRandomTag ("VELDMORA");
} // namespace RandomTag

static_assert (RandomTag::reseed == 0x524553454544ull);
static_assert (RandomTag::freeRandom == 0x4652454552414E44ull);
static_assert (RandomTag::grooveCandidates == 0x47524F4F56454341ull);
static_assert (RandomTag::newGroove == 0x4E455747ull);

// The salt of every kind of decision. Several kinds share a value where their
// contexts can never collide.
namespace RandomSalt
{
inline constexpr std::uint64_t seedChange = 17;          // reseed, free random seed, groove candidates (context tags)
inline constexpr std::uint64_t patternBar = 17;          // short pattern: silence [bar,0], repeat [bar,1], fill [bar,2]
inline constexpr std::uint64_t patternPosition = 18;     // short pattern: [bar, step]
inline constexpr std::uint64_t patternRole = 19;         // short pattern: [bar, step, role]
inline constexpr std::uint64_t patternVelocity = 20;     // short pattern: [bar, step, role]
inline constexpr std::uint64_t patternMicrotiming = 21;  // short pattern: [bar, step, role]
inline constexpr std::uint64_t soundChoice = 35;         // [hit id, role]
inline constexpr std::uint64_t phraseIntensity = 49;     // [4, bar>>2], [8, bar>>3], [16, bar>>4], [32, bar>>5]
inline constexpr std::uint64_t barSilence = 49;          // [0, bar]
inline constexpr std::uint64_t longFormHit = 50;         // [bar&3 (bar&1 Minimal), step, role]
inline constexpr std::uint64_t evolution = 51;           // add/drop and flip decisions
inline constexpr std::uint64_t fillHit = 52;             // [bar, step, role]
inline constexpr std::uint64_t longFormVelocity = 53;    // [bar, step, role]
inline constexpr std::uint64_t longFormMicrotiming = 54; // [bar, step, role]
inline constexpr std::uint64_t longFormIdentity = 55;    // [bar, step, role]
inline constexpr std::uint64_t freeHitCount = 56;        // [bar]
inline constexpr std::uint64_t freeGap = 57;             // [bar, gap index]
inline constexpr std::uint64_t freeRole = 58;            // [bar, hit index]
inline constexpr std::uint64_t freeVelocity = 59;        // [bar, hit index]
inline constexpr std::uint64_t freeIdentity = 60;        // [bar, hit index]
inline constexpr std::uint64_t drawnIdentity = 61;       // [absolute bar, round(beat*4096), role]
inline constexpr std::uint64_t grooveFamily = 62;        // [tag, current family]
inline constexpr std::uint64_t familyShaping = 63;       // [family, bar, step, role]
} // namespace RandomSalt

// Hash of context words; order matters. Narrower or signed values must be
// widened to 64 bits without sign by the caller.
constexpr std::uint64_t hashRandomContext (std::span<const std::uint64_t> words) noexcept
{
    std::uint64_t h = randomContextHashStart;
    for (const std::uint64_t w : words)
        h = splitMix64Finalise (splitMix64Finalise (w + splitMix64Gamma) ^ h);
    return h;
}

constexpr std::uint64_t hashRandomContext (std::initializer_list<std::uint64_t> words) noexcept
{
    return hashRandomContext (std::span<const std::uint64_t> (words.begin (), words.size ()));
}

// One stream; a plain value, copied and kept on the stack, never shared.
struct SeededRandom
{
    std::uint64_t state = 0;

    constexpr std::uint64_t nextU64 () noexcept
    {
        state += splitMix64Gamma;
        return splitMix64Finalise (state);
    }

    // Top 53 bits as a fraction: never 1.0.
    constexpr double nextUnit () noexcept { return static_cast<double> (nextU64 () >> 11) * 0x1.0p-53; }

    // Draws once even when a == b.
    constexpr double uniform (double a, double b) noexcept
    {
        const double lo = a > b ? b : a;
        const double hi = a > b ? a : b;
        const double u = nextUnit ();
        return u * (hi - lo) + lo;
    }

    // Rejection sampling, so every value below n is equally likely.
    constexpr std::uint64_t below (std::uint64_t n) noexcept
    {
        if (n < 2)
            return 0;
        const std::uint64_t threshold = (0 - n) % n;
        for (;;)
        {
            const std::uint64_t x = nextU64 ();
            if (x >= threshold)
                return x % n;
        }
    }

    // NaN and p <= 0 are false, p >= 1 true, both without a draw.
    constexpr bool chance (double p) noexcept
    {
        if (!(p > 0.0))
            return false;
        if (p >= 1.0)
            return true;
        return p > nextUnit ();
    }

    friend constexpr bool operator== (const SeededRandom&, const SeededRandom&) = default;
};

constexpr SeededRandom makeSeededRandom (std::uint64_t seed, std::uint64_t salt, std::uint64_t contextHash) noexcept
{
    return SeededRandom{splitMix64Finalise (seed ^ splitMix64Finalise (salt) ^ splitMix64Finalise (contextHash))};
}

} // namespace veldmoran
