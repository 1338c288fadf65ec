#include "engine/FxBus.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>

// The AVX kit is built with GCC, which inlines it whole into the AVX passes; clang would have
// to build the shared templates for AVX too, so clang builds take the SSE2 kit.
#if VELDMORAN_OCT_LANES && ! defined(__clang__)
#define VELDMORAN_FX_OCT_LANES 1
#include <immintrin.h>
#else
#define VELDMORAN_FX_OCT_LANES 0
#endif

#if defined(__GNUC__) && ! defined(__clang__)
// The AVX kit's 256-bit arguments only ever meet code built for AVX (everything is inlined into
// the AVX pass), so the note about their out-of-line ABI does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace veldmoran
{

namespace
{
std::size_t lineLength (double seconds, double sampleRate) noexcept
{
    const double length = std::ceil (seconds * sampleRate);
    if (! std::isfinite (length) || length < 2.0)
        return 2;
    return static_cast<std::size_t> (length);
}

float readFinite (float x) noexcept
{
    return std::isfinite (x) ? x : 0.0f;
}

void fillZero (std::vector<float>& v) noexcept
{
    std::fill (v.begin(), v.end(), 0.0f);
}

bool isZeroBits (float x) noexcept
{
    return std::bit_cast<std::uint32_t> (x) == 0;
}

#if VELDMORAN_STEREO_SSE2
// Lane kits: the operations of the effects on four lanes (SSE2) or eight (AVX), each the
// lane-wise IEEE operation of the scalar form. D holds half the lanes widened to double, where
// addFinite does its sum as the scalar form does (each float widened, summed, clamped, narrowed).
struct QuadKit
{
    static constexpr std::size_t width = 4;
    using F = __m128;
    using D = __m128d;

    static F load (const float* p) noexcept { return _mm_loadu_ps (p); }
    static void store (float* p, F x) noexcept { _mm_storeu_ps (p, x); }
    static F splat (float x) noexcept { return _mm_set1_ps (x); }
    static F add (F a, F b) noexcept { return _mm_add_ps (a, b); }
    static F sub (F a, F b) noexcept { return _mm_sub_ps (a, b); }
    static F mul (F a, F b) noexcept { return _mm_mul_ps (a, b); }
    // x where test is finite, else 0.
    static F whereFinite (F x, F test) noexcept
    {
        const __m128 magnitude = _mm_andnot_ps (_mm_set1_ps (-0.0f), test);
        return _mm_and_ps (x, _mm_cmple_ps (magnitude, _mm_set1_ps (std::numeric_limits<float>::max())));
    }
    // flushState of a finite x: 0 below 1e-20 (a denormal counts as below, DAZ or not).
    static F flushFinite (F x) noexcept
    {
        const __m128 magnitude = _mm_andnot_ps (_mm_set1_ps (-0.0f), x);
        return _mm_and_ps (x, _mm_cmpge_ps (magnitude, _mm_set1_ps (1e-20f)));
    }
    static D widenLow (F x) noexcept { return _mm_cvtps_pd (x); }
    static D widenHigh (F x) noexcept { return _mm_cvtps_pd (_mm_movehl_ps (x, x)); }
    static F narrow (D low, D high) noexcept { return _mm_movelh_ps (_mm_cvtpd_ps (low), _mm_cvtpd_ps (high)); }
    static D load2 (const double* p) noexcept { return _mm_loadu_pd (p); }
    static void store2 (double* p, D x) noexcept { _mm_storeu_pd (p, x); }
    static D splatD (double x) noexcept { return _mm_set1_pd (x); }
    static D addD (D a, D b) noexcept { return _mm_add_pd (a, b); }
    static D subD (D a, D b) noexcept { return _mm_sub_pd (a, b); }
    static D mulD (D a, D b) noexcept { return _mm_mul_pd (a, b); }
    static D clampD (D x, D top, D bottom) noexcept { return _mm_max_pd (_mm_min_pd (x, top), bottom); }
    // x - top where x >= top, else x - 0 (which is x for any x that is not NaN).
    static D wrapD (D x, D top) noexcept
    {
        return _mm_sub_pd (x, _mm_and_pd (_mm_cmpge_pd (x, top), top));
    }
    static void transpose (F (&r)[width]) noexcept { _MM_TRANSPOSE4_PS (r[0], r[1], r[2], r[3]); }
    static F zero() noexcept { return _mm_setzero_ps(); }
    static F nonZero (F x) noexcept { return _mm_cmpneq_ps (x, _mm_setzero_ps()); }
    static F either (F a, F b) noexcept { return _mm_or_ps (a, b); }
    static bool anyLane (F mask) noexcept { return _mm_movemask_ps (mask) != 0; }
    // The first half of the lanes, read from memory and widened.
    static D loadWide (const float* p) noexcept { return _mm_cvtps_pd (_mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (p)))); }
    // Every lane all-zero bits (a denormal or -0 counts as not zero, whatever the denormal mode).
    static bool allZeroBits (F x) noexcept
    {
        return _mm_movemask_epi8 (_mm_cmpeq_epi32 (_mm_castps_si128 (x), _mm_setzero_si128())) == 0xffff;
    }
};

#if VELDMORAN_FX_OCT_LANES
// Built for AVX and only ever inlined into functions built for AVX (chosen at run time).
struct OctKit
{
    static constexpr std::size_t width = 8;
    using F = __m256;
    using D = __m256d;

