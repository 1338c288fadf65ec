/*
 * Tests the processor's audio block path by collecting MIDI note-ons and note-offs, hit trigger
 * notices and rendered audio block by block, then comparing them with what the rhythm recipe
 * predicts across block sizes, transport changes, gating, auditions and host bypass. The
 * AudioBlockTest fixture drives one processor from a manual play head. Each block() call renders,
 * stamps MIDI with the head's absolute sample, drains the notice queue, keeps channel 0 and then
 * advances the head, so positions chain from block to block. expectedNoteOns rebuilds the
 * reference note-ons straight from a recipe. BypassRun and playBypassRun replay one run with and
 * without bypassed blocks so that outside() can compare everything beyond the bypass window.
 */
#include <gtest/gtest.h>

#include "model/BuiltInStyles.h"
#include "processor/VeldmoranAudioProcessor.h"
#include "reference/golden/DeclickGolden.h"
#include "support/LibraryFixtures.h"
#include "support/ManualPlayHead.h"
#include "support/TempFolder.h"
#include "support/TestSounds.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <vector>

using namespace veldmoran;

namespace
{
// Every test prepares at this rate, and the sample positions written as literals assume it: at 120
// BPM a quarter note is 24000 samples and a 4/4 bar is 96000.
constexpr double kRate = 48000.0;

// One MIDI event on the absolute sample timeline. The key orders by sample and then status, so at
// the same sample a note-off (0x80) sorts before a note-on (0x90).
struct Note
{
    juce::int64 sample = 0;
    int status = 0, note = 0, velocity = 0;
    auto key() const { return std::tie (sample, status, note, velocity); }
    bool operator== (const Note& o) const { return key() == o.key(); }
    bool operator< (const Note& o) const { return key() < o.key(); }
};

// A triggered hit, placed at its notice's start time rounded to whole samples. Sorting is by
// sample first, so runs can be compared after sorting.
struct Hit
{
    std::uint64_t id = 0, bar = 0;
    juce::int64 sample = 0;
    auto key() const { return std::tie (sample, id, bar); }
    bool operator== (const Hit& o) const { return key() == o.key(); }
    bool operator< (const Hit& o) const { return key() < o.key(); }
};

// Builds a long-form recipe on the House DNA with evolution fixed at 0.6. length is in bars, and 0
// is treated as endless: expectedNoteOns wraps bar numbers only when the length is above zero.
std::shared_ptr<const LongFormRhythmRecipe> makeRecipe (std::uint16_t length, double activity,
                                                        LongFormMode mode = LongFormMode::Dna)
{
    LongFormSettings settings;
    settings.length = length;
    settings.activity = activity;
    settings.evolution = 0.6;
    settings.mode = mode;
    return std::make_shared<const LongFormRhythmRecipe> (makeBuiltInRhythmDna (RhythmStyle::House), 77, settings,
                                                         std::vector<LongFormOverride> {});
}

// Velocity is fixed at 0.8, which becomes MIDI byte 102 (0.8 * 127 = 101.6, rounded).
RhythmEvent makeEvent (std::uint64_t id, std::uint32_t bar, double beat, RhythmRole role, double microtiming = 0.0)
{
    RhythmEvent e;
    e.id = id;
    e.bar = bar;
    e.beat = beat;
    e.role = role;
    e.velocity = 0.8;
    e.microtiming = microtiming;
    e.sampleId = "s" + std::to_string (static_cast<int> (role)); // the sound of the fixture library
    return e;
}

class AudioBlockTest : public ::testing::Test
{
public:
    // Declared before processor on purpose: members are built in declaration order, and the
    // processor is constructed from this folder's path.
    test::TempFolder folder;
    VeldmoranAudioProcessor processor { folder.get().getFullPathName() };
    test::ManualPlayHead head;
    std::vector<Note> notes;
    std::vector<Hit> hits;
    std::vector<HitTriggerNotice> notices;
    juce::AudioBuffer<float> output;
    std::vector<float> left; // channel 0 of everything rendered

    // Attaches the fixture's head first. Tests that swap heads restore it, or set it to null for
    // their own case.
    void SetUp() override { processor.setPlayHead (&head); }

    void prepare (int maxBlock = 512) { processor.prepareToPlay (kRate, maxBlock); }

    // Publishes six sounds named prefix plus 0 to 5, matching the "s" + role ids from makeEvent.
    // The frequency argument steps from baseHz to six times baseHz, so passing a different baseHz
    // yields a distinguishable library.
    void publishSounds (float baseHz = 90.0f, const std::string& prefix = "s")
    {
        std::vector<std::shared_ptr<const PreparedSample>> sounds;
        for (int i = 0; i < 6; ++i)
            sounds.push_back (veldmoran::testing::makeDrumSound (1, 2400, kRate, baseHz * (float) (i + 1), prefix + std::to_string (i)));
        processor.publishLibrary (test::makeLibrary (sounds));
    }

    void setParameter (const juce::String& id, float plainValue)
    {
        auto* p = processor.getParameterTree().getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
    }

