#pragma once

#include "learning/RhythmDnaLearner.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_set>

namespace veldmoran
{
// Request-wide running totals of one training request.
struct TrainingTotals
{
    static constexpr std::uint64_t maxUniqueFiles = 4096;
    static constexpr std::uint64_t maxTotalBytes = 268435456; // 256 MiB
    static constexpr std::uint64_t maxFileBytes = 16777216;   // 16 MiB
    static constexpr std::uint64_t maxParsedEvents = 2000000;
    static constexpr std::uint64_t maxTrainingNotes = 524288;
    static constexpr std::uint64_t maxObservations = 1048576;

    std::uint64_t uniqueFiles = 0;
    std::uint64_t totalBytes = 0;
    std::uint64_t parsedEvents = 0;
    std::uint64_t trainingNotes = 0;
    std::uint64_t observations = 0;
};

// The summary of one training request that travels with its result to the listener.
struct TrainingStatus
{
    std::int32_t filesFound = 0;
    std::int32_t filesLearned = 0;
    std::int32_t skippedTiming = 0; // SMPTE or zero time division
    std::int32_t skipped = 0;       // every other skip
    std::int32_t noteEvents = 0;
    std::int64_t totalBytes = 0;
    std::int64_t parsedEvents = 0;
    std::int64_t observations = 0;
    bool stopped = false;
    juce::String presetPath;
    juce::String message;

    // A request-wide limit was hit.
    void stop (const juce::String& text);
};

// True once the request should end without counting anything further.
using TrainingCancelCheck = std::function<bool ()>;

// General MIDI percussion key to drum role.
RhythmRole roleForDrumNote (int noteNumber, float velocity);

// Gathers the MIDI files of one request: keeps ".mid"/".midi" files, drops duplicate paths
// and enforces the file-count and total-size limits.
class MidiFileCollector
{
public:
    MidiFileCollector (TrainingStatus& status, TrainingTotals& totals);

    // False stops the collection.
    bool addMidiFile (const juce::String& candidatePath);
    // A file met in a folder whose path is not UTF-8: a MIDI file found but skipped, as no
    // text can name it. False stops the collection.
    bool addUndecodableMidiFile (const std::string& nativePath);

    juce::StringArray& files () noexcept { return list; }

private:
    TrainingStatus& status;
    TrainingTotals& totals;
    juce::StringArray list;
    std::unordered_set<std::string> seen;
};

// Expands folders (recursively, hidden files included, symlink cycles not followed), collects
// the MIDI files and returns them sorted naturally and case-insensitively. Returns what was
// gathered so far also when stopped or cancelled.
juce::StringArray collectMidiFiles (const juce::StringArray& entries, TrainingStatus& status, TrainingTotals& totals,
                                    const TrainingCancelCheck& isCancelled);

// Reads one Standard MIDI File as 4/4 bars of drum hits. No pattern when the file is skipped,
// a limit stops the request, or the request is cancelled.
std::optional<TrainingPattern> readTrainingPattern (const juce::String& filePath, TrainingStatus& status,
                                                    TrainingTotals& totals, const TrainingCancelCheck& isCancelled);

// Applies the request's observation limit; true when the pattern is kept for learning.
bool admitTrainingPattern (const TrainingPattern& pattern, std::int32_t stepsPerBar, TrainingStatus& status,
                           TrainingTotals& totals);

// A juce::File for a path that may be relative or empty without tripping JUCE's assertions.
std::optional<juce::File> absoluteFileFor (const juce::String& path);
} // namespace veldmoran
