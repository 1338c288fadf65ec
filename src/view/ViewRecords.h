#pragma once

#include "engine/HitTriggerNotice.h"
#include "processor/DisplaySnapshot.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

namespace veldmoran
{
// A sound's identity across snapshots: the first 16 bytes of its id, zero-padded.
using SampleKey = DisplaySampleId;

bool isSampleKeyEmpty (const SampleKey& key) noexcept;

struct ViewParticle
{
    float x = 0.0f, y = 0.0f;
    float velocityX = 0.0f, velocityY = 0.0f; // pixels per second
    float age = 0.0f, lifetime = 0.0f;        // seconds
    float size = 0.0f, alpha = 0.0f;
    float wobbleAmplitude = 0.0f, wobblePhase = 0.0f, wobbleFrequency = 0.0f;
    SampleKey sampleKey {};
    juce::uint32 colour = 0xfff5db44;
    bool active = false;
};

struct ViewGlowMark
{
    enum Kind : std::uint8_t { sound = 0, hit = 1 };
    float age = 0.0f, length = 0.0f, attack = 0.0f, strength = 0.0f;
    std::uint64_t hitId = 0, absoluteBar = 0;
    SampleKey sampleKey {};
    std::uint8_t kind = sound;
    bool active = false;
};

// A triggered hit waiting for its moment on the interface clock.
struct ViewPulse
{
    HitTriggerNotice notice;
    double dueMs = 0.0, expiryMs = 0.0;
    bool soundDone = false, hitDone = false;
    bool active = false;
};

struct TriggerRibbon
{
    std::uint64_t seed = 0;
    float age = 0.0f, life = 0.0f, growthTime = 0.0f, strength = 0.0f;
    std::uint8_t role = 0;
    bool active = false;
};

// One point of a draw stroke, with the centre of the drawer cell it came from.
struct StrokePoint
{
    std::uint64_t absoluteBar = 0;
    double beat = 0.0;
    std::uint8_t role = 4;
    float velocity = 0.75f;
    juce::Point<float> cellCentre {};
};

// Place of a hit in its stack of hits sharing one step.
struct StackSlot
{
    std::uint32_t index = 0;
    std::uint32_t size = 1;
};

struct HitIdentity
{
    std::uint64_t hitId = 0;
    std::uint64_t absoluteBar = 0;
    bool operator== (const HitIdentity&) const = default;
};
} // namespace veldmoran
