#pragma once

#include "library/AnalyzerSettings.h"

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace veldmoran
{
// The 18 analysis values of one sound, in their fixed index order.
struct SoundFeatures
{
    static constexpr std::size_t count = 18;

    float rms = 0.0f;               // 0
    float peak = 0.0f;              // 1
    float durationSeconds = 0.0f;   // 2
    float transientStrength = 0.0f; // 3
    float centroidHz = 0.0f;        // 4
    float rolloffHz = 0.0f;         // 5
    float flatness = 0.0f;          // 6
    float lowRatio = 0.0f;          // 7
    float midRatio = 0.0f;          // 8
    float highRatio = 0.0f;         // 9
    float zeroCrossingRate = 0.0f;  // 10
    float attackSeconds = 0.0f;     // 11
    float decaySeconds = 0.0f;      // 12
    float noisiness = 0.0f;         // 13
    float tonality = 0.0f;          // 14
    float pitchHz = 0.0f;           // 15
    float dynamicRangeDb = 0.0f;    // 16
    float crestFactor = 0.0f;       // 17

    // Values by index, for the cache file and tests.
    std::array<float, count> toArray() const noexcept;
    static SoundFeatures fromArray (const std::array<float, count>& values) noexcept;
    bool allFinite() const noexcept;

    bool operator== (const SoundFeatures&) const = default;
};

// Non-owning view of one sound's audio; the caller keeps the samples alive during the call.
struct AudioSpan
{
    const float* channel0 = nullptr;
    const float* channel1 = nullptr; // null for mono
    std::uint64_t numChannels = 0;
    std::uint64_t numFrames = 0;
    double sampleRate = 0.0;
};

// True when analyseSound can measure the span: frames, a finite positive rate, one or two channels with data.
bool isAnalysableSpan (const AudioSpan& span) noexcept;

// Measures one sound; unusable input yields all zeros. Off the audio thread only (allocates).
SoundFeatures analyseSound (const AnalyzerSettings& settings, const AudioSpan& span);

// FFT size for N frames: the next power of two of min(maxFftSize, N), kept within the settings' sizes.
std::uint64_t spectrumSize (const AnalyzerSettings& settings, std::uint64_t numFrames) noexcept;

// Start frames of the spectrum frames (half-overlapping, one end-aligned; spread evenly when too many).
std::vector<std::uint64_t> spectrumFrameStarts (std::uint64_t numFrames, std::uint64_t fftSize, std::uint64_t maxFrames);

// (pitch in Hz or 0, confidence 0..1) by normalised autocorrelation of a decimated excerpt.
std::pair<float, float> estimatePitch (const std::vector<float>& mono, double sampleRate,
                                       float minPitchHz, float maxPitchHz, float flatness);

// Unscaled forward DFT in place; the length must be a power of two.
void fftInPlace (std::vector<std::complex<double>>& data);

// Linearly interpolated order statistic at fraction p; 0 for no values.
double percentile (std::vector<double> values, double fraction);
} // namespace veldmoran
