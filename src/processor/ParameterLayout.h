#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace veldmoran
{
namespace parameterIds
{
inline constexpr const char* density = "density";
inline constexpr const char* chaos = "chaos";
inline constexpr const char* species = "species";
inline constexpr const char* unify = "unify";
inline constexpr const char* mutation = "mutation";
inline constexpr const char* seed = "seed";
inline constexpr const char* bars = "bars";
} // namespace parameterIds

inline constexpr int kParameterCount = 31;
inline constexpr std::uint32_t kMaxSeed = 16777215;

// Display names of the six roles, in role order, as the per-role parameter
// ids and names use them.
inline constexpr std::array<const char*, 6> kParameterRoleNames { "Anchor",     "Backbeat", "Subdivision",
                                                                   "Ghost",      "Percussion", "Texture" };

juce::String roleMuteId (int role);
juce::String roleSoloId (int role);
juce::String roleSampleId (int role);

// The 31 parameters in host order.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

// Text of the four continuous controls: percent, halves to even.
juce::String percentText (float value, int maximumLength);
float percentValue (const juce::String& text);

// Conversions between the "bars" choice and bar counts (0 = endless).
std::uint16_t barsFromChoiceParameter (const std::atomic<float>* raw) noexcept;
float choiceIndexFromBars (std::uint16_t bars) noexcept;
int choiceIndexFromParameter (const std::atomic<float>* raw) noexcept;
} // namespace veldmoran
