#pragma once

// Two audio channels processed side by side in one SIMD register. Every operation is the
// lane-wise IEEE single-precision equivalent of the scalar one, so code written once for
// `float` and for `StereoLane` gives bit-identical results per channel.

#include <bit>
#include <cmath>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define VELDMORAN_STEREO_SSE2 1
#endif

#if defined(__GNUC__) || defined(__clang__)
#define VELDMORAN_LANE_INLINE [[gnu::always_inline]] inline
#elif defined(_MSC_VER)
#define VELDMORAN_LANE_INLINE __forceinline
#else
#define VELDMORAN_LANE_INLINE inline
#endif

namespace veldmoran::lanes
{

// Scalar forms, so generic code also runs on plain floats.
inline bool greater (float a, float b) noexcept { return a > b; }
inline bool less (float a, float b) noexcept { return a < b; }
inline bool atLeast (float a, float b) noexcept { return a >= b; }
inline bool atMost (float a, float b) noexcept { return a <= b; }
inline bool both (bool a, bool b) noexcept { return a & b; }
inline bool negate (bool a) noexcept { return ! a; }
inline float pick (bool m, float a, float b) noexcept { return m ? a : b; }
inline float magnitude (float x) noexcept { return std::abs (x); }

#if VELDMORAN_STEREO_SSE2
struct StereoMask
{
    __m128 m;
};

struct StereoLane
{
    __m128 v;

    StereoLane() noexcept : v (_mm_setzero_ps()) {}
    StereoLane (__m128 x) noexcept : v (x) {}
    StereoLane (float x) noexcept : v (_mm_set1_ps (x)) {}
    StereoLane (float left, float right) noexcept : v (_mm_set_ps (0.0f, 0.0f, right, left)) {}

    float left() const noexcept { return _mm_cvtss_f32 (v); }
    float right() const noexcept { return _mm_cvtss_f32 (_mm_shuffle_ps (v, v, 1)); }
};

inline StereoLane operator+ (StereoLane a, StereoLane b) noexcept { return _mm_add_ps (a.v, b.v); }
inline StereoLane operator- (StereoLane a, StereoLane b) noexcept { return _mm_sub_ps (a.v, b.v); }
inline StereoLane operator* (StereoLane a, StereoLane b) noexcept { return _mm_mul_ps (a.v, b.v); }
inline StereoLane operator/ (StereoLane a, StereoLane b) noexcept { return _mm_div_ps (a.v, b.v); }
inline StereoLane& operator+= (StereoLane& a, StereoLane b) noexcept { return a = a + b; }

inline StereoMask greater (StereoLane a, StereoLane b) noexcept { return { _mm_cmpgt_ps (a.v, b.v) }; }
inline StereoMask less (StereoLane a, StereoLane b) noexcept { return { _mm_cmplt_ps (a.v, b.v) }; }
inline StereoMask atLeast (StereoLane a, StereoLane b) noexcept { return { _mm_cmpge_ps (a.v, b.v) }; }
inline StereoMask atMost (StereoLane a, StereoLane b) noexcept { return { _mm_cmple_ps (a.v, b.v) }; }
inline StereoMask both (StereoMask a, StereoMask b) noexcept { return { _mm_and_ps (a.m, b.m) }; }
inline StereoMask negate (StereoMask a) noexcept
{
    return { _mm_xor_ps (a.m, _mm_castsi128_ps (_mm_set1_epi32 (-1))) };
}
inline StereoLane pick (StereoMask m, StereoLane a, StereoLane b) noexcept
{
    return _mm_or_ps (_mm_and_ps (m.m, a.v), _mm_andnot_ps (m.m, b.v));
}
inline StereoLane magnitude (StereoLane x) noexcept
{
    return _mm_andnot_ps (_mm_set1_ps (-0.0f), x.v);
}
#else
struct StereoMask
{
    bool a, b;
};

struct StereoLane
{
    float l = 0.0f, r = 0.0f;

    StereoLane() noexcept = default;
    StereoLane (float x) noexcept : l (x), r (x) {}
    StereoLane (float left, float right) noexcept : l (left), r (right) {}