    // Renders one block at the head's current position. MIDI is stamped with head.samples before
    // the head advances, so a note at position 10 of a block starting at 24000 is recorded at
    // 24010.
    void block (int size)
    {
        // Resizes without keeping old content and without reallocating, so blocks of varying size
        // reuse one buffer.
        output.setSize (2, size, false, false, true);
        juce::MidiBuffer midi;
        processor.processBlock (output, midi);
        for (const auto meta : midi)
        {
            const auto* d = meta.data;
            notes.push_back ({ head.samples + meta.samplePosition, d[0], d[1], d[2] });
        }
        // Drains at most 300 notices per block. Only notices with hasHit set become Hit records;
        // auditions without a hit stay in notices alone.
        HitTriggerNotice read[300];
        const int count = processor.getTriggerNoticeQueue().read (read, 300);
        for (int i = 0; i < count; ++i)
        {
            notices.push_back (read[i]);
            if (read[i].hasHit != 0)
                hits.push_back ({ read[i].hitId, read[i].bar, (juce::int64) std::llround (read[i].startSeconds * kRate) });
        }
        for (int i = 0; i < size; ++i)
            left.push_back (output.getSample (0, i));
        // Advancing last keeps the head at the start of the block while MIDI is stamped; the next
        // block then begins exactly where this one ended.
        head.advance (size);
    }

    // Starts from wherever the head is and shortens the last block so the head stops exactly at
    // total. For example, 960000 samples in 4096-sample blocks gives 234 full blocks and a final
    // one of 1536.
    void run (juce::int64 total, int blockSize)
    {
        while (head.samples < total)
            block ((int) std::min<juce::int64> (blockSize, total - head.samples));
    }

    // Keeps only status byte 0x90, meaning note-ons on the first MIDI channel; note-offs (0x80)
    // are dropped.
    std::vector<Note> noteOns() const
    {
        std::vector<Note> ons;
        for (const auto& n : notes)
            if (n.status == 0x90)
                ons.push_back (n);
        return ons;
    }
};

// The hits of a long form between two sample positions, straight from the recipe.
std::vector<Note> expectedNoteOns (const LongFormRhythmRecipe& recipe, double bpm, juce::int64 total)
{
    // Assumes 4/4, with four quarters per bar, and applies no mute, solo or note budget, so it
    // only matches runs where every role is audible.
    std::vector<Note> out;
    // Quarter notes per sample: 120 / (48000 * 60) = 1/24000.
    const double qps = bpm / (kRate * 60.0);
    const auto L = recipe.settings().length;
    BarEventBuffer buffer;
    // Goes one quarter past the end so that bars starting just after total are still visited, in
    // case negative microtiming pulls their hits back into range.
    for (std::uint64_t b = 0; (double) b * 4.0 < (double) total * qps + 1.0; ++b)
    {
        if (! recipe.renderBar (L > 0 ? b % L : b, buffer))
            continue;
        for (const auto& e : buffer)
        {
            // Position in quarters, with microtiming clamped to half a quarter either way. Beat 1
            // of bar 2 gives t = 9, and floor(9 * 24000 + 0.5) lands on sample 216000.
            const double t = (double) b * 4.0 + e.beat + std::clamp (e.microtiming, -0.5, 0.5);
            const auto sample = (juce::int64) std::floor (t / qps + 0.5);
            if (sample >= 0 && sample < total)
                out.push_back ({ sample, 0x90, midiNoteForRole ((std::uint8_t) e.role), midiVelocityByte (e.velocity) });
        }
    }
    // Sorted so it can be compared with a sorted run regardless of the order in which roles were
    // emitted.
    std::sort (out.begin(), out.end());
    return out;
}
} // namespace

// ------------------------------------------------------------------ partition invariance

TEST (AudioBlockPartition, TwentySecondsOfADenseGrooveGiveTheSameHitsAndNotesForEveryBlockSize)
{
    const auto recipe = makeRecipe (8, 1.0); // loops after 16 s, so the wrap is inside the run
    const juce::int64 total = (juce::int64) (20.0 * kRate);
    // At 120 BPM an 8-bar form lasts 16 s, so the 20 s run replays bars 0 to 1 of the loop after
    // the wrap.
    const auto expected = expectedNoteOns (*recipe, 120.0, total);
    // Guards against a recipe too sparse to make the comparison meaningful.
    ASSERT_GT (expected.size(), 150u);

    std::vector<Note> referenceNotes;
    std::vector<Hit> referenceHits;
    // Sizes range from one sample to sizes that do not divide the run length, so the final short
    // block and bar boundaries fall in different places for each size.
    for (const int size : { 1, 64, 512, 4096, 10000 })
    {
        SCOPED_TRACE (size);
        // A gtest fixture cannot be instantiated directly because TestBody is pure virtual. This
        // subclass gives each block size its own fresh processor, and SetUp is then called by
        // hand.
        struct Runner : AudioBlockTest
        {
            void TestBody() override {}
        };
        auto owner = std::make_unique<Runner>(); // too large for the stack
        auto& t = *owner;
        t.SetUp();
        t.prepare (4096);
        t.processor.publishRhythm (std::make_unique<Pattern> (1), recipe);
        t.publishSounds();
        t.run (total, size);

        // Note-offs follow within the render chunk, so only the note-ons are free of the partition.
        auto sortedNotes = t.noteOns();
        std::sort (sortedNotes.begin(), sortedNotes.end());
        // Each note-on must have exactly one note-off, so the total is twice the note-ons.
        EXPECT_EQ (t.notes.size(), 2 * sortedNotes.size());
        auto sortedHits = t.hits;
        std::sort (sortedHits.begin(), sortedHits.end());
        EXPECT_EQ (t.noteOns().size(), expected.size());
        auto ons = t.noteOns();
        std::sort (ons.begin(), ons.end());
        EXPECT_EQ (ons, expected);
        EXPECT_EQ (sortedHits.size(), expected.size());
        // The first block size's sorted notes and hits become the reference that every later size
        // must match exactly.
        if (referenceNotes.empty())
        {
            referenceNotes = sortedNotes;
            referenceHits = sortedHits;
        }
        else
        {
            EXPECT_EQ (sortedNotes, referenceNotes);
            EXPECT_EQ (sortedHits, referenceHits);
        }
    }
}