    [[gnu::target ("avx")]] static F load (const float* p) noexcept { return _mm256_loadu_ps (p); }
    [[gnu::target ("avx")]] static void store (float* p, F x) noexcept { _mm256_storeu_ps (p, x); }
    [[gnu::target ("avx")]] static F splat (float x) noexcept { return _mm256_set1_ps (x); }
    [[gnu::target ("avx")]] static F add (F a, F b) noexcept { return _mm256_add_ps (a, b); }
    [[gnu::target ("avx")]] static F sub (F a, F b) noexcept { return _mm256_sub_ps (a, b); }
    [[gnu::target ("avx")]] static F mul (F a, F b) noexcept { return _mm256_mul_ps (a, b); }
    [[gnu::target ("avx")]] static F whereFinite (F x, F test) noexcept
    {
        const __m256 magnitude = _mm256_andnot_ps (_mm256_set1_ps (-0.0f), test);
        return _mm256_and_ps (x, _mm256_cmp_ps (magnitude, _mm256_set1_ps (std::numeric_limits<float>::max()), _CMP_LE_OQ));
    }
    [[gnu::target ("avx")]] static F flushFinite (F x) noexcept
    {
        const __m256 magnitude = _mm256_andnot_ps (_mm256_set1_ps (-0.0f), x);
        return _mm256_and_ps (x, _mm256_cmp_ps (magnitude, _mm256_set1_ps (1e-20f), _CMP_GE_OQ));
    }
    [[gnu::target ("avx")]] static D widenLow (F x) noexcept { return _mm256_cvtps_pd (_mm256_castps256_ps128 (x)); }
    [[gnu::target ("avx")]] static D widenHigh (F x) noexcept { return _mm256_cvtps_pd (_mm256_extractf128_ps (x, 1)); }
    [[gnu::target ("avx")]] static F narrow (D low, D high) noexcept
    {
        return _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm256_cvtpd_ps (low)), _mm256_cvtpd_ps (high), 1);
    }
    [[gnu::target ("avx")]] static D load2 (const double* p) noexcept { return _mm256_loadu_pd (p); }
    [[gnu::target ("avx")]] static void store2 (double* p, D x) noexcept { _mm256_storeu_pd (p, x); }
    [[gnu::target ("avx")]] static D splatD (double x) noexcept { return _mm256_set1_pd (x); }
    [[gnu::target ("avx")]] static D addD (D a, D b) noexcept { return _mm256_add_pd (a, b); }
    [[gnu::target ("avx")]] static D subD (D a, D b) noexcept { return _mm256_sub_pd (a, b); }
    [[gnu::target ("avx")]] static D mulD (D a, D b) noexcept { return _mm256_mul_pd (a, b); }
    [[gnu::target ("avx")]] static D clampD (D x, D top, D bottom) noexcept
    {
        return _mm256_max_pd (_mm256_min_pd (x, top), bottom);
    }
    [[gnu::target ("avx")]] static D wrapD (D x, D top) noexcept
    {
        return _mm256_sub_pd (x, _mm256_and_pd (_mm256_cmp_pd (x, top, _CMP_GE_OQ), top));
    }
    [[gnu::target ("avx")]] static void transpose (F (&r)[width]) noexcept
    {
        const __m256 t0 = _mm256_unpacklo_ps (r[0], r[1]), t1 = _mm256_unpackhi_ps (r[0], r[1]);
        const __m256 t2 = _mm256_unpacklo_ps (r[2], r[3]), t3 = _mm256_unpackhi_ps (r[2], r[3]);
        const __m256 t4 = _mm256_unpacklo_ps (r[4], r[5]), t5 = _mm256_unpackhi_ps (r[4], r[5]);
        const __m256 t6 = _mm256_unpacklo_ps (r[6], r[7]), t7 = _mm256_unpackhi_ps (r[6], r[7]);
        const __m256 s0 = _mm256_shuffle_ps (t0, t2, 0x44), s1 = _mm256_shuffle_ps (t0, t2, 0xee);
        const __m256 s2 = _mm256_shuffle_ps (t1, t3, 0x44), s3 = _mm256_shuffle_ps (t1, t3, 0xee);
        const __m256 s4 = _mm256_shuffle_ps (t4, t6, 0x44), s5 = _mm256_shuffle_ps (t4, t6, 0xee);
        const __m256 s6 = _mm256_shuffle_ps (t5, t7, 0x44), s7 = _mm256_shuffle_ps (t5, t7, 0xee);
        r[0] = _mm256_permute2f128_ps (s0, s4, 0x20);
        r[1] = _mm256_permute2f128_ps (s1, s5, 0x20);
        r[2] = _mm256_permute2f128_ps (s2, s6, 0x20);
        r[3] = _mm256_permute2f128_ps (s3, s7, 0x20);
        r[4] = _mm256_permute2f128_ps (s0, s4, 0x31);
        r[5] = _mm256_permute2f128_ps (s1, s5, 0x31);
        r[6] = _mm256_permute2f128_ps (s2, s6, 0x31);
        r[7] = _mm256_permute2f128_ps (s3, s7, 0x31);
    }
    [[gnu::target ("avx")]] static F zero() noexcept { return _mm256_setzero_ps(); }
    [[gnu::target ("avx")]] static F nonZero (F x) noexcept { return _mm256_cmp_ps (x, _mm256_setzero_ps(), _CMP_NEQ_UQ); }
    [[gnu::target ("avx")]] static F either (F a, F b) noexcept { return _mm256_or_ps (a, b); }
    [[gnu::target ("avx")]] static bool anyLane (F mask) noexcept { return _mm256_movemask_ps (mask) != 0; }
    [[gnu::target ("avx")]] static D loadWide (const float* p) noexcept { return _mm256_cvtps_pd (_mm_loadu_ps (p)); }
    [[gnu::target ("avx")]] static bool allZeroBits (F x) noexcept
    {
        return _mm256_testz_si256 (_mm256_castps_si256 (x), _mm256_castps_si256 (x)) != 0;
    }
};
#endif
#endif

} // namespace

void FxBus::prepare (double newSampleRate, std::uint64_t maximumBlock)
{
    prepared = false;
    sampleRate = (std::isfinite (newSampleRate) && newSampleRate > 0.0) ? newSampleRate : 48000.0;
    maxBlock = std::max<std::uint64_t> (maximumBlock, 1);

    for (std::size_t ch = 0; ch < 2; ++ch)
    {
        delaySend[ch].assign (maxBlock, 0.0f);
        reverbSend[ch].assign (maxBlock, 0.0f);
        delayLine[ch].assign (lineLength (delaySeconds, sampleRate), 0.0f);
        const double spread = ch == 0 ? 0.0 : rightCombSpread;
        for (std::size_t k = 0; k < 4; ++k)
            combs[ch].lines[k].assign (lineLength (combSeconds[k] + spread, sampleRate), 0.0f);
    }

    tremoloIncrement = 4.084070449666731 / sampleRate;
    tremoloStepSine = std::sin (tremoloIncrement);
    tremoloStepCosine = std::cos (tremoloIncrement);

    prepared = true;
    reset();
}