    float left() const noexcept { return l; }
    float right() const noexcept { return r; }
};

inline StereoLane operator+ (StereoLane a, StereoLane b) noexcept { return { a.l + b.l, a.r + b.r }; }
inline StereoLane operator- (StereoLane a, StereoLane b) noexcept { return { a.l - b.l, a.r - b.r }; }
inline StereoLane operator* (StereoLane a, StereoLane b) noexcept { return { a.l * b.l, a.r * b.r }; }
inline StereoLane operator/ (StereoLane a, StereoLane b) noexcept { return { a.l / b.l, a.r / b.r }; }
inline StereoLane& operator+= (StereoLane& a, StereoLane b) noexcept { return a = a + b; }

inline StereoMask greater (StereoLane a, StereoLane b) noexcept { return { a.l > b.l, a.r > b.r }; }
inline StereoMask less (StereoLane a, StereoLane b) noexcept { return { a.l < b.l, a.r < b.r }; }
inline StereoMask atLeast (StereoLane a, StereoLane b) noexcept { return { a.l >= b.l, a.r >= b.r }; }
inline StereoMask atMost (StereoLane a, StereoLane b) noexcept { return { a.l <= b.l, a.r <= b.r }; }
inline StereoMask both (StereoMask a, StereoMask b) noexcept { return { a.a & b.a, a.b & b.b }; }
inline StereoMask negate (StereoMask a) noexcept { return { ! a.a, ! a.b }; }
inline StereoLane pick (StereoMask m, StereoLane a, StereoLane b) noexcept
{
    return { m.a ? a.l : b.l, m.b ? a.r : b.r };
}
inline StereoLane magnitude (StereoLane x) noexcept { return { std::abs (x.l), std::abs (x.r) }; }
#endif

// Four independent lanes (one voice channel each) in one register: the same lane-wise IEEE
// single-precision operations as StereoLane, with all four lanes live.
#if VELDMORAN_STEREO_SSE2
using QuadLane = StereoLane;
using QuadMask = StereoMask;

inline QuadLane loadQuad (const float* aligned) noexcept { return _mm_load_ps (aligned); }
inline void storeQuad (float* aligned, QuadLane x) noexcept { _mm_store_ps (aligned, x.v); }
#else
struct QuadMask
{
    bool m[4];
};

struct QuadLane
{
    float x[4] { 0.0f, 0.0f, 0.0f, 0.0f };

    QuadLane() noexcept = default;
    QuadLane (float v) noexcept : x { v, v, v, v } {}
};

template <typename F>
inline QuadLane quadMap (QuadLane a, QuadLane b, F f) noexcept
{
    QuadLane r;
    for (int i = 0; i < 4; ++i)
        r.x[i] = f (a.x[i], b.x[i]);
    return r;
}

template <typename F>
inline QuadMask quadTest (QuadLane a, QuadLane b, F f) noexcept
{
    QuadMask r;
    for (int i = 0; i < 4; ++i)
        r.m[i] = f (a.x[i], b.x[i]);
    return r;
}

inline QuadLane operator+ (QuadLane a, QuadLane b) noexcept { return quadMap (a, b, [] (float p, float q) { return p + q; }); }
inline QuadLane operator- (QuadLane a, QuadLane b) noexcept { return quadMap (a, b, [] (float p, float q) { return p - q; }); }
inline QuadLane operator* (QuadLane a, QuadLane b) noexcept { return quadMap (a, b, [] (float p, float q) { return p * q; }); }
inline QuadLane operator/ (QuadLane a, QuadLane b) noexcept { return quadMap (a, b, [] (float p, float q) { return p / q; }); }
inline QuadLane& operator+= (QuadLane& a, QuadLane b) noexcept { return a = a + b; }

inline QuadMask greater (QuadLane a, QuadLane b) noexcept { return quadTest (a, b, [] (float p, float q) { return p > q; }); }
inline QuadMask less (QuadLane a, QuadLane b) noexcept { return quadTest (a, b, [] (float p, float q) { return p < q; }); }
inline QuadMask atLeast (QuadLane a, QuadLane b) noexcept { return quadTest (a, b, [] (float p, float q) { return p >= q; }); }
inline QuadMask atMost (QuadLane a, QuadLane b) noexcept { return quadTest (a, b, [] (float p, float q) { return p <= q; }); }
inline QuadMask both (QuadMask a, QuadMask b) noexcept
{
    return { { a.m[0] & b.m[0], a.m[1] & b.m[1], a.m[2] & b.m[2], a.m[3] & b.m[3] } };
}
inline QuadMask negate (QuadMask a) noexcept { return { { ! a.m[0], ! a.m[1], ! a.m[2], ! a.m[3] } }; }
inline QuadLane pick (QuadMask m, QuadLane a, QuadLane b) noexcept
{
    QuadLane r;
    for (int i = 0; i < 4; ++i)
        r.x[i] = m.m[i] ? a.x[i] : b.x[i];
    return r;
}
inline QuadLane magnitude (QuadLane a) noexcept
{
    QuadLane r;
    for (int i = 0; i < 4; ++i)
        r.x[i] = std::abs (a.x[i]);
    return r;
}

inline QuadLane loadQuad (const float* aligned) noexcept
{
    QuadLane r;
    for (int i = 0; i < 4; ++i)
        r.x[i] = aligned[i];
    return r;
}
inline void storeQuad (float* aligned, QuadLane v) noexcept
{
    for (int i = 0; i < 4; ++i)
        aligned[i] = v.x[i];
}
#endif

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define VELDMORAN_OCT_LANES 1
// Eight independent lanes as a compiler vector: written without intrinsics, so it builds for
// any target; inlined into a function compiled for AVX it becomes one 256-bit register, and
// every operation is still the lane-wise IEEE single-precision one.
typedef float OctFloats __attribute__ ((vector_size (32)));
typedef int OctInts __attribute__ ((vector_size (32)));

struct OctMask
{
    OctInts m;
};

struct OctLane
{
    OctFloats v;

