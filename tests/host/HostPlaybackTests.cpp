/*
 * Checks the MIDI the plug-in sends under a scripted host transport. play() feeds silent stereo
 * blocks to processBlock over a span and advances the ManualPlayHead itself. It records each
 * note-on with its absolute sample position, counts note-offs and flags any other message. The
 * tests compare such runs across block sizes, after muting a role, while stopped, and between a
 * bypassed instance and an untouched reference instance driven over the same spans.
 */
#include <gtest/gtest.h>

#include "support/PluginHost.h"
#include "../support/ManualPlayHead.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

using veldmoran::host::loadPlugin;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kMaxBlock = 512;

using PlayHead = veldmoran::test::ManualPlayHead;

// Equality compares all four fields, so whole runs can be compared with one EXPECT_EQ on the
// vectors.
struct NoteOn
{
    juce::int64 sample;
    int channel, note, velocity;
    bool operator== (const NoteOn&) const = default;
};

struct Played
{
    std::vector<NoteOn> ons;
    int offs = 0;
    bool otherMessages = false;
};

// The last block is cut down to whatever remains. For example, 8 seconds is 384000 samples: 750
// blocks of 512 or 3840 blocks of 100. Each note-on's position is head.samples plus its offset
// inside the block, so runs with different block sizes give comparable positions.
void play (juce::AudioPluginInstance& plugin, PlayHead& head, juce::int64 samples, int blockSize, Played& out)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    const auto end = head.samples + samples;
    while (head.samples < end)
    {
        const int n = (int) std::min<juce::int64> (blockSize, end - head.samples);
        // The last flag keeps the allocated memory when the block shrinks.
        buffer.setSize (2, n, false, false, true);
        buffer.clear();
        midi.clear();
        plugin.processBlock (buffer, midi);
        for (const auto meta : midi)
        {
            const auto m = meta.getMessage();
            if (m.isNoteOn())
                out.ons.push_back ({ head.samples + meta.samplePosition, m.getChannel(), m.getNoteNumber(),
                                     m.getVelocity() });
            else if (m.isNoteOff())
                ++out.offs;
            else
                out.otherMessages = true;
        }
        head.samples += n;
    }
}

juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (64) == name)
            return p;
    return nullptr;
}

// Uses EXPECT_NE rather than ASSERT_NE because gtest's ASSERT macros only work in functions
// returning void. Callers assert on the pointer themselves.
std::unique_ptr<juce::AudioPluginInstance> startInstance (PlayHead& head)
{
    juce::String error;
    auto plugin = loadPlugin (kRate, kMaxBlock, error);
    EXPECT_NE (plugin, nullptr) << error;
    if (plugin != nullptr)
    {
        plugin->setPlayHead (&head);
        plugin->prepareToPlay (kRate, kMaxBlock);
    }
    return plugin;
}
} // namespace

TEST (HostPlayback, AGrooveWithoutSoundsSendsChannelOneNotesAtTheSamePositionsForAnyBlockSize)
{
    PlayHead head;
    auto plugin = startInstance (head);
    ASSERT_NE (plugin, nullptr);
    const juce::int64 eightSeconds = (juce::int64) (8 * kRate); // four bars at 120 BPM

    Played big;
    play (*plugin, head, eightSeconds, 512, big);
    ASSERT_GT (big.ons.size(), 8u);
    EXPECT_FALSE (big.otherMessages);
    // The number of note-offs must equal the number of note-ons within the same span.
    EXPECT_EQ (big.offs, (int) big.ons.size());
    const std::set<int> roleNotes { 36, 38, 42, 37, 39, 70 };
    for (const auto& n : big.ons)
    {
        EXPECT_EQ (n.channel, 1);
        EXPECT_TRUE (roleNotes.count (n.note) == 1) << n.note;
        EXPECT_GE (n.velocity, 1);
        // Every hit lies within half a quarter note of the bar grid's sixteenth steps.
        const double quarters = (double) n.sample / kRate * 2.0;
        // For example, sample 6000 is 0.25 quarters, which is exactly 1.0 sixteenth, so its
        // deviation is 0.
        EXPECT_LE (std::abs (quarters * 4.0 - std::round (quarters * 4.0)), 2.0) << n.sample;
    }

    // Stopping and starting again at the same place, in smaller blocks, gives the same notes
    // at the same sample positions.
    head.playing = false;
    Played silent;
    play (*plugin, head, 4096, 512, silent);
    EXPECT_TRUE (silent.ons.empty());
    head.playing = true;
    head.samples = 0;
    Played small;
    play (*plugin, head, eightSeconds, 100, small);
    EXPECT_EQ (small.ons, big.ons);
    plugin->releaseResources();
}