void FxBus::reset() noexcept
{
    for (std::size_t ch = 0; ch < 2; ++ch)
    {
        fillZero (delaySend[ch]);
        fillZero (reverbSend[ch]);
        fillZero (delayLine[ch]);
        for (auto& line : combs[ch].lines)
            fillZero (line);
        delayPos[ch] = 0;
        combPos[ch].fill (0);
        delayQuiet[ch] = delayLine[ch].size();
        for (std::size_t k = 0; k < 4; ++k)
            combQuiet[ch][k] = combs[ch].lines[k].size();
    }
    chunkLength = 0;
    chunkOpen = false;
    sendsActive = false;
    sendsSeen = false;
    sentThisChunk = false;
}

bool FxBus::beginBlock (std::uint64_t length) noexcept
{
    if (! prepared || length > maxBlock)
        return false;
    chunkLength = length;
    chunkOpen = true;
    sentThisChunk = false;
    for (std::size_t ch = 0; ch < 2; ++ch)
    {
        std::fill_n (delaySend[ch].begin(), length, 0.0f);
        std::fill_n (reverbSend[ch].begin(), length, 0.0f);
    }
    return true;
}

// What one voice needs from the effects in one chunk, worked out before any sample is touched.
struct FxBus::VoicePlan
{
    SignalView voice;
    VoiceFxState* state = nullptr;
    std::uint64_t start = 0;
    std::uint64_t samples = 0;
    std::size_t channels = 1;
    float k = 0.0f, delay = 0.0f, reverb = 0.0f, depth = 0.0f;
    bool filtering = false, trembling = false, sending = false;
    double phase = 0.0, sine = 0.0, cosine = 1.0;
    float lowpass[2] { 0.0f, 0.0f };
    bool primed[2] { false, false };

    bool serial() const noexcept { return filtering || trembling; }
};