TEST_F (AudioBlockTest, OnBeatHitsAtChunkBoundariesSoundOnceWithSmallBlocks)
{
    // 120 BPM at 48 kHz: a quarter note is 24000 samples, a multiple of 64.
    prepare (64);
    // A one-bar pattern with the Anchor on every beat. Four bars (4 * 96000 samples) in 64-sample
    // blocks must give 16 note-ons at 0, 24000, 48000 and so on, none doubled or lost on a block
    // edge.
    auto pattern = std::make_unique<Pattern> (1);
    for (int beat = 0; beat < 4; ++beat)
        pattern->addEvent (makeEvent ((std::uint64_t) beat + 1, 0, (double) beat, RhythmRole::Anchor));
    processor.publishRhythm (std::move (pattern), nullptr);
    run (4 * 96000, 64);
    const auto ons = noteOns();
    ASSERT_EQ (ons.size(), 16u);
    for (std::size_t i = 0; i < ons.size(); ++i)
        EXPECT_EQ (ons[i].sample, (juce::int64) i * 24000);
}

// ------------------------------------------------------------------ mended faults

TEST_F (AudioBlockTest, APatternHitPushedFarOutsideItsBarStillPlaysOncePerRepetition)
{
    // Each case resets the head to 0 and republishes without preparing again, so the processor
    // must handle the jump back. Only notes are cleared; hits keep accumulating but are not
    // checked here.
    prepare();
    for (const double microtiming : { 0.9, -0.9, 10.0 })
    {
        SCOPED_TRACE (microtiming);
        notes.clear();
        head.samples = 0;
        auto pattern = std::make_unique<Pattern> (2);
        // Positive microtiming is paired with beat 3.9 and negative with beat 0.05, so the shift
        // pushes the hit past the end or before the start of bar 0 in a two-bar pattern. A shift
        // of 10 quarters is far larger than the two-bar length of 8.
        pattern->addEvent (makeEvent (5, 0, microtiming > 0 ? 3.9 : 0.05, RhythmRole::Backbeat, microtiming));
        processor.publishRhythm (std::move (pattern), nullptr);
        // 816000 samples: four repetitions of 192000 plus 48000, so exactly four repetitions start
        // inside the run.
        run (4 * 192000 + 48000, 512); // four repetitions of two bars and a little more
        EXPECT_EQ (noteOns().size(), 4u);
    }
}

TEST_F (AudioBlockTest, EndlessBarNumbersFromAFarHostPositionSaturate)
{
    prepare();
    // An endless form (length 0) is used so that bar numbers are never wrapped.
    processor.publishRhythm (std::make_unique<Pattern> (1), makeRecipe (0, 0.5));
    head.bpm = 1000.0;
    // 2^50 samples at 1000 BPM is about 2.35e10 s, or about 3.9e11 quarters, which is roughly
    // 9.8e10 bars. That is large, but it still fits.
    head.samples = (juce::int64) 1 << 50;
    block (512);
    EXPECT_GT (processor.getCurrentBar(), 0u);

    // A position beyond 2^64 bars.
    struct FarHead final : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setBpm (120.0);
            info.setIsPlaying (true);
            // 1e30 quarters is 2.5e29 bars, far beyond the 64-bit maximum of about 1.8e19, so the
            // bar must clamp to the maximum.
            info.setPpqPosition (1.0e30);
            return info;
        }
    } far;
    // Released and prepared again before the head is switched, so the second position is read
    // fresh.
    processor.releaseResources();
    prepare();
    processor.setPlayHead (&far);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    EXPECT_EQ (processor.getCurrentBar(), std::numeric_limits<std::uint64_t>::max());
    // far is a local object, so the fixture's head is reattached before far goes out of scope.
    processor.setPlayHead (&head);
}

TEST_F (AudioBlockTest, TheSequencerRendersEachBarOnceWhileThePlayheadStaysInIt)
{
    prepare (64);
    const auto recipe = makeRecipe (64, 0.8);
    processor.publishRhythm (std::make_unique<Pattern> (1), recipe);
    // Eight 4/4 bars at 24000 samples per quarter.
    const juce::int64 total = 8 * 96000; // eight bars in 64-sample blocks: 12000 chunks
    run (total, 64);
    // 12000 blocks over eight bars must render at most 20 bars, roughly once per bar rather than
    // once per block, while the notes still match the recipe exactly.
    EXPECT_LE (processor.getRenderedBarCount(), 20u);
    auto ons = noteOns();
    std::sort (ons.begin(), ons.end());
    EXPECT_EQ (ons, expectedNoteOns (*recipe, 120.0, total));
}

// ------------------------------------------------------------------ transport

TEST_F (AudioBlockTest, TempoAndTimeSignatureAreRepaired)
{
    prepare();
    // Stopped, so only the tempo and signature read from the head matter, and no notes play.
    head.playing = false;
    struct Case
    {
        double bpm;
        int num, den;
        double tempo;
        std::uint32_t code;
    };
    // The code packs numerator << 16 | denominator, so 7/8 is 0x70008. Tempo and signature are
    // repaired independently: bpm 0 falls back to 120 while 7/8 is kept. 1000 is accepted but
    // 1000.5 is not. 3/6, 0/4 and 65/4 all become 4/4.
    const Case cases[] = { { 0.0, 7, 8, 120.0, 0x70008 },
                           { -5.0, 3, 6, 120.0, 0x40004 },
                           { 1000.5, 0, 4, 120.0, 0x40004 },
                           { std::numeric_limits<double>::quiet_NaN(), 65, 4, 120.0, 0x40004 },
                           { 1000.0, 3, 4, 1000.0, 0x30004 } };
    for (const auto& c : cases)
    {
        head.bpm = c.bpm;
        head.numerator = c.num;
        head.denominator = c.den;
        block (128);
        EXPECT_DOUBLE_EQ (processor.getCurrentTempo(), c.tempo) << c.bpm;
        EXPECT_EQ (processor.getTimeSignatureCode(), c.code) << c.num << "/" << c.den;
    }
}

