#pragma once

#include "engine/FxBus.h"
#include "engine/HitTriggerNotice.h"
#include "engine/SampleVoice.h"
#include "engine/TextureShaper.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <vector>

namespace veldmoran
{

struct PreparedSample;

// The sample-voice model: 64 primary voices for new hits, 64 release voices that take over a
// stolen voice while it fades, the scratch buffer, the effects bus and the texture shaping.
// The processor owns one for live playback; the offline export builds its own.
// Everything after prepare() runs on one audio thread without allocating, locking or throwing.
class VoiceEngine
{
public:
    using Bank = std::array<SampleVoice, voiceBankSize>;

    // What renderVoice needs of the chunk being rendered.
    struct RenderContext
    {
        float* output[2] { nullptr, nullptr };
        int outputChannels = 0; // 1 or 2
        int chunkOffset = 0;    // in the block
        int chunkLength = 0;
        float vozedad = 0.0f;
    };

    VoiceEngine() noexcept;
    VoiceEngine (const VoiceEngine&) = delete;
    VoiceEngine& operator= (const VoiceEngine&) = delete;

    // Not on the audio thread: sizes the scratch buffer and the effects bus, prepares the shaper,
    // resets the bus stage and frees every voice.
    void prepare (double sampleRate, int maximumBlockSize, std::uint64_t outputChannels);

    // Where notices of voices that start sounding go; null drops them silently.
    void setNoticeQueue (HitTriggerNoticeQueue* queue) noexcept { noticeQueue = queue; }
    // Start of the current block on the audio clock; notices are stamped from it.
    void setBlockStartSeconds (double seconds) noexcept { blockStartSeconds = seconds; }

    // Starts a voice at offset in the next rendered chunk, stealing the oldest primary voice when
    // all are busy; the hit gets no voice when the sound is unusable or both banks are full.
    void startVoice (const PreparedSample* sound, float velocity, int offset, const TextureQuad& texture,
                     const FxQuad& fx, std::uint64_t hitId, std::uint8_t role, bool sequenced,
                     std::uint64_t bar, bool hasHit) noexcept;

    // Renders every voice, the effect returns and the mix shaping into [offset, offset + length) of output.
    void renderChunk (juce::AudioBuffer<float>& output, float vozedad, int chunkOffset, int chunkLength) noexcept;
    void renderVoice (const RenderContext& context, SampleVoice& voice) noexcept;

    // Frees all 128 voices at once (no fade).
    void killAllVoices() noexcept;
    // fadeVoiceIfSilenced for every voice, primary bank first.
    void fadeSilencedVoices (std::uint32_t audibleMask) noexcept;

    // Pushes a notice into the queue, counting a drop when it is full.
    void pushTriggerNotice (const HitTriggerNotice& notice) noexcept;

    FxBus& fxBus() noexcept { return effects; }
    TextureShaper& shaper() noexcept { return texture; }
    const TextureShaper& shaper() const noexcept { return texture; }
    BusShapingState& busState() noexcept { return busShaping; }
    // Samples for which the mix shaping is still bypassed after a reset.
    std::uint64_t getBusSkipSamples() const noexcept { return busSkipSamples; }
    void setBusSkipSamples (std::uint64_t samples) noexcept { busSkipSamples = samples; }

    Bank& primaryBank() noexcept { return primary; }
    Bank& releaseBank() noexcept { return releasing; }
    const Bank& primaryBank() const noexcept { return primary; }
    const Bank& releaseBank() const noexcept { return releasing; }
    std::uint64_t getVoiceSerial() const noexcept { return voiceSerial; }
    int activeVoiceCount() const noexcept;
    double getSampleRate() const noexcept { return sampleRate; }
    int getScratchChannels() const noexcept { return scratch.getNumChannels(); }
    int getScratchSamples() const noexcept { return scratch.getNumSamples(); }
    // Not on the audio thread: gives the scratch memory back until the next prepare.
    void releaseScratch()
    {
        scratch.setSize (0, 0);
        batchStorage.clear();
        batchStorage.shrink_to_fit();
    }
    int getMaxBlockSize() const noexcept { return maxBlockSize; }

private:
    static constexpr int maxBatchVoices = 16;
    static constexpr int batchSampleBudget = 65536;

    // A voice whose samples for the chunk are rendered and wait for shaping and mixing.
    struct RenderedVoice
    {
        SampleVoice* voice = nullptr;
        SignalView view;
        int start = 0;
        int length = 0;
    };

    RenderedVoice renderVoiceSamples (const RenderContext& context, SampleVoice& voice, float* left, float* right) noexcept;
    void finishVoices (const RenderContext& context, RenderedVoice* voices, std::size_t count) noexcept;
    void applyEnvelope (const RenderedVoice& rendered) noexcept;
    void mixVoice (const RenderContext& context, const RenderedVoice& rendered) noexcept;

    Bank primary;
    Bank releasing;
    std::uint64_t voiceSerial = 1;
    juce::AudioBuffer<float> scratch;
    std::vector<float> batchStorage;
    FxBus effects;
    TextureShaper texture;
    BusShapingState busShaping;
    std::uint64_t busSkipSamples = 0;
    HitTriggerNoticeQueue* noticeQueue = nullptr;
    double sampleRate = 48000.0;
    int maxBlockSize = 0;
    double blockStartSeconds = 0.0;
};

} // namespace veldmoran
