/*
 * Declares the plugin's parameters and the helpers that read them: four percent-shown floats,
 * mutation switches, a seed, a length choice and mute, solo and sample parameters for each role
 * name. The length choice's index maps to bar counts by one table and back by one switch, and both
 * fall back to index 2, the layout's default of 64 bars.
 */
#include "processor/ParameterLayout.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace veldmoran
{
// role must index kParameterRoleNames; no check is made here.
juce::String roleMuteId (int role)
{
    return juce::String ("roleMute") + kParameterRoleNames[(size_t) role];
}

juce::String roleSoloId (int role)
{
    return juce::String ("roleSolo") + kParameterRoleNames[(size_t) role];
}

juce::String roleSampleId (int role)
{
    return juce::String ("roleSample") + kParameterRoleNames[(size_t) role];
}

juce::String percentText (float value, int)
{
    // Halves round to even, so 0.125 shows as "12 %"; non-finite shows as "0 %", and the clamp
    // keeps the cast to long long in range.
    const float scaled = std::nearbyint (value * 100.0f); // ties to even in the default rounding mode
    if (! std::isfinite (scaled))
        return "0 %";
    const auto whole = (long long) juce::jlimit (-1.0e15f, 1.0e15f, scaled);
    return juce::String (whole) + " %";
}

float percentValue (const juce::String& text)
{
    // Typed in a decimal-comma locale ("48,5 %"): without a full stop, a comma is the point.
    const bool commaIsPoint = ! text.containsChar ('.');
    // Only digits, points and minus signs survive: "48,5 %" becomes "48.5" and gives 0.485, while
    // "1,234.5" drops the comma and gives 1234.5, clamped to 1.
    std::string kept;
    for (auto c : text)
        if ((c >= '0' && c <= '9') || c == '.' || c == '-')
            kept.push_back ((char) c);
        else if (c == ',' && commaIsPoint)
            kept.push_back ('.');

    double parsed = 0.0;
    const auto* begin = kept.data();
    const auto* end = kept.data() + kept.size();
    // from_chars stops at the first character it cannot use; empty or unparsable text reads as 0.
    const auto [stop, error] = std::from_chars (begin, end, parsed);
    if (error == std::errc::result_out_of_range)
    {
        // Only a huge magnitude or a tiny one overflows; either clamps.
        const bool negative = begin != end && *begin == '-';
        bool large = false;
        // Any nonzero digit before the point means the magnitude was huge.
        for (const auto* p = negative ? begin + 1 : begin; p != stop && *p != '.'; ++p)
            large = large || *p != '0';
        parsed = large ? (negative ? -1.0e300 : 1.0e300) : 0.0;
    }
    else if (error != std::errc())
    {
        parsed = 0.0;
    }
    // The result is always within 0..1, whatever was typed.
    const float value = (float) juce::jlimit (-1.0e30, 1.0e30, parsed) / 100.0f;
    return juce::jlimit (0.0f, 1.0f, value);
}

namespace
{
// Null or NaN gives 2, the 64-bar default; other values round to even and clamp to 0..5,
// infinities included.
int roundedChoiceIndex (const std::atomic<float>* raw) noexcept
{
    if (raw == nullptr)
        return 2;
    const float value = raw->load();
    if (std::isnan (value))
        return 2;
    const float index = std::nearbyint (value);
    if (index < 0.0f)
        return 0;
    if (index > 5.0f)
        return 5;
    return (int) index;
}
} // namespace

std::uint16_t barsFromChoiceParameter (const std::atomic<float>* raw) noexcept
{
    // Order matches the choice's names; 0 stands for Endless. A raw 3.4 rounds to 3, giving 128.
    static constexpr std::uint16_t barsByIndex[] { 8, 32, 64, 128, 256, 0 };
    return barsByIndex[roundedChoiceIndex (raw)];
}

float choiceIndexFromBars (std::uint16_t bars) noexcept
{
    // 64 and every bar count outside the table map to index 2.
    switch (bars)
    {
        case 8: return 0.0f;
        case 32: return 1.0f;
        case 128: return 3.0f;
        case 256: return 4.0f;
        case 0: return 5.0f;
        default: return 2.0f;
    }
}

int choiceIndexFromParameter (const std::atomic<float>* raw) noexcept
{
    return roundedChoiceIndex (raw);
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;
    Layout layout;

    const juce::NormalisableRange<float> unitRange (0.0f, 1.0f, 0.001f, 1.0f);
    const auto percentAttributes = juce::AudioParameterFloatAttributes()
                                       .withStringFromValueFunction (percentText)
                                       .withValueFromStringFunction (percentValue);
    auto addFloat = [&] (const char* id, const char* name, float defaultValue) {
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name, unitRange,
                                                                  defaultValue, percentAttributes));
    };
    auto addBool = [&] (const juce::String& id, const juce::String& name, bool defaultValue) {
        layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, name, defaultValue));
    };
    auto addInt = [&] (const juce::String& id, const juce::String& name, int low, int high, int defaultValue) {
        layout.add (
            std::make_unique<juce::AudioParameterInt> (juce::ParameterID { id, 1 }, name, low, high, defaultValue));
    };

    // Every parameter has version 1 in its ID.
    addFloat (parameterIds::density, "Activity", 0.48f);
    addFloat (parameterIds::chaos, "Evolution", 0.20f);
    addFloat (parameterIds::species, "Species", 0.15f);
    addFloat (parameterIds::unify, "Vozedad", 0.62f);
    addBool (parameterIds::mutation, "Mutation", false);
    addBool ("mutatePattern", "Mutate Pattern", true);
    addBool ("mutateSample", "Mutate Samples", true);
    addBool ("mutateTiming", "Mutate Timing", true);
    addBool ("mutateVelocity", "Mutate Velocity", true);
    addBool ("mutateTexture", "Mutate Texture", false);
    addBool ("mutateFx", "Mutate FX", false);
    addInt (parameterIds::seed, "Seed", 1, (int) kMaxSeed, 1);
    // Default index 2, 64 Bars, the same index the helpers above fall back to.
    layout.add (std::make_unique<juce::AudioParameterChoice> (
        juce::ParameterID { parameterIds::bars, 1 }, "Length",
        juce::StringArray { "8 Bars", "32 Bars", "64 Bars", "128 Bars", "256 Bars", "Endless" }, 2));

    for (int role = 0; role < (int) kParameterRoleNames.size(); ++role)
    {
        const juce::String name (kParameterRoleNames[(size_t) role]);
        addBool (roleMuteId (role), name + " Mute", false);
        addBool (roleSoloId (role), name + " Solo", false);
        // 0 automatic, n the n-th ranked sound; 64 is also the most candidates a lane shows.
        addInt (roleSampleId (role), name + " Sample", 0, 64, 0);
    }
    return layout;
}
} // namespace veldmoran
