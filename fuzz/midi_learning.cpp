// libFuzzer target: any file read as MIDI training material goes through the real reader
// (Standard MIDI File parsing, 4/4 bars of drum hits, the request's limits) and the learner,
// and ends as a learned model or a skipped file, never as a crash or a hang. Whatever model
// is learned must be one the model text writes and reads back equal.
#include "learning/MidiTrainingInput.h"
#include "learning/RhythmDnaLearner.h"
#include "model/RhythmDnaText.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
juce::String path;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    char shm[] = "/dev/shm/kestravol-fuzz-XXXXXX";
    char tmp[] = "/tmp/kestravol-fuzz-XXXXXX";
    const char* folder = ::mkdtemp (shm);
    if (folder == nullptr)
        folder = ::mkdtemp (tmp);
    if (folder == nullptr)
        std::abort ();
    path = juce::File (folder).getChildFile ("groove.mid").getFullPathName ();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Written whole, even when empty (the framework's replaceWithData deletes the file then).
    std::FILE* out = std::fopen (path.toRawUTF8 (), "wb");
    if (out == nullptr || std::fwrite (data, 1, size, out) != size || std::fclose (out) != 0)
        std::abort ();

    veldmoran::TrainingStatus status;
    veldmoran::TrainingTotals totals;
    const veldmoran::TrainingCancelCheck never = [] { return false; };
    const juce::StringArray entries{path};
    const auto files = veldmoran::collectMidiFiles (entries, status, totals, never);
    if (files.size () != 1 || status.stopped)
        std::abort ();

    veldmoran::TrainingConfiguration config;
    std::vector<veldmoran::TrainingPattern> patterns;
    if (auto pattern = veldmoran::readTrainingPattern (files[0], status, totals, never))
        if (veldmoran::admitTrainingPattern (*pattern, config.stepsPerBar, status, totals))
            patterns.push_back (std::move (*pattern));
    if ((int) patterns.size () != status.filesLearned)
        std::abort ();

    const auto result = veldmoran::RhythmDnaLearner ().learn (patterns, config);
    if (!result.dna)
        return 0;
    if (patterns.empty () || !result.report.success)
        std::abort ();
    const std::string written = veldmoran::serializeRhythmDna (*result.dna);
    std::string error;
    const auto reread = veldmoran::parseRhythmDna (written, &error);
    if (!reread || !(*reread == *result.dna))
        std::abort ();
    return 0;
}