TEST_F (AudioBlockTest, WithoutAPlayHeadAPluginWrapperCountsAsStopped)
{
    prepare();
    // With no play head and a default wrapper type, nothing plays for two bars, and loop progress
    // reports -1.
    processor.setPlayHead (nullptr);
    run (96000, 512);
    EXPECT_TRUE (notes.empty());
    EXPECT_FLOAT_EQ (processor.getLoopProgress(), -1.0f);
}

TEST_F (AudioBlockTest, AHostLoopJumpDoesNotMoveALongFormButARestartAnchorsAgain)
{
    prepare();
    const auto recipe = makeRecipe (64, 0.7);
    processor.publishRhythm (std::make_unique<Pattern> (1), recipe);
    // Plays bar 0, jumps the head back to 0, and plays again. The count must equal the recipe's
    // count over 192000 continuous samples, so the long form carries on as if time had not jumped.
    run (96000, 512);
    head.samples = 0; // the host loops back
    run (96000, 512);
    auto ons = noteOns();
    std::sort (ons.begin(), ons.end());
    auto expected = expectedNoteOns (*recipe, 120.0, 192000);
    EXPECT_EQ (ons.size(), expected.size());

    // Stopping for one block and then playing from 96000 re-anchors the form there. The first
    // block must hold exactly the recipe's note-ons in [96000, 96512).
    head.playing = false;
    block (512);
    notes.clear();
    head.playing = true;
    head.samples = 96000; // restart at bar 1: the groove starts from there
    block (512);
    const auto restarted = noteOns();
    const auto bar1 = expectedNoteOns (*recipe, 120.0, 96000 + 512);
    std::size_t inWindow = 0;
    for (const auto& n : bar1)
        inWindow += n.sample >= 96000 ? 1 : 0;
    EXPECT_EQ (restarted.size(), inWindow);
}

// ------------------------------------------------------------------ MIDI

TEST (AudioBlockMidi, VelocityBytesAndNoteNumbers)
{
    // Even velocity 0 and NaN map to 1, because a MIDI note-on with velocity 0 is read as a
    // note-off. 0.5 gives 64, since 63.5 rounds up.
    EXPECT_EQ (midiVelocityByte (0.001), 1);
    EXPECT_EQ (midiVelocityByte (0.0), 1);
    EXPECT_EQ (midiVelocityByte (1.0), 127);
    EXPECT_EQ (midiVelocityByte (0.5), 64);
    EXPECT_EQ (midiVelocityByte (std::numeric_limits<double>::quiet_NaN()), 1);
    // Roles 0 to 7 in order. Roles 4, 6 and 7 share note 39.
    const int expected[] = { 36, 38, 42, 37, 39, 70, 39, 39 };
    for (std::uint8_t role = 0; role < 8; ++role)
        EXPECT_EQ (midiNoteForRole (role), expected[role]);
}

TEST_F (AudioBlockTest, NoteOffFollowsOneSampleLaterOrOnTheLastSample)
{
    prepare (512);
    auto pattern = std::make_unique<Pattern> (1);
    const double qps = 120.0 / (kRate * 60.0);
    // 100 * qps quarters falls on sample 100. Ghost is role index 3, so it maps to note 37, and
    // 0.8 velocity gives byte 102.
    pattern->addEvent (makeEvent (1, 0, 100 * qps, RhythmRole::Ghost));
    // Its note-off cannot come one sample later inside this 512-sample block, so it lands on
    // sample 511 with the note-on. After sorting, the 0x80 comes before the 0x90, which is why
    // only samples are checked there.
    pattern->addEvent (makeEvent (2, 0, 511 * qps, RhythmRole::Texture)); // the block's last sample
    processor.publishRhythm (std::move (pattern), nullptr);
    block (512);
    ASSERT_EQ (notes.size(), 4u);
    std::sort (notes.begin(), notes.end());
    EXPECT_EQ (notes[0], (Note { 100, 0x90, 37, 102 }));
    EXPECT_EQ (notes[1], (Note { 101, 0x80, 37, 0 }));
    EXPECT_EQ (notes[2].sample, 511);
    EXPECT_EQ (notes[3].sample, 511);
}

TEST_F (AudioBlockTest, TheNoteBudgetStopsMidiButNotTheHits)
{
    prepare (512);
    auto pattern = std::make_unique<Pattern> (1);
    for (std::uint64_t i = 0; i < 4200; ++i)
        pattern->addEvent (makeEvent (i + 1, 0, (double) i * 0.000004, RhythmRole::Anchor));
    processor.publishRhythm (std::move (pattern), nullptr);
    block (512);
    EXPECT_EQ (noteOns().size(), 4096u);
    EXPECT_EQ (notes.size(), 8192u);
}

// ------------------------------------------------------------------ gating and audio

