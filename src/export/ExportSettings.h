#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace veldmoran
{
// How an export renders: the editor starts from these defaults and puts the processor's
// current transport and block size in.
struct ExportSettings
{
    double sampleRate = 48000.0;
    double bpm = 120.0; // quarter notes per minute
    int numerator = 4;
    int denominator = 4;
    int maxBlockSize = 512; // bounds the render chunk
    juce::String baseName;
    bool exportLoop = true;
    bool exportStems = true;
    bool exportMidi = true;
    std::int64_t frameLimit = 67108864; // largest render length allowed, in frames
};
} // namespace veldmoran
