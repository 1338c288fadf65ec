/*
 * Builds the lasting identities of library sounds and a few values derived from them. Ids are 16
 * hex digits of an FNV-1a hash, taken over a file's UTF-8 path or over a slice key. A slice key
 * joins, with bars, the tag, the path's byte length, the path and the frame range. sliceKeyPath
 * reads the path back by its length, so a path that holds bars still parses. Also builds display
 * names, brightness and punch in 0.03 to 0.97, a sample's pool size in floats, and a deep copy of
 * a sample.
 */
#include "library/PreparedSample.h"

#include <algorithm>
#include <limits>

namespace veldmoran
{
namespace
{
// Every slice key starts with this, so changing it changes every slice id and cache key.
constexpr std::string_view sliceKeyTag = "VELDMORAN_SLICE_V1|";

// The raw UTF-8 bytes without a terminator; the size counts bytes, not characters.
std::string_view utf8Bytes (const juce::String& text) noexcept
{
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}
} // namespace

std::string hashSampleId (std::string_view bytes)
{
    // The seed; changing it changes every id.
    std::uint64_t value = 0x14650fb0739d0383ULL;
    for (const char c : bytes)
    {
        // Cast to unsigned, so a byte of 0x80 or more mixes in as 128 to 255 and is not
        // sign-extended.
        value ^= static_cast<std::uint8_t> (c);
        value *= 0x100000001b3ULL;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string id (16, '0');
    // Filled from the right with the lowest nibble first, so there are always 16 digits with
    // leading zeros, for example 0x1f gives 000000000000001f.
    for (int i = 15; i >= 0; --i)
    {
        id[static_cast<std::size_t> (i)] = digits[value & 0xf];
        value >>= 4;
    }
    return id;
}

std::string makeFileSampleId (const juce::String& path)
{
    return hashSampleId (utf8Bytes (path));
}

std::string makeSliceKeyPrefix (const juce::String& path)
{
    const auto bytes = utf8Bytes (path);
    // For example, the 8-byte path /a|b.wav gives VELDMORAN_SLICE_V1|8|/a|b.wav|.
    std::string key (sliceKeyTag);
    key += std::to_string (bytes.size());
    key += '|';
    key.append (bytes);
    key += '|';
    return key;
}

std::string makeSliceCacheKey (const juce::String& path, std::uint64_t startFrame, std::uint64_t endFrame)
{
    auto key = makeSliceKeyPrefix (path);
    // Frames 0 to 4410 then give VELDMORAN_SLICE_V1|8|/a|b.wav|0|4410.
    key += std::to_string (startFrame);
    key += '|';
    key += std::to_string (endFrame);
    return key;
}

std::optional<std::string_view> sliceKeyPath (std::string_view key) noexcept
{
    // A key without the tag, such as a whole-file path, has no slice path.
    if (key.substr (0, sliceKeyTag.size ()) != sliceKeyTag)
        return std::nullopt;
    std::size_t at = sliceKeyTag.size ();
    std::size_t length = 0;
    const std::size_t digitsStart = at;
    for (; at < key.size () && key[at] >= '0' && key[at] <= '9'; ++at)
    {
        length = length * 10 + (std::size_t) (key[at] - '0');
        // Stops early on many digits, which also keeps the length from overflowing; a length
        // beyond the key cannot fit anyway.
        if (length > key.size ())
            return std::nullopt;
    }
    const std::size_t digits = at - digitsStart;
    // std::to_string writes no leading zero, so "08" is no path's length.
    if (digits == 0 || (digits > 1 && key[digitsStart] == '0'))
        return std::nullopt;
    if (at >= key.size () || key[at] != '|')
        return std::nullopt;
    // Tracing the key above: the tag is 19 bytes, '8' sits at 19 and its bar at 20, so the path
    // starts at 21 and byte 29 must be a bar.
    const std::size_t pathStart = at + 1;
    // The path, its closing bar and at least one byte after it.
    if (key.size () - pathStart < length + 2 || key[pathStart + length] != '|')
        return std::nullopt;
    // The bars inside /a|b.wav stay part of the path, because the length ends the path and no
    // search for a bar is made.
    return key.substr (pathStart, length);
}

std::string makeSliceSampleId (const juce::String& path, std::uint64_t startFrame, std::uint64_t endFrame)
{
    return hashSampleId (makeSliceCacheKey (path, startFrame, endFrame));
}

juce::String makeFileDisplayName (const juce::String& path)
{
    // For example /x/kick.01.wav gives kick.01; the dot > 0 test keeps a name such as .hidden
    // whole.
    const auto name = path.fromLastOccurrenceOf (juce::String::charToString (juce::File::getSeparatorChar()), false, false);
    const int dot = name.lastIndexOfChar ('.');
    return dot > 0 ? name.substring (0, dot) : name;
}

juce::String makeSliceDisplayName (const juce::String& path, std::uint64_t sliceNumber, std::uint64_t sliceCount)
{
    // For example, slice 7 of 120 gives 007, and slice 7 of 5 gives 07.
    const auto width = std::max<std::size_t> (2, std::to_string (sliceCount).size());
    auto number = std::to_string (sliceNumber);
    if (number.size() < width)
        number.insert (0, width - number.size(), '0');
    static const juce::String separator = juce::String (" ") + juce::String (juce::CharPointer_UTF8 ("\xc2\xb7")) + " ";
    return makeFileDisplayName (path) + separator + juce::String (number);
}

float brightnessFromCentroid (const SoundFeatures& f)
{
    // A negative centroid counts as 0 and clamps to 0.03; 2500 Hz gives 0.5, and the curve
    // approaches 1 as the centroid rises.
    const float c = f.centroidHz > 0.0f ? f.centroidHz : 0.0f;
    return std::clamp (c / (c + 2500.0f), 0.03f, 0.97f);
}

float punchFromFeatures (const SoundFeatures& f)
{
    // The weights sum to 1, so punch stays within 0 to 1 before the last clamp; for example full
    // transient strength with no noisiness gives 0.68.
    const float punch = 0.68f * std::clamp (f.transientStrength, 0.0f, 1.0f) + 0.32f * std::clamp (f.noisiness, 0.0f, 1.0f);
    return std::clamp (punch, 0.03f, 0.97f);
}

std::uint64_t poolFloats (const PreparedSample& sample) noexcept
{
    const int channels = sample.audio.getNumChannels();
    const int frames = sample.audio.getNumSamples();
    // A buffer without channels or frames counts as zero floats.
    if (channels <= 0 || frames <= 0)
        return 0;
    const auto c = static_cast<std::uint64_t> (channels), f = static_cast<std::uint64_t> (frames);
    if (f > std::numeric_limits<std::uint64_t>::max() / c)
        return std::numeric_limits<std::uint64_t>::max();
    return c * f;
}

std::shared_ptr<PreparedSample> copyPreparedSample (const PreparedSample& sample)
{
    // Copies every field first, then replaces the audio with storage of its own.
    auto copy = std::make_shared<PreparedSample> (sample);
    // AudioBuffer's copy constructor shares the samples of a buffer that refers to outside data,
    // so the audio gets storage of its own.
    const int channels = sample.audio.getNumChannels();
    const int frames = sample.audio.getNumSamples();
    juce::AudioBuffer<float> own (channels, frames);
    for (int ch = 0; ch < channels; ++ch)
        own.copyFrom (ch, 0, sample.audio, ch, 0, frames);
    copy->audio = std::move (own);
    return copy;
}
} // namespace veldmoran
