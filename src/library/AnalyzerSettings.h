#pragma once

#include <cstdint>

namespace veldmoran
{
// Settings of the sound analysis. Each analysis service keeps its own normalised copy.
struct AnalyzerSettings
{
    std::uint64_t maxFftSize = 4096;
    std::uint64_t minFftSize = 256;
    std::uint64_t maxFrames = 64;
    float rolloffFraction = 0.85f;
    // Below the toms and snare bodies, so the low share tells a kick from them.
    float lowBandHz = 100.0f;
    float highBandHz = 4000.0f;
    float minPitchHz = 40.0f;
    float maxPitchHz = 2000.0f;
};

// Power-of-two FFT sizes (rounded down, at least 32), 1..1024 frames, finite band and pitch edges in order.
AnalyzerSettings normaliseAnalyzerSettings (AnalyzerSettings settings);
} // namespace veldmoran
