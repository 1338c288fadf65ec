#pragma once

#include "engine/AudioMath.h"
#include "engine/TextureProfile.h"
#include "library/SoundAnalysis.h"
#include "library/TextureTarget.h"

#include <array>
#include <cstdint>

namespace veldmoran
{

// The fourteen shaping values a voice gets when it starts.
struct VoiceShapingValues
{
    float gainMatch = 1.0f;
    float tiltDb = 0.0f;
    float transient = 0.0f;
    float sourceDecaySeconds = 0.2f;
    float targetDecaySeconds = 0.2f;
    float drive = 1.0f;
    float saturationMix = 0.0f;
    float noiseAdd = 0.0f;
    float noiseCut = 0.0f;
    float amount = 1.0f;
    float attackSeconds = 0.002f;
    float bodyHz = 180.0f;
    float overtoneHz = 437.4f;
    float bodyMix = 0.18f;

    bool operator== (const VoiceShapingValues&) const = default;
};

// Shaping values plus the running per-voice state.
struct VoiceShaping : VoiceShapingValues
{
    float bandLowpass[2] { 0.0f, 0.0f };
    float noiseLowpass[2] { 0.0f, 0.0f };
    float fastEnvelope[2] { 0.0f, 0.0f };
    float slowEnvelope[2] { 0.0f, 0.0f };
    float bodyRe[2] { 0.0f, 0.0f };
    float overtoneRe[2] { 0.0f, 0.0f };
    float bodyIm[2] { 0.0f, 0.0f };
    float overtoneIm[2] { 0.0f, 0.0f };
    std::uint64_t samplesProcessed = 0;
    std::uint32_t noiseState = 0x6d2b79f5u;
    float smoothedAmount = 0.0f;
    float releaseStep = 0.0f;
    bool releasing = false;
    bool active = false;
};

// State of the mix stage; the ring is fixed so the stage never allocates.
struct BusShapingState
{
    static constexpr std::size_t ringSize = 4096;

    float peakEnvelope[2] { 0.0f, 0.0f };
    float roomLowpass[2] { 0.0f, 0.0f };
    std::array<std::array<float, ringSize>, 2> ring {};
    std::uint64_t ringWrite = 0;
    std::uint64_t ringDelay = 1;
    std::uint32_t noiseState = 0;
    float smoothedAmount = 0.0f;
    float releaseStep = 0.0f;
    bool releasing = false;
    bool primed = false;
};

// One voice's signal and shaping state, for shaping several voices in one call.
struct VoiceShapingJob
{
    SignalView signal;
    VoiceShaping* shaping = nullptr;
};

// Voice-stage values that depend on the sample rate only, worked out once per rate.
struct VoiceStageRateValues
{
    float lowSplit = 0.0f;
    float noiseLowpass = 0.0f;
    float fastAttack = 0.0f, fastRelease = 0.0f, slowAttack = 0.0f, slowRelease = 0.0f;
    float smoothing = 0.0f;
    double maxLog = 0.0;
};

// Logarithmic position of a centroid between 30 Hz and the Nyquist frequency (at least 60 Hz), 0..1.
float brightnessPosition (float centroidHz, double sampleRate) noexcept;

// Shapes each voice toward the collection's (or the Texture Target's) character and
// gently glues the mix. Audio-thread safe: no allocation, no locks, no throws.
class TextureShaper
{
public:
    TextureShaper() noexcept;

    void prepare (double sampleRate, std::uint64_t channels) noexcept;
    void setCollectionProfile (const TextureProfile& profile) noexcept;
    void setTextureTarget (const TextureTarget& target) noexcept;
    void updateEffectiveProfile() noexcept;

    VoiceShapingValues computeVoiceShaping (const SoundFeatures& features) const noexcept;
    void prepareVoice (VoiceShaping& shaping, const SoundFeatures& features, float startingAmount) const noexcept;
    void processVoice (SignalView signal, VoiceShaping& shaping, float vozedad) const noexcept;
    // The same as processVoice for each job in turn (each voice at most once), with several
    // voices computed side by side.
    void processVoices (const VoiceShapingJob* jobs, std::size_t count, float vozedad) const noexcept;

    void resetBus (BusShapingState& state) const noexcept;
    void resetBusState (BusShapingState& state) const noexcept;
    void processBus (SignalView signal, BusShapingState& state, float vozedad) const noexcept;

    const TextureProfile& getCollectionProfile() const noexcept { return collectionProfile; }
    const TextureProfile& getEffectiveProfile() const noexcept { return effectiveProfile; }
    const TextureTarget& getTextureTarget() const noexcept { return textureTarget; }
    float getBrightnessTarget() const noexcept { return brightnessTarget; }
    double getSampleRate() const noexcept { return sampleRate; }
    std::uint64_t getChannels() const noexcept { return channels; }

    // Noise seed of a sound, from the raw bit patterns of four of its features.
    static std::uint32_t voiceNoiseSeed (const SoundFeatures& features) noexcept;

private:
    TextureProfile collectionProfile;
    TextureProfile effectiveProfile;
    TextureTarget textureTarget;
    float brightnessTarget = 0.55f;
    double sampleRate = 48000.0;
    std::uint64_t channels = 2;
    VoiceStageRateValues rateValues;
};

} // namespace veldmoran