namespace
{
// Up to four registers of lanes per pass (16 lanes with SSE2, 32 with AVX): the filter's
// dependency chain is long, and four independent registers keep the processor busy while each waits.
constexpr std::size_t fxLanes = 32;
constexpr std::size_t fxStretch = 32;
constexpr std::size_t fxPlanned = 16;

// One serial pass laid out in lanes: the voice channel of each lane (null for a spare lane),
// its filter state and coefficient, and the tremolo rotation of each rotation lane.
struct PackLanes
{
    float* channel[fxLanes] {};
    alignas (32) float lowpass[fxLanes] {};
    alignas (32) float k[fxLanes] {};
    alignas (32) float depth[fxLanes] {};
    alignas (32) double phase[fxLanes] {};
    alignas (32) double sine[fxLanes] {};
    alignas (32) double cosine[fxLanes] {};
    std::size_t samples = 0;
    double increment = 0.0, stepSine = 0.0, stepCosine = 1.0;
    bool filtering = false, trembling = false;
    // Registers of lanes in use (1, 2 or 4); paired needs at least 2.
    std::size_t groups = 1;
    bool paired = false;
};

// Moves count samples between each lane's channel (at[l]) and rows of groups · width values,
// width lanes at a time through a register transpose: into the rows, or back out of them.
template <typename K, std::size_t groups, bool intoRows>
void moveRows (float* const* at, float* rows, std::size_t count) noexcept
{
    using F = typename K::F;
    constexpr std::size_t width = K::width;
    constexpr std::size_t lanes = groups * width;
    const std::size_t whole = count - count % width;
    #pragma GCC unroll 16
    for (std::size_t g = 0; g < groups; ++g)
    {
        float* const* lane = at + g * width;
        float* const block = rows + g * width;
        for (std::size_t i = 0; i < whole; i += width)
        {
            F r[width];
            #pragma GCC unroll 16
            for (std::size_t j = 0; j < width; ++j)
                r[j] = K::load (intoRows ? lane[j] + i : block + (i + j) * lanes);
            K::transpose (r);
            #pragma GCC unroll 16
            for (std::size_t j = 0; j < width; ++j)
                K::store (intoRows ? block + (i + j) * lanes : lane[j] + i, r[j]);
        }
        for (std::size_t i = whole; i < count; ++i)
            #pragma GCC unroll 16
            for (std::size_t j = 0; j < width; ++j)
            {
                float& value = block[i * lanes + j];
                if constexpr (intoRows)
                    value = lane[j][i];
                else
                    lane[j][i] = value;
            }
    }
}

#if VELDMORAN_STEREO_SSE2
// Samples from index 1 on of every lane, in stretches transposed so that one register holds
// one sample of several lanes. Each lane does what stepVoice does, operation for operation:
// the filter in double with the clamp, the tremolo gain from its own rotation in double.
// Paired: every voice is stereo, voice w in lanes w and w + lanes / 2, so the rotation runs
// once per voice and both halves take the same gains; otherwise each lane runs its own.
template <typename K, bool filtering, bool trembling, std::size_t groups, bool paired>
void runLanes (PackLanes& p) noexcept
{
    using F = typename K::F;
    using D = typename K::D;
    constexpr std::size_t width = K::width;
    constexpr std::size_t lanes = groups * width;
    constexpr std::size_t turns = paired ? groups / 2 : groups;
    constexpr std::size_t half = width / 2;

    F y[groups], k[groups];
    #pragma GCC unroll 16
    for (std::size_t g = 0; g < groups; ++g)
    {
        y[g] = K::load (p.lowpass + g * width);
        k[g] = K::load (p.k + g * width);
    }
    D phase[2 * turns], sine[2 * turns], cosine[2 * turns];
    F depth[turns];
    #pragma GCC unroll 16
    for (std::size_t r = 0; r < turns; ++r)
    {
        depth[r] = K::load (p.depth + r * width);
        #pragma GCC unroll 16
        for (std::size_t h = 0; h < 2; ++h)
        {
            phase[2 * r + h] = K::load2 (p.phase + r * width + h * half);
            sine[2 * r + h] = K::load2 (p.sine + r * width + h * half);
            cosine[2 * r + h] = K::load2 (p.cosine + r * width + h * half);
        }
    }
    const D increment = K::splatD (p.increment), stepSine = K::splatD (p.stepSine), stepCosine = K::splatD (p.stepCosine);
    const D turn = K::splatD (twoPi);
    const D top = K::splatD (3.4028234663852886e38), bottom = K::splatD (-3.4028234663852886e38);
    const F one = K::splat (1.0f), swing = K::splat (0.15f);

    alignas (32) float rows[fxStretch * lanes];
    alignas (32) float gains[fxStretch * turns * width];
    alignas (32) float spare[fxStretch] {};
    float* at[lanes];

    const std::size_t n = p.samples;
    for (std::size_t from = 1; from < n; from += fxStretch)
    {
        const std::size_t count = std::min (fxStretch, n - from);
        for (std::size_t l = 0; l < lanes; ++l)
            at[l] = p.channel[l] != nullptr ? p.channel[l] + from : spare;
        moveRows<K, groups, true> (at, rows, count);

        // The tremolo gains of the stretch first, so that the filter loop keeps its registers.
        if constexpr (trembling)
            for (std::size_t i = 0; i < count; ++i)
                #pragma GCC unroll 16
                for (std::size_t r = 0; r < turns; ++r)
                {
                    const F a = K::add (one, K::mul (K::mul (K::narrow (sine[2 * r], sine[2 * r + 1]), depth[r]), swing));
                    K::store (gains + (i * turns + r) * width, a);
                    #pragma GCC unroll 16
                    for (std::size_t h = 2 * r; h < 2 * r + 2; ++h)
                    {
                        phase[h] = K::wrapD (K::addD (phase[h], increment), turn);
                        const D nextSine = K::addD (K::mulD (sine[h], stepCosine), K::mulD (cosine[h], stepSine));
                        cosine[h] = K::subD (K::mulD (cosine[h], stepCosine), K::mulD (sine[h], stepSine));
                        sine[h] = nextSine;
                    }
                }

        for (std::size_t i = 0; i < count; ++i)
        {
            float* row = rows + i * lanes;
            const float* gain = gains + i * turns * width;
            #pragma GCC unroll 16
            for (std::size_t g = 0; g < groups; ++g)
            {
                F x = K::load (row + g * width);
                x = K::whereFinite (x, x);
                if constexpr (filtering)
                {
                    // x and y are finite and k lies in 0..1, so (x - y)·k is finite exactly
                    // when x - y is: the test can run beside the multiply.
                    const F difference = K::sub (x, y[g]);
                    const F d = K::whereFinite (K::mul (difference, k[g]), difference);
                    const D low = K::clampD (K::addD (K::widenLow (y[g]), K::widenLow (d)), top, bottom);
                    const D high = K::clampD (K::addD (K::widenHigh (y[g]), K::widenHigh (d)), top, bottom);
                    y[g] = K::flushFinite (K::narrow (low, high));
                    x = y[g];
                }
                if constexpr (trembling)
                {
                    const F shaped = K::mul (x, K::load (gain + (g % turns) * width));
                    x = K::whereFinite (shaped, shaped);
                }
                K::store (row + g * width, x);
            }
        }

        moveRows<K, groups, false> (at, rows, count);
    }

    #pragma GCC unroll 16
    for (std::size_t g = 0; g < groups; ++g)
        K::store (p.lowpass + g * width, y[g]);
    #pragma GCC unroll 16
    for (std::size_t r = 0; r < turns; ++r)
        #pragma GCC unroll 16
        for (std::size_t h = 0; h < 2; ++h)
        {
            K::store2 (p.phase + r * width + h * half, phase[2 * r + h]);
            K::store2 (p.sine + r * width + h * half, sine[2 * r + h]);
            K::store2 (p.cosine + r * width + h * half, cosine[2 * r + h]);
        }
}

// A pass over one, two or four registers of lanes, so that a small pack costs less.
template <typename K, bool filtering, bool trembling>
void runShape (PackLanes& p) noexcept
{
    if (p.groups <= 1)
        runLanes<K, filtering, trembling, 1, false> (p);
    else if (p.groups == 2)
        p.paired ? runLanes<K, filtering, trembling, 2, true> (p) : runLanes<K, filtering, trembling, 2, false> (p);
    else
        p.paired ? runLanes<K, filtering, trembling, 4, true> (p) : runLanes<K, filtering, trembling, 4, false> (p);
}

template <typename K>
void runPackLanes (PackLanes& p) noexcept
{
    if (p.filtering && p.trembling)
        runShape<K, true, true> (p);
    else if (p.filtering)
        runShape<K, true, false> (p);
    else if (p.trembling)
        runShape<K, false, true> (p);
}

[[gnu::flatten]] void runLanesQuad (PackLanes& p) noexcept
{
    runPackLanes<QuadKit> (p);
}

#if VELDMORAN_FX_OCT_LANES
// The same passes built for AVX, chosen at run time so that the build still runs on SSE2 alone.
[[gnu::target ("avx"), gnu::flatten]] void runLanesOct (PackLanes& p) noexcept
{
    runPackLanes<OctKit> (p);
}

// Worked out while the library loads, so the audio thread never meets a first-use guard.
const bool wideLanes = (__builtin_cpu_init(), __builtin_cpu_supports ("avx") != 0);
#else
constexpr bool wideLanes = false;
void runLanesOct (PackLanes&) noexcept {}
#endif
#else
constexpr bool wideLanes = false;
#endif

std::size_t laneWidth() noexcept
{
    return wideLanes ? 8 : 4;
}

// Voice channels per serial pass: up to four registers of lanes, whose filter chains run side by side.
std::size_t lanesPerPass() noexcept
{
    return 4 * laneWidth();
}
} // namespace

// The voices of one serial pass, all with the same sample count, filtering and tremolo.
struct FxBus::LanePack
{
    std::size_t voices = 0;
    std::size_t plan[fxLanes] {};
    std::size_t lanes = 0;
};

