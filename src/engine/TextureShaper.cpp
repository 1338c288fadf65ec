#include "engine/TextureShaper.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
#include <limits>

#if defined(__GNUC__) || defined(__clang__)
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#endif

namespace veldmoran
{

namespace
{
float finiteOr (float x, float fallback) noexcept
{
    return std::isfinite (x) ? x : fallback;
}

float sanitised (float x, float lo, float hi, float fallback) noexcept
{
    return std::clamp (finiteOr (x, fallback), lo, hi);
}

float onePoleCoefficient (double hz, double sampleRate) noexcept
{
    return static_cast<float> (1.0 - std::exp (-twoPi * hz / sampleRate));
}

float expCoefficient (double seconds, double sampleRate) noexcept
{
    return static_cast<float> (std::exp (-1.0 / (seconds * sampleRate)));
}

double logBlend (float c, float t, float b) noexcept
{
    const double lc = std::log (std::max (static_cast<double> (c), 0.000001));
    const double lt = std::log (std::max (static_cast<double> (t), 0.000001));
    return std::exp (lc + (lt - lc) * b);
}

struct Resonator
{
    float cosine = 1.0f;
    float sine = 0.0f;
    float radius = 0.0f;
};

Resonator makeResonator (float hz, float pitchFactor, float decaySeconds, double decayShare, double sampleRate) noexcept
{
    const double top = 0.42 * sampleRate;
    const double freq = std::clamp (static_cast<double> (hz) * pitchFactor, 20.0, std::max (top, 20.0));
    const auto omega = static_cast<float> (twoPi * freq / sampleRate);
    const double t = std::clamp (decaySeconds * decayShare, 0.004, 0.75);
    Resonator r;
    r.cosine = std::cos (omega);
    r.sine = std::sin (omega);
    r.radius = static_cast<float> (std::clamp (std::exp (-1.0 / (t * sampleRate)), 0.0, 0.99995));
    return r;
}

// Per-call coefficients of the voice stage.
struct VoiceCoefficients
{
    float lowSplit = 0.0f;
    float noiseLowpass = 0.0f;
    float fastAttack = 0.0f, fastRelease = 0.0f, slowAttack = 0.0f, slowRelease = 0.0f;
    Resonator body, overtone;
};

// Per-call constants of the wet path of the voice stage.
struct VoiceRun
{
    double sampleRate, q, attack, maxLog;
    float target, smoothing, gain, drive, inverseNorm, lowGain, highGain, saturation, bodyMix, bodyScale, hold, noiseCut, noiseAdd;
};

struct AmountState
{
    float smoothedAmount;
    float releaseStep;
    bool releasing;
};

std::uint32_t mixNoiseSeed (std::uint32_t h) noexcept
{
    return h != 0 ? h : 0x6d2b79f5u;
}

// Amount smoothing shared by the voice and mix stages: it glides toward a positive target and,
// once the target drops to 0, falls linearly to 0 over a fixed release time.
template <typename State>
void startAmountRelease (State& s, float target, double releaseSeconds, double sampleRate) noexcept
{
    s.smoothedAmount = clamp01 (s.smoothedAmount);
    if (target > 0.0f)
    {
        s.releasing = false;
        s.releaseStep = 0.0f;
    }
    else if (s.smoothedAmount > 0.0f && ! s.releasing)
    {
        s.releasing = true;
        s.releaseStep = s.smoothedAmount / static_cast<float> (std::max<long long> (1, std::llrint (releaseSeconds * sampleRate)));
    }
}

template <typename State>
float glideAmount (State& s, float target, float coefficient) noexcept
{
    if (target > 0.0f)
    {
        s.smoothedAmount += (target - s.smoothedAmount) * coefficient;
        if (std::abs (target - s.smoothedAmount) < 1e-7f)
            s.smoothedAmount = target;
    }
    return clamp01 (s.smoothedAmount);
}

template <typename State>
void stepAmountRelease (State& s, float target) noexcept
{
    if (target > 0.0f || ! s.releasing)
        return;
    s.smoothedAmount = std::max (s.smoothedAmount - s.releaseStep, 0.0f);
    if (s.smoothedAmount <= 0.0f)
    {
        s.smoothedAmount = 0.0f;
        s.releaseStep = 0.0f;
        s.releasing = false;
    }
}


// The voice stage runs up to four (eight with AVX) voice channels side by side, one per SIMD
// lane. Every lane does exactly the float operations of the one-channel form, in the same
// order, so a voice gives the same bits whichever lane and whichever neighbours it gets.
using lanes::QuadLane;
constexpr std::size_t maxLanes = 8;
#if defined(__GNUC__) || defined(__clang__)
#define VELDMORAN_LAMBDA_INLINE __attribute__ ((always_inline))
#else
#define VELDMORAN_LAMBDA_INLINE
#endif
template <typename L>
constexpr std::size_t widthOf = 4;

template <typename L>
L loadLanes (const float* p) noexcept;
template <>
VELDMORAN_LANE_INLINE QuadLane loadLanes<QuadLane> (const float* p) noexcept
{
    return lanes::loadQuad (p);
}
VELDMORAN_LANE_INLINE void storeLanes (float* p, QuadLane x) noexcept
{
    lanes::storeQuad (p, x);
}

#if VELDMORAN_OCT_LANES
using lanes::OctLane;
template <>
constexpr std::size_t widthOf<OctLane> = 8;
template <>
VELDMORAN_LANE_INLINE OctLane loadLanes<OctLane> (const float* p) noexcept
{
    return lanes::loadOct (p);
}
VELDMORAN_LANE_INLINE void storeLanes (float* p, OctLane x) noexcept
{
    lanes::storeOct (p, x);
}
#endif
// Samples per stretch whose per-voice values (noise, amount, decay gain, window) are worked
// out ahead of the lane loop.
constexpr std::size_t stretch = 64;
// Voices one call plans at once; longer lists are taken in turns.
constexpr std::size_t plannedVoices = 16;

// exp of the unclamped decay exponent of sample at, carried from sample to sample by one
// multiply (see decayGain); steps counts the multiplies since the last std::exp, 0 = none.
struct DecayChain
{
    double value = 0.0;
    double step = 1.0;
    std::size_t steps = 0;
    std::uint64_t at = 0;
};

// Everything one voice needs for one call, worked out before any sample is touched.
struct VoicePlan
{
    VoiceShaping* shaping = nullptr;
    float* channels[2] { nullptr, nullptr };
    std::size_t samples = 0;
    std::size_t channelCount = 1;
    bool idle = false;
    VoiceCoefficients k;
    VoiceRun r {};
    AmountState amount {};
    std::uint32_t noise = 0;
    std::uint64_t clock = 0;
    // The last decay exponent and its gain: once the exponent is clamped it stops changing,
    // so std::exp need not run again for the same value.
    double lastExponent = std::numeric_limits<double>::quiet_NaN();
    float lastDecayGain = 1.0f;
    DecayChain chain;
    // Decay gain and window are fixed for the rest of the voice.
    bool steady = false;
};

// Voices sharing one pass, all with the same channel count, sample count and idleness. With W
// lanes, lane l holds channel l / (W / channelCount) of voice slot l % (W / channelCount): the
// two channels of a stereo voice sit W / 2 lanes apart, so a row of per-voice values fills
// both halves of a register alike.
struct LanePack
{
    std::size_t voices = 0;
    std::size_t channelCount = 1;
    std::size_t plan[maxLanes] {};
};

// The voice channel each lane of one pass holds; a lane past the pack's voices is not live.
struct LaneMap
{
    bool live[maxLanes] {};
    std::size_t plan[maxLanes] {};
    std::size_t channel[maxLanes] {};
};

LaneMap mapLanes (const LanePack& pack, std::size_t width) noexcept
{
    LaneMap m;
    const std::size_t span = width / pack.channelCount;
    for (std::size_t l = 0; l < width; ++l)
    {
        const std::size_t slot = l % span;
        m.live[l] = slot < pack.voices;
        m.plan[l] = m.live[l] ? pack.plan[slot] : 0;
        m.channel[l] = l / span;
    }
    return m;
}

template <typename L>
struct LaneState
{
    L band, noise, fast, slow, bodyRe, bodyIm, overtoneRe, overtoneIm;
};

template <typename L>
struct LaneCoefficients
{
    L lowSplit, noiseLowpass;
    // Broadcast once: built inside the sample loop they would cost a register build per use.
    L fastAttack, fastRelease, slowAttack, slowRelease;
    L bodyCosine, bodySine, bodyRadius, overtoneCosine, overtoneSine, overtoneRadius;
};

template <typename L>
struct LaneRun
{
    L highGain, lowGain, noiseCut, bodyMix, bodyScale, noiseAdd, drive, inverseNorm, saturation, hold;
};

// One value per lane, taken from the lane's voice (and channel); lanes not live get 0.
template <typename L, typename Get>
VELDMORAN_LANE_INLINE L perLane (const LaneMap& map, Get get) noexcept
{
    alignas (32) float values[maxLanes] {};
    for (std::size_t l = 0; l < widthOf<L>; ++l)
        if (map.live[l])
            values[l] = get (map.plan[l], map.channel[l]);
    return loadLanes<L> (values);
}

template <typename L, typename Get>
VELDMORAN_LANE_INLINE void perLaneStore (const LaneMap& map, L x, Get put) noexcept
{
    alignas (32) float values[maxLanes];
    storeLanes (values, x);
    for (std::size_t l = 0; l < widthOf<L>; ++l)
        if (map.live[l])
            put (map.plan[l], map.channel[l], values[l]);
}

// Filters, envelopes and resonators advance by one sample.
template <typename L>
VELDMORAN_LANE_INLINE void advanceLanes (LaneState<L>& s, L x, L z, const LaneCoefficients<L>& k) noexcept
{
    s.band = lanes::flush (s.band + (x - s.band) * k.lowSplit);
    s.noise = lanes::flush (s.noise + (z - s.noise) * k.noiseLowpass);
    const L magnitude = lanes::magnitude (x);
    lanes::followLanes (magnitude, k.fastAttack, k.fastRelease, s.fast);
    lanes::followLanes (magnitude, k.slowAttack, k.slowRelease, s.slow);

    const L re = s.bodyRe, im = s.bodyIm;
    s.bodyRe = lanes::flush ((re * k.bodyCosine - im * k.bodySine) * k.bodyRadius + x * (L (1.0f) - k.bodyRadius));
    s.bodyIm = lanes::flush ((re * k.bodySine + im * k.bodyCosine) * k.bodyRadius);

    const L ore = s.overtoneRe, oim = s.overtoneIm;
    s.overtoneRe = lanes::flush ((ore * k.overtoneCosine - oim * k.overtoneSine) * k.overtoneRadius
                                 + x * (L (1.0f) - k.overtoneRadius));
    s.overtoneIm = lanes::flush ((ore * k.overtoneSine + oim * k.overtoneCosine) * k.overtoneRadius);
}

// Per-sample values of the pack's voices (noise, decay gain, window, amount) for one stretch:
// row i holds sample i, one column per voice slot. They depend on the sample index only, so
// both channels of a voice read the same row.
struct StretchValues
{
    alignas (32) float noise[stretch * maxLanes];
    alignas (32) float gain[stretch * maxLanes];
    alignas (32) float window[stretch * maxLanes];
    alignas (32) float amount[stretch * maxLanes];
    alignas (32) float samples[stretch * maxLanes];
};

// Decay gain float (clamp (exp (exponent), 0.05, 4)) of the exponent of sample at, bit for bit
// as std::exp gives it. Unclamped exponents grow by q / rate per sample,
// so exp of the next one is the last one times exp (q / rate). Over at most chainLimit steps
// the product stays within 1e-13 of std::exp (rounding of exponent, step and products, and
// std::exp's own half ulp, all below 3e-16 per step); when the whole band of ±chainTolerance
// around it rounds to one float, so does std::exp. Otherwise std::exp decides, and the chain
// starts again from its value.
constexpr double chainTolerance = 1e-12;
constexpr std::size_t chainLimit = 256;

inline float toDecayGain (double x) noexcept
{
    return static_cast<float> (std::clamp (x, 0.05, 4.0));
}

// The std::exp side of the decay gain: restarts the chain at sample at.
inline float restartDecayChain (DecayChain& chain, double exponent, bool clamped, std::uint64_t at) noexcept
{
    const double exact = std::exp (exponent);
    chain.value = exact;
    chain.at = at;
    chain.steps = clamped ? 0 : 1;
    return toDecayGain (exact);
}

bool octLanesAvailable() noexcept;

// The one-voice form of the per-sample values: writes column slot of rows width apart.
inline float decayGain (DecayChain& chain, double exponent, bool clamped, std::uint64_t at) noexcept
{
    if (! clamped && chain.steps > 0 && chain.steps < chainLimit && at == chain.at + 1)
    {
        const double next = chain.value * chain.step;
        const float low = toDecayGain (next * (1.0 - chainTolerance));
        if (low == toDecayGain (next * (1.0 + chainTolerance)))
        {
            chain.value = next;
            chain.at = at;
            ++chain.steps;
            return low;
        }
    }
    return restartDecayChain (chain, exponent, clamped, at);
}

void planVoiceStretch (VoicePlan& p, std::size_t slot, std::size_t width, std::size_t span, std::size_t count,
                       StretchValues& out) noexcept
{
    const VoiceRun r = p.r;
    const bool idle = p.idle;
    // The running values in locals: the stores to out could otherwise alias them, which would
    // send every sample's serial steps through memory.
    AmountState amount = p.amount;
    std::uint32_t noise = p.noise;
    double lastExponent = p.lastExponent;
    float lastDecayGain = p.lastDecayGain;
    bool steady = p.steady;
    DecayChain chain = p.chain;
    for (std::size_t i = 0; i < count; ++i)
    {
        const std::size_t at = i * width + slot;
        const float z = xorshiftNoise (noise);
        for (std::size_t lane = at; lane < (i + 1) * width; lane += span)
            out.noise[lane] = z;
        if (idle)
            continue;
        const float c = glideAmount (amount, r.target, r.smoothing);
        float window = 1.0f;
        if (! steady)
        {
            const std::uint64_t sample = p.clock + i;
            const double u = static_cast<double> (sample) / r.sampleRate;
            const double unclamped = u * r.q;
            const double exponent = std::clamp (unclamped, -3.0, r.maxLog);
            if (! (exponent == lastExponent))
            {
                lastExponent = exponent;
                lastDecayGain = decayGain (chain, exponent, ! (exponent == unclamped), sample);
            }
            // Once the fade-in is over the window is exactly 1; the division is only needed within it.
            const double sinceAttack = u - r.attack;
            window = u <= r.attack            ? 0.0f
                     : sinceAttack >= 0.006   ? 1.0f
                                              : smoothstep (static_cast<float> (clamp01 (sinceAttack / 0.006)));
            // u only grows, and so does u·q for q > 0 (shrinks for q < 0): once the window is 1
            // and the exponent sits at the clamp it moves toward, neither changes again.
            const bool opened = ! (u <= r.attack) && sinceAttack >= 0.006;
            steady = opened && (r.q == 0.0 || (r.q > 0.0 && exponent == r.maxLog) || (r.q < 0.0 && exponent == -3.0));
        }
        for (std::size_t lane = at; lane < (i + 1) * width; lane += span)
        {
            out.gain[lane] = r.gain * lastDecayGain;
            out.window[lane] = window;
            out.amount[lane] = c;
        }
        if (c > 0.0f)
            stepAmountRelease (amount, r.target);
    }
    p.amount = amount;
    p.noise = noise;
    p.lastExponent = lastExponent;
    p.lastDecayGain = lastDecayGain;
    p.steady = steady;
    p.chain = chain;
    p.clock += count;
}

#if VELDMORAN_OCT_LANES
// Four voices side by side, one per vector element: every element does the float and double
// operations of the one-voice form in the same order, so each voice gets the same bits
// whichever slot it has. Built for AVX, where four doubles fill one register; masks of double
// values stay in double registers, as AVX has no wide integer operations.
typedef float QuadFloats __attribute__ ((vector_size (16)));
typedef std::int32_t QuadInts __attribute__ ((vector_size (16)));
typedef std::uint32_t QuadUnsigned __attribute__ ((vector_size (16)));

// The running values of four voice slots while their stretches are planned; steady and live
// are masks (all bits set or none).
struct VoiceSlots
{
    QuadFloats amount, releaseStep, target, smoothing, gain;
    QuadInts releasing;
    QuadUnsigned noise;
    __m256d lastDecayGain, at, sampleRate, q, attack, maxLog, chainStep, live, lastExponent, chainValue, chainSteps, chainAt,
        steady;
};

double maskOf (bool x) noexcept
{
    return std::bit_cast<double> (x ? ~std::uint64_t { 0 } : std::uint64_t { 0 });
}

// Slots first..first + 3 of a pack; a slot without a voice stays still (amount 0, steady).
void loadSlots (const VoicePlan* plans, const LanePack& pack, std::size_t first, VoiceSlots& s) noexcept
{
    VoicePlan quiet;
    quiet.steady = true;
    quiet.noise = 0x6d2b79f5u;
    quiet.r.sampleRate = 48000.0;
    for (std::size_t v = 0; v < 4; ++v)
    {
        const bool live = first + v < pack.voices;
        const VoicePlan& p = live ? plans[pack.plan[first + v]] : quiet;
        s.amount[v] = p.amount.smoothedAmount;
        s.releaseStep[v] = p.amount.releaseStep;
        s.releasing[v] = p.amount.releasing ? -1 : 0;
        s.target[v] = p.r.target;
        s.smoothing[v] = p.r.smoothing;
        s.gain[v] = p.r.gain;
        s.noise[v] = p.noise;
        s.lastDecayGain[v] = p.lastDecayGain;
        s.at[v] = static_cast<double> (p.clock);
        s.sampleRate[v] = p.r.sampleRate;
        s.q[v] = p.r.q;
        s.attack[v] = p.r.attack;
        s.maxLog[v] = p.r.maxLog;
        s.lastExponent[v] = p.lastExponent;
        s.chainValue[v] = p.chain.value;
        s.chainStep[v] = p.chain.step;
        s.chainSteps[v] = static_cast<double> (p.chain.steps);
        s.chainAt[v] = static_cast<double> (p.chain.at);
        s.steady[v] = maskOf (p.steady);
        s.live[v] = maskOf (live);
    }
}

void storeSlots (const VoiceSlots& s, VoicePlan* plans, const LanePack& pack, std::size_t first) noexcept
{
    for (std::size_t v = 0; v < 4 && first + v < pack.voices; ++v)
    {
        VoicePlan& p = plans[pack.plan[first + v]];
        p.noise = s.noise[v];
        if (p.idle)
            continue;
        p.amount.smoothedAmount = s.amount[v];
        p.amount.releaseStep = s.releaseStep[v];
        p.amount.releasing = s.releasing[v] != 0;
        p.lastDecayGain = static_cast<float> (s.lastDecayGain[v]);
        p.lastExponent = s.lastExponent[v];
        p.chain.value = s.chainValue[v];
        p.chain.steps = static_cast<std::size_t> (s.chainSteps[v]);
        p.chain.at = static_cast<std::uint64_t> (s.chainAt[v]);
        p.steady = std::bit_cast<std::uint64_t> (s.steady[v]) != 0;
    }
}

#define VELDMORAN_AVX_INLINE [[gnu::target ("avx"), gnu::always_inline]] inline

VELDMORAN_AVX_INLINE QuadFloats magnitude (QuadFloats x) noexcept
{
    return (QuadFloats) ((QuadInts) x & 0x7fffffff);
}
// How four slot values go into a row of lanes: as they are, twice (the two channel halves of
// eight stereo lanes), or the first two twice (four stereo lanes).
enum class RowLayout
{
    direct,
    twice,
    pairs
};

VELDMORAN_AVX_INLINE void store (float* p, QuadFloats x, RowLayout layout) noexcept
{
    if (layout == RowLayout::pairs)
        x = __builtin_shufflevector (x, x, 0, 1, 0, 1);
    __builtin_memcpy (p, &x, sizeof x);
    if (layout == RowLayout::twice)
        __builtin_memcpy (p + 4, &x, sizeof x);
}
VELDMORAN_AVX_INLINE QuadFloats single (__m256d x) noexcept
{
    return (QuadFloats) _mm256_cvtpd_ps (x);
}
VELDMORAN_AVX_INLINE __m256d all (double x) noexcept
{
    return _mm256_set1_pd (x);
}
// Masks are all ones or all zeros, so the select is bitwise (a blend instruction would be
// rewritten by the compiler into integer shifts that AVX lacks).
VELDMORAN_AVX_INLINE __m256d pick (__m256d m, __m256d a, __m256d b) noexcept
{
    return _mm256_or_pd (_mm256_and_pd (m, a), _mm256_andnot_pd (m, b));
}
// x below lo gives lo, above hi gives hi, anything else (NaN too) itself: maxpd and minpd
// return their second operand unless the first wins outright, so with x second a NaN (and a
// -0 against a 0 bound) passes through as std::clamp lets it.
VELDMORAN_AVX_INLINE __m256d clampBetween (__m256d x, __m256d lo, __m256d hi) noexcept
{
    return _mm256_min_pd (hi, _mm256_max_pd (lo, x));
}

// The decay exponent u · q of sample index at, before its clamp to -3..maxLog.
VELDMORAN_AVX_INLINE __m256d unclampedExponent (__m256d at, __m256d sampleRate, __m256d q) noexcept
{
    return _mm256_mul_pd (_mm256_div_pd (at, sampleRate), q);
}

// The next noise value of each slot (32-bit xorshift, as xorshiftNoise).
VELDMORAN_AVX_INLINE QuadFloats nextNoise (QuadUnsigned& state) noexcept
{
    state = state == 0u ? QuadUnsigned {} + 0x6d2b79f5u : state;
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // Unsigned to double: the signed value of the top-bit-flipped pattern, plus 2^31 (exact).
    const __m256d value = _mm256_add_pd (_mm256_cvtepi32_pd ((__m128i) (state ^ 0x80000000u)), all (2147483648.0));
    return single (_mm256_sub_pd (_mm256_mul_pd (_mm256_div_pd (value, all (4294967295.0)), all (2.0)), all (1.0)));
}

// x within 0..1; 0 when not finite.
VELDMORAN_AVX_INLINE QuadFloats unitOf (QuadFloats x) noexcept
{
    const QuadFloats clamped01 = x < 0.0f ? QuadFloats {} : (x > 1.0f ? QuadFloats {} + 1.0f : x);
    return magnitude (x) <= std::numeric_limits<float>::max() ? clamped01 : QuadFloats {};
}

// Whether the exponent of sample index at lies strictly inside its clamp (on a bound the voice
// may turn steady).
VELDMORAN_AVX_INLINE __m256d unclampedAt (__m256d at, __m256d sampleRate, __m256d q, __m256d maxLog) noexcept
{
    const __m256d x = unclampedExponent (at, sampleRate, q);
    return _mm256_and_pd (_mm256_cmp_pd (x, all (-3.0), _CMP_GT_OQ), _mm256_cmp_pd (x, maxLog, _CMP_LT_OQ));
}

// One stretch of samples. Settled: every live slot's amount already sits on its positive
// target, a fixed point of the glide, so the amount stays as it is. Chained: every moving slot
// has its window open and its exponent unclamped over the whole stretch and changing from
// sample to sample, so its decay gain follows the chain with no exponent needed (only where
// the chain has to restart), the window stays 1, and nothing turns steady.
template <bool Settled, bool Chained>
[[gnu::target ("avx"), gnu::always_inline]] inline void planSlotRun (VoiceSlots& s, std::size_t count, std::size_t width,
                                                                      std::size_t column, RowLayout layout,
                                                                      StretchValues& out) noexcept
{
    using F = QuadFloats;
    const __m256d qZero = _mm256_cmp_pd (s.q, all (0.0), _CMP_EQ_OQ), qUp = _mm256_cmp_pd (s.q, all (0.0), _CMP_GT_OQ),
                  qDown = _mm256_cmp_pd (s.q, all (0.0), _CMP_LT_OQ);
    const F settledAmount = unitOf (s.amount);

    for (std::size_t i = 0; i < count; ++i)
    {
        const std::size_t row = i * width + column;
        store (&out.noise[row], nextNoise (s.noise), layout);

        // Amount glide toward a positive target.
        F c = settledAmount;
        if constexpr (! Settled)
        {
            const F glided = s.amount + (s.target - s.amount) * s.smoothing;
            const F settled = magnitude (s.target - glided) < 1e-7f ? s.target : glided;
            s.amount = s.target > 0.0f ? settled : s.amount;
            c = unitOf (s.amount);
        }

        // Decay gain and fade-in window of the voices not yet steady.
        const __m256d moving = _mm256_andnot_pd (s.steady, s.live);
        __m256d window = all (1.0);
        if (_mm256_movemask_pd (moving) != 0)
        {
            __m256d u, exponent, changed, clamped;
            if constexpr (Chained)
                changed = moving;
            else
            {
                u = _mm256_div_pd (s.at, s.sampleRate);
                const __m256d unclamped = _mm256_mul_pd (u, s.q);
                exponent = clampBetween (unclamped, all (-3.0), s.maxLog);
                changed = _mm256_and_pd (moving, _mm256_cmp_pd (exponent, s.lastExponent, _CMP_NEQ_UQ));
                clamped = _mm256_cmp_pd (exponent, unclamped, _CMP_NEQ_UQ);
            }
            const __m256d next = _mm256_mul_pd (s.chainValue, s.chainStep);
            const __m256d low = _mm256_cvtps_pd ((__m128) single (
                clampBetween (_mm256_mul_pd (next, all (1.0 - chainTolerance)), all (0.05), all (4.0))));
            const __m256d high = _mm256_cvtps_pd ((__m128) single (
                clampBetween (_mm256_mul_pd (next, all (1.0 + chainTolerance)), all (0.05), all (4.0))));
            __m256d chained = Chained ? changed : _mm256_andnot_pd (clamped, changed);
            chained = _mm256_and_pd (chained, _mm256_cmp_pd (s.chainSteps, all (0.0), _CMP_GT_OQ));
            chained = _mm256_and_pd (chained, _mm256_cmp_pd (s.chainSteps, all (static_cast<double> (chainLimit)), _CMP_LT_OQ));
            chained = _mm256_and_pd (chained, _mm256_cmp_pd (s.at, _mm256_add_pd (s.chainAt, all (1.0)), _CMP_EQ_OQ));
            chained = _mm256_and_pd (chained, _mm256_cmp_pd (low, high, _CMP_EQ_OQ));
            s.chainValue = pick (chained, next, s.chainValue);
            s.chainAt = pick (chained, s.at, s.chainAt);
            s.chainSteps = pick (chained, _mm256_add_pd (s.chainSteps, all (1.0)), s.chainSteps);
            s.lastDecayGain = pick (chained, low, s.lastDecayGain);
            const __m256d restart = _mm256_andnot_pd (chained, changed);
            if (const int lanes = _mm256_movemask_pd (restart); lanes != 0)
            {
                if constexpr (Chained)
                {
                    const __m256d unclamped = unclampedExponent (s.at, s.sampleRate, s.q);
                    exponent = clampBetween (unclamped, all (-3.0), s.maxLog);
                    clamped = _mm256_cmp_pd (exponent, unclamped, _CMP_NEQ_UQ);
                }
                alignas (32) double e[4], a[4], cl[4], g[4], value[4], where[4], steps[4];
                _mm256_store_pd (e, exponent);
                _mm256_store_pd (a, s.at);
                _mm256_store_pd (cl, clamped);
                _mm256_store_pd (g, s.lastDecayGain);
                _mm256_store_pd (value, s.chainValue);
                _mm256_store_pd (where, s.chainAt);
                _mm256_store_pd (steps, s.chainSteps);
                for (int v = 0; v < 4; ++v)
                    if ((lanes >> v) & 1)
                    {
                        DecayChain chain;
                        g[v] = restartDecayChain (chain, e[v], std::bit_cast<std::uint64_t> (cl[v]) != 0,
                                                  static_cast<std::uint64_t> (a[v]));
                        value[v] = chain.value;
                        where[v] = static_cast<double> (chain.at);
                        steps[v] = static_cast<double> (chain.steps);
                    }
                s.lastDecayGain = _mm256_load_pd (g);
                s.chainValue = _mm256_load_pd (value);
                s.chainAt = _mm256_load_pd (where);
                s.chainSteps = _mm256_load_pd (steps);
            }

            if constexpr (! Chained)
            {
                s.lastExponent = pick (changed, exponent, s.lastExponent);

                // Once the fade-in is over the window is exactly 1; the division is only needed within it.
                const __m256d sinceAttack = _mm256_sub_pd (u, s.attack);
                const __m256d closed = _mm256_cmp_pd (u, s.attack, _CMP_LE_OQ);
                const __m256d open = _mm256_cmp_pd (sinceAttack, all (0.006), _CMP_GE_OQ);
                __m256d fading = all (0.0);
                if (_mm256_movemask_pd (_mm256_andnot_pd (_mm256_or_pd (closed, open), moving)) != 0)
                {
                    const __m256d share = _mm256_div_pd (sinceAttack, all (0.006));
                    const __m256d magnitudeOfShare = _mm256_andnot_pd (all (-0.0), share);
                    const __m256d finite = _mm256_cmp_pd (magnitudeOfShare, all (std::numeric_limits<double>::max()), _CMP_LE_OQ);
                    const F x = single (_mm256_and_pd (finite, clampBetween (share, all (0.0), all (1.0))));
                    fading = _mm256_cvtps_pd ((__m128) ((3.0f - 2.0f * x) * x * x));
                }
                window = pick (moving, pick (closed, all (0.0), pick (open, all (1.0), fading)), window);
                // u only grows, and so does u·q for q > 0 (shrinks for q < 0): once the window is 1
                // and the exponent sits at the clamp it moves toward, neither changes again.
                const __m256d atClamp = _mm256_or_pd (
                    qZero, _mm256_or_pd (_mm256_and_pd (qUp, _mm256_cmp_pd (exponent, s.maxLog, _CMP_EQ_OQ)),
                                         _mm256_and_pd (qDown, _mm256_cmp_pd (exponent, all (-3.0), _CMP_EQ_OQ))));
                const __m256d settles = _mm256_and_pd (_mm256_andnot_pd (closed, open), atClamp);
                s.steady = _mm256_or_pd (s.steady, _mm256_and_pd (moving, settles));
            }
        }
        s.at = _mm256_add_pd (s.at, all (1.0));

        store (&out.gain[row], s.gain * single (s.lastDecayGain), layout);
        store (&out.window[row], single (window), layout);
        store (&out.amount[row], c, layout);

        // Linear release once the target has dropped to 0.
        if constexpr (! Settled)
        {
            const QuadInts releaseNow = (c > 0.0f) & ~(s.target > 0.0f) & s.releasing;
            const F stepped = s.amount - s.releaseStep;
            const F floored = stepped < 0.0f ? F {} : stepped;
            const QuadInts done = releaseNow & (floored <= 0.0f);
            s.amount = releaseNow ? (done ? F {} : floored) : s.amount;
            s.releaseStep = done ? F {} : s.releaseStep;
            s.releasing &= ~done;
        }
    }
    if constexpr (Chained)
    {
        // The exponent of the last sample, as the sample-by-sample form leaves it.
        const __m256d moving = _mm256_andnot_pd (s.steady, s.live);
        const __m256d unclamped = unclampedExponent (_mm256_sub_pd (s.at, all (1.0)), s.sampleRate, s.q);
        s.lastExponent = pick (moving, clampBetween (unclamped, all (-3.0), s.maxLog), s.lastExponent);
    }
}

// Plans count samples of the four slots into columns column..column + 3 of rows width apart.
// The float values that meet the double ones (decay gain, window) are carried as doubles, so
// no mask changes width; every value they hold is a float.
[[gnu::target ("avx")]] void planSlots (VoiceSlots& slots, bool idle, std::size_t count, std::size_t width,
                                         std::size_t column, RowLayout layout, StretchValues& out) noexcept
{
    VoiceSlots s = slots;

    if (idle)
    {
        for (std::size_t i = 0; i < count; ++i)
            store (&out.noise[i * width + column], nextNoise (s.noise), layout);
        slots.noise = s.noise;
        return;
    }

    // Settled: live slots with the amount on a positive target (empty slots never move).
    const int liveSlots = _mm256_movemask_pd (s.live);
    const bool settled = (_mm_movemask_ps ((__m128) ((s.target > 0.0f) & (s.amount == s.target))) & liveSlots) == liveSlots;
    // Chained: checked on the first and the last sample, as the window and the clamp only move
    // one way; |q| and u are bounded so that u · q moves by far more than its rounding per sample.
    bool chained = false;
    if (count > 0)
    {
        const __m256d moving = _mm256_andnot_pd (s.steady, s.live);
        const __m256d last = _mm256_add_pd (s.at, all (static_cast<double> (count - 1)));
        const __m256d u = _mm256_div_pd (s.at, s.sampleRate);
        const __m256d opened = _mm256_andnot_pd (_mm256_cmp_pd (u, s.attack, _CMP_LE_OQ),
                                                 _mm256_cmp_pd (_mm256_sub_pd (u, s.attack), all (0.006), _CMP_GE_OQ));
        const __m256d bounded = _mm256_and_pd (
            _mm256_and_pd (_mm256_cmp_pd (_mm256_andnot_pd (all (-0.0), s.q), all (1e-6), _CMP_GE_OQ),
                           _mm256_cmp_pd (last, all (1.0e12), _CMP_LE_OQ)),
            _mm256_and_pd (_mm256_cmp_pd (s.sampleRate, all (1000.0), _CMP_GE_OQ),
                           _mm256_cmp_pd (s.sampleRate, all (1.0e6), _CMP_LE_OQ)));
        const __m256d ready = _mm256_and_pd (_mm256_and_pd (opened, bounded),
                                             _mm256_and_pd (unclampedAt (s.at, s.sampleRate, s.q, s.maxLog),
                                                           unclampedAt (last, s.sampleRate, s.q, s.maxLog)));
        chained = _mm256_movemask_pd (_mm256_andnot_pd (ready, moving)) == 0;
    }

    if (settled && chained)
        planSlotRun<true, true> (s, count, width, column, layout, out);
    else if (settled)
        planSlotRun<true, false> (s, count, width, column, layout, out);
    else if (chained)
        planSlotRun<false, true> (s, count, width, column, layout, out);
    else
        planSlotRun<false, false> (s, count, width, column, layout, out);

    slots = s;
}
#endif

// The per-sample values of a pack's voices for one stretch, in rows of one value per lane.
void planPackStretch (VoicePlan* plans, const LanePack& pack, std::size_t laneCount, std::size_t count,
                      StretchValues& out) noexcept
{
    const std::size_t span = laneCount / pack.channelCount;
#if VELDMORAN_OCT_LANES
    if (octLanesAvailable())
    {
        const RowLayout layout = pack.channelCount == 1 ? RowLayout::direct
                                 : span == 4             ? RowLayout::twice
                                                         : RowLayout::pairs;
        for (std::size_t first = 0; first < span; first += 4)
        {
            VoiceSlots slots;
            loadSlots (plans, pack, first, slots);
            planSlots (slots, plans[pack.plan[0]].idle, count, laneCount, first, layout, out);
            storeSlots (slots, plans, pack, first);
            for (std::size_t v = first; v < first + 4 && v < pack.voices; ++v)
                plans[pack.plan[v]].clock += count;
        }
        return;
    }
#endif
    for (std::size_t v = 0; v < pack.voices && v < span; ++v)
        planVoiceStretch (plans[pack.plan[v]], v, laneCount, span, count, out);
}

// Shapes the lanes of one pack over all their samples (every voice in a pack has the same
// channel count, sample count and idleness). Idle voices only keep their filters and noise running.
template <typename L>
VELDMORAN_LANE_INLINE void runPackLanes (VoicePlan* plans, const LanePack& pack) noexcept
{
    constexpr std::size_t laneCount = widthOf<L>;
    const LaneMap map = mapLanes (pack, laneCount);
    const VoicePlan& first = plans[pack.plan[0]];
    const std::size_t n = first.samples;
    const bool idle = first.idle;

    LaneCoefficients<L> k;
    k.lowSplit = perLane<L> (map, [&] (std::size_t p, std::size_t) { return plans[p].k.lowSplit; });
    k.noiseLowpass = perLane<L> (map, [&] (std::size_t p, std::size_t) { return plans[p].k.noiseLowpass; });
    k.fastAttack = L (first.k.fastAttack);
    k.fastRelease = L (first.k.fastRelease);
    k.slowAttack = L (first.k.slowAttack);
    k.slowRelease = L (first.k.slowRelease);
    k.bodyCosine = perLane<L> (map, [&] (std::size_t p, std::size_t) { return plans[p].k.body.cosine; });
    k.bodySine = perLane<L> (map, [&] (std::size_t p, std::size_t) { return plans[p].k.body.sine; });
    k.bodyRadius = perLane<L> (map, [&] (std::size_t p, std::size_t) { return plans[p].k.body.radius; });
    k.overtoneCosine = perLane<L> (map, [&] (std::size_t p, std::size_t) { return plans[p].k.overtone.cosine; });
    k.overtoneSine = perLane<L> (map, [&] (std::size_t p, std::size_t) { return plans[p].k.overtone.sine; });
    k.overtoneRadius = perLane<L> (map, [&] (std::size_t p, std::size_t) { return plans[p].k.overtone.radius; });

    LaneRun<L> r;
    if (! idle)
    {
        r.highGain = perLane<L> (map, [&] (std::size_t p, std::size_t) { return plans[p].r.highGain; });
        r.lowGain = perLane<L> (map, [&] (std::size_t p, std::size_t) { return plans[p].r.lowGain; });
        r.noiseCut = perLane<L> (map, [&] (std::size_t p, std::size_t) { return plans[p].r.noiseCut; });
        r.bodyMix = perLane<L> (map, [&] (std::size_t p, std::size_t) { return plans[p].r.bodyMix; });
        r.bodyScale = perLane<L> (map, [&] (std::size_t p, std::size_t) { return plans[p].r.bodyScale; });
        r.noiseAdd = perLane<L> (map, [&] (std::size_t p, std::size_t) { return plans[p].r.noiseAdd; });
        r.drive = perLane<L> (map, [&] (std::size_t p, std::size_t) { return plans[p].r.drive; });
        r.inverseNorm = perLane<L> (map, [&] (std::size_t p, std::size_t) { return plans[p].r.inverseNorm; });
        r.saturation = perLane<L> (map, [&] (std::size_t p, std::size_t) { return plans[p].r.saturation; });
        r.hold = perLane<L> (map, [&] (std::size_t p, std::size_t) { return plans[p].r.hold; });
    }

    const auto state = [&] (float (VoiceShaping::*member)[2]) VELDMORAN_LAMBDA_INLINE {
        return perLane<L> (map, [&] (std::size_t p, std::size_t ch) { return (plans[p].shaping->*member)[ch]; });
    };
    LaneState<L> s { state (&VoiceShaping::bandLowpass), state (&VoiceShaping::noiseLowpass),
                  state (&VoiceShaping::fastEnvelope), state (&VoiceShaping::slowEnvelope),
                  state (&VoiceShaping::bodyRe),       state (&VoiceShaping::bodyIm),
                  state (&VoiceShaping::overtoneRe),   state (&VoiceShaping::overtoneIm) };

    StretchValues v;
    std::fill_n (v.samples, stretch * laneCount, 0.0f);
    if (! octLanesAvailable())
    {
        // The one-voice planner leaves the columns of empty slots alone.
        std::fill_n (v.noise, stretch * laneCount, 0.0f);
        std::fill_n (v.gain, stretch * laneCount, 0.0f);
        std::fill_n (v.window, stretch * laneCount, 0.0f);
        std::fill_n (v.amount, stretch * laneCount, 0.0f);
    }

    for (std::size_t from = 0; from < n; from += stretch)
    {
        const std::size_t count = std::min (stretch, n - from);
        planPackStretch (plans, pack, laneCount, count, v);
        for (std::size_t l = 0; l < laneCount; ++l)
        {
            if (! map.live[l])
                continue;
            const float* source = plans[map.plan[l]].channels[map.channel[l]] + from;
            for (std::size_t i = 0; i < count; ++i)
                v.samples[i * laneCount + l] = source[i];
        }

        if (idle)
        {
            for (std::size_t i = 0; i < count; ++i)
                advanceLanes (s, lanes::flush (loadLanes<L> (&v.samples[i * laneCount])),
                              loadLanes<L> (&v.noise[i * laneCount]), k);
            continue;
        }

        for (std::size_t i = 0; i < count; ++i)
        {
            const std::size_t row = i * laneCount;
            const L raw = loadLanes<L> (&v.samples[row]);
            const L z = loadLanes<L> (&v.noise[row]);
            const L x = lanes::flush (raw);
            advanceLanes (s, x, z, k);

            const L c = loadLanes<L> (&v.amount[row]);
            const L gd = loadLanes<L> (&v.gain[row]);
            const L lowBand = s.band;
            const L tilted = ((x - lowBand) * r.highGain + lowBand * r.lowGain) * gd;
            const L dark = lowBand * gd;
            L y = tilted + (dark - tilted) * r.noiseCut;
            y += (s.overtoneRe * L (0.28f) + s.bodyRe * L (0.72f)) * r.bodyMix * r.bodyScale;
            y += (lanes::magnitude (y) * L (0.03f) + s.slow * L (0.01f)) * r.noiseAdd * (z - s.noise);
            y = y + (lanes::tanhApprox (y * r.drive) * r.inverseNorm - y) * r.saturation;
            const L transientShare = lanes::unit ((s.fast - s.slow) / (s.fast + L (0.00001f)));
            const L wet = lanes::unit ((L (1.0f) - transientShare * r.hold) * loadLanes<L> (&v.window[row]) * c);
            // A lane whose amount is 0 keeps its sample exactly as it came.
            const L shaped = lanes::finiteOrZero (x + (y - x) * wet);
            storeLanes (&v.samples[row], lanes::pick (lanes::greater (c, L (0.0f)), shaped, raw));
        }

        for (std::size_t l = 0; l < laneCount; ++l)
        {
            if (! map.live[l])
                continue;
            float* dest = plans[map.plan[l]].channels[map.channel[l]] + from;
            for (std::size_t i = 0; i < count; ++i)
                dest[i] = v.samples[i * laneCount + l];
        }
    }
    const auto keep = [&] (float (VoiceShaping::*member)[2], L x) VELDMORAN_LAMBDA_INLINE {
        perLaneStore (map, x, [&] (std::size_t p, std::size_t ch, float value) { (plans[p].shaping->*member)[ch] = value; });
    };
    keep (&VoiceShaping::bandLowpass, s.band);
    keep (&VoiceShaping::noiseLowpass, s.noise);
    keep (&VoiceShaping::fastEnvelope, s.fast);
    keep (&VoiceShaping::slowEnvelope, s.slow);
    keep (&VoiceShaping::bodyRe, s.bodyRe);
    keep (&VoiceShaping::bodyIm, s.bodyIm);
    keep (&VoiceShaping::overtoneRe, s.overtoneRe);
    keep (&VoiceShaping::overtoneIm, s.overtoneIm);
}

void runPackQuad (VoicePlan* plans, const LanePack& pack) noexcept
{
    runPackLanes<QuadLane> (plans, pack);
}

#if VELDMORAN_OCT_LANES
// The same code built for AVX, chosen at run time so that the build still runs on SSE2 alone.
[[gnu::target ("avx")]] void runPackOct (VoicePlan* plans, const LanePack& pack) noexcept
{
    runPackLanes<OctLane> (plans, pack);
}

// Four lanes in the AVX encoding: the same operations with fewer register copies.
[[gnu::target ("avx")]] void runPackQuadAvx (VoicePlan* plans, const LanePack& pack) noexcept
{
    runPackLanes<QuadLane> (plans, pack);
}

// Worked out while the library loads, so the audio thread never meets a first-use guard.
const bool octLanes = (__builtin_cpu_init(), __builtin_cpu_supports ("avx") != 0);

bool octLanesAvailable() noexcept
{
    return octLanes;
}
#else
bool octLanesAvailable() noexcept
{
    return false;
}
void runPackOct (VoicePlan*, const LanePack&) noexcept {}
void runPackQuadAvx (VoicePlan*, const LanePack&) noexcept {}
#endif

// Packs the planned voices: a pack holds voices with the same channel count, sample count
// and idleness, at most laneCount channels. Returns the number of packs.
std::size_t packLanes (const VoicePlan* plans, std::size_t count, LanePack* packs, std::size_t laneCount) noexcept
{
    bool placed[plannedVoices] {};
    std::size_t packCount = 0;
    for (std::size_t lead = 0; lead < count; ++lead)
    {
        if (placed[lead])
            continue;
        const VoicePlan& a = plans[lead];
        const std::size_t capacity = laneCount / a.channelCount;
        LanePack* pack = nullptr;
        for (std::size_t p = lead; p < count; ++p)
        {
            const VoicePlan& b = plans[p];
            if (placed[p] || b.channelCount != a.channelCount || b.samples != a.samples || b.idle != a.idle)
                continue;
            if (pack == nullptr || pack->voices == capacity)
            {
                pack = &packs[packCount++];
                *pack = LanePack {};
                pack->channelCount = a.channelCount;
            }
            pack->plan[pack->voices++] = p;
            placed[p] = true;
        }
    }
    return packCount;
}

// The per-call values of a job; false when the job has nothing to shape.
VoiceStageRateValues voiceStageRateValues (double sr) noexcept
{
    VoiceStageRateValues c;
    const double band = std::max (0.45 * sr, 1.0);
    c.lowSplit = onePoleCoefficient (std::min (band, 1200.0), sr);
    c.noiseLowpass = onePoleCoefficient (std::min (band, 5200.0), sr);
    c.fastAttack = expCoefficient (0.00025, sr);
    c.fastRelease = expCoefficient (0.012, sr);
    c.slowAttack = expCoefficient (0.018, sr);
    c.slowRelease = expCoefficient (0.12, sr);
    c.smoothing = static_cast<float> (1.0 - std::exp (-1.0 / (0.01 * sr)));
    c.maxLog = std::log (4.0);
    return c;
}

bool planVoice (const VoiceShapingJob& job, float vozedad, double sr, const VoiceStageRateValues& rateValues,
                std::uint64_t channels, VoicePlan& plan) noexcept
{
    if (job.shaping == nullptr)
        return false;
    const SignalView& signal = job.signal;
    VoiceShaping& v = *job.shaping;
    if (! signal.isUsable() || signal.sampleCount == 0 || ! v.active)
        return false;
    plan = VoicePlan {};
    plan.shaping = &v;
    plan.samples = signal.sampleCount;
    plan.channelCount = std::min<std::size_t> ({ signal.channelCount, static_cast<std::size_t> (channels), 2 });
    plan.channels[0] = signal.channels[0];
    plan.channels[1] = plan.channelCount > 1 ? signal.channels[1] : nullptr;
    plan.clock = v.samplesProcessed;
    plan.noise = v.noiseState;

    const float target = clamp01 (v.amount) * clamp01 (vozedad);
    startAmountRelease (v, target, 0.008, sr);

    VoiceCoefficients& k = plan.k;
    k.lowSplit = rateValues.lowSplit;
    k.noiseLowpass = rateValues.noiseLowpass;
    k.fastAttack = rateValues.fastAttack;
    k.fastRelease = rateValues.fastRelease;
    k.slowAttack = rateValues.slowAttack;
    k.slowRelease = rateValues.slowRelease;
    const float tilt = finiteOr (v.tiltDb, 0.0f);
    const auto pitchFactor = static_cast<float> (std::clamp (std::pow (2.0, tilt / 36.0), 0.72, 1.4));
    const float decay = std::clamp (finiteOr (v.targetDecaySeconds, 0.2f), 0.01f, 2.0f);
    k.body = makeResonator (finiteOr (v.bodyHz, 180.0f), pitchFactor, decay, 0.38, sr);
    k.overtone = makeResonator (finiteOr (v.overtoneHz, 437.4f), pitchFactor, decay, 0.19, sr);

    if (target <= 0.0f && v.smoothedAmount <= 0.0f)
    {
        v.smoothedAmount = 0.0f;
        v.releaseStep = 0.0f;
        v.releasing = false;
        plan.idle = true;
        return true;
    }

    VoiceRun& r = plan.r;
    r.sampleRate = sr;
    r.target = target;
    r.smoothing = rateValues.smoothing;
    r.gain = std::clamp (finiteOr (v.gainMatch, 1.0f), 0.25f, 4.0f);
    r.q = 1.0 / std::max (static_cast<double> (v.sourceDecaySeconds), 0.005)
          - 1.0 / std::max (static_cast<double> (v.targetDecaySeconds), 0.005);
    if (! std::isfinite (r.q))
        r.q = 0.0;
    r.drive = std::max (finiteOr (v.drive, 1.0f), 1.0f);
    r.inverseNorm = 1.0f / std::max (accurateTanh (r.drive), 0.00001f);
    r.lowGain = static_cast<float> (std::pow (10.0, -tilt / 40.0));
    r.highGain = static_cast<float> (std::pow (10.0, tilt / 40.0));
    r.saturation = clamp01 (v.saturationMix);
    r.attack = std::clamp (finiteOr (v.attackSeconds, 0.002f), 0.002f, 0.02f);
    r.bodyMix = std::clamp (finiteOr (v.bodyMix, 0.18f), 0.0f, 0.5f);
    const float transient = finiteOr (v.transient, 0.0f);
    r.bodyScale = std::clamp (1.0f - transient * 0.14f, 0.82f, 1.14f);
    r.hold = std::clamp (clamp01 (transient + 0.5f) * 0.18f + 0.78f, 0.78f, 0.96f);
    r.noiseCut = clamp01 (v.noiseCut);
    r.noiseAdd = clamp01 (v.noiseAdd);
    r.maxLog = rateValues.maxLog;
    plan.chain.step = std::exp (r.q / sr);
    plan.amount = { v.smoothedAmount, v.releaseStep, v.releasing };
    return true;
}

} // namespace

float brightnessPosition (float centroidHz, double sampleRate) noexcept
{
    const double top = std::max (sampleRate / 2.0, 60.0);
    double c = std::isfinite (centroidHz) ? static_cast<double> (centroidHz) : 2200.0;
    c = std::clamp (c, 30.0, std::isfinite (top) ? top : 60.0);
    return static_cast<float> (clamp01 (std::log (c / 30.0) / std::log (top / 30.0)));
}

TextureShaper::TextureShaper() noexcept
    : textureTarget (makeDefaultTextureTarget()), rateValues (voiceStageRateValues (sampleRate))
{
    setCollectionProfile (TextureProfile {});
}

void TextureShaper::prepare (double newSampleRate, std::uint64_t newChannels) noexcept
{
    sampleRate = (std::isfinite (newSampleRate) && newSampleRate >= 1000.0) ? newSampleRate : 48000.0;
    channels = newChannels == 0 ? 1 : (newChannels >= 3 ? 2 : newChannels);
    rateValues = voiceStageRateValues (sampleRate);
    updateEffectiveProfile();
}

void TextureShaper::setCollectionProfile (const TextureProfile& p) noexcept
{
    TextureProfile s;
    s.rms = sanitised (p.rms, 0.001f, 1.0f, 0.16f);
    s.centroidHz = sanitised (p.centroidHz, 20.0f, 20000.0f, 2200.0f);
    s.transientStrength = sanitised (p.transientStrength, 0.0f, 1.0f, 0.0f);
    s.decaySeconds = sanitised (p.decaySeconds, 0.005f, 10.0f, 0.22f);
    s.noisiness = sanitised (p.noisiness, 0.0f, 1.0f, 0.0f);
    s.crestFactor = sanitised (p.crestFactor, 1.0f, 32.0f, 3.0f);
    s.saturation = sanitised (p.saturation, 0.0f, 1.0f, 0.0f);
    s.weight = sanitised (p.weight, 0.0f, 1.0f, 0.0f);
    collectionProfile = s;
    updateEffectiveProfile();
}

void TextureShaper::setTextureTarget (const TextureTarget& target) noexcept
{
    textureTarget = sanitiseTextureTarget (target);
    updateEffectiveProfile();
}

void TextureShaper::updateEffectiveProfile() noexcept
{
    const TextureProfile& c = collectionProfile;
    const TextureTarget& t = textureTarget;
    effectiveProfile = c;
    const float b = t.referenceDerived ? t.blend : 0.0f;
    if (b > 0.0f)
    {
        effectiveProfile.rms = static_cast<float> (logBlend (c.rms, t.rms, b));
        effectiveProfile.centroidHz = static_cast<float> (logBlend (c.centroidHz, t.centroidHz, b));
        effectiveProfile.decaySeconds = static_cast<float> (logBlend (c.decaySeconds, t.decaySeconds, b));
        effectiveProfile.transientStrength = c.transientStrength + (t.transientStrength - c.transientStrength) * b;
        effectiveProfile.noisiness = c.noisiness + (t.noisiness - c.noisiness) * b;
        effectiveProfile.crestFactor = c.crestFactor + (t.crestFactor - c.crestFactor) * b;
        effectiveProfile.saturation = c.saturation + (t.saturation - c.saturation) * b;
    }
    const float e = brightnessPosition (c.centroidHz, sampleRate);
    brightnessTarget = b > 0.0f ? e + (t.brightness - e) * b : e;
}

VoiceShapingValues TextureShaper::computeVoiceShaping (const SoundFeatures& f) const noexcept
{
    const TextureProfile& e = effectiveProfile;
    VoiceShapingValues v;
    v.amount = e.weight;

    if (std::isfinite (f.rms) && f.rms > 0.000001f)
        v.gainMatch = std::clamp (e.rms / f.rms, 0.25f, 4.0f);

    const auto nyquist = static_cast<float> (sampleRate / 2.0);
    if (std::isfinite (f.centroidHz) && f.centroidHz > 20.0f)
    {
        const float s = std::clamp (f.centroidHz, 20.0f, nyquist);
        const float t = std::clamp (e.centroidHz, 20.0f, nyquist);
        const double tilt = (brightnessTarget - brightnessPosition (s, sampleRate)) * 10.0 * 0.25
                            + std::log2 (std::max (static_cast<double> (t) / s, 0.01)) * 6.0 * 0.75;
        v.tiltDb = static_cast<float> (std::clamp (tilt, -12.0, 12.0));
    }

    v.transient = std::clamp ((e.transientStrength - clamp01 (f.transientStrength)) * 1.5f, -0.8f, 1.0f);

    float decay = e.decaySeconds;
    if (f.decaySeconds > 0.001f)
        decay = f.decaySeconds;
    else if (f.durationSeconds > 0.002f)
        decay = f.durationSeconds * 0.6f;
    v.sourceDecaySeconds = std::clamp (finiteOr (decay, e.decaySeconds), 0.005f, 10.0f);
    v.targetDecaySeconds = e.decaySeconds;

    const float crest = std::isfinite (f.crestFactor) ? std::clamp (f.crestFactor, 1.0f, 32.0f) : e.crestFactor;
    const float excess = std::max (crest - e.crestFactor, 0.0f);
    const float sat = e.saturation;
    v.drive = std::clamp (std::min (excess * 0.08f, 1.0f) + sat * 5.0f + 1.0f, 1.0f, 4.5f);

    const float gap = e.noisiness - clamp01 (f.noisiness);
    v.saturationMix = std::clamp (excess * 0.025f + sat + std::max (gap, 0.0f) * 0.05f, 0.0f, 0.68f);
    v.noiseAdd = std::clamp (gap * 0.35f, 0.0f, 0.35f);
    v.noiseCut = std::clamp (-gap * 0.55f, 0.0f, 0.55f);

    const float attack = std::isfinite (f.attackSeconds) ? std::clamp (f.attackSeconds, 0.0f, 0.02f) : 0.0f;
    v.attackSeconds = std::clamp (clamp01 (f.transientStrength) * 0.004f + attack, 0.002f, 0.02f);

    const float c = std::clamp (finiteOr (f.centroidHz, 1200.0f), 40.0f, static_cast<float> (0.45 * sampleRate));
    const float lowRatio = finiteOr (f.lowRatio, 0.0f);
    const float midRatio = finiteOr (f.midRatio, 0.0f);
    const float highRatio = finiteOr (f.highRatio, 0.0f);
    const bool low = lowRatio > std::max (highRatio, midRatio) || c < 850.0f;
    const bool bright = (std::isfinite (f.noisiness) && clamp01 (f.noisiness) > 0.48f)
                        || (std::isfinite (f.flatness) && clamp01 (f.flatness) > 0.36f)
                        || (std::isfinite (f.highRatio) && f.highRatio > 0.52f);

    float body = 0.0f;
    float ratio = 0.0f;
    float base = 0.0f;
    if (low)
    {
        body = std::clamp (c * 0.16f, 48.0f, 190.0f);
        ratio = 1.71f;
        base = 0.34f;
    }
    else if (bright)
    {
        body = std::clamp (c * 0.34f, 720.0f, 4200.0f);
        ratio = 1.37f;
        base = 0.12f;
    }
    else
    {
        body = std::clamp (c * 0.23f, 150.0f, 1250.0f);
        ratio = 2.43f;
        base = 0.24f;
    }
    if (std::isfinite (f.pitchHz) && f.pitchHz >= 35.0f && f.pitchHz <= 2400.0f)
        body = f.pitchHz;

    const auto top = static_cast<float> (0.42 * sampleRate);
    v.bodyHz = std::clamp (body, 30.0f, std::max (top, 30.0f));
    v.overtoneHz = std::clamp (body * ratio, 45.0f, std::max (top, 45.0f));
    v.bodyMix = std::clamp (clamp01 (e.decaySeconds / 1.2f) * 0.08f + base - clamp01 (e.noisiness) * 0.05f, 0.08f, 0.42f);
    return v;
}

std::uint32_t TextureShaper::voiceNoiseSeed (const SoundFeatures& f) noexcept
{
    std::uint32_t h = mixNoiseSeed ((std::bit_cast<std::uint32_t> (f.rms) + 0x5a6126au) ^ 0x811c9dc5u);
    for (const float value : { f.centroidHz, f.transientStrength, f.noisiness })
    {
        const auto pattern = std::bit_cast<std::uint32_t> (value);
        h = mixNoiseSeed (h ^ ((h << 6) + (h >> 2) + pattern + 0x9e3779b9u));
    }
    return h;
}

void TextureShaper::prepareVoice (VoiceShaping& shaping, const SoundFeatures& features, float startingAmount) const noexcept
{
    VoiceShaping fresh;
    static_cast<VoiceShapingValues&> (fresh) = computeVoiceShaping (features);
    fresh.noiseState = voiceNoiseSeed (features);
    fresh.smoothedAmount = clamp01 (startingAmount) * fresh.amount;
    fresh.active = true;
    shaping = fresh;
}

void TextureShaper::processVoice (SignalView signal, VoiceShaping& v, float vozedad) const noexcept
{
    const VoiceShapingJob job { signal, &v };
    processVoices (&job, 1, vozedad);
}

void TextureShaper::processVoices (const VoiceShapingJob* jobs, std::size_t count, float vozedad) const noexcept
{
    if (jobs == nullptr)
        return;
    VoicePlan plans[plannedVoices];
    LanePack packs[plannedVoices];
    for (std::size_t done = 0; done < count;)
    {
        std::size_t planned = 0;
        for (; done < count && planned < plannedVoices; ++done)
            if (planVoice (jobs[done], vozedad, sampleRate, rateValues, channels, plans[planned]))
                ++planned;

        const bool wide = octLanesAvailable();
        const std::size_t packCount = packLanes (plans, planned, packs, wide ? 8 : 4);
        for (std::size_t p = 0; p < packCount; ++p)
        {
            // A pack that fits four lanes is cheaper in the narrow registers.
            if (wide && packs[p].voices * packs[p].channelCount > 4)
                runPackOct (plans, packs[p]);
            else if (wide)
                runPackQuadAvx (plans, packs[p]);
            else
                runPackQuad (plans, packs[p]);
        }

        for (std::size_t p = 0; p < planned; ++p)
        {
            VoiceShaping& v = *plans[p].shaping;
            v.noiseState = plans[p].noise;
            if (! plans[p].idle)
            {
                v.smoothedAmount = plans[p].amount.smoothedAmount;
                v.releaseStep = plans[p].amount.releaseStep;
                v.releasing = plans[p].amount.releasing;
            }
            v.samplesProcessed += plans[p].samples;
        }
    }
}

void TextureShaper::resetBus (BusShapingState& state) const noexcept
{
    resetBusState (state);
}

void TextureShaper::resetBusState (BusShapingState& state) const noexcept
{
    state.peakEnvelope[0] = state.peakEnvelope[1] = 0.0f;
    state.roomLowpass[0] = state.roomLowpass[1] = 0.0f;
    for (auto& channel : state.ring)
        channel.fill (0.0f);
    state.ringWrite = 0;
    const long long delay = std::llrint (0.0113 * sampleRate);
    state.ringDelay = static_cast<std::uint64_t> (std::clamp<long long> (delay, 1, 4095));
    state.noiseState = 0x9e3779b9u;
    state.smoothedAmount = 0.0f;
    state.releaseStep = 0.0f;
    state.releasing = false;
    state.primed = true;
}

namespace
{
// The stereo mix stage goes through a call in passes of at most busPass samples (and at most
// the ring delay, so that no read of a pass needs a write of the same pass): first the serial
// states (amount, envelope, room filter, noise) sample by sample, then the power laws, then the
// output several samples at a time. Every value is the one the sample-by-sample form works
// out, by the same float operations in the same order.
constexpr std::size_t busPass = 128;

struct BusConstants
{
    float target, smoothing, peakAttack, peakRelease, room, threshold, roomMixBase, noiseLevel, saturationNorm,
        saturationAmount;
    std::uint64_t delay;
};

// The amount's running values, for glideAmount and stepAmountRelease.
struct BusAmount
{
    float smoothedAmount;
    float releaseStep;
    bool releasing;
};

// Per-sample values of one pass, padded to whole groups of eight.
struct BusPass
{
    alignas (32) float amount[busPass];
    alignas (32) float peak[busPass];
    alignas (32) float level[busPass];
    alignas (32) float noise[busPass];
    alignas (32) float roomLeft[busPass];
    alignas (32) float roomRight[busPass];
    alignas (32) float gain[busPass];
#if VELDMORAN_STEREO_SSE2
    // Left and right side by side, as the serial loop reads and writes them.
    alignas (32) float input[2 * busPass];
    alignas (32) float delayed[2 * busPass];
    alignas (32) float envelope[2 * busPass];
    alignas (32) float roomState[2 * busPass];
    alignas (32) std::uint32_t noiseBits[busPass];
#endif
    bool anyShaped = false;
};

template <typename L>
L loadAnyLanes (const float* p) noexcept;
#if VELDMORAN_STEREO_SSE2
template <>
VELDMORAN_LANE_INLINE lanes::QuadLane loadAnyLanes<lanes::QuadLane> (const float* p) noexcept
{
    return _mm_loadu_ps (p);
}
VELDMORAN_LANE_INLINE void storeAnyLanes (float* p, lanes::QuadLane x) noexcept
{
    _mm_storeu_ps (p, x.v);
}
#else
template <>
lanes::QuadLane loadAnyLanes<lanes::QuadLane> (const float* p) noexcept
{
    return lanes::loadQuad (p);
}
void storeAnyLanes (float* p, lanes::QuadLane x) noexcept
{
    lanes::storeQuad (p, x);
}
#endif
#if VELDMORAN_OCT_LANES
// loadOct and storeOct take any alignment.
template <>
VELDMORAN_LANE_INLINE lanes::OctLane loadAnyLanes<lanes::OctLane> (const float* p) noexcept
{
    return lanes::loadOct (p);
}
VELDMORAN_LANE_INLINE void storeAnyLanes (float* p, lanes::OctLane x) noexcept
{
    lanes::storeOct (p, x);
}
#endif

#if VELDMORAN_STEREO_SSE2
// Whether the glide and the release leave the amount as it is for the whole pass: with no
// target once the release is over; with a target once a glide step gives the amount back
// unchanged (the target itself, or a value so close that the step rounds away), since every
// further step then starts from the same value.
bool amountSettled (const BusAmount& amount, float target, float smoothing) noexcept
{
    if (target <= 0.0f)
        return ! amount.releasing;
    BusAmount probe = amount;
    glideAmount (probe, target, smoothing);
    return std::bit_cast<std::uint32_t> (probe.smoothedAmount) == std::bit_cast<std::uint32_t> (amount.smoothedAmount);
}

VELDMORAN_LANE_INLINE lanes::StereoLane loadPair (const float* p) noexcept
{
    return _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (p));
}
VELDMORAN_LANE_INLINE void storePair (float* p, lanes::StereoLane x) noexcept
{
    _mm_storel_pi (reinterpret_cast<__m64*> (p), x.v);
}

// The pass's ring reads (all before its writes, none of which they need) and its inputs, made
// finite, both as left/right pairs; then the inputs go into the ring.
void gatherBusInputs (const float* left, const float* right, std::size_t count, BusShapingState& s,
                      std::uint64_t delay, BusPass& pass) noexcept
{
    constexpr std::size_t size = BusShapingState::ringSize;
    const auto interleave = [] (const float* l, const float* r, std::size_t n, float* pairs) {
        std::size_t i = 0;
        for (; i + 4 <= n; i += 4)
        {
            const __m128 a = _mm_loadu_ps (l + i), b = _mm_loadu_ps (r + i);
            _mm_storeu_ps (pairs + 2 * i, _mm_unpacklo_ps (a, b));
            _mm_storeu_ps (pairs + 2 * i + 4, _mm_unpackhi_ps (a, b));
        }
        for (; i < n; ++i)
        {
            pairs[2 * i] = l[i];
            pairs[2 * i + 1] = r[i];
        }
    };
    const auto read = static_cast<std::size_t> ((s.ringWrite - delay) & (size - 1));
    const std::size_t firstRead = std::min (count, size - read);
    interleave (s.ring[0].data() + read, s.ring[1].data() + read, firstRead, pass.delayed);
    interleave (s.ring[0].data(), s.ring[1].data(), count - firstRead, pass.delayed + 2 * firstRead);

    // The inputs, made finite, go into the ring in at most two runs; the pairs come from there.
    const auto finite = [] (const float* in, std::size_t n, float* out) {
        std::size_t i = 0;
        for (; i + 4 <= n; i += 4)
            _mm_storeu_ps (out + i, lanes::finiteOrZero (lanes::StereoLane (_mm_loadu_ps (in + i))).v);
        for (; i < n; ++i)
            out[i] = std::isfinite (in[i]) ? in[i] : 0.0f;
    };
    const auto write = static_cast<std::size_t> (s.ringWrite & (size - 1));
    const std::size_t firstWrite = std::min (count, size - write);
    for (std::size_t ch = 0; ch < 2; ++ch)
    {
        const float* in = ch == 0 ? left : right;
        finite (in, firstWrite, s.ring[ch].data() + write);
        finite (in + firstWrite, count - firstWrite, s.ring[ch].data());
    }
    interleave (s.ring[0].data() + write, s.ring[1].data() + write, firstWrite, pass.input);
    interleave (s.ring[0].data(), s.ring[1].data(), count - firstWrite, pass.input + 2 * firstWrite);
    s.ringWrite = (s.ringWrite + count) & (size - 1);
}

// The serial part: amount, envelope, room filter and noise, one sample after another. Without
// flushing, the two filter chains drop the flush from their step; see runBusStates.
template <bool settled, bool flushing>
VELDMORAN_LANE_INLINE void runBusChains (std::size_t count, BusShapingState& s, const BusConstants k,
                                         BusPass& pass) noexcept
{
    using lanes::StereoLane;
    // The running values live in locals for the pass, so the stores cannot send them through
    // memory from one sample to the next.
    BusAmount amount { s.smoothedAmount, s.releaseStep, s.releasing };
    const float settledAmount = clamp01 (amount.smoothedAmount);
    std::uint32_t noise = s.noiseState;
    StereoLane envelope (s.peakEnvelope[0], s.peakEnvelope[1]);
    StereoLane roomState (s.roomLowpass[0], s.roomLowpass[1]);
    // The follower's two possible next values are both worked out and the comparison picks one:
    // the same operations on the chosen value as in follow, with the compare off the chain.
    const StereoLane attack (k.peakAttack), release (k.peakRelease);
    const StereoLane attackKeep = StereoLane (1.0f) - attack, releaseKeep = StereoLane (1.0f) - release;
    const StereoLane room (k.room);
    bool anyShaped = settled && settledAmount > 0.0f;
    for (std::size_t i = 0; i < count; ++i)
    {
        float c = settledAmount;
        if constexpr (! settled)
        {
            c = glideAmount (amount, k.target, k.smoothing);
            anyShaped |= c > 0.0f;
        }
        pass.amount[i] = c;
        const StereoLane magnitude = lanes::magnitude (loadPair (pass.input + 2 * i));
        const StereoLane rising = attackKeep * magnitude + attack * envelope;
        const StereoLane falling = releaseKeep * magnitude + release * envelope;
        envelope = lanes::pick (lanes::greater (magnitude, envelope), rising, falling);
        if constexpr (flushing)
            envelope = lanes::flush (envelope);
        storePair (pass.envelope + 2 * i, envelope);
        roomState = roomState + (loadPair (pass.delayed + 2 * i) - roomState) * room;
        if constexpr (flushing)
            roomState = lanes::flush (roomState);
        storePair (pass.roomState + 2 * i, roomState);
        // xorshiftNoise's state step; its value is worked out in the next pass.
        std::uint32_t n = noise != 0 ? noise : 0x6d2b79f5u;
        n ^= n << 13;
        n ^= n >> 17;
        n ^= n << 5;
        noise = n;
        pass.noiseBits[i] = n;
        if constexpr (! settled)
            stepAmountRelease (amount, k.target);
    }
    s.smoothedAmount = amount.smoothedAmount;
    s.releaseStep = amount.releaseStep;
    s.releasing = amount.releasing;
    s.noiseState = noise;
    s.peakEnvelope[0] = envelope.left();
    s.peakEnvelope[1] = envelope.right();
    s.roomLowpass[0] = roomState.left();
    s.roomLowpass[1] = roomState.right();
    pass.anyShaped = anyShaped;
}

// The mix state the serial loop changes, to run a pass again from its start.
struct BusChainStart
{
    float smoothedAmount, releaseStep;
    bool releasing;
    std::uint32_t noiseState;
    float peakEnvelope[2], roomLowpass[2];

