#pragma once

#include "learning/MidiTrainingInput.h"
#include "learning/RhythmDnaLearner.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace veldmoran
{
struct TrainingRequest
{
    juce::StringArray files; // full paths of files or folders, in the user's order
    juce::String name;       // display name of the learned model
    std::uint64_t generation = 0;
};

// Background worker "Veldmoran MIDI rhythm training": collects and reads MIDI files, learns a
// RhythmDna, saves it as a preset and hands the result to its listener. One pending slot; every
// new request or cancel makes the running one stale, so only the newest request reports.
class RhythmTrainingService : public juce::Thread
{
public:
    class Listener
    {
    public:
        virtual ~Listener () = default;
        // Called on the training thread with the service's lock held.
        virtual void rhythmTrainingFinished (TrainingResult result, const TrainingStatus& status) = 0;
    };

    // Reads one collected file (readTrainingPattern); tests wrap it to hold the worker at a gate.
    using PatternReader = std::function<std::optional<TrainingPattern> (
        const juce::String& path, TrainingStatus& status, TrainingTotals& totals, const TrainingCancelCheck& cancelled)>;

    // An empty folder means "Vodozu RER" in "Veldmoran Audio" in the user's application-data folder.
    RhythmTrainingService (Listener& listener, juce::String presetFolder, PatternReader readPattern = {});
    ~RhythmTrainingService () override;

    // Message thread. An empty list does nothing; a blank name becomes defaultTrainingName.
    // False, with nothing changed, when the worker thread is not running and cannot be started.
    bool learnFromMidiFiles (juce::StringArray paths, const juce::String& name);

    // Drops the pending request and makes the running one deliver nothing; returns at once.
    void cancel ();

    // Lock-free reads for the display.
    // Acquire: once it reads false, whatever the finished request delivered is visible.
    bool isBusy () const noexcept { return busy.load (std::memory_order_acquire); }
    float getProgress () const noexcept { return progress.load (std::memory_order_relaxed); }

    const juce::File& getPresetFolder () const noexcept { return presetFolder; }

    void run () override;

private:
    void train (const TrainingRequest& request);
    void publishResult (TrainingResult result, const TrainingStatus& status, std::uint64_t generation);
    void reportFailure (std::uint64_t generation, const juce::String& text);
    juce::String savePreset (const RhythmDna& dna) const;
    bool isStale (std::uint64_t generation) const;

    Listener& listener;
    juce::File presetFolder;
    PatternReader patternReader;
    RhythmDnaLearner learner;

    juce::CriticalSection lock;
    std::optional<TrainingRequest> pending;
    std::atomic<std::uint64_t> currentGeneration{0};
    std::atomic<bool> busy{false};
    std::atomic<float> progress{0.0f};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RhythmTrainingService)
};

// Slug of the lower-cased name, "-" and its 32-bit FNV-1a hash in 8 hex digits; at most 128 bytes.
std::string makeRhythmDnaPresetId (const juce::String& name);

// The first path's file stem followed by " DNA", or "My Vodozu RER".
juce::String defaultTrainingName (const juce::StringArray& paths);

// No DNA; the report's error holds the text.
TrainingResult makeFailedTrainingResult (const juce::String& text);

// The default preset folder under the given application-data folder.
juce::File defaultPresetFolderIn (const juce::File& applicationDataFolder);
} // namespace veldmoran