int FxBus::planVoice (SignalView voice, VoiceFxState& state, const FxQuad& fx, std::uint64_t start, VoicePlan& plan) const noexcept
{
    if (! prepared || ! chunkOpen || ! voice.isUsable())
        return -1;
    const std::uint64_t n = voice.sampleCount;
    if (start > chunkLength || n > chunkLength - start)
        return -1;
    if (n == 0)
        return 0;

    plan = VoicePlan {};
    plan.voice = voice;
    plan.state = &state;
    plan.start = start;
    plan.samples = n;
    plan.channels = voice.channelCount;
    const float cutoff = unitOr (fx[0], 1.0f);
    plan.delay = unitOr (fx[1], 0.0f);
    plan.reverb = unitOr (fx[2], 0.0f);
    plan.depth = unitOr (fx[3], 0.0f);
    plan.filtering = cutoff < 1.0f;
    plan.trembling = plan.depth > 0.0f;
    plan.sending = plan.delay > 0.0f || plan.reverb > 0.0f;
    if (! plan.filtering && ! plan.trembling && ! plan.sending)
        return 0;

    if (plan.filtering)
    {
        const double nyquistish = std::max (std::min (0.45 * sampleRate, 18000.0), 0.1);
        const double low = std::min (nyquistish, 60.0);
        const double fc = low * std::pow (nyquistish / std::max (low, 0.1), static_cast<double> (cutoff));
        plan.k = static_cast<float> (std::clamp (1.0 - std::exp (-twoPi * fc / sampleRate), 0.0, 1.0));
    }

    double p = std::isfinite (state.phase) ? std::fmod (state.phase, twoPi) : 0.0;
    if (p < 0.0)
        p += twoPi;
    plan.phase = p;
    // The sine of the advancing phase by rotation in double precision, seeded from the phase on
    // every call: the same values as a per-sample sine to float precision, at a fraction of the cost.
    if (plan.trembling)
    {
        plan.sine = std::sin (p);
        plan.cosine = std::cos (p);
    }
    for (std::size_t ch = 0; ch < 2; ++ch)
    {
        plan.lowpass[ch] = state.lowpass[ch];
        plan.primed[ch] = state.primed[ch];
    }
    return 1;
}

// The filter and the tremolo of one plan for sample i, written out per channel.
void FxBus::stepVoice (VoicePlan& v, std::uint64_t i) const noexcept
{
    const float a = v.trembling ? 1.0f + static_cast<float> (v.sine) * v.depth * 0.15f : 1.0f;
    for (std::size_t ch = 0; ch < v.channels; ++ch)
    {
        float& sample = v.voice.channels[ch][i];
        float x = readFinite (sample);
        if (v.filtering)
        {
            float& y = v.lowpass[ch];
            if (v.primed[ch] && std::isfinite (y))
                y = flushState (addFinite (y, (x - y) * v.k));
            else
            {
                y = flushState (x);
                v.primed[ch] = true;
            }
            x = y;
        }
        if (v.trembling)
            x = readFinite (x * a);
        sample = x;
    }
    if (v.trembling)
        advanceTremolo (v.phase, v.sine, v.cosine);
}

inline void FxBus::advanceTremolo (double& phase, double& sine, double& cosine) const noexcept
{
    phase += tremoloIncrement;
    if (phase >= twoPi)
        phase -= twoPi;
    const double nextSine = sine * tremoloStepCosine + cosine * tremoloStepSine;
    cosine = cosine * tremoloStepCosine - sine * tremoloStepSine;
    sine = nextSine;
}

// The filter and tremolo of several voices side by side, one voice channel per lane, each lane
// doing the float and double operations of stepVoice in the same order. The first sample goes
// through stepVoice, so that from the second on every filtering lane is primed and finite.
void FxBus::runSerial (VoicePlan* plans, std::size_t count) noexcept
{
    bool placed[fxPlanned] {};
    for (std::size_t p = 0; p < count; ++p)
        if (plans[p].serial())
            stepVoice (plans[p], 0);
        else
            placed[p] = true;

    for (std::size_t lead = 0; lead < count; ++lead)
    {
        if (placed[lead])
            continue;
        const VoicePlan& like = plans[lead];
        LanePack pack;
        for (std::size_t p = lead; p < count; ++p)
        {
            const VoicePlan& v = plans[p];
            if (placed[p] || v.samples != like.samples || v.filtering != like.filtering || v.trembling != like.trembling
                || pack.lanes + v.channels > lanesPerPass())
                continue;
            pack.plan[pack.voices++] = p;
            pack.lanes += v.channels;
            placed[p] = true;
        }
        runPack (plans, pack);
    }
}

void FxBus::runPack (VoicePlan* plans, const LanePack& pack) noexcept
{
    const VoicePlan& like = plans[pack.plan[0]];
    if (like.samples <= 1)
        return;

#if VELDMORAN_STEREO_SSE2
    PackLanes lanes;
    const std::size_t width = laneWidth();
    lanes.groups = pack.lanes <= width ? 1 : (pack.lanes <= 2 * width ? 2 : 4);
    bool paired = lanes.groups >= 2;
    for (std::size_t w = 0; w < pack.voices; ++w)
        paired = paired && plans[pack.plan[w]].channels == 2;
    lanes.paired = paired;

    // Where each voice channel goes, and which rotation lane holds each voice's tremolo.
    std::size_t laneOf[fxLanes][2] {};
    std::size_t turnOf[fxLanes] {};
    for (std::size_t w = 0, next = 0; w < pack.voices; ++w)
    {
        const VoicePlan& v = plans[pack.plan[w]];
        for (std::size_t ch = 0; ch < v.channels; ++ch)
        {
            const std::size_t l = paired ? w + ch * (lanes.groups * width / 2) : next++;
            laneOf[w][ch] = l;
            lanes.channel[l] = v.voice.channels[ch];
            lanes.lowpass[l] = v.lowpass[ch];
            lanes.k[l] = v.k;
            if (! paired || ch == 0)
            {
                lanes.depth[l] = v.depth;
                lanes.phase[l] = v.phase;
                lanes.sine[l] = v.sine;
                lanes.cosine[l] = v.cosine;
            }
        }
        turnOf[w] = laneOf[w][0];
    }
    lanes.samples = static_cast<std::size_t> (like.samples);
    lanes.increment = tremoloIncrement;
    lanes.stepSine = tremoloStepSine;
    lanes.stepCosine = tremoloStepCosine;
    lanes.filtering = like.filtering;
    lanes.trembling = like.trembling;

    if (wideLanes)
        runLanesOct (lanes);
    else
        runLanesQuad (lanes);

    for (std::size_t w = 0; w < pack.voices; ++w)
    {
        VoicePlan& v = plans[pack.plan[w]];
        for (std::size_t ch = 0; ch < v.channels; ++ch)
            v.lowpass[ch] = lanes.lowpass[laneOf[w][ch]];
        v.phase = lanes.phase[turnOf[w]];
        v.sine = lanes.sine[turnOf[w]];
        v.cosine = lanes.cosine[turnOf[w]];
    }
#else
    for (std::size_t w = 0; w < pack.voices; ++w)
        for (std::uint64_t i = 1; i < like.samples; ++i)
            stepVoice (plans[pack.plan[w]], i);
#endif
}


