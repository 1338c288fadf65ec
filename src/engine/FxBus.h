#pragma once

#include "engine/AudioMath.h"

#include <array>
#include <cstdint>
#include <vector>

namespace veldmoran
{

// A hit's effect values in order: filter cutoff, delay send, reverb send, modulation depth.
using FxQuad = std::array<float, 4>;

inline constexpr FxQuad neutralFxQuad { 1.0f, 0.0f, 0.0f, 0.0f };

// Per-voice filter and tremolo state; all zero when a voice starts.
struct VoiceFxState
{
    float lowpass[2] { 0.0f, 0.0f };
    bool primed[2] { false, false };
    double phase = 0.0; // tremolo phase, radians

    void reset() noexcept { *this = VoiceFxState {}; }
};

// One voice's part in a call that runs the effects of several voices.
struct FxVoiceJob
{
    SignalView voice;
    VoiceFxState* state = nullptr;
    FxQuad fx = neutralFxQuad;
    std::uint64_t start = 0;
};

// Per-voice low-pass and tremolo plus the shared delay and comb-reverb sends.
// All memory is sized in prepare(); every other call is allocation-free.
class FxBus
{
public:
    static constexpr double delaySeconds = 0.187;
    static constexpr std::array<double, 4> combSeconds { 0.0297, 0.0371, 0.0411, 0.0437 };
    static constexpr double rightCombSpread = 0.0013;
    static constexpr std::array<float, 4> combFeedback { 0.71f, 0.73f, 0.69f, 0.72f };
    static constexpr float delayFeedback = 0.36f;
    static constexpr float delayReturn = 0.45f;
    static constexpr float reverbReturn = 0.12f;

    struct CombSet
    {
        std::array<std::vector<float>, 4> lines;
    };

    FxBus() = default;
    ~FxBus() = default;
    FxBus (const FxBus&) = delete;
    FxBus& operator= (const FxBus&) = delete;

    // Message thread, while no audio is processed.
    void prepare (double sampleRate, std::uint64_t maximumBlock);
    // Silences every line and bus at once; sizes stay.
    void reset() noexcept;

    // Opens a chunk of the given length and clears its send buses.
    bool beginBlock (std::uint64_t chunkLength) noexcept;
    // Filters and modulates the voice in place and adds its sends at chunk index start.
    bool processVoice (SignalView voice, VoiceFxState& state, const FxQuad& fx, std::uint64_t start) noexcept;
    // processVoice for each job in turn (each voice at most once; the sends still arrive in job
    // order), with the filters and tremolos of several voices computed side by side.
    void processVoices (const FxVoiceJob* jobs, std::size_t count) noexcept;
    // Runs the delay and combs over the chunk, mixes their returns into output and closes the chunk.
    bool renderReturns (SignalView output) noexcept;

    bool isPrepared() const noexcept { return prepared; }
    bool isChunkOpen() const noexcept { return chunkOpen; }
    // True while the returns run: from a send until nothing was sent for a chunk and every line
    // has decayed to exact zero.
    bool areSendsActive() const noexcept { return sendsActive; }
    double getSampleRate() const noexcept { return sampleRate; }
    std::uint64_t getMaxBlock() const noexcept { return maxBlock; }
    std::size_t delayLineLength (std::size_t channel) const noexcept { return delayLine[channel & 1].size(); }
    std::size_t combLength (std::size_t channel, std::size_t comb) const noexcept
    {
        return combs[channel & 1].lines[comb & 3].size();
    }

private:
    struct VoicePlan;
    struct LanePack;

    // 1 with work to do, 0 when the call has nothing to do, -1 when it is refused.
    int planVoice (SignalView voice, VoiceFxState& state, const FxQuad& fx, std::uint64_t start, VoicePlan& plan) const noexcept;
    void stepVoice (VoicePlan& plan, std::uint64_t i) const noexcept;
    void advanceTremolo (double& phase, double& sine, double& cosine) const noexcept;
    void runSerial (VoicePlan* plans, std::size_t count) noexcept;
    void runPack (VoicePlan* plans, const LanePack& pack) noexcept;
    void finishVoice (const VoicePlan& plan) noexcept;

    std::array<std::vector<float>, 2> delaySend;
    std::array<std::vector<float>, 2> reverbSend;
    std::array<std::vector<float>, 2> delayLine;
    std::array<CombSet, 2> combs;
    std::array<std::uint64_t, 2> delayPos { 0, 0 };
    std::array<std::array<std::uint64_t, 4>, 2> combPos {};
    // Zeros written in a row at the end of each line.
    std::array<std::uint64_t, 2> delayQuiet { 0, 0 };
    std::array<std::array<std::uint64_t, 4>, 2> combQuiet {};

    double sampleRate = 48000.0;
    double tremoloIncrement = 0.0, tremoloStepSine = 0.0, tremoloStepCosine = 1.0;
    std::uint64_t maxBlock = 0;
    std::uint64_t chunkLength = 0;
    bool prepared = false;
    bool chunkOpen = false;
    bool sendsActive = false;
    bool sendsSeen = false;     // since the last reset
    bool sentThisChunk = false;

    bool linesSilent() const noexcept;
};

} // namespace veldmoran
