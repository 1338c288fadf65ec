#pragma once

// Written by tests/reference/export_rules.py from the written rules; do not edit.

#include <cstdint>

namespace veldmoran::test
{
struct FrameCountCase { int bars, numerator, denominator; double bpm, rate; std::int64_t frames; };
// frames -1: "Export frame count is invalid"; -2: over the default frame limit.
inline constexpr FrameCountCase frameCountCases[] = {
    { 4, 4, 4, 120.0, 48000.0, 384000 },
    { 8, 4, 4, 120.0, 48000.0, 768000 },
    { 256, 4, 4, 120.0, 48000.0, 24576000 },
    { 256, 4, 4, 40.0, 48000.0, -2 },
    { 2, 7, 8, 120.0, 48000.0, 168000 },
    { 1, 4, 4, 97.0, 44100.0, 109114 },
    { 32, 3, 4, 133.3, 96000.0, 4148238 },
    { 4, 1, 64, 1000.0, 1000.0, 15 },
    { 64, 5, 16, 87.5, 22050.0, 1209600 },
    { 128, 13, 8, 171.0, 384000.0, -2 },
    { 3, 4, 4, 1e-300, 48000.0, -1 },
};

struct PositionCase { int numerator, denominator, loopBars; bool endless; int bar; double beat, microtiming, position; };
inline constexpr PositionCase positionCases[] = {
    { 4, 4, 2, false, 0, 0.0, -0.1, 7.9 },
    { 4, 4, 2, true, 0, 0.0, -0.1, -0.1 },
    { 4, 4, 2, false, 1, 3.999, 0.01, 0.009000000000000341 },
    { 4, 4, 4, false, 3, 3.99, 0.02, 0.010000000000001563 },
    { 7, 8, 2, false, 1, 2.5, 0.03, 5.7175 },
    { 3, 4, 8, false, 5, 1.25, -0.2, 15.7375 },
    { 4, 4, 256, true, 256, 0.0, -0.05, 1023.95 },
    { 4, 4, 8, false, 7, 3.75, 0.4, 0.14999999999999858 },
    { 6, 8, 1, false, 0, 3.9, 0.5, 0.4249999999999998 },
    { 7, 8, 2, false, 0, 0.35, -0.30625, 0.0 },
};

struct ScheduleHit { std::uint64_t id; int bar; double beat, microtiming; };
struct ScheduledFrame { std::int64_t frame; std::uint64_t id; };
inline constexpr ScheduleHit scheduleAHits[] = {
    { 1, 0, 0.0, 0.0 },
    { 2, 3, 3.99, 0.02 },
    { 3, 0, 0.021316666666666668, 0.0 },
    { 4, 1, 2.0, -0.013 },
    { 5, 0, 0.0, -0.01 },
    { 6, 2, 1.0, 0.0 },
    { 7, 3, 3.99999, 0.0 },
};
inline constexpr std::int64_t scheduleATotalFrames = 384000;
inline constexpr int scheduleAChunkSize = 512;
inline constexpr ScheduledFrame scheduleAFrames[] = {
    { 240, 2 },
    { 0, 1 },
    { 511, 3 },
    { 143688, 4 },
    { 216000, 6 },
    { 383999, 7 },
    { 383760, 5 },
};
inline constexpr ScheduleHit scheduleBHits[] = {
    { 11, 0, 0.0, 0.0 },
    { 12, 0, 1.7, 0.05 },
    { 13, 1, 3.5, 0.2 },
    { 14, 1, 0.25, -0.3 },
    { 15, 0, 0.1, -0.2 },
};
inline constexpr std::int64_t scheduleBTotalFrames = 199162;
inline constexpr int scheduleBChunkSize = 300;
inline constexpr ScheduledFrame scheduleBFrames[] = {
    { 0, 11 },
    { 43744, 12 },
    { 97269, 14 },
    { 192404, 13 },
    { 195960, 15 },
    { 199161, 11 },
};

struct MidiCase { int numerator, denominator, loopBars, bar; double beat, microtiming, velocity; int tick, velocityByte, offTick, endTick; };
inline constexpr MidiCase midiCases[] = {
    { 4, 4, 2, 1, 3.999, 0.01, 0.5, 9, 64, 10, 7680 },
    { 4, 4, 2, 0, 0.0, -0.1, 0.0, 7584, 1, 7585, 7680 },
    { 4, 4, 4, 2, 1.337, 0.003, 1.0, 8966, 127, 8967, 15360 },
    { 7, 8, 2, 1, 2.5, 0.03, 0.77, 5489, 98, 5490, 6720 },
    { 3, 4, 4, 3, 1.25, -0.2, 0.004, 9348, 1, 9349, 11520 },
    { 4, 4, 2, 1, 3.9999, 0.0, 0.3, 7680, 38, 7680, 7680 },
    { 7, 8, 2, 0, 0.1875, 0.0, 0.6, 158, 76, 159, 6720 },
    { 7, 8, 2, 0, 0.0625, 0.0, 0.6, 52, 76, 53, 6720 },
};
} // namespace veldmoran::test