namespace
{
#if VELDMORAN_STEREO_SSE2
// bus[i] = addFinite (bus[i], product) for a whole register of lanes, in double as the scalar form.
template <typename K>
void addToBus (float* bus, typename K::F product, typename K::D top, typename K::D bottom) noexcept
{
    constexpr std::size_t half = K::width / 2;
    const auto low = K::clampD (K::addD (K::loadWide (bus), K::widenLow (product)), top, bottom);
    const auto high = K::clampD (K::addD (K::loadWide (bus + half), K::widenHigh (product)), top, bottom);
    K::store (bus, K::narrow (low, high));
}

// addSend to the delay and the reverb bus at once (each only when its amount is above 0), the
// source read once; true when any product is not zero.
template <typename K, bool toDelay, bool toReverb>
bool addSendsWith (float* delayBus, float* reverbBus, const float* source, float delayAmount, float reverbAmount,
                   std::size_t n) noexcept
{
    using F = typename K::F;
    constexpr std::size_t width = K::width;
    const auto top = K::splatD (3.4028234663852886e38), bottom = K::splatD (-3.4028234663852886e38);
    const F delayGain = K::splat (delayAmount), reverbGain = K::splat (reverbAmount);
    F any = K::zero();
    std::size_t i = 0;
    for (; i + width <= n; i += width)
    {
        F x = K::load (source + i);
        x = K::whereFinite (x, x);
        if constexpr (toDelay)
        {
            const F product = K::mul (x, delayGain);
            addToBus<K> (delayBus + i, product, top, bottom);
            any = K::either (any, K::nonZero (product));
        }
        if constexpr (toReverb)
        {
            const F product = K::mul (x, reverbGain);
            addToBus<K> (reverbBus + i, product, top, bottom);
            any = K::either (any, K::nonZero (product));
        }
    }
    bool sent = K::anyLane (any);
    for (; i < n; ++i)
    {
        const float x = readFinite (source[i]);
        if constexpr (toDelay)
        {
            const float product = x * delayAmount;
            delayBus[i] = addFinite (delayBus[i], product);
            sent = sent || product != 0.0f;
        }
        if constexpr (toReverb)
        {
            const float product = x * reverbAmount;
            reverbBus[i] = addFinite (reverbBus[i], product);
            sent = sent || product != 0.0f;
        }
    }
    return sent;
}

template <typename K>
bool addSendsLanes (float* delayBus, float* reverbBus, const float* source, float delayAmount, float reverbAmount,
                    std::size_t n) noexcept
{
    if (delayAmount > 0.0f && reverbAmount > 0.0f)
        return addSendsWith<K, true, true> (delayBus, reverbBus, source, delayAmount, reverbAmount, n);
    if (delayAmount > 0.0f)
        return addSendsWith<K, true, false> (delayBus, reverbBus, source, delayAmount, reverbAmount, n);
    if (reverbAmount > 0.0f)
        return addSendsWith<K, false, true> (delayBus, reverbBus, source, delayAmount, reverbAmount, n);
    return false;
}

[[gnu::flatten]] bool addSendsQuad (float* delayBus, float* reverbBus, const float* source, float delayAmount,
                                    float reverbAmount, std::size_t n) noexcept
{
    return addSendsLanes<QuadKit> (delayBus, reverbBus, source, delayAmount, reverbAmount, n);
}

#if VELDMORAN_FX_OCT_LANES
[[gnu::target ("avx"), gnu::flatten]] bool addSendsOct (float* delayBus, float* reverbBus, const float* source,
                                                      float delayAmount, float reverbAmount, std::size_t n) noexcept
{
    return addSendsLanes<OctKit> (delayBus, reverbBus, source, delayAmount, reverbAmount, n);
}
#else
bool addSendsOct (float*, float*, const float*, float, float, std::size_t) noexcept
{
    return false;
}
#endif
#endif

// The delay and reverb sends of one voice channel.
bool addSends (float* delayBus, float* reverbBus, const float* source, float delayAmount, float reverbAmount,
               std::size_t n) noexcept
{
#if VELDMORAN_STEREO_SSE2
    if (wideLanes)
        return addSendsOct (delayBus, reverbBus, source, delayAmount, reverbAmount, n);
    return addSendsQuad (delayBus, reverbBus, source, delayAmount, reverbAmount, n);
#else
    bool sent = false;
    for (std::size_t i = 0; i < n; ++i)
    {
        const float x = readFinite (source[i]);
        for (const auto& [amount, bus] : { std::pair { delayAmount, delayBus }, std::pair { reverbAmount, reverbBus } })
            if (amount > 0.0f)
            {
                const float product = x * amount;
                bus[i] = addFinite (bus[i], product);
                sent = sent || product != 0.0f;
            }
    }
    return sent;
#endif
}
#if VELDMORAN_STEREO_SSE2
// addFinite (a, b) for a register of lanes whose b is finite: only a needs the check (a float
// is finite exactly when its widened double is, and two widened floats never overflow a double).
template <typename K>
typename K::F addToFinite (typename K::F a, typename K::F b, typename K::D top, typename K::D bottom) noexcept
{
    const typename K::F x = K::whereFinite (a, a);
    const auto low = K::clampD (K::addD (K::widenLow (x), K::widenLow (b)), top, bottom);
    const auto high = K::clampD (K::addD (K::widenHigh (x), K::widenHigh (b)), top, bottom);
    return K::narrow (low, high);
}

// out[i] = addFinite (out[i], 0): what mixing in silent returns does to the output.
template <typename K>
void addSilenceLanes (float* out, std::size_t n) noexcept
{
    const auto top = K::splatD (3.4028234663852886e38), bottom = K::splatD (-3.4028234663852886e38);
    std::size_t i = 0;
    for (; i + K::width <= n; i += K::width)
        K::store (out + i, addToFinite<K> (K::load (out + i), K::zero(), top, bottom));
    for (; i < n; ++i)
        out[i] = addFinite (out[i], 0.0f);
}

// Runs one delay or comb line over count samples: tap[i] gets the value read, the line gets
// send[i] plus that value times feedback. The line is walked in contiguous runs between wraps.
// quiet counts the zeros written last in a row; once it reaches the length, the line is all zero.
template <typename K>
void walkLineLanes (float* line, std::size_t size, std::uint64_t& position, std::uint64_t& quiet, const float* send,
                    float feedback, float* tap, std::size_t count) noexcept
{
    constexpr std::size_t width = K::width;
    const auto top = K::splatD (3.4028234663852886e38), bottom = K::splatD (-3.4028234663852886e38);
    const typename K::F gain = K::splat (feedback);
    std::size_t pos = position < size ? static_cast<std::size_t> (position) : 0;
    for (std::size_t i = 0; i < count;)
    {
        const std::size_t run = std::min (count - i, size - pos);
        float* at = line + pos;
        const float* in = send + i;
        float* read = tap + i;
        std::size_t t = 0;
        for (; t + width <= run; t += width)
        {
            typename K::F y = K::load (at + t);
            y = K::whereFinite (y, y);
            K::store (read + t, y);
            // The send is a bus value and y times a feedback below 1 is finite: the sum needs
            // no checks, and the flush only its lower bound.
            const auto low = K::clampD (K::addD (K::loadWide (in + t), K::widenLow (K::mul (y, gain))), top, bottom);
            const auto high = K::clampD (K::addD (K::loadWide (in + t + width / 2), K::widenHigh (K::mul (y, gain))), top, bottom);
            K::store (at + t, K::flushFinite (K::narrow (low, high)));
        }
        for (; t < run; ++t)
        {
            const float y = readFinite (at[t]);
            read[t] = y;
            at[t] = flushState (addFinite (in[t], y * feedback));
        }

        // The last value written that is not zero, looked for from the end (usually the last one).
        std::size_t end = run;
        while (end >= width && K::allZeroBits (K::load (at + end - width)))
            end -= width;
        while (end > 0 && isZeroBits (at[end - 1]))
            --end;
        quiet = end == 0 ? quiet + run : run - end;

        pos += run;
        if (pos >= size)
            pos = 0;
        i += run;
    }
    position = pos;
}

// out[i] = addFinite (out[i], addFinite (d · delayReturn, (((0 + c0) + c1) + c2) + c3) · reverbReturn).
template <typename K>
void mixReturnsLanes (float* out, const float* delayTap, const float* const* combTaps, float delayGain, float reverbGain,
                      std::size_t n) noexcept
{
    using F = typename K::F;
    const auto top = K::splatD (3.4028234663852886e38), bottom = K::splatD (-3.4028234663852886e38);
    const F delayScale = K::splat (delayGain), reverbScale = K::splat (reverbGain);
    std::size_t i = 0;
    for (; i + K::width <= n; i += K::width)
    {
        F combSum = K::zero();
        for (std::size_t k = 0; k < 4; ++k)
        {
            const F c = K::load (combTaps[k] + i);
            combSum = K::narrow (K::clampD (K::addD (K::widenLow (combSum), K::widenLow (c)), top, bottom),
                                 K::clampD (K::addD (K::widenHigh (combSum), K::widenHigh (c)), top, bottom));
        }
        const F d = K::mul (K::load (delayTap + i), delayScale);
        const F r = K::mul (combSum, reverbScale);
        const F wet = K::narrow (K::clampD (K::addD (K::widenLow (d), K::widenLow (r)), top, bottom),
                                 K::clampD (K::addD (K::widenHigh (d), K::widenHigh (r)), top, bottom));
        K::store (out + i, addToFinite<K> (K::load (out + i), wet, top, bottom));
    }
    for (; i < n; ++i)
    {
        float combSum = 0.0f;
        for (std::size_t k = 0; k < 4; ++k)
            combSum = addFinite (combSum, combTaps[k][i]);
        out[i] = addFinite (out[i], addFinite (delayTap[i] * delayGain, combSum * reverbGain));
    }
}

[[gnu::flatten]] void addSilenceQuad (float* out, std::size_t n) noexcept
{
    addSilenceLanes<QuadKit> (out, n);
}

[[gnu::flatten]] void walkLineQuad (float* line, std::size_t size, std::uint64_t& position, std::uint64_t& quiet,
                                    const float* send, float feedback, float* tap, std::size_t count) noexcept
{
    walkLineLanes<QuadKit> (line, size, position, quiet, send, feedback, tap, count);
}

[[gnu::flatten]] void mixReturnsQuad (float* out, const float* delayTap, const float* const* combTaps, float delayGain,
                                      float reverbGain, std::size_t n) noexcept
{
    mixReturnsLanes<QuadKit> (out, delayTap, combTaps, delayGain, reverbGain, n);
}

#if VELDMORAN_FX_OCT_LANES
[[gnu::target ("avx"), gnu::flatten]] void addSilenceOct (float* out, std::size_t n) noexcept
{
    addSilenceLanes<OctKit> (out, n);
}

[[gnu::target ("avx"), gnu::flatten]] void walkLineOct (float* line, std::size_t size, std::uint64_t& position,
                                                      std::uint64_t& quiet, const float* send, float feedback, float* tap,
                                                      std::size_t count) noexcept
{
    walkLineLanes<OctKit> (line, size, position, quiet, send, feedback, tap, count);
}

[[gnu::target ("avx"), gnu::flatten]] void mixReturnsOct (float* out, const float* delayTap, const float* const* combTaps,
                                                        float delayGain, float reverbGain, std::size_t n) noexcept
{
    mixReturnsLanes<OctKit> (out, delayTap, combTaps, delayGain, reverbGain, n);
}
#endif
#endif

void addSilence (float* out, std::size_t n) noexcept
{
#if VELDMORAN_STEREO_SSE2 && VELDMORAN_FX_OCT_LANES
    if (wideLanes)
        return addSilenceOct (out, n);
#endif
#if VELDMORAN_STEREO_SSE2
    addSilenceQuad (out, n);
#else
    for (std::size_t i = 0; i < n; ++i)
        out[i] = addFinite (out[i], 0.0f);
#endif
}

void walkLine (std::vector<float>& line, std::uint64_t& position, std::uint64_t& quiet, const float* send,
               float feedback, float* tap, std::size_t count) noexcept
{
#if VELDMORAN_STEREO_SSE2 && VELDMORAN_FX_OCT_LANES
    if (wideLanes)
        return walkLineOct (line.data(), line.size(), position, quiet, send, feedback, tap, count);
#endif
#if VELDMORAN_STEREO_SSE2
    walkLineQuad (line.data(), line.size(), position, quiet, send, feedback, tap, count);
#else
    const std::size_t size = line.size();
    std::size_t pos = position < size ? static_cast<std::size_t> (position) : 0;
    for (std::size_t i = 0; i < count;)
    {
        const std::size_t run = std::min (count - i, size - pos);
        std::ptrdiff_t lastNonZero = -1;
        for (std::size_t t = 0; t < run; ++t)
        {
            const float y = readFinite (line[pos + t]);
            tap[i + t] = y;
            line[pos + t] = flushState (addFinite (send[i + t], y * feedback));
            if (! isZeroBits (line[pos + t]))
                lastNonZero = static_cast<std::ptrdiff_t> (t);
        }
        quiet = lastNonZero < 0 ? quiet + run : run - 1 - static_cast<std::size_t> (lastNonZero);
        pos += run;
        if (pos >= size)
            pos = 0;
        i += run;
    }
    position = pos;
#endif
}

void mixReturns (float* out, const float* delayTap, const float* const* combTaps, float delayGain, float reverbGain,
                 std::size_t n) noexcept
{
#if VELDMORAN_STEREO_SSE2 && VELDMORAN_FX_OCT_LANES
    if (wideLanes)
        return mixReturnsOct (out, delayTap, combTaps, delayGain, reverbGain, n);
#endif
#if VELDMORAN_STEREO_SSE2
    mixReturnsQuad (out, delayTap, combTaps, delayGain, reverbGain, n);
#else
    for (std::size_t i = 0; i < n; ++i)
    {
        float combSum = 0.0f;
        for (std::size_t k = 0; k < 4; ++k)
            combSum = addFinite (combSum, combTaps[k][i]);
        out[i] = addFinite (out[i], addFinite (delayTap[i] * delayGain, combSum * reverbGain));
    }
#endif
}

} // namespace