TEST (HostPlayback, AMutedRoleSendsNoNotesAndStoppingStopsThem)
{
    PlayHead head;
    auto plugin = startInstance (head);
    ASSERT_NE (plugin, nullptr);
    const juce::int64 fourSeconds = (juce::int64) (4 * kRate);

    Played before;
    play (*plugin, head, fourSeconds, 512, before);
    // Note 36 is counted as the anchor role's note, the one the Anchor Mute parameter silences.
    const auto anchors = std::count_if (before.ons.begin(), before.ons.end(), [] (const NoteOn& n) { return n.note == 36; });
    ASSERT_GT (anchors, 0);

    auto* mute = parameterNamed (*plugin, "Anchor Mute");
    ASSERT_NE (mute, nullptr);
    mute->setValueNotifyingHost (1.0f);
    // A long form keeps its own position through host jumps: stop, then start again at 0.
    head.playing = false;
    Played pause;
    // One stopped block gives the plug-in a stop to see before the head jumps back to 0.
    play (*plugin, head, 512, 512, pause);
    head.playing = true;
    head.samples = 0;
    Played muted;
    play (*plugin, head, fourSeconds, 512, muted);
    EXPECT_EQ (std::count_if (muted.ons.begin(), muted.ons.end(), [] (const NoteOn& n) { return n.note == 36; }), 0);
    // The muted run plus the anchors equals the earlier count, so muting removed exactly the
    // anchor notes and nothing else.
    EXPECT_EQ (muted.ons.size() + (std::size_t) anchors, before.ons.size());

    head.playing = false;
    Played stopped;
    play (*plugin, head, fourSeconds, 512, stopped);
    EXPECT_TRUE (stopped.ons.empty());
    EXPECT_EQ (stopped.offs, 0);
    plugin->releaseResources();
}

// The DAW's bypass switched on for a third of a second while the groove plays: the bypassed
// blocks send nothing, and every later note comes at the sample it comes at without the bypass.
TEST (HostPlayback, AfterTheHostsBypassTheGrooveStaysOnTheBeat)
{
    // bypassed is 30 blocks of 512, which is 15360 samples or 0.32 seconds at 48 kHz.
    const juce::int64 twoSeconds = (juce::int64) (2 * kRate), bypassed = 30 * 512;
    PlayHead plainHead, bypassHead;
    auto plain = startInstance (plainHead);
    auto withBypass = startInstance (bypassHead);
    ASSERT_NE (plain, nullptr);
    ASSERT_NE (withBypass, nullptr);
    auto* bypass = withBypass->getBypassParameter();
    ASSERT_NE (bypass, nullptr);

    Played reference;
    // The reference instance plays the same total span without a bypass: 96000 + 15360 + 96000 =
    // 207360 samples.
    play (*plain, plainHead, 2 * twoSeconds + bypassed, 512, reference);

    Played before, during, after;
    play (*withBypass, bypassHead, twoSeconds, 512, before);
    // The test keeps calling processBlock while the bypass parameter is on, so the plug-in itself
    // must send nothing during those blocks.
    bypass->setValueNotifyingHost (1.0f);
    play (*withBypass, bypassHead, bypassed, 512, during);
    bypass->setValueNotifyingHost (0.0f);
    play (*withBypass, bypassHead, twoSeconds, 512, after);

    EXPECT_TRUE (during.ons.empty());
    EXPECT_EQ (during.offs, 0);
    std::vector<NoteOn> expectedAfter;
    for (const auto& n : reference.ons)
        if (n.sample >= twoSeconds + bypassed)
            expectedAfter.push_back (n);
    ASSERT_GT (expectedAfter.size(), 4u);
    EXPECT_EQ (after.ons, expectedAfter);
    plain->releaseResources();
    withBypass->releaseResources();
}
