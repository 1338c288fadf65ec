#pragma once

#include "library/SoundAnalysis.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace veldmoran
{
// One playable sound (a whole file or a slice). Filled completely before it is shared; never modified after.
struct PreparedSample
{
    std::string id;
    juce::String sourcePath;
    juce::String displayName;
    juce::AudioBuffer<float> audio;
    double sampleRate = 44100.0;
    SoundFeatures features;
    float brightness = 0.5f;
    float punch = 0.5f;
    std::uint64_t sourceStartFrame = 0;
    std::uint64_t sourceEndFrame = 0;
    bool isSlice = false;
    bool truncated = false;
};

// The identity of one library sound as the host state saves it.
struct SampleIdentity
{
    std::string id;
    juce::String path;
    std::int64_t sourceStartFrame = 0;
    std::int64_t sourceEndFrame = 0;
};

// Sounds are the same when their ids are equal byte for byte.
inline bool sameSound (const SampleIdentity& a, const SampleIdentity& b) noexcept { return a.id == b.id; }

// 16 lower-case hex digits: FNV-1a 64 with its own offset basis.
std::string hashSampleId (std::string_view bytes);
std::string makeFileSampleId (const juce::String& path);
std::string makeSliceKeyPrefix (const juce::String& path);
std::string makeSliceCacheKey (const juce::String& path, std::uint64_t startFrame, std::uint64_t endFrame);
std::string makeSliceSampleId (const juce::String& path, std::uint64_t startFrame, std::uint64_t endFrame);
// The path bytes P whose makeSliceKeyPrefix (P) the key begins with and is longer than; empty when
// no path's prefix fits. At most one path fits, as the prefix spells out the path's length.
std::optional<std::string_view> sliceKeyPath (std::string_view key) noexcept;

// File name after the last path separator, without its extension (a leading dot is kept).
juce::String makeFileDisplayName (const juce::String& path);
// "<name> · <number>", the number counted from 1 and padded to max(2, digits of sliceCount).
juce::String makeSliceDisplayName (const juce::String& path, std::uint64_t sliceNumber, std::uint64_t sliceCount);

float brightnessFromCentroid (const SoundFeatures& features);
float punchFromFeatures (const SoundFeatures& features);

// Channels x frames of the sound's audio, saturating; the unit of the sound pool limit.
std::uint64_t poolFloats (const PreparedSample& sample) noexcept;

// Deep copy (audio included), so the copy can take another id without touching the shared record.
std::shared_ptr<PreparedSample> copyPreparedSample (const PreparedSample& sample);
} // namespace veldmoran