    static BusChainStart of (const BusShapingState& s) noexcept
    {
        return { s.smoothedAmount, s.releaseStep, s.releasing, s.noiseState,
                 { s.peakEnvelope[0], s.peakEnvelope[1] }, { s.roomLowpass[0], s.roomLowpass[1] } };
    }

    void restore (BusShapingState& s) const noexcept
    {
        s.smoothedAmount = smoothedAmount;
        s.releaseStep = releaseStep;
        s.releasing = releasing;
        s.noiseState = noiseState;
        std::copy (peakEnvelope, peakEnvelope + 2, s.peakEnvelope);
        std::copy (roomLowpass, roomLowpass + 2, s.roomLowpass);
    }
};

// Whether the flush leaves each of the count left/right pairs (and the padding up to a whole
// register) bit for bit as it is.
bool flushKeepsAll (const float* pairs, std::size_t count) noexcept
{
    __m128i same = _mm_set1_epi32 (-1);
    for (std::size_t i = 0; i < 2 * count; i += 4)
    {
        const __m128 v = _mm_load_ps (pairs + i);
        const __m128 flushed = lanes::flush (lanes::StereoLane (v)).v;
        same = _mm_and_si128 (same, _mm_cmpeq_epi32 (_mm_castps_si128 (flushed), _mm_castps_si128 (v)));
    }
    return _mm_movemask_epi8 (same) == 0xffff;
}

// std::max (a, b) lane by lane: maxps gives its first operand only when it is the greater.
VELDMORAN_LANE_INLINE __m128 stdMax (__m128 a, __m128 b) noexcept
{
    return _mm_max_ps (b, a);
}

// Peak, level, room states and noise values of four samples from the serial loop's pairs.
void spreadBusValues (std::size_t count, BusPass& pass) noexcept
{
    const __m128 zero = _mm_setzero_ps();
    const __m128 signMask = _mm_set1_ps (-0.0f);
    // Through the padding too, so that the eight-sample steps read no unset value.
    for (std::size_t i = 0; i < count || i % 8 != 0; i += 4)
    {
        const __m128 e01 = _mm_load_ps (pass.envelope + 2 * i), e23 = _mm_load_ps (pass.envelope + 2 * i + 4);
        const __m128 r01 = _mm_load_ps (pass.roomState + 2 * i), r23 = _mm_load_ps (pass.roomState + 2 * i + 4);
        const __m128 envelopeLeft = _mm_shuffle_ps (e01, e23, _MM_SHUFFLE (2, 0, 2, 0));
        const __m128 envelopeRight = _mm_shuffle_ps (e01, e23, _MM_SHUFFLE (3, 1, 3, 1));
        const __m128 roomLeft = _mm_shuffle_ps (r01, r23, _MM_SHUFFLE (2, 0, 2, 0));
        const __m128 roomRight = _mm_shuffle_ps (r01, r23, _MM_SHUFFLE (3, 1, 3, 1));
        const __m128 peak = stdMax (stdMax (zero, envelopeLeft), envelopeRight);
        const __m128 roomPeak =
            stdMax (stdMax (zero, _mm_andnot_ps (signMask, roomLeft)), _mm_andnot_ps (signMask, roomRight));
        const __m128 loudest = _mm_mul_ps (stdMax (roomPeak, peak), _mm_set1_ps (320.0f));
        const __m128 level = lanes::unit (lanes::StereoLane (loudest)).v;
        _mm_store_ps (pass.peak + i, peak);
        _mm_store_ps (pass.level + i, level);
        _mm_store_ps (pass.roomLeft + i, roomLeft);
        _mm_store_ps (pass.roomRight + i, roomRight);

        // static_cast<double> (bits) / 4294967295.0 * 2.0 - 1.0 as a float: the unsigned bits
        // become a double exactly as the signed bits less 2^31, plus 2^31.
        const __m128i bits = _mm_xor_si128 (_mm_load_si128 (reinterpret_cast<const __m128i*> (pass.noiseBits + i)),
                                            _mm_set1_epi32 (static_cast<int> (0x80000000u)));
        const auto value = [] (__m128i b) {
            const __m128d d = _mm_add_pd (_mm_cvtepi32_pd (b), _mm_set1_pd (2147483648.0));
            return _mm_cvtpd_ps (_mm_sub_pd (_mm_mul_pd (_mm_div_pd (d, _mm_set1_pd (4294967295.0)), _mm_set1_pd (2.0)),
                                             _mm_set1_pd (1.0)));
        };
        _mm_store_ps (pass.noise + i, _mm_movelh_ps (value (bits), value (_mm_unpackhi_epi64 (bits, bits))));
    }
}

void runBusStates (const float* left, const float* right, std::size_t count, BusShapingState& s,
                   const BusConstants& k, BusPass& pass) noexcept
{
    gatherBusInputs (left, right, count, s, k.delay, pass);
    const bool settled = amountSettled ({ s.smoothedAmount, s.releaseStep, s.releasing }, k.target, k.smoothing);
    const auto run = [&] (auto flushing) {
        if (settled)
            runBusChains<true, decltype (flushing)::value> (count, s, k, pass);
        else
            runBusChains<false, decltype (flushing)::value> (count, s, k, pass);
        for (std::size_t i = count; i % 8 != 0; ++i)
        {
            pass.amount[i] = 0.0f;
            pass.envelope[2 * i] = pass.envelope[2 * i + 1] = pass.roomState[2 * i] = pass.roomState[2 * i + 1] = 0.0f;
            pass.noiseBits[i] = 0;
        }
    };
    // The flush leaves nearly every filter value as it is (only values below 1e-20, -0 and
    // non-finite ones change), yet it lengthens each step of the chains. So the pass runs
    // without it first; when the flush would have left every value of both chains unchanged,
    // each step started from the same value as with it, and the result is the same. Otherwise
    // the pass runs again from its start with the flush.
    const BusChainStart start = BusChainStart::of (s);
    run (std::false_type {});
    if (! flushKeepsAll (pass.envelope, count) || ! flushKeepsAll (pass.roomState, count))
    {
        start.restore (s);
        run (std::true_type {});
    }
    if (pass.anyShaped)
        spreadBusValues (count, pass);
}
#else
// The same values one sample at a time, for targets without SSE2.
void runBusStates (const float* left, const float* right, std::size_t count, BusShapingState& s,
                   const BusConstants& constants, BusPass& pass) noexcept
{
    using lanes::StereoLane;
    constexpr std::uint64_t mask = BusShapingState::ringSize - 1;
    const BusConstants k = constants;
    BusAmount amount { s.smoothedAmount, s.releaseStep, s.releasing };
    StereoLane envelope (s.peakEnvelope[0], s.peakEnvelope[1]);
    StereoLane roomState (s.roomLowpass[0], s.roomLowpass[1]);
    bool anyShaped = false;
    for (std::size_t i = 0; i < count; ++i)
    {
        const float c = glideAmount (amount, k.target, k.smoothing);
        anyShaped |= c > 0.0f;
        const StereoLane x = lanes::finiteOrZero (StereoLane (left[i], right[i]));
        lanes::follow (lanes::magnitude (x), k.peakAttack, k.peakRelease, envelope);
        const std::uint64_t read = (s.ringWrite - k.delay) & mask, write = s.ringWrite & mask;
        const StereoLane r (s.ring[0][read], s.ring[1][read]);
        s.ring[0][write] = x.left();
        s.ring[1][write] = x.right();
        roomState = lanes::flush (roomState + (r - roomState) * StereoLane (k.room));
        const StereoLane roomMagnitude = lanes::magnitude (roomState);
        const float peak = std::max (std::max (0.0f, envelope.left()), envelope.right());
        const float roomPeak = std::max (std::max (0.0f, roomMagnitude.left()), roomMagnitude.right());
        pass.amount[i] = c;
        pass.peak[i] = peak;
        pass.level[i] = clamp01 (std::max (roomPeak, peak) * 320.0f);
        pass.noise[i] = xorshiftNoise (s.noiseState);
        pass.roomLeft[i] = roomState.left();
        pass.roomRight[i] = roomState.right();
        stepAmountRelease (amount, k.target);
        s.ringWrite = (s.ringWrite + 1) & mask;
    }
    s.smoothedAmount = amount.smoothedAmount;
    s.releaseStep = amount.releaseStep;
    s.releasing = amount.releasing;
    s.peakEnvelope[0] = envelope.left();
    s.peakEnvelope[1] = envelope.right();
    s.roomLowpass[0] = roomState.left();
    s.roomLowpass[1] = roomState.right();
    for (std::size_t i = count; i % 8 != 0; ++i)
        pass.amount[i] = pass.peak[i] = pass.level[i] = pass.noise[i] = pass.roomLeft[i] = pass.roomRight[i] = 0.0f;
    pass.anyShaped = anyShaped;
}
#endif

// The gain reduction of the samples that are shaped and above the threshold; std::pow is only
// called where its result is used.
void runBusGains (std::size_t count, const BusConstants& k, BusPass& pass) noexcept
{
    for (std::size_t i = 0; i < count; ++i)
    {
        const float c = pass.amount[i];
        const float peak = pass.peak[i];
        pass.gain[i] = c > 0.0f && peak > k.threshold ? std::pow (k.threshold / peak, 1.0f - 1.0f / (c * 0.65f + 1.0f))
                                                       : 1.0f;
    }
    for (std::size_t i = count; i % 8 != 0; ++i)
        pass.gain[i] = 1.0f;
}

// The output stage's per-call values, spread over the lanes once per call.
template <typename L>
struct BusLaneConstants
{
    L roomMixBase, noiseLevel, saturationNorm, saturationAmount;
};

template <typename L>
VELDMORAN_LANE_INLINE L busShape (L raw, L roomState, L c, L gain, L roomMix, L noise,
                                  const BusLaneConstants<L>& k) noexcept
{
    const L y = gain * lanes::finiteOrZero (raw) + roomMix * roomState + noise;
    const L saturated = lanes::tanhApprox (L (1.12f) * y) / k.saturationNorm;
    const L out = lanes::finiteOrZero (y + (saturated - y) * c * k.saturationAmount);
    return lanes::pick (lanes::greater (c, L (0.0f)), out, raw);
}

// The output of width samples of both channels from in to out; a sample whose amount is 0
// keeps its input bits.
template <typename L>
VELDMORAN_LANE_INLINE void busOutputLanes (const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                                           std::size_t i, const BusLaneConstants<L>& k, const BusPass& pass) noexcept
{
    const L c = loadAnyLanes<L> (pass.amount + i);
    const L rawLeft = loadAnyLanes<L> (inLeft), rawRight = loadAnyLanes<L> (inRight);
    const L gain = loadAnyLanes<L> (pass.gain + i);
    const L roomMix = k.roomMixBase * c;
    const L level = loadAnyLanes<L> (pass.level + i);
    const L noise = c * k.noiseLevel * level * loadAnyLanes<L> (pass.noise + i);
    const L left = busShape (rawLeft, loadAnyLanes<L> (pass.roomLeft + i), c, gain, roomMix, noise, k);
    const L right = busShape (rawRight, loadAnyLanes<L> (pass.roomRight + i), c, gain, roomMix, noise, k);
    storeAnyLanes (outLeft, left);
    storeAnyLanes (outRight, right);
}

template <typename L>
VELDMORAN_LANE_INLINE void busOutput (float* left, float* right, std::size_t count, const BusConstants& constants,
                                      const BusPass& pass) noexcept
{
    constexpr std::size_t width = sizeof (L) / sizeof (float);
    // Locals, so that the stores cannot alias them.
    const BusLaneConstants<L> k { L (constants.roomMixBase), L (constants.noiseLevel), L (constants.saturationNorm),
                                  L (constants.saturationAmount) };
    std::size_t i = 0;
    for (; i + width <= count; i += width)
        busOutputLanes<L> (left + i, right + i, left + i, right + i, i, k, pass);
    if (i == count)
        return;
    alignas (32) float tailLeft[width] {}, tailRight[width] {};
    std::copy (left + i, left + count, tailLeft);
    std::copy (right + i, right + count, tailRight);
    busOutputLanes<L> (tailLeft, tailRight, tailLeft, tailRight, i, k, pass);
    std::copy (tailLeft, tailLeft + (count - i), left + i);
    std::copy (tailRight, tailRight + (count - i), right + i);
}

#if VELDMORAN_OCT_LANES
// The same code built for AVX (eight samples a step), chosen at run time as the voice stage is.
[[gnu::target ("avx")]] void busOutputOct (float* left, float* right, std::size_t count, const BusConstants& k,
                                           const BusPass& pass) noexcept
{
    busOutput<lanes::OctLane> (left, right, count, k, pass);
}

const bool busOctLanes = (__builtin_cpu_init(), __builtin_cpu_supports ("avx") != 0);
#endif

void runBusOutput (float* left, float* right, std::size_t count, const BusConstants& k, const BusPass& pass) noexcept
{
#if VELDMORAN_OCT_LANES
    if (busOctLanes)
        return busOutputOct (left, right, count, k, pass);
#endif
    busOutput<lanes::QuadLane> (left, right, count, k, pass);
}
} // namespace