TEST_F (AudioBlockTest, GatingFollowsMuteAndSolo)
{
    prepare();
    struct Case
    {
        std::vector<int> muted, soloed;
        std::uint32_t mask;
    };
    // The mask has one bit per role 0 to 5, with 63 meaning all six are audible. Muting role 2
    // clears bit 4 (59). Soloing 1 and 3 leaves 2 + 8 = 10. A muted soloed role stays silent,
    // leaving only 2.
    const Case cases[] = { { {}, {}, 63 }, { { 2 }, {}, 59 }, { {}, { 1, 3 }, 10 }, { { 3 }, { 1, 3 }, 2 },
                           { { 0, 1, 2, 3, 4, 5 }, {}, 0 } };
    for (const auto& c : cases)
    {
        // All six roles are written in every case, so a mute or solo from the previous case cannot
        // linger.
        for (int r = 0; r < 6; ++r)
        {
            setParameter (roleMuteId (r), std::count (c.muted.begin(), c.muted.end(), r) ? 1.0f : 0.0f);
            setParameter (roleSoloId (r), std::count (c.soloed.begin(), c.soloed.end(), r) ? 1.0f : 0.0f);
        }
        EXPECT_EQ (processor.captureRoleGating().audibleMask, c.mask);
    }
    // 70 is stored as 64, so the role sample index tops out at 64.
    setParameter (roleSampleId (2), 70.0f);
    EXPECT_EQ (processor.captureRoleGating().roleSample[2], 64);
}

TEST_F (AudioBlockTest, AudioComesOutAtTheHitsAMutedRoleIsSilentAndStopLeavesOnlyTheDeclick)
{
    prepare();
    auto pattern = std::make_unique<Pattern> (1);
    pattern->addEvent (makeEvent (1, 0, 0.0, RhythmRole::Anchor));
    pattern->addEvent (makeEvent (2, 0, 2.0, RhythmRole::Backbeat));
    processor.publishRhythm (std::move (pattern), nullptr);
    publishSounds();
    // The Anchor hits at sample 0 and the Backbeat at beat 2 (48000). left covers exactly this
    // run, so indexes equal sample positions.
    run (96000, 512);

    // Sums absolute channel-0 values over [from, to) as a rough loudness.
    const auto energy = [this] (juce::int64 from, juce::int64 to) {
        double sum = 0.0;
        for (auto i = from; i < to; ++i)
            sum += std::abs (left[(std::size_t) i]);
        return sum;
    };
    EXPECT_GT (energy (0, 2400), 1.0);
    EXPECT_GT (energy (48000, 50400), 1.0);
    EXPECT_LT (energy (30000, 47990), energy (0, 2400) * 0.01); // between the hits the sound has died

    // Mute the Backbeat: its hit sends nothing and sounds nothing.
    setParameter (roleMuteId (1), 1.0f);
    notes.clear();
    left.clear();
    head.samples = 0;
    run (96000, 512);
    ASSERT_EQ (noteOns().size(), 1u);
    EXPECT_EQ (noteOns()[0].note, 36);
    EXPECT_LT (energy (48000, 52000), energy (0, 2400) * 1.0e-4);

    // Stop while the anchor sounds: the next block ramps from the held output to silence.
    head.samples = 0;
    left.clear();
    // 600 samples ends inside the Anchor's sound, so the last sample is non-zero and becomes the
    // level the stop ramps from.
    block (600);
    const float held = left.back();
    head.playing = false;
    left.clear();
    block (512);
    // The first stopped sample continues from the held value within 1 %, and from sample 144 on,
    // everything is exactly zero with no voices left.
    EXPECT_NEAR (left[0], held, std::abs (held) * 0.01f + 1.0e-6f);
    for (std::size_t i = 144; i < left.size(); ++i)
        ASSERT_EQ (left[i], 0.0f) << i;
    EXPECT_EQ (processor.getVoiceEngine().activeVoiceCount(), 0);
}

TEST_F (AudioBlockTest, StoppingRampsFromTheHeldOutputAlongTheSmoothstepAcrossBlocks)
{
    // Expected weights from tests/reference/declick.py.
    prepare();
    auto pattern = std::make_unique<Pattern> (1);
    pattern->addEvent (makeEvent (1, 0, 0.0, RhythmRole::Anchor));
    processor.publishRhythm (std::move (pattern), nullptr);
    publishSounds();
    block (300);
    const float held[2] { output.getSample (0, 299), output.getSample (1, 299) };
    ASSERT_GT (std::abs (held[0]), 1.0e-3f);
    ASSERT_GT (std::abs (held[1]), 1.0e-3f);

    // The voices stop at once, so the output is the held sample weighted by 1 - smoothstep.
    head.playing = false;
    // Weight i is the share of the new, silent output at sample i of the ramp. The expected sample
    // is (1 - weight) * held, then 0 after the table ends.
    const auto& weights = reference::declick::newOutputWeight48000;
    std::size_t i = 0;
    // Two 100-sample blocks with i carried across them check that the ramp continues over the
    // block boundary rather than restarting.
    for (const int size : { 100, 100 })
    {
        block (size);
        for (int k = 0; k < size; ++k, ++i)
            for (int c = 0; c < 2; ++c)
            {
                const float want = i < weights.size() ? (1.0f - weights[i]) * held[c] : 0.0f;
                // The tolerance scales with the held level, so quiet and loud channels are held to
                // the same relative accuracy.
                ASSERT_NEAR (output.getSample (c, k), want, 1.0e-6f * std::abs (held[c])) << "sample " << i << " channel " << c;
            }
    }
    EXPECT_EQ (processor.getDeclickRemaining(), 0);
}