    OctLane() noexcept : v (OctFloats { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f }) {}
    OctLane (OctFloats x) noexcept : v (x) {}
    OctLane (float x) noexcept : v (OctFloats { x, x, x, x, x, x, x, x }) {}
};

VELDMORAN_LANE_INLINE OctLane operator+ (OctLane a, OctLane b) noexcept { return a.v + b.v; }
VELDMORAN_LANE_INLINE OctLane operator- (OctLane a, OctLane b) noexcept { return a.v - b.v; }
VELDMORAN_LANE_INLINE OctLane operator* (OctLane a, OctLane b) noexcept { return a.v * b.v; }
VELDMORAN_LANE_INLINE OctLane operator/ (OctLane a, OctLane b) noexcept { return a.v / b.v; }
VELDMORAN_LANE_INLINE OctLane& operator+= (OctLane& a, OctLane b) noexcept { return a = a + b; }

VELDMORAN_LANE_INLINE OctMask greater (OctLane a, OctLane b) noexcept { return { a.v > b.v }; }
VELDMORAN_LANE_INLINE OctMask less (OctLane a, OctLane b) noexcept { return { a.v < b.v }; }
VELDMORAN_LANE_INLINE OctMask atLeast (OctLane a, OctLane b) noexcept { return { a.v >= b.v }; }
VELDMORAN_LANE_INLINE OctMask atMost (OctLane a, OctLane b) noexcept { return { a.v <= b.v }; }
VELDMORAN_LANE_INLINE OctMask both (OctMask a, OctMask b) noexcept { return { a.m & b.m }; }
VELDMORAN_LANE_INLINE OctMask negate (OctMask a) noexcept { return { ~a.m }; }
VELDMORAN_LANE_INLINE OctLane pick (OctMask m, OctLane a, OctLane b) noexcept
{
    // Each mask lane is all ones or all zeros, so the select is the bitwise one (a blend).
    return m.m ? a.v : b.v;
}
VELDMORAN_LANE_INLINE OctLane magnitude (OctLane x) noexcept
{
    constexpr int bits = 0x7fffffff;
    return (OctFloats) ((OctInts) x.v & OctInts { bits, bits, bits, bits, bits, bits, bits, bits });
}

VELDMORAN_LANE_INLINE OctLane loadOct (const float* p) noexcept
{
    OctFloats r;
    __builtin_memcpy (&r, p, sizeof r);
    return r;
}
VELDMORAN_LANE_INLINE void storeOct (float* p, OctLane x) noexcept { __builtin_memcpy (p, &x.v, sizeof x.v); }
#endif

// Generic forms of the audio-path helpers, identical to their scalar versions lane by lane.
template <typename L>
VELDMORAN_LANE_INLINE L flush (L x) noexcept
{
    const L a = magnitude (x);
    return pick (both (atLeast (a, L (1e-20f)), atMost (a, L (std::numeric_limits<float>::max()))), x, L (0.0f));
}

template <typename L>
VELDMORAN_LANE_INLINE L finiteOrZero (L x) noexcept
{
    return pick (atMost (magnitude (x), L (std::numeric_limits<float>::max())), x, L (0.0f));
}

template <typename L>
VELDMORAN_LANE_INLINE L unit (L x) noexcept
{
    const L c = pick (less (x, L (0.0f)), L (0.0f), pick (greater (x, L (1.0f)), L (1.0f), x));
    return pick (atMost (magnitude (x), L (std::numeric_limits<float>::max())), c, L (0.0f));
}

#if VELDMORAN_STEREO_SSE2
// The same three helpers in fewer instructions for the SIMD lanes (they run many times per
// sample); each gives the generic result bit for bit, -0, denormals, inf and NaN included.

// |x| within [1e-20, max] is a range of bit patterns: shifted so that the top of the range
// lands on the largest int, inf and NaN wrap negative and one signed compare tells. Integer
// compares see denormals as the float compares under DAZ do: below the range.
VELDMORAN_LANE_INLINE StereoLane flush (StereoLane x) noexcept
{
    constexpr int top = 0x7f7fffff;
    constexpr int shift = 0x7fffffff - top;
    const int low = std::bit_cast<int> (1e-20f);
    const __m128i bits = _mm_and_si128 (_mm_castps_si128 (x.v), _mm_set1_epi32 (0x7fffffff));
    const __m128i keep = _mm_cmpgt_epi32 (_mm_add_epi32 (bits, _mm_set1_epi32 (shift)), _mm_set1_epi32 (low + shift - 1));
    return _mm_and_ps (x.v, _mm_castsi128_ps (keep));
}

VELDMORAN_LANE_INLINE StereoLane finiteOrZero (StereoLane x) noexcept
{
    return _mm_and_ps (x.v, _mm_cmple_ps (magnitude (x).v, _mm_set1_ps (std::numeric_limits<float>::max())));
}

// max (0, x) keeps -0 and passes NaN on (the operand order matters); the finite mask drops NaN and inf.
VELDMORAN_LANE_INLINE StereoLane unit (StereoLane x) noexcept
{
    const __m128 clamped = _mm_min_ps (_mm_set1_ps (1.0f), _mm_max_ps (_mm_setzero_ps(), x.v));
    return _mm_and_ps (clamped, _mm_cmple_ps (magnitude (x).v, _mm_set1_ps (std::numeric_limits<float>::max())));
}
#endif

template <typename L>
VELDMORAN_LANE_INLINE void followLanes (L x, L attack, L release, L& state) noexcept
{
    const L coefficient = pick (greater (x, state), attack, release);
    state = flush ((L (1.0f) - coefficient) * x + coefficient * state);
}

template <typename L>
VELDMORAN_LANE_INLINE void follow (L x, float attack, float release, L& state) noexcept
{
    followLanes (x, L (attack), L (release), state);
}

// x below lo gives lo, above hi gives hi, anything else (NaN too) itself.
template <typename L>
VELDMORAN_LANE_INLINE L clampBetween (L x, L lo, L hi) noexcept
{
    return pick (less (x, lo), lo, pick (greater (x, hi), hi, x));
}

#if VELDMORAN_STEREO_SSE2
// maxps and minps return their second operand unless the first wins outright, so with x
// second a NaN passes through as in the generic form.
VELDMORAN_LANE_INLINE StereoLane clampBetween (StereoLane x, StereoLane lo, StereoLane hi) noexcept
{
    return _mm_min_ps (hi.v, _mm_max_ps (lo.v, x.v));
}
#endif

// 13/6 rational fit of tanh, evaluated in Estrin form so that the dependency chain stays short.
template <typename L>
VELDMORAN_LANE_INLINE L tanhApprox (L x) noexcept
{
    const auto small = negate (atLeast (magnitude (x), L (0.0004f)));
    const L lo (-7.90531110763549805f), hi (7.90531110763549805f);
    const L c = clampBetween (x, lo, hi);
    const L t = c * c;
    const L t2 = t * t;
    const L t4 = t2 * t2;
    const L p01 = L (4.89352455891786e-03f) + L (6.37261928875436e-04f) * t;
    const L p23 = L (1.48572235717979e-05f) + L (5.12229709037114e-08f) * t;
    const L p45 = L (-8.60467152213735e-11f) + L (2.00018790482477e-13f) * t;
    const L p = (p01 + p23 * t2 + (p45 + L (-2.76076847742355e-16f) * t2) * t4) * c;
    const L q01 = L (4.89352518554385e-03f) + L (2.26843463243900e-03f) * t;
    const L q23 = L (1.18534705686654e-04f) + L (1.19825839466702e-06f) * t;
    const L q = q01 + q23 * t2;
    return pick (small, x, p / q);
}

} // namespace veldmoran::lanes
