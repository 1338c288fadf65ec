#pragma once

#include "library/SoundAnalysis.h"

#include <cstdint>
#include <vector>

namespace veldmoran
{
struct SlicingSettings
{
    float sensitivity = 0.55f;
    double minGapSeconds = 0.04;
    double maxSliceSeconds = 2.0;
    double keepWholeSeconds = 2.0;
    std::uint64_t maxSlices = 64;
    std::uint64_t maxSourceFrames = 345600000;
    std::uint64_t maxEnvelopeWindows = 1000000;
    // Long enough to span a whole cycle of |x| for tones down to 50 Hz, so the
    // level follows a hit's decay rather than its single wave cycles.
    double windowSeconds = 0.01;
    float silenceFloor = 1e-7f;
};

enum SliceKind : std::uint8_t
{
    sliceKindFirst = 0,
    sliceKindOnset = 1,
    sliceKindForced = 2,
};

enum SliceStatus : std::uint8_t
{
    sliceStatusOnsets = 0,
    sliceStatusKeptWhole = 1,
    sliceStatusSilent = 2,
    sliceStatusNoOnsets = 3,
    sliceStatusInvalidInput = 4,
    sliceStatusTooLong = 5,
};

struct Slice
{
    std::uint64_t startFrame = 0;
    std::uint64_t endFrame = 0;
    float score = 0.0f;
    std::uint8_t kind = sliceKindFirst;
};

struct SliceList
{
    std::vector<Slice> slices;
    std::uint8_t status = sliceStatusInvalidInput;
    std::uint64_t windowFrames = 0;
    bool sliceLimitReached = false;
};

struct Onset
{
    std::uint64_t frame = 0;
    float strength = 0.0f;
};

struct SliceCut
{
    std::uint64_t frame = 0;
    float score = 0.0f;
    std::uint8_t kind = sliceKindFirst;
};

SlicingSettings normaliseSlicingSettings (SlicingSettings settings);

// Where to cut one decoded file: at its strongest onsets, with forced cuts
// wherever a slice would otherwise exceed the maximum slice length.
SliceList detectSlices (const SlicingSettings& settings, const AudioSpan& span);

std::vector<Onset> detectOnsets (const AudioSpan& span, const std::vector<double>& envelope, std::uint64_t windowFrames,
                                 std::uint64_t minGapFrames, float sensitivity);

void buildSlicesFromCuts (SliceList& list, std::uint64_t frameCount, const std::vector<SliceCut>& cuts);

std::uint64_t secondsToFrameCount (double seconds, double sampleRate, bool upward);

double frameMagnitude (const AudioSpan& span, std::uint64_t frame);
} // namespace veldmoran