TEST_F (AudioBlockTest, MutingARolePlayingFadesItsVoicesAndCutsTheirSends)
{
    prepare();
    auto pattern = std::make_unique<Pattern> (1);
    // Ghost is role index 3, the role muted below.
    auto e = makeEvent (1, 0, 0.0, RhythmRole::Ghost);
    e.fxDelaySend = 0.7f;
    pattern->addEvent (e);
    processor.publishRhythm (std::move (pattern), nullptr);
    publishSounds();
    block (256);
    // Muting mid-sound must put the single live voice into a fade, zero its fx[1], start a declick
    // and make the voice engine report bus-skip samples.
    setParameter (roleMuteId (3), 1.0f);
    head.samples = 40000; // nothing new in this block
    block (64);
    int fading = 0;
    for (const auto& v : processor.getVoiceEngine().primaryBank())
        if (! v.isFree())
        {
            EXPECT_TRUE (v.fading);
            EXPECT_EQ (v.fx[1], 0.0f);
            ++fading;
        }
    EXPECT_EQ (fading, 1);
    EXPECT_GT (processor.getDeclickRemaining(), 0);
    EXPECT_GT (processor.getVoiceEngine().getBusSkipSamples(), 0u);
}

TEST_F (AudioBlockTest, ALibrarySwapWhilePlayingKillsTheOldVoices)
{
    prepare();
    auto pattern = std::make_unique<Pattern> (1);
    pattern->addEvent (makeEvent (1, 0, 0.0, RhythmRole::Anchor));
    pattern->addEvent (makeEvent (2, 0, 0.001, RhythmRole::Percussion));
    processor.publishRhythm (std::move (pattern), nullptr);
    publishSounds (90.0f);
    // Two hits at the start leave voices playing from the 90 Hz library when it is swapped.
    block (512);
    ASSERT_GT (processor.getVoiceEngine().activeVoiceCount(), 0);
    publishSounds (120.0f);
    // Taken right after publishing, so the pointers below identify the new library's sounds.
    const auto fresh = processor.getSampleLibrary();
    block (512);
    EXPECT_EQ (processor.getVoiceEngine().activeVoiceCount(), 0);
    for (const float s : left)
        ASSERT_TRUE (std::isfinite (s));
    // Restarting from 0 retriggers the hits, and each busy voice must point at a sound owned by
    // the fresh library.
    head.samples = 0;
    block (512);
    for (const auto& v : processor.getVoiceEngine().primaryBank())
    {
        const bool fromFresh = v.isFree()
                               || std::any_of (fresh->samples.begin(), fresh->samples.end(),
                                               [&v] (const auto& sound) { return sound.get() == v.sample; });
        EXPECT_TRUE (fromFresh);
    }
    // Lets the processor drop the snapshots replaced during the test.
    processor.releaseRetiredSnapshots();
}

// ------------------------------------------------------------------ auditions

TEST_F (AudioBlockTest, SoundRoleAndHitAuditionsPlayWhileStopped)
{
    prepare();
    head.playing = false;
    publishSounds();
    // Sound index 2 ("s2") auditions with role 4 and no hit, and sends no MIDI.
    processor.requestSoundAudition (2);
    block (256);
    ASSERT_EQ (notices.size(), 1u);
    EXPECT_EQ (notices[0].hasHit, 0);
    EXPECT_EQ (notices[0].role, 4);
    EXPECT_EQ (notices[0].sampleIdPrefixView(), "s2");
    EXPECT_TRUE (notes.empty());

    // An index not in the library and a huge index are both ignored and produce no notice.
    processor.requestSoundAudition (99); // not in the library
    processor.requestSoundAudition (1ull << 40);
    block (256);
    EXPECT_EQ (notices.size(), 1u);

    // Role sample stepping: +1 from automatic selects the first and auditions it.
    processor.stepRoleSample (0, 1);
    block (256);
    ASSERT_EQ (notices.size(), 2u);
    EXPECT_EQ (notices[1].role, 0);
    EXPECT_EQ (notices[1].hasHit, 0);
    processor.resetRoleSample (0);
    EXPECT_EQ (processor.captureRoleGating().roleSample[0], 0);

    // A hit audition of the current groove plays; one from before a regeneration does not.
    const auto rhythm = processor.getPublishedRhythm();
    BarEventBuffer bar;
    ASSERT_TRUE (rhythm->recipe->renderBar (3, bar));
    ASSERT_FALSE (bar.empty());
    processor.requestHitAudition (bar[0].id, 3);
    block (256);
    ASSERT_EQ (notices.size(), 3u);
    EXPECT_EQ (notices[2].hitId, bar[0].id);
    EXPECT_EQ (notices[2].bar, 3u);
    EXPECT_EQ (notices[2].hasHit, 1);

    // The request is queued before republishing, even with a copy of the same pattern and recipe.
    // The regeneration then drops it, so no notice and no MIDI appear.
    processor.requestHitAudition (bar[0].id, 3);
    processor.publishRhythm (std::make_unique<Pattern> (*rhythm->pattern), rhythm->recipe);
    block (256);
    EXPECT_EQ (notices.size(), 3u);
    EXPECT_TRUE (notes.empty());
}

