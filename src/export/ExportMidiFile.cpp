/*
 * Builds the groove's MIDI file and writes it. buildExportMidiFile refuses what the frame count
 * refuses, gathers the export events and hands them to buildMidi. buildMidi puts track name, tempo
 * and metre at tick 0, one note per audible hit and the end of track at the loop end. Any
 * exception while building becomes an error text instead of leaving the function.
 * writeMidiFileAtomically writes through the same temporary file as the WAV export and commits
 * only after writing and finishing both succeed.
 */
#include "export/ExportEvents.h"
#include "export/ExportFiles.h"
#include "export/ExportRules.h"
#include "export/ExportTemporaryFile.h"
#include "platform/Utf8.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <exception>

namespace veldmoran
{
namespace
{
constexpr int ticksPerQuarter = 960;

juce::MidiFile buildMidi (const ExportSnapshot& snapshot, const ExportSettings& settings,
                          const std::vector<RhythmEvent>& events)
{
    juce::MidiMessageSequence sequence;
    // Without a model name the title is the fixed word alone, with no trailing separator.
    const auto name = snapshot.rhythmDnaName.isEmpty() ? juce::String ("KESTRAVOL")
                                                       : "KESTRAVOL - " + snapshot.rhythmDnaName;
    sequence.addEvent (juce::MidiMessage::textMetaEvent (3, name), 0.0);
    // Tempo is microseconds per quarter note: at 120 bpm, 60000000 / 120 = 500000. The floor of 1
    // keeps a very high tempo from rounding to 0.
    const auto microseconds = std::max<long long> (1, std::llrint (60000000.0 / settings.bpm));
    sequence.addEvent (juce::MidiMessage::tempoMetaEvent ((int) microseconds), 0.0);
    // Data bytes: numerator, k with 2^k >= denominator, 1, 96.
    sequence.addEvent (juce::MidiMessage::timeSignatureMetaEvent (settings.numerator, settings.denominator), 0.0);

    // L is in quarter notes and end in ticks: two bars of 4/4 are 8 quarters, 7680 ticks.
    const double L = snapshot.loopLengthQuarters (settings);
    const double end = L * ticksPerQuarter;
    for (const auto& event : events)
    {
        // The same mute and solo rule as the mix decides which hits get a note.
        if (! isValidRhythmRole (event.role) || ! isRoleAudibleForExport (snapshot, event.role))
            continue;
        const double p = exportEventPosition (event, snapshot, settings);
        // The negated test also drops a NaN position. Positions past the loop end, as an endless
        // long form's extra bars give, are left out here.
        if (! (p >= 0.0 && p < L))
            continue;
        const int note = midiNoteForRole (event.role);
        // A velocity of 0.5 gives 63.5, which rounds to 64. A velocity of 0 becomes 1, because a
        // note-on with velocity 0 reads as a note-off in MIDI.
        const auto velocity = (juce::uint8) std::clamp<long long> (std::llrint (event.velocity * 127.0), 1, 127);
        // Rounded here as the file writer rounds (halves to even), so the note-off lands exactly
        // one tick later: rounded apart, a half-tick position gave notes of 0 or 2 ticks.
        const auto tick = (double) std::llrint (p * ticksPerQuarter);
        auto on = juce::MidiMessage::noteOn (1, note, velocity);
        on.setTimeStamp (tick);
        auto off = juce::MidiMessage::noteOff (1, note, (juce::uint8) 0);
        // Clamping keeps the note-off from passing the end of track: a hit at tick 7679 of a
        // 7680-tick loop ends at 7680.
        off.setTimeStamp (std::min (tick + 1.0, end));
        sequence.addEvent (on);
        sequence.addEvent (off);
    }
    auto endOfTrack = juce::MidiMessage::endOfTrack();
    // The end of track is added after every note, so the stable sort keeps it behind note-offs
    // clamped to the same tick.
    endOfTrack.setTimeStamp (end);
    sequence.addEvent (endOfTrack);
    sequence.sort(); // stable: equal times keep the order of adding

    juce::MidiFile file;
    // Timestamps were set in ticks, so the file's resolution must match ticksPerQuarter.
    file.setTicksPerQuarterNote (ticksPerQuarter);
    file.addTrack (sequence);
    return file;
}
} // namespace

std::optional<juce::MidiFile> buildExportMidiFile (const ExportSnapshot& snapshot, const ExportSettings& settings,
                                                   juce::String* error)
{
    try
    {
        // Only the refusal matters here: a snapshot the WAV export would refuse is refused for
        // MIDI too, and the frame count itself is unused.
        if (! computeExportFrameCount (snapshot, settings, error))
            return std::nullopt;
        const auto events = buildExportEvents (snapshot, error);
        if (! events)
            return std::nullopt;
        auto file = buildMidi (snapshot, settings, *events);
        if (error != nullptr)
            error->clear();
        return file;
    }
    catch (const std::exception& e)
    {
        if (error != nullptr)
            *error = "MIDI export failed: " + textFromUtf8OrBytes (e.what());
    }
    catch (...)
    {
        if (error != nullptr)
            *error = "MIDI export failed unexpectedly";
    }
    return std::nullopt;
}

bool writeMidiFileAtomically (const juce::MidiFile& file, const juce::File& target, juce::String* error)
{
    ExportTemporaryFile temporary (target);
    auto* stream = temporary.stream();
    if (stream == nullptr)
    {
        if (error != nullptr)
            *error = "Could not create temporary MIDI file";
        return false;
    }
    // The 1 asks for a type 1 file.
    const bool written = file.writeTo (*stream, 1);
    // Every byte, the sync and the close must succeed before the file counts as written.
    if (! temporary.finishWriting() || ! written)
    {
        if (error != nullptr)
            *error = "Could not write MIDI data";
        return false;
    }
    return temporary.commit ("Could not commit MIDI file atomically", error);
}
} // namespace veldmoran
