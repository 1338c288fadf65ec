#pragma once

#include "export/ExportSnapshot.h"
#include "learning/RhythmTrainingService.h"
#include "library/SampleImportService.h"
#include "library/TextureTargetImportService.h"
#include "model/LongFormTypes.h"
#include "model/RhythmDna.h"
#include "processor/DisplaySnapshot.h"
#include "processor/DrawnGroovePoint.h"
#include "engine/VoiceEngine.h"
#include "processor/AudioBlock.h"
#include "processor/ParameterLayout.h"
#include "processor/RestoreImportWait.h"
#include "processor/SnapshotPublisher.h"
#include "processor/VariationScoring.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace veldmoran
{
// Seeds lie in 1..16777215: 0 becomes 16777215, anything else wraps.
std::uint64_t wrapSeed (std::uint64_t value) noexcept;

// The plug-in object: owns the parameters, the workers, the current rhythm
// model, the published snapshots and the status line.
class VeldmoranAudioProcessor : public juce::AudioProcessor,
                                public SampleImportService::Listener,
                                public RhythmTrainingService::Listener,
                                public TextureTargetImportService::Listener,
                                public juce::AudioProcessorValueTreeState::Listener,
                                public juce::AsyncUpdater,
                                public juce::Timer,
                                public juce::ChangeBroadcaster
{
public:
    using PublishedRhythm = veldmoran::PublishedRhythm;
    using PublishedLibrary = veldmoran::PublishedLibrary;
    using PublishedTextureTarget = veldmoran::PublishedTextureTarget;

    // The type of the parameter tree and of every state chunk's root.
    static constexpr const char* parameterTreeType = "VELDMORAN_PARAMETERS";

    explicit VeldmoranAudioProcessor (juce::String presetFolder = {});
    ~VeldmoranAudioProcessor() override;

    // ----- juce::AudioProcessor
    const juce::String getName() const override { return "KESTRAVOL"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override { return 2.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Current Vodozu RER"; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // Stops the worker threads for good; the destructor calls it. A subclass that takes worker
    // results calls it first in its own destructor, so no result reaches a half-destroyed object.
    void stopWorkers() noexcept;

    // ----- worker results
    void sampleImportFinished (std::shared_ptr<const SampleLibrarySnapshot> snapshot,
                               const ImportReport& report) override;
    void rhythmTrainingFinished (TrainingResult result, const TrainingStatus& status) override;
    void textureTargetAnalysed (TextureTarget target, const TextureTargetResult& result) override;

    // ----- parameters, seed, regeneration and notification
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
    juce::AudioProcessorValueTreeState& getParameterTree() noexcept { return parameters; }

    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void timerCallback() override;
    void handleAsyncUpdate() override;
    void markStateChanged();

    void setSeed (std::uint64_t value, bool notifyHost);
    void randomiseSeed();
    void previousSeed();
    void nextSeed();
    std::uint64_t getSeed() const noexcept { return currentSeed.load (std::memory_order_relaxed); }

    bool isRegeneratePending() const noexcept { return regeneratePending.load(); }
    bool isHostNotifyPending() const noexcept { return hostNotifyPending.load(); }

    // Rebuilds the long form from the model, the parameters and the seed,
    // carrying the user's edits over. The caller holds processorMutex.
    void regenerateLongForm (bool announce, std::optional<LongFormMode> mode = std::nullopt,
                             std::optional<GrooveFamily> family = std::nullopt);

    // Runs a pending regeneration before the published groove is read. The
    // caller holds processorMutex.
    void consumePendingRegeneration();

    std::mutex& getProcessorMutex() noexcept { return processorMutex; }

    juce::String getStatusText() const;
    void setStatusText (const juce::String& text);
    RhythmDna getCurrentRhythmDna() const;

    // ----- published snapshots
    void publishRhythm (std::unique_ptr<Pattern> pattern, std::shared_ptr<const LongFormRhythmRecipe> recipe);
    bool replacePublishedPattern (const Pattern* expected, std::unique_ptr<Pattern> pattern);
    void publishTextureTarget (const TextureTarget& target);
    void publishLibrary (std::shared_ptr<const SampleLibrarySnapshot> snapshot);
    std::shared_ptr<const PublishedRhythm> getPublishedRhythm() const { return snapshots.getPublishedRhythm(); }
    std::shared_ptr<const TextureTarget> getPublishedTextureTarget() const;
    std::shared_ptr<const SampleLibrarySnapshot> getSampleLibrary() const { return snapshots.getSampleLibrary(); }
    void releaseRetiredSnapshots() { snapshots.releaseRetiredSnapshots(); }
    SnapshotPublisher& getSnapshots() noexcept { return snapshots; }

    // ----- values the export settings read
    double getExportSampleRate() const noexcept { return exportSampleRate.load(); }
    int getExportBlockSize() const noexcept { return exportBlockSize.load(); }
    double getCurrentTempo() const noexcept { return currentTempo.load(); }
    std::uint32_t getTimeSignatureCode() const noexcept { return timeSignatureCode.load(); }
    double getPreparedSampleRate() const noexcept { return sampleRate; }
    int getPreparedBlockSize() const noexcept { return maxBlockSize; }
    int getScratchChannels() const noexcept { return engine.getScratchChannels(); }
    int getScratchSamples() const noexcept { return engine.getScratchSamples(); }
    std::uint8_t getAudibleRoleMask() const noexcept { return audibleRoleMask; }

    // The six-bit mask of audible roles: mute wins, any solo silences the rest.
    std::uint8_t captureAudibleRoleMask() const noexcept;

    // Library, Texture Target and Vodozu RER commands (message thread)
    void importSamples (std::vector<juce::String> files);
    bool replaceSound (std::string sampleId, const juce::File& replacement);
    bool removeSound (std::string sampleId);
    void clearSounds();
    void analyseTextureTarget (const juce::File& reference);
    void clearTextureTarget();
    void learnRhythmDnaFromMidi (std::vector<juce::String> files);
    void loadRhythmDnaPreset (const juce::File& preset);

    // Sound bookkeeping, read under stateLock.
    std::vector<SampleIdentity> getSoundIdentities() const;
    std::vector<juce::String> getReferencedSamplePaths() const;
    std::vector<juce::String> getMissingSamplePaths() const;
    std::int32_t getUnavailableSoundCount() const;
    std::string getPendingEditSampleId() const;
    juce::String getTextureTargetName() const;
    bool isSampleImportBusy() const noexcept { return sampleImportService.isBusy(); }
    bool isTextureTargetAnalysisBusy() const noexcept { return textureTargetImportService.isBusy(); }
    bool isRhythmTrainingBusy() const noexcept { return rhythmTrainingService.isBusy(); }
    // A restore's import has not landed yet, so an offline render would wait for it.
    bool isAwaitingRestoreImport() const noexcept { return restoreImportWait.isExpecting(); }
    // The audio thread is blocked waiting for that import right now.
    bool isAudioWaitingForRestoreImport() const noexcept { return restoreImportWait.isWaiting(); }
    const juce::File& getRhythmDnaPresetFolder() const noexcept { return rhythmTrainingService.getPresetFolder(); }

    // Host state and export capture
    // The custom state element of the chunk for this rhythm. The caller holds processorMutex.
    juce::ValueTree createCustomState (const std::shared_ptr<const PublishedRhythm>& rhythm);
    ExportSnapshot captureExportSnapshot();

    // ----- generation commands, hit edits and the display snapshot
    // Each command holds processorMutex throughout and never lets an
    // exception out: a failure leaves the groove as it was and says so.
    void generateFreeRandomGroove();
    void generateVariation (VariationFamily family, std::int32_t page);
    void generateNewGroove();

    // mode 0 steps through the role's ranked sounds, 1 returns to automatic choice.
    bool setHitSample (std::uint64_t hitId, std::uint64_t absoluteBar, std::uint8_t mode, std::int32_t step);
    void assignHitSample (std::uint64_t hitId, std::uint64_t absoluteBar, std::int32_t step);
    void eraseGrooveHit (std::uint64_t hitId, std::uint64_t absoluteBar);
    void drawGroovePoints (const DrawnGroovePoint* points, std::size_t count);
    void toggleKeepHit (std::uint64_t hitId, std::uint64_t absoluteBar);

    // Stores the sound the hit plays now as its own, unless its sound is locked.
    void freezeHitSound (RhythmEvent& hit, std::uint64_t seed, bool fromRecipe) const;
    // The role's sample parameter rounded and clamped to 0..64 (role 6+ reads role 0).
    std::uint8_t roleSoundChoice (RhythmRole role) const noexcept;
    float speciesSpread() const noexcept { return parameterValue (speciesValue, 0.0f); }

    // Message thread; takes publishMutex and stateLock, never processorMutex.
    DisplaySnapshot makeDisplaySnapshot();

    // ----- Audio engine, sequencer, per-role controls and auditions
    void setRoleMuted (std::uint8_t role, bool muted);
    void setRoleSoloed (std::uint8_t role, bool soloed);
    void resetRoleSample (std::uint8_t role);
    void stepRoleSample (std::uint8_t role, std::int32_t step);
    void requestHitAudition (std::uint64_t hitId, std::uint64_t absoluteBar);
    void requestSoundAudition (std::uint64_t libraryIndex);
    RoleGating captureRoleGating() const noexcept;
    HitTriggerNoticeQueue& getTriggerNoticeQueue() noexcept { return triggerNoticeQueue; }
    // The view's side of the notice queue: copies up to min(capacity, 2147483647) ready notices.
    int readTriggerNotices (HitTriggerNotice* destination, std::size_t capacity) noexcept { return triggerNoticeQueue.read (destination, capacity); }
    // Marks up to 256 ready notices as read without copying them.
    int discardTriggerNotices() noexcept { return triggerNoticeQueue.discard(); }
    const VoiceEngine& getVoiceEngine() const noexcept { return engine; }
    float getLoopProgress() const noexcept { return (float) loopProgress.load(); }
    std::uint64_t getCurrentBar() const noexcept { return currentBar.load(); }
    std::uint64_t getRenderedBarCount() const noexcept { return sequencerBars.renders(); }
    int getDeclickRemaining() const noexcept { return declickRemaining; }

private:
    float parameterValue (const std::atomic<float>* value, float fallback) const noexcept;

    // Off the message thread, the destructor takes the message manager lock once the workers
    // have stopped and keeps it here until the last member is gone: no message callback (the
    // parameter tree's own timer included) runs while the members are destroyed.
    std::optional<juce::MessageManagerLock> teardownLock;

    juce::AudioProcessorValueTreeState parameters;
    SampleImportService sampleImportService;
    RhythmTrainingService rhythmTrainingService;
    TextureTargetImportService textureTargetImportService;

    RhythmDna currentRhythmDna; // guarded by stateLock

    // Declick and gating state of the audio thread.
    std::uint8_t audibleRoleMask = 63;
    std::array<float, 2> lastOutput {};
    std::array<float, 2> declickHeld {};
    int declickLength = 0;
    int declickRemaining = 0;
    bool hasOutput = false;
    bool declickArmedThisBlock = false;

    SnapshotPublisher snapshots;
    std::uint64_t appliedLibraryGeneration = 0;
    std::uint64_t appliedTextureGeneration = 0;

    juce::MidiBuffer midiOut;

    // Transport and engine values.
    double sampleRate = 48000.0;
    int maxBlockSize = 512;
    std::atomic<double> exportSampleRate { 48000.0 };
    std::atomic<double> currentTempo { 120.0 };
    std::atomic<std::uint32_t> timeSignatureCode { 0x40004 };
    std::atomic<int> exportBlockSize { 512 };
    double audioClockSeconds = 0.0;
    double blockStartSeconds = 0.0;
    bool wasPlaying = false;
    bool midiSwapped = false;
    double hostPositionQuarters = 0.0;
    double longFormAnchorQuarters = 0.0;
    bool anchorLatched = false;
    int latchedNumerator = 4;
    int latchedDenominator = 4;
    std::atomic<double> loopProgress { -1.0 };
    std::atomic<std::uint64_t> currentBar { 0 };

    std::atomic<std::int32_t> pendingSoundAudition { -1 };
    std::atomic<std::uint64_t> currentSeed { 1 };
    std::atomic<bool> hostNotifyPending { false };
    std::atomic<bool> regeneratePending { false };
    // Set by the destructor with no message callback running: a timer tick or update that
    // still arrives returns at once.
    std::atomic<bool> shuttingDown { false };

    std::atomic<float>* densityValue = nullptr;
    std::atomic<float>* chaosValue = nullptr;
    std::atomic<float>* speciesValue = nullptr;
    std::atomic<float>* unifyValue = nullptr;
    std::atomic<float>* mutationValue = nullptr;
    std::atomic<float>* barsValue = nullptr;
    std::array<std::atomic<float>*, rhythmRoleCount> roleMuteValues {};
    std::array<std::atomic<float>*, rhythmRoleCount> roleSoloValues {};
    std::array<std::atomic<float>*, rhythmRoleCount> roleSampleValues {};

    std::atomic<std::int32_t> pendingRoleAudition { -1 };

    std::mutex processorMutex;
    juce::CriticalSection stateLock;

    RestoreImportWait restoreImportWait;

    // Sound bookkeeping and texts, guarded by stateLock.
    std::vector<juce::String> referencedSamplePaths;
    std::vector<juce::String> missingSamplePaths;
    std::vector<SampleIdentity> soundIdentities;
    std::int32_t unavailableSoundCount = 0;
    // countMissingSounds of the lists above, kept with them: the window reads it every 33 ms.
    std::int32_t missingSoundCount = 0;
    std::array<char, 17> pendingEditSampleId {};
    juce::String textureTargetName;
    juce::String statusText { "Drop samples to begin" };

    // Library commands and worker results
    void applySampleImportResult (std::shared_ptr<const SampleLibrarySnapshot> snapshot, const ImportReport& report);
    void refreshPublishedPatternSounds (const SampleLibrarySnapshot& library);
    // Makes the model current and regenerates; the old model stays when that fails. processorMutex held.
    void installRhythmDna (const RhythmDna& dna, const juce::String& status);
    bool queueSoundEdit (std::string sampleId, const juce::File* replacement);
    // After a change is in place a failed notification must not turn it into a failure.
    void requestUpdateNoThrow() noexcept;
    void markStateChangedNoThrow() noexcept;
    void showFailureNoThrow (const char* text) noexcept;

    // ----- Audio engine, sequencer, per-role controls and auditions
    struct BlockInputs
    {
        const SampleLibrarySnapshot* snapshot = nullptr;
        const PublishedLibrary* library = nullptr;
        const PublishedRhythm* rhythm = nullptr;
        const Pattern* pattern = nullptr;
        const LongFormRhythmRecipe* recipe = nullptr;
        std::int32_t soundAudition = -1;
        std::int32_t roleAudition = -1;
        float species = 0.0f;
        RoleGating gating;
        int auditionStart1 = 0, auditionSize1 = 0, auditionStart2 = 0, auditionSize2 = 0;
    };
    // Target and budget of the MIDI notes of one chunk.
    struct MidiEmitter
    {
        juce::MidiBuffer* out = nullptr;
        int* budget = nullptr;
        int chunkOffset = 0;
        int chunkLength = 0;
    };
    // The integer sample grid of the chunk: sample k lies at origin + k × qps, so one chunk's
    // end is exactly the next one's start and every hit falls into exactly one chunk.
    struct ChunkGrid
    {
        double originQuarters = 0.0;
        std::int64_t startSample = 0;
    };

    void sequenceHits (double position, double tempo, int numerator, int denominator, int chunkLength,
                       int chunkOffset, const Pattern* pattern, const LongFormRhythmRecipe* recipe,
                       const PublishedLibrary* library, float species, const RoleGating& gating,
                       juce::MidiBuffer& midi, int& noteBudget, const ChunkGrid& grid) noexcept;
    void emitHitMidi (const MidiEmitter& emitter, const RhythmEvent& event, int offset) noexcept;
    void handleAuditionRequests (const BlockInputs& inputs) noexcept;
    void auditionHit (const BlockInputs& inputs, const HitAuditionRequest& request) noexcept;
    void startVoice (const PreparedSample* sound, float velocity, int offset, const TextureQuad& texture,
                     const FxQuad& fx, std::uint64_t hitId, std::uint8_t role, bool sequenced, std::uint64_t bar,
                     bool hasHit) noexcept;
    void armDeclick() noexcept;
    void applyDeclick (juce::AudioBuffer<float>& buffer) noexcept;
    void rememberLastOutput (const juce::AudioBuffer<float>& buffer) noexcept;
    void applyRoleGating (std::uint32_t mask) noexcept;
    void killAllVoices() noexcept;
    void processBlockInner (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept;
    void processBypassedInner (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept;

    // The host's transport for one block, repaired where it is missing or out of range.
    struct BlockTransport
    {
        double tempo = 120.0;
        int numerator = 4, denominator = 4;
        bool positionValid = false;
        bool playing = false;
    };
    int openBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept;
    void closeBlock (int n) noexcept;
    BlockTransport readTransport() noexcept;
    bool isStopped (const BlockTransport& transport) const noexcept;
    void settleStoppedBlock (const BlockTransport& transport) noexcept;
    void placePlayingBlock (BlockTransport& transport, bool hasRecipe, double blockHostPosition, double qps) noexcept;
    void finishPlayingBlock (bool hasRecipe, double blockHostPosition, double qps, int n) noexcept;
    void writeRoleParameter (const juce::String& id, float value);

    VoiceEngine engine;
    HitTriggerNoticeQueue triggerNoticeQueue;
    juce::AbstractFifo auditionQueue { kAuditionQueueSlots };
    std::array<HitAuditionRequest, kAuditionQueueSlots> auditionSlots {};
    RenderedBarCache sequencerBars;
    BarEventBuffer auditionBars;
    std::uint64_t playingRhythmGeneration = 0;
    std::uint64_t audioLibraryGeneration = 0;
    // Sample grid of the sequencing position (see ChunkGrid).
    double gridOriginQuarters = 0.0;
    double gridQuartersPerSample = 0.0;
    std::int64_t gridSamples = 0;
    bool gridValid = false;
    // Voices and effect tails were ended on entering the host's bypass.
    bool bypassedLastBlock = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeldmoranAudioProcessor)
};
} // namespace veldmoran