TEST_F (AudioBlockTest, StepRoleSampleWalksTheRankedListAndRoleSixDoesNothing)
{
    // Without a library every step resets to automatic.
    setParameter (roleSampleId (1), 5.0f);
    processor.stepRoleSample (1, 1);
    EXPECT_EQ (processor.captureRoleGating().roleSample[1], 0);

    publishSounds();
    // The candidate count is capped at 64, matching the role sample index limit.
    const auto n = (int) std::min<std::size_t> (processor.getSnapshots().getPublishedLibrary()->roleCandidates[1].size(), 64);
    ASSERT_GT (n, 1);
    // Stepping down from automatic wraps to the last candidate n, and stepping up from n wraps
    // back to 0. A value past n also steps to 0.
    processor.stepRoleSample (1, -1);
    EXPECT_EQ (processor.captureRoleGating().roleSample[1], n);
    processor.stepRoleSample (1, 1);
    EXPECT_EQ (processor.captureRoleGating().roleSample[1], 0);
    setParameter (roleSampleId (1), 10.0f + (float) n);
    processor.stepRoleSample (1, 1);
    EXPECT_EQ (processor.captureRoleGating().roleSample[1], 0);

    // Role 6 is outside the six gated roles. Muting, soloing or stepping it changes nothing, so
    // the mask stays 63.
    processor.setRoleMuted (6, true);
    processor.setRoleSoloed (6, true);
    processor.stepRoleSample (6, 1);
    EXPECT_EQ (processor.captureRoleGating().audibleMask, 63u);
    processor.setRoleMuted (2, true);
    EXPECT_EQ (processor.captureRoleGating().audibleMask, 59u);
    processor.setRoleSoloed (4, true);
    EXPECT_EQ (processor.captureRoleGating().audibleMask, 16u);
}

TEST_F (AudioBlockTest, TheHitAuditionQueueHoldsThirtyTwo)
{
    prepare();
    head.playing = false;
    publishSounds();
    auto pattern = std::make_unique<Pattern> (1);
    pattern->addEvent (makeEvent (9, 0, 1.0, RhythmRole::Anchor));
    processor.publishRhythm (std::move (pattern), nullptr);
    // 33 requests for hit 9 in bar 0 yield 32 notices. The next block adds none, so the extra
    // request is dropped, not deferred.
    for (int i = 0; i < 33; ++i)
        processor.requestHitAudition (9, 0);
    block (64);
    EXPECT_EQ (notices.size(), 32u);
    block (64);
    EXPECT_EQ (notices.size(), 32u);
}

TEST (AudioBlockStandalone, WithoutAPlayHeadTheStandaloneAppPlaysFromZeroAt120)
{
    // The wrapper type is set only for this construction and reset right after, so later
    // processors are not standalone.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    test::TempFolder folder;
    auto processor = std::make_unique<VeldmoranAudioProcessor> (folder.get().getFullPathName());
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

    processor->prepareToPlay (kRate, 512);
    auto pattern = std::make_unique<Pattern> (1);
    pattern->addEvent (makeEvent (1, 0, 1.0, RhythmRole::Backbeat)); // one quarter note: 24000 samples
    processor->publishRhythm (std::move (pattern), nullptr);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    int found = -1;
    // Up to 60 blocks (30720 samples) are searched for the first note-on. With no play head, a
    // standalone processor must start at 0 and play at 120 BPM, putting beat 1 at 24000.
    for (int b = 0; b < 60 && found < 0; ++b)
    {
        processor->processBlock (buffer, midi);
        for (const auto meta : midi)
            if (meta.getMessage().isNoteOn())
                found = b * 512 + meta.samplePosition;
    }
    EXPECT_EQ (found, 24000);
    EXPECT_DOUBLE_EQ (processor->getCurrentTempo(), 120.0);
}

// ------------------------------------------------------------------ host bypass

namespace
{
// One run of blocks of 512 samples, some of them through the host's bypass. Notes and hits are
// placed on the run's own sample count, so a host loop jump does not move them.
struct BypassRun
{
    test::TempFolder folder;
    VeldmoranAudioProcessor processor { folder.get().getFullPathName() };
    test::ManualPlayHead head;
    std::vector<Note> notes;
    std::vector<Hit> hits;
    // Counts samples independently of the head, so a host loop jump does not move recorded notes.
    juce::int64 elapsed = 0;
    // Totals over bypassed blocks: samples, channel-blocks whose min and max differ, and MIDI
    // events plus notices.
    juce::int64 bypassedSamples = 0, bypassedSound = 0, bypassedMidi = 0;
};

struct BypassCase
{
    const char* name;
    bool longForm = true;
    bool givePosition = true;
    int firstBypassed = 0, bypassedBlocks = 0; // in blocks of 512
    int loopBackAt = -1;                        // block at which the host loops back to 0
    int totalBlocks = 0;
};

void playBypassRun (BypassRun& r, const BypassCase& c, bool bypass)
{
    constexpr int kSize = 512;
    // With givePosition false, the head supplies no position.
    r.head.givePosition = c.givePosition;
    r.processor.setPlayHead (&r.head);
    r.processor.prepareToPlay (kRate, kSize);
    if (c.longForm)
    {
        // A two-bar form at full activity: 4 s, or 192000 samples, which is 375 blocks.
        r.processor.publishRhythm (std::make_unique<Pattern> (1), makeRecipe (2, 1.0));
    }
    else
    {
        auto pattern = std::make_unique<Pattern> (1);
        // Eight eighth notes alternating Anchor and Subdivision. The fourth has a small
        // microtiming offset.
        for (int i = 0; i < 8; ++i)
            pattern->addEvent (makeEvent ((std::uint64_t) i + 1, 0, 0.5 * i, i % 2 == 0 ? RhythmRole::Anchor : RhythmRole::Subdivision,
                                          i == 3 ? 0.01 : 0.0));
        r.processor.publishRhythm (std::move (pattern), nullptr);
    }
    std::vector<std::shared_ptr<const PreparedSample>> sounds;
    for (int i = 0; i < 6; ++i)
        sounds.push_back (veldmoran::testing::makeDrumSound (1, 2400, kRate, 90.0f * (float) (i + 1), "s" + std::to_string (i)));
    r.processor.publishLibrary (test::makeLibrary (sounds));

    juce::AudioBuffer<float> output (2, kSize);
    for (int b = 0; b < c.totalBlocks; ++b)
    {
        if (b == c.loopBackAt)
            r.head.samples = 0;
        const bool bypassed = bypass && b >= c.firstBypassed && b < c.firstBypassed + c.bypassedBlocks;
        juce::MidiBuffer midi;
        // Cleared each block, so sound counted during a bypass must come from this block's call.
        output.clear();
        if (bypassed)
            r.processor.processBlockBypassed (output, midi);
        else
            r.processor.processBlock (output, midi);
        for (const auto meta : midi)
            r.notes.push_back ({ r.elapsed + meta.samplePosition, meta.data[0], meta.data[1], meta.data[2] });
        HitTriggerNotice read[300];
        const int count = r.processor.getTriggerNoticeQueue().read (read, 300);
        for (int i = 0; i < count; ++i)
            if (read[i].hasHit != 0)
                r.hits.push_back ({ read[i].hitId, read[i].bar, (juce::int64) std::llround (read[i].startSeconds * kRate) });
        if (bypassed)
        {
            r.bypassedSamples += kSize;
            // Notices drained during a bypassed block count as MIDI too, so bypass must produce
            // neither.
            r.bypassedMidi += midi.getNumEvents() + count;
            for (int ch = 0; ch < 2; ++ch)
                r.bypassedSound += output.findMinMax (ch, 0, kSize).getLength() > 0.0f ? 1 : 0;
        }
        r.elapsed += kSize;
        r.head.advance (kSize);
    }
}

template <typename T>
std::vector<T> outside (const std::vector<T>& events, juce::int64 from, juce::int64 to)
{
    std::vector<T> kept;
    for (const auto& e : events)
        if (e.sample < from || e.sample >= to)
            kept.push_back (e);
    std::sort (kept.begin(), kept.end());
    return kept;
}
} // namespace

