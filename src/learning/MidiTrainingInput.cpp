/*
 * Gathers MIDI files for training and turns each into a TrainingPattern under shared request
 * limits. collectMidiFiles walks the given paths and folders through a MidiFileCollector, which
 * skips duplicates and oversized files and stops at the file-count or byte limits; the result is
 * sorted naturally. readTrainingPattern reads one file into bar and beat events with a role per
 * note, charging events and notes to the same TrainingTotals. admitTrainingPattern charges
 * observations. A hit limit calls status.stop; per-file problems only count as skipped.
 */
#include "learning/MidiTrainingInput.h"

#include "platform/AsciiCase.h"
#include "platform/FolderWalk.h"
#include "platform/RegularFile.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

namespace veldmoran
{
void TrainingStatus::stop (const juce::String& text)
{
    stopped = true;
    message = text;
}

RhythmRole roleForDrumNote (int noteNumber, float velocity)
{
    // Fixed notes are decided first: 35 and 36 give Anchor, 38 and 40 Backbeat, 37 Ghost, at any
    // velocity.
    switch (noteNumber)
    {
    case 35:
    case 36:
        return RhythmRole::Anchor;
    case 38:
    case 40:
        return RhythmRole::Backbeat;
    case 37:
        return RhythmRole::Ghost;
    default:
        break;
    }

    // Any other note at velocity 0.3 or less is Ghost: note 42 at 0.25 is Ghost, at 0.8
    // Subdivision.
    if (velocity <= 0.3f)
        return RhythmRole::Ghost;

    switch (noteNumber)
    {
    case 42:
    case 44:
    case 46:
    case 49:
    case 51:
    case 53:
    case 55:
    case 57:
    case 59:
        return RhythmRole::Subdivision;
    default:
        break;
    }

    // The remaining notes split at 70: note 60 is Percussion, note 75 Texture.
    return noteNumber >= 70 ? RhythmRole::Texture : RhythmRole::Percussion;
}

std::optional<juce::File> absoluteFileFor (const juce::String& path)
{
    // Relative paths are refused, so nothing depends on the working directory.
    if (path.isEmpty () || !juce::File::isAbsolutePath (path))
        return std::nullopt;
    return juce::File (path);
}

MidiFileCollector::MidiFileCollector (TrainingStatus& s, TrainingTotals& t) : status (s), totals (t)
{
}

bool MidiFileCollector::addMidiFile (const juce::String& candidatePath)
{
    const auto file = absoluteFileFor (candidatePath);

    // Only regular files are read: a named pipe would block the worker in open().
    if (!file || !isRegularFile (file->getFullPathName ().toRawUTF8 ()))
    {
        // A missing, relative or non-regular path counts as skipped, but collection carries on.
        status.skipped += 1;
        return true;
    }

    const auto extension = asciiLower (file->getFileExtension ());
    // Other extensions are ignored without being counted as skipped.
    if (extension != ".mid" && extension != ".midi")
        return true;

    const auto path = file->getFullPathName ();
    // Duplicates are matched by full path string, so different paths to one file are not merged.
    if (seen.count (path.toStdString ()) != 0)
        return true;

    // Checked before the insert: with 4096 files already taken, the next new one stops the
    // request.
    if (totals.uniqueFiles >= TrainingTotals::maxUniqueFiles)
    {
        status.stop ("MIDI training stopped: the request contains more than 4096 unique MIDI files");
        return false;
    }

    seen.insert (path.toStdString ());
    totals.uniqueFiles += 1;

    const auto size = static_cast<std::uint64_t> (std::max<juce::int64> (0, file->getSize ()));
    // A file counts as unique and its size is charged to the total even when it is then skipped as
    // too large for one file.
    if (totals.totalBytes + size > TrainingTotals::maxTotalBytes)
    {
        status.stop ("MIDI training stopped: the request exceeds the 256 MiB total MIDI-size limit");
        return false;
    }

    totals.totalBytes += size;

    if (size <= TrainingTotals::maxFileBytes)
        list.add (path);
    else
        status.skipped += 1;

    return true;
}

namespace
{
// ".mid" or ".midi" in any letter case, read from the path's bytes.
bool hasMidiExtension (const std::string& nativePath)
{
    // npos + 1 wraps to 0, so a path without '/' is taken whole as the name.
    const auto name = nativePath.substr (nativePath.find_last_of ('/') + 1);
    const auto dot = name.find_last_of ('.');
    // The extension runs from the last dot, so "a.b.MID" gives ".mid"; a name with no dot has
    // none.
    const auto extension = dot == std::string::npos ? std::string () : asciiLowerBytes (name.substr (dot));
    return extension == ".mid" || extension == ".midi";
}
} // namespace

bool MidiFileCollector::addUndecodableMidiFile (const std::string& nativePath)
{
    // Names that cannot be decoded are tracked by their native bytes; each one is charged against
    // the unique-file limit and counted as skipped.
    if (!hasMidiExtension (nativePath) || seen.count (nativePath) != 0)
        return true;

    if (totals.uniqueFiles >= TrainingTotals::maxUniqueFiles)
    {
        status.stop ("MIDI training stopped: the request contains more than 4096 unique MIDI files");
        return false;
    }
    seen.insert (nativePath);
    totals.uniqueFiles += 1;
    status.skipped += 1;
    return true;
}

juce::StringArray collectMidiFiles (const juce::StringArray& entries, TrainingStatus& status, TrainingTotals& totals,
                                    const TrainingCancelCheck& isCancelled)
{
    MidiFileCollector collector (status, totals);

    for (const auto& entry : entries)
    {
        // A cancel, checked before each entry and for each folder item, ends collection quietly
        // and still returns what was gathered.
        if (isCancelled ())
            break;

        bool carryOn = true;
        const auto folder = absoluteFileFor (entry);

        // An entry that is not an existing folder goes to addMidiFile, which decides whether it is
        // a file to keep.
        if (folder && folder->isDirectory ())
        {
            walkFolderFiles (*folder,
                             [&] (const FolderEntry& found)
                             {
                                 if (isCancelled ())
                                     return false;
                                 // A folder that could not be read may have held MIDI files: the user is told.
                                 if (found.kind == FolderEntryKind::unreadableFolder)
                                 {
                                     status.skipped += 1;
                                     return true;
                                 }
                                 // Other files met in a folder are not candidates, whatever kind they are.
                                 if (!hasMidiExtension (found.nativePath))
                                     return true;
                                 // Names that decode as UTF-8 get the full checks; others are only
                                 // counted, having no decoded path to read.
                                 carryOn = found.nameIsUtf8 ? collector.addMidiFile (found.path)
                                                            : collector.addUndecodableMidiFile (found.nativePath);
                                 return carryOn;
                             });
        }
        else
        {
            carryOn = collector.addMidiFile (entry);
        }

        if (!carryOn || status.stopped)
            break;
    }

    auto files = std::move (collector.files ());
    // Stable, so paths equal under natural, case-blind comparison keep their collection order.
    std::stable_sort (files.begin (), files.end (),
                      [] (const juce::String& a, const juce::String& b) { return compareNaturalIgnoringAsciiCase (a, b) < 0; });
    return files;
}

namespace
{
// General MIDI puts the drums on channel 10; beside them, other channels are
// bass, chords and melody, not drum hits.
constexpr int drumChannel = 10;

bool hasDrumChannelNote (const juce::MidiFile& midi)
{
    for (int t = 0; t < midi.getNumTracks (); ++t)
        for (const auto* event : *midi.getTrack (t))
            if (event->message.isNoteOn () && event->message.getChannel () == drumChannel)
                return true;
    return false;
}
} // namespace

std::optional<TrainingPattern> readTrainingPattern (const juce::String& filePath, TrainingStatus& status,
                                                    TrainingTotals& totals, const TrainingCancelCheck& isCancelled)
{
    const auto file = absoluteFileFor (filePath);
    juce::MidiFile midi;

    {
        // The size was checked at collection, but a special or growing file can hold more:
        // read at most one byte over the per-file limit, so such a file is skipped, not loaded.
        juce::MemoryBlock data;
        bool readOk = false;
        if (file)
        {
            const auto stream = RegularFileInputStream::open (file->getFullPathName ().toRawUTF8 ());
            // The read stops at maxFileBytes + 1, so a larger result means the file was over the
            // limit.
            readOk = stream != nullptr &&
                     stream->readIntoMemoryBlock (data, static_cast<ssize_t> (TrainingTotals::maxFileBytes + 1)) <=
                         TrainingTotals::maxFileBytes;
        }

        // Matching note-offs is quadratic in the events of a track; we never need them.
        juce::MemoryInputStream source (data, false);
        // A file that cannot be opened, is too large or does not parse counts as skipped.
        if (!readOk || !midi.readFrom (source, false))
        {
            status.skipped += 1;
            return std::nullopt;
        }
    }

    // A non-positive time format means SMPTE timing in the MIDI file format, with no ticks per
    // quarter, so the file is counted under skippedTiming.
    const int ticksPerQuarter = midi.getTimeFormat ();
    if (ticksPerQuarter <= 0)
    {
        status.skippedTiming += 1;
        return std::nullopt;
    }

    // Every track's events are summed before anything is charged, so a file over the parsed-event
    // limit stops the request with nothing added.
    std::uint64_t eventSum = 0;
    for (int t = 0; t < midi.getNumTracks (); ++t)
    {
        if (isCancelled ())
            return std::nullopt;

        eventSum += static_cast<std::uint64_t> (midi.getTrack (t)->getNumEvents ());
        if (totals.parsedEvents + eventSum > TrainingTotals::maxParsedEvents)
        {
            status.stop ("MIDI training stopped: the request exceeds the 2000000 parsed MIDI-event limit");
            return std::nullopt;
        }
    }
    totals.parsedEvents += eventSum;

    TrainingPattern pattern;
    pattern.source = filePath.toStdString ();
    pattern.barCount = 1;
    pattern.weight = 1.0;

    const double ticks = static_cast<double> (ticksPerQuarter);
    std::uint32_t largestBar = 0;
    // A file without drum-channel notes (a drum track on another channel) is read whole.
    const bool drumChannelOnly = hasDrumChannelNote (midi);

    for (int t = 0; t < midi.getNumTracks (); ++t)
    {
        const auto* track = midi.getTrack (t);

        for (int i = 0; i < track->getNumEvents (); ++i)
        {
            if (isCancelled ())
                return std::nullopt;

            const auto& message = track->getEventPointer (i)->message;
            if (!message.isNoteOn ()) // note-ons of velocity 0 are note-offs
                continue;

            // Checked for every note-on, including ones then dropped for their channel, so each
            // note read counts against the limit.
            if (totals.trainingNotes >= TrainingTotals::maxTrainingNotes)
            {
                status.stop ("MIDI training stopped: the request exceeds the 524288 training-note limit");
                return std::nullopt;
            }
            totals.trainingNotes += 1;
            if (drumChannelOnly && message.getChannel () != drumChannel)
                continue;

            // Ticks become quarters: tick 1440 at 480 ticks per quarter is quarter 3.
            double q = message.getTimeStamp () / ticks;
            if (!std::isfinite (q))
            {
                status.skipped += 1;
                return std::nullopt;
            }
            q = std::max (q, 0.0);

            // Bars are four quarters whatever the file's time signature: quarter 9.5 gives bar 2,
            // beat 1.5.
            double barValue = std::floor (q / 4.0);
            double beat = q - 4.0 * barValue;
            // Rounding in q - 4 × bar can leave beat at 4.0, which is carried into the next bar.
            if (beat >= 4.0)
            {
                beat = 0.0;
                barValue += 1.0;
            }

            // Checked after the wrap as well, so a rounding edge cannot produce bar 4096.
            if (barValue >= static_cast<double> (TrainingPattern::maxBars))
            {
                status.skipped += 1;
                return std::nullopt;
            }

            const float velocity = message.getFloatVelocity ();

            // A file over the per-pattern event limit is skipped whole, not cut short.
            if (pattern.events.size () >= TrainingPattern::maxEvents)
            {
                status.skipped += 1;
                return std::nullopt;
            }

            TrainingEvent event;
            event.bar = static_cast<std::uint32_t> (barValue);
            event.beat = beat;
            event.role = roleForDrumNote (message.getNoteNumber (), velocity);
            event.velocity = static_cast<double> (velocity);
            pattern.events.push_back (event);
            largestBar = std::max (largestBar, event.bar);
        }
    }

    if (!pattern.events.empty ())
    {
        // barCount reaches the highest bar with a note, so notes only in bar 5 give 6 bars.
        pattern.barCount = largestBar + 1;
        return pattern;
    }

    // No notes: the file's length gives a pattern of silent bars.
    double lastTick = 0.0;
    for (int t = 0; t < midi.getNumTracks (); ++t)
    {
        const auto* track = midi.getTrack (t);
        // The latest final event time over all tracks gives the file's length in ticks.
        if (track->getNumEvents () > 0)
            lastTick =
                std::max (lastTick, track->getEventPointer (track->getNumEvents () - 1)->message.getTimeStamp ());
    }

    const double length = std::max (0.0, lastTick / ticks);
    // More than 16384 quarters, that is 4096 bars of four, is refused rather than clamped.
    if (!std::isfinite (length) || length > 16384.0)
    {
        status.skipped += 1;
        return std::nullopt;
    }

    // Rounded up to whole bars and held at one or more: 10 quarters give 3 silent bars.
    pattern.barCount = static_cast<std::uint32_t> (
        std::clamp (std::ceil (length / 4.0), 1.0, static_cast<double> (TrainingPattern::maxBars)));
    return pattern;
}

bool admitTrainingPattern (const TrainingPattern& pattern, std::int32_t stepsPerBar, TrainingStatus& status,
                           TrainingTotals& totals)
{
    // One observation per step of each bar: 8 bars at 16 steps are 128.
    const auto observations = static_cast<std::uint64_t> (pattern.barCount) * static_cast<std::uint64_t> (stepsPerBar);

    // A pattern that would cross the observation limit stops the request and is not counted as
    // learned.
    if (totals.observations + observations > TrainingTotals::maxObservations)
    {
        status.stop ("MIDI training stopped: the request exceeds the 1048576 analyzer-observation limit");
        return false;
    }

    totals.observations += observations;
    status.observations = static_cast<std::int64_t> (totals.observations);
    status.noteEvents += static_cast<std::int32_t> (pattern.events.size ());
    status.filesLearned += 1;
    return true;
}
} // namespace veldmoran
