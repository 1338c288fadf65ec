#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace veldmoran
{

// Non-owning view of one or two float channels of a signal.
struct SignalView
{
    float* channels[2] { nullptr, nullptr };
    std::size_t channelCount = 0;
    std::size_t sampleCount = 0;

    // One or two channels, none of them null.
    bool isUsable() const noexcept
    {
        if (channelCount < 1 || channelCount > 2)
            return false;
        for (std::size_t c = 0; c < channelCount; ++c)
            if (channels[c] == nullptr)
                return false;
        return true;
    }

    // The same channels from index start for count samples (the caller checks the bounds).
    SignalView slice (std::size_t start, std::size_t count) const noexcept
    {
        SignalView v;
        v.channelCount = channelCount;
        v.sampleCount = count;
        for (std::size_t c = 0; c < channelCount && c < 2; ++c)
            v.channels[c] = channels[c] != nullptr ? channels[c] + start : nullptr;
        return v;
    }
};

inline constexpr double twoPi = 6.283185307179586476925286766559;

// Sum of the finite ones of a and b, kept within the float range; 0 when that fails.
// Written with selects: it runs several times per sample and voice.
inline float addFinite (double a, double b) noexcept
{
    constexpr double big = std::numeric_limits<double>::max();
    const double fa = std::abs (a) <= big ? a : 0.0;
    const double fb = std::abs (b) <= big ? b : 0.0;
    const double sum = fa + fb;
    constexpr double limit = 3.4028234663852886e38;
    const double clamped = sum < -limit ? -limit : (sum > limit ? limit : sum);
    return std::abs (sum) <= big ? static_cast<float> (clamped) : 0.0f;
}

// x within 0..1 when finite, else the fallback.
inline float unitOr (float x, float fallback) noexcept
{
    return std::isfinite (x) ? std::clamp (x, 0.0f, 1.0f) : fallback;
}

// x within 0..1; 0 when not finite.
inline float clamp01 (float x) noexcept
{
    const bool finite = std::abs (x) <= std::numeric_limits<float>::max();
    const float c = x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
    return finite ? c : 0.0f;
}

inline double clamp01 (double x) noexcept
{
    return std::isfinite (x) ? std::clamp (x, 0.0, 1.0) : 0.0;
}

// Recursive state is kept out of the denormal range and away from NaN/inf.
inline float flushState (float x) noexcept
{
    // Written as one select so that the per-sample paths do not branch (NaN fails both tests).
    const float a = std::abs (x);
    const bool keep = (a >= 1e-20f) & (a <= std::numeric_limits<float>::max());
    return keep ? x : 0.0f;
}

// Smoothstep (3 - 2x)·x² for x in 0..1.
inline float smoothstep (float x) noexcept
{
    return (3.0f - 2.0f * x) * x * x;
}

inline double smoothstep (double x) noexcept
{
    return (3.0 - 2.0 * x) * x * x;
}

// 32-bit xorshift step; returns a noise value in -1..1.
inline float xorshiftNoise (std::uint32_t& state) noexcept
{
    std::uint32_t s = state != 0 ? state : 0x6d2b79f5u;
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    state = s;
    return static_cast<float> (static_cast<double> (s) / 4294967295.0 * 2.0 - 1.0);
}

// Hyperbolic tangent by a 13/6 rational fit, within a few float ulps of std::tanh over the
// whole range but free of libm's slow paths (it runs per sample per voice).
inline float accurateTanh (float x) noexcept
{
    if (! (std::abs (x) >= 0.0004f)) // tiny values and NaN pass through
        return x;
    const float c = std::clamp (x, -7.90531110763549805f, 7.90531110763549805f);
    const float x2 = c * c;
    float p = -2.76076847742355e-16f;
    p = p * x2 + 2.00018790482477e-13f;
    p = p * x2 + -8.60467152213735e-11f;
    p = p * x2 + 5.12229709037114e-08f;
    p = p * x2 + 1.48572235717979e-05f;
    p = p * x2 + 6.37261928875436e-04f;
    p = p * x2 + 4.89352455891786e-03f;
    p *= c;
    float q = 1.19825839466702e-06f;
    q = q * x2 + 1.18534705686654e-04f;
    q = q * x2 + 2.26843463243900e-03f;
    q = q * x2 + 4.89352518554385e-03f;
    return p / q;
}

// One-pole envelope follower with separate attack and release coefficients.
inline void followEnvelope (float x, float attackCoefficient, float releaseCoefficient, float& state) noexcept
{
    const float coefficient = x > state ? attackCoefficient : releaseCoefficient;
    state = flushState ((1.0f - coefficient) * x + coefficient * state);
}

} // namespace veldmoran