// The sends of one voice (after its filter and tremolo) and the state it keeps.
void FxBus::finishVoice (const VoicePlan& v) noexcept
{
    // Any non-zero send wakes the returns.
    bool active = false;
    const float* left = v.voice.channels[0];
    const float* right = v.channels > 1 ? v.voice.channels[1] : left;
    const auto n = static_cast<std::size_t> (v.samples);
    for (std::size_t ch = 0; ch < 2; ++ch)
        active = addSends (delaySend[ch].data() + v.start, reverbSend[ch].data() + v.start, ch == 0 ? left : right,
                           v.delay, v.reverb, n)
                 || active;

    for (std::size_t ch = 0; ch < 2; ++ch)
    {
        v.state->lowpass[ch] = v.lowpass[ch];
        v.state->primed[ch] = v.primed[ch];
    }
    if (active)
    {
        sendsActive = true;
        sendsSeen = true;
        sentThisChunk = true;
    }
    if (v.trembling)
        v.state->phase = v.phase;
}

bool FxBus::processVoice (SignalView voice, VoiceFxState& state, const FxQuad& fx, std::uint64_t start) noexcept
{
    VoicePlan plan;
    const int planned = planVoice (voice, state, fx, start, plan);
    if (planned <= 0)
        return planned == 0;
    runSerial (&plan, 1);
    finishVoice (plan);
    return true;
}

