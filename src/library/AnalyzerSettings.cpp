/*
 * Forces analysis settings into usable values field by field, then raises the maximum FFT size,
 * high band edge and maximum pitch to at least their lower partners.
 */
#include "library/AnalyzerSettings.h"

#include <algorithm>
#include <cmath>

namespace veldmoran
{
namespace
{
std::uint64_t largestPowerOfTwoAtMost (std::uint64_t v) noexcept
{
    if (v <= 1)
        return 1;
    std::uint64_t p = 1;
    // Doubling stops while p is at most v/2, so p never overflows: 1000 gives 512.
    while (p <= v / 2)
        p *= 2;
    return p;
}

float finiteOr (float v, float fallback) noexcept { return std::isfinite (v) ? v : fallback; }
} // namespace

AnalyzerSettings normaliseAnalyzerSettings (AnalyzerSettings s)
{
    // minFftSize 300 with maxFftSize 200 both end at 256.
    s.minFftSize = std::max<std::uint64_t> (32, largestPowerOfTwoAtMost (s.minFftSize));
    s.maxFftSize = std::max (s.minFftSize, largestPowerOfTwoAtMost (s.maxFftSize));
    s.maxFrames = std::clamp<std::uint64_t> (s.maxFrames, 1, 1024);
    s.rolloffFraction = std::clamp (finiteOr (s.rolloffFraction, 0.85f), 0.5f, 0.99f);
    s.lowBandHz = finiteOr (s.lowBandHz, 100.0f);
    s.highBandHz = finiteOr (s.highBandHz, 4000.0f);
    s.minPitchHz = finiteOr (s.minPitchHz, 40.0f);
    s.maxPitchHz = finiteOr (s.maxPitchHz, 2000.0f);
    s.lowBandHz = std::max (s.lowBandHz, 1.0f);
    s.highBandHz = std::max (s.highBandHz, s.lowBandHz);
    s.minPitchHz = std::max (s.minPitchHz, 1.0f);
    s.maxPitchHz = std::max (s.maxPitchHz, s.minPitchHz + 1.0f);
    return s;
}
} // namespace veldmoran