void TextureShaper::processBus (SignalView signal, BusShapingState& s, float vozedad) const noexcept
{
    if (! signal.isUsable() || signal.sampleCount == 0)
        return;
    if (! s.primed)
        resetBusState (s);
    const std::size_t n = signal.sampleCount;
    const std::size_t chans = std::min<std::size_t> ({ signal.channelCount, static_cast<std::size_t> (channels), 2 });
    const double sr = sampleRate;
    const TextureProfile& e = effectiveProfile;

    const float target = clamp01 (e.weight) * clamp01 (vozedad);
    startAmountRelease (s, target, 0.015, sr);

    const auto smoothing = static_cast<float> (1.0 - std::exp (-1.0 / (0.02 * sr)));
    const float peakAttack = expCoefficient (0.004, sr);
    const float peakRelease = expCoefficient (0.09, sr);
    const double roomHz = std::clamp (900.0 + 6100.0 * brightnessTarget, 1.0, std::max (0.45 * sr, 1.0));
    const float room = onePoleCoefficient (roomHz, sr);
    const float threshold = std::clamp (e.rms * 1.7f, 0.06f, 0.55f);
    const std::uint64_t delay = std::clamp<std::uint64_t> (s.ringDelay, 1, 4095);
    const float roomMixBase = clamp01 (e.decaySeconds * 0.5f) * 0.025f + 0.006f;
    const float noiseLevel = e.noisiness * 0.000025f;
    const float saturationNorm = accurateTanh (1.12f);
    const float saturationAmount = e.saturation * 0.045f;
    constexpr std::uint64_t mask = BusShapingState::ringSize - 1;

    if (chans == 2)
    {
        const BusConstants k { target, smoothing, peakAttack, peakRelease, room, threshold, roomMixBase,
                               noiseLevel, saturationNorm, saturationAmount, delay };
        BusPass pass;
        for (std::size_t at = 0, count = 0; at < n; at += count)
        {
            count = std::min ({ busPass, n - at, static_cast<std::size_t> (delay) });
            runBusStates (signal.channels[0] + at, signal.channels[1] + at, count, s, k, pass);
            if (! pass.anyShaped)
                continue;
            runBusGains (count, k, pass);
            runBusOutput (signal.channels[0] + at, signal.channels[1] + at, count, k, pass);
        }
        return;
    }

    for (std::size_t i = 0; i < n; ++i)
    {
        const float c = glideAmount (s, target, smoothing);

        float input[2] { 0.0f, 0.0f };
        float peak = 0.0f;
        float roomPeak = 0.0f;
        for (std::size_t ch = 0; ch < chans; ++ch)
        {
            const float raw = signal.channels[ch][i];
            const float x = std::isfinite (raw) ? raw : 0.0f;
            input[ch] = x;
            followEnvelope (std::abs (x), peakAttack, peakRelease, s.peakEnvelope[ch]);
            auto& ring = s.ring[ch];
            const float r = ring[(s.ringWrite - delay) & mask];
            ring[s.ringWrite & mask] = x;
            s.roomLowpass[ch] = flushState (s.roomLowpass[ch] + (r - s.roomLowpass[ch]) * room);
            peak = std::max (peak, s.peakEnvelope[ch]);
            roomPeak = std::max (roomPeak, std::abs (s.roomLowpass[ch]));
        }

        const float gain = peak > threshold ? std::pow (threshold / peak, 1.0f - 1.0f / (c * 0.65f + 1.0f)) : 1.0f;
        const float roomMix = roomMixBase * c;
        const float z = xorshiftNoise (s.noiseState);
        const float level = clamp01 (std::max (roomPeak, peak) * 320.0f);

        if (c > 0.0f)
        {
            for (std::size_t ch = 0; ch < chans; ++ch)
            {
                const float y = gain * input[ch] + roomMix * s.roomLowpass[ch] + c * noiseLevel * level * z;
                const float out = y + (accurateTanh (1.12f * y) / saturationNorm - y) * c * saturationAmount;
                signal.channels[ch][i] = std::isfinite (out) ? out : 0.0f;
            }
        }

        stepAmountRelease (s, target);
        s.ringWrite = (s.ringWrite + 1) & mask;
    }
}

} // namespace veldmoran
