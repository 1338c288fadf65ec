#pragma once

#include "engine/StereoLane.h"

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
    return lanes::unit (x);
}

inline double clamp01 (double x) noexcept
{
    return std::isfinite (x) ? std::clamp (x, 0.0, 1.0) : 0.0;
}

// Recursive state is kept out of the denormal range and away from NaN/inf.
inline float flushState (float x) noexcept
{
    return lanes::flush (x);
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
    return lanes::tanhApprox (x);
}

// One-pole envelope follower with separate attack and release coefficients.
inline void followEnvelope (float x, float attackCoefficient, float releaseCoefficient, float& state) noexcept
{
    lanes::follow (x, attackCoefficient, releaseCoefficient, state);
}

} // namespace veldmoran
