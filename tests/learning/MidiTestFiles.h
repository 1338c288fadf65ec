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