void FxBus::processVoices (const FxVoiceJob* jobs, std::size_t count) noexcept
{
    if (jobs == nullptr)
        return;
    VoicePlan plans[fxPlanned];
    for (std::size_t done = 0; done < count;)
    {
        std::size_t planned = 0;
        for (; done < count && planned < fxPlanned; ++done)
            if (jobs[done].state != nullptr
                && planVoice (jobs[done].voice, *jobs[done].state, jobs[done].fx, jobs[done].start, plans[planned]) > 0)
                ++planned;
        runSerial (plans, planned);
        for (std::size_t p = 0; p < planned; ++p)
            finishVoice (plans[p]);
    }
}

bool FxBus::linesSilent() const noexcept
{
    for (std::size_t ch = 0; ch < 2; ++ch)
    {
        if (delayQuiet[ch] < delayLine[ch].size())
            return false;
        for (std::size_t k = 0; k < 4; ++k)
            if (combQuiet[ch][k] < combs[ch].lines[k].size())
                return false;
    }
    return true;
}

bool FxBus::renderReturns (SignalView output) noexcept
{
    if (! prepared || ! chunkOpen || ! output.isUsable() || output.sampleCount != chunkLength)
        return false;

    // With nothing sent and every line at exact zero, running the lines would only write zeros
    // and mix silence in: only the effect of that mix on the output and the line positions remain.
    if (sendsActive && ! sentThisChunk && linesSilent())
        sendsActive = false;

    if (sendsActive)
    {
        constexpr std::size_t stretch = 256;
        alignas (16) float delayTap[stretch];
        alignas (16) float combTap[4][stretch];
        const float* const combTaps[4] { combTap[0], combTap[1], combTap[2], combTap[3] };

        for (std::size_t j = 0; j < 2; ++j)
        {
            float* out = j < output.channelCount ? output.channels[j] : nullptr;
            for (std::uint64_t from = 0; from < chunkLength; from += stretch)
            {
                const auto count = static_cast<std::size_t> (std::min<std::uint64_t> (stretch, chunkLength - from));
                walkLine (delayLine[j], delayPos[j], delayQuiet[j], delaySend[j].data() + from, delayFeedback, delayTap, count);
                for (std::size_t k = 0; k < 4; ++k)
                    walkLine (combs[j].lines[k], combPos[j][k], combQuiet[j][k], reverbSend[j].data() + from,
                              combFeedback[k], combTap[k], count);
                if (out != nullptr)
                    mixReturns (out + from, delayTap, combTaps, delayReturn, reverbReturn, count);
            }
        }
    }
    else if (sendsSeen)
    {
        for (std::size_t j = 0; j < 2; ++j)
        {
            delayPos[j] = (delayPos[j] + chunkLength) % delayLine[j].size();
            delayQuiet[j] += chunkLength;
            for (std::size_t k = 0; k < 4; ++k)
            {
                combPos[j][k] = (combPos[j][k] + chunkLength) % combs[j].lines[k].size();
                combQuiet[j][k] += chunkLength;
            }
            if (j < output.channelCount)
                addSilence (output.channels[j], static_cast<std::size_t> (chunkLength));
        }
    }

    chunkLength = 0;
    chunkOpen = false;
    return true;
}

} // namespace veldmoran