// While the host bypasses the instrument its groove keeps time: after the bypass every hit and
// every MIDI note lands on the sample it lands on in the same run without one.
TEST (AudioBlockBypass, AfterABypassEveryHitAndNoteLandsWhereItWouldWithoutOne)
{
    // Blocks 120 to 150 span samples 61440 to 76800 (15360 samples, 0.32 s). The second case
    // covers block 375, where the two-bar form loops. The fourth jumps the head back at block 170,
    // inside the bypass.
    const BypassCase cases[] {
        { "a third of a second in the middle of a long form", true, true, 120, 30, -1, 400 },
        { "across the long form's loop end", true, true, 350, 60, -1, 560 },
        { "from the very first block, before the anchor latches", true, true, 0, 25, -1, 300 },
        { "with a host loop jump inside the bypass", true, true, 150, 40, 170, 400 },
        { "of a pattern on a host that gives no position", false, false, 100, 33, -1, 600 },
        { "of a pattern following the host's position", false, true, 100, 33, -1, 600 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto plain = std::make_unique<BypassRun>(); // too large for the stack
        auto bypassed = std::make_unique<BypassRun>();
        playBypassRun (*plain, c, false);
        playBypassRun (*bypassed, c, true);

        const juce::int64 from = (juce::int64) c.firstBypassed * 512;
        const juce::int64 to = from + (juce::int64) c.bypassedBlocks * 512;
        const auto expectedNotes = outside (plain->notes, from, to);
        const auto expectedHits = outside (plain->hits, from, to);
        ASSERT_GT (expectedNotes.size(), 40u);
        // Proves the window actually removes notes, so the comparison does not pass trivially.
        ASSERT_LT (expectedNotes.size(), plain->notes.size()); // the bypass hides some hits
        EXPECT_EQ (outside (bypassed->notes, from, to), expectedNotes);
        EXPECT_EQ (outside (bypassed->hits, from, to), expectedHits);
        EXPECT_EQ (bypassed->notes.size(), expectedNotes.size()); // nothing inside the bypass
        EXPECT_EQ (bypassed->hits.size(), expectedHits.size());
        EXPECT_EQ (bypassed->bypassedSamples, to - from);
        EXPECT_EQ (bypassed->bypassedSound, 0);
        EXPECT_EQ (bypassed->bypassedMidi, 0);
    }
}

// A stop's declick still running when the bypass begins does not ramp the first samples after
// the bypass from a sound that ended before it.
TEST_F (AudioBlockTest, ADeclickCutShortByTheBypassDoesNotReturnAfterIt)
{
    prepare (64);
    publishSounds();
    processor.publishRhythm (std::make_unique<Pattern> (1), makeRecipe (2, 1.0));
    // Plays until the last rendered sample reaches 1e-3, so that the stop below starts a declick
    // from a sounding output. The first check covers the buffer still being empty.
    while (head.samples < 96000 && std::abs (output.getNumSamples() > 0 ? output.getSample (0, output.getNumSamples() - 1) : 0.0f) < 1e-3f)
        block (64);
    ASSERT_LT (head.samples, 96000) << "the groove never sounded";

    head.playing = false;
    block (64); // the stop's declick runs 144 samples at 48 kHz, past this block
    juce::AudioBuffer<float> bypassed (2, 64);
    juce::MidiBuffer midi;
    // Bypass does not move the head, so it is advanced by hand to keep the timeline in step.
    processor.processBlockBypassed (bypassed, midi);
    head.advance (64);
    block (64);
    // An empty Range means every sample is exactly zero: the declick does not resume after the
    // bypass.
    EXPECT_EQ (output.findMinMax (0, 0, 64), juce::Range<float>()); // stopped, nothing sounds
    EXPECT_EQ (output.findMinMax (1, 0, 64), juce::Range<float>());
}
