#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace veldmoran::test
{
struct MidiNote
{
    double tick = 0;
    int note = 36;
    int velocity = 100;
    int channel = 10;
};

// Writes a Standard MIDI File with one track of note-ons (and matching note-offs 10 ticks later).
inline bool writeMidiFile (const juce::File& file, int ticksPerQuarter, const std::vector<MidiNote>& notes,
                           double extraEventTick = -1)
{
    juce::MidiMessageSequence track;
    for (const auto& n : notes)
    {
        track.addEvent (juce::MidiMessage::noteOn (n.channel, n.note, static_cast<juce::uint8> (n.velocity)), n.tick);
        track.addEvent (juce::MidiMessage::noteOff (n.channel, n.note), n.tick + 10);
    }
    if (extraEventTick >= 0)
        track.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), extraEventTick);
    track.sort ();

    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (ticksPerQuarter);
    midi.addTrack (track);

    file.deleteFile ();
    juce::FileOutputStream out (file);
    return out.openedOk () && midi.writeTo (out);
}

// Writes a type 1 Standard MIDI File: a tempo track, then one track per note list.
inline bool writeMidiTracks (const juce::File& file, int ticksPerQuarter,
                             const std::vector<std::vector<MidiNote>>& tracks)
{
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (ticksPerQuarter);
    juce::MidiMessageSequence tempo;
    tempo.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0);
    tempo.addEvent (juce::MidiMessage::timeSignatureMetaEvent (4, 4), 0);
    midi.addTrack (tempo);
    for (const auto& notes : tracks)
    {
        juce::MidiMessageSequence track;
        for (const auto& n : notes)
        {
            track.addEvent (juce::MidiMessage::noteOn (n.channel, n.note, static_cast<juce::uint8> (n.velocity)),
                            n.tick);
            track.addEvent (juce::MidiMessage::noteOff (n.channel, n.note), n.tick + 10);
        }
        track.sort ();
        midi.addTrack (track);
    }
    file.deleteFile ();
    juce::FileOutputStream out (file);
    return out.openedOk () && midi.writeTo (out, 1);
}

// The same notes on another channel.
inline std::vector<MidiNote> onChannel (std::vector<MidiNote> notes, int channel)
{
    for (auto& n : notes)
        n.channel = channel;
    return notes;
}

// A bass line on every eighth and three-note chords on the offbeat quarters, at 480 ticks per
// quarter, one bar longer than the drums. The note numbers are drum keys on purpose: read as
// drums they would be kicks, snares and hats.
inline std::vector<MidiNote> bassLine (int bars, int channel)
{
    std::vector<MidiNote> notes;
    for (int e = 0; e < bars * 8; ++e)
        notes.push_back ({e * 240.0, e % 3 == 0 ? 36 : 40, 90, channel});
    return notes;
}

inline std::vector<MidiNote> chords (int bars, int channel)
{
    std::vector<MidiNote> notes;
    for (int q = 0; q < bars * 4; ++q)
        for (int key : {42, 46, 51})
            notes.push_back ({q * 480.0 + 240.0, key, 70, channel});
    return notes;
}

// Two bars of four-on-the-floor kick, backbeat snare and eighth-note hats at 480 ticks per quarter.
inline std::vector<MidiNote> fourOnTheFloor (int bars = 2)
{
    std::vector<MidiNote> notes;
    for (int bar = 0; bar < bars; ++bar)
    {
        const double base = bar * 4 * 480.0;
        for (int q = 0; q < 4; ++q)
        {
            notes.push_back ({base + q * 480.0, 36, 110});
            if (q == 1 || q == 3)
                notes.push_back ({base + q * 480.0, 38, 100});
        }
        for (int e = 0; e < 8; ++e)
            notes.push_back ({base + e * 240.0, 42, 80});
    }
    return notes;
}
} // namespace veldmoran::test
