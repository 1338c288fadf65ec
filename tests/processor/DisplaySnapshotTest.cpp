/*
 * Tests the snapshot the processor builds for its display, together with the free helpers behind
 * it: the window of bars on screen, the length text and the missing-sound count. The fixture tests
 * edit the processor through EditFixture, by publishing sounds, setting parameters, drawing or
 * keeping hits, publishing a short pattern, restoring an edited state or moving a play head. They
 * then read makeDisplaySnapshot and compare it with the published recipe's bars or with the MIDI a
 * render produces. The stateless helpers are checked against tables of cases.
 */
#include "EditFixture.h"

#include "processor/StateChunk.h"
#include "support/ManualPlayHead.h"
#include "support/PlayingTransport.h"

#include <cmath>

using namespace veldmoran;

namespace
{
// Adds nothing to EditFixture; it only gives these fixture tests a suite name of their own.
class DisplaySnapshotTest : public test::EditFixture
{
};
} // namespace

// An unedited processor has a 64-bar length with eight bars visible. It is stopped, so the
// playhead is -1, and it has a tempo of 120 BPM and no sounds.
TEST_F (DisplaySnapshotTest, AFreshInstance)
{
    const auto display = processor.makeDisplaySnapshot();
    EXPECT_EQ (display.visibleBars, 8);
    EXPECT_EQ (display.lengthBars, 64);
    EXPECT_EQ (display.firstVisibleBar, 0);
    EXPECT_EQ (display.firstVisibleBarAbsolute, 0u);
    EXPECT_EQ (display.playheadPosition, -1.0f);
    EXPECT_EQ (display.tempo, 120.0);
    EXPECT_FALSE (display.endless);
    EXPECT_FALSE (display.freeRandom);
    // 64 bars of four quarters at 120 BPM, half a second each, last 128 seconds, which is shown as
    // 2:08.
    EXPECT_EQ (display.lengthText, "64 BARS  /  2:08");
    EXPECT_EQ (display.statusText, "64-bar groove ready / synced to the DAW");
    EXPECT_EQ (display.rhythmDnaName, juce::String (processor.getCurrentRhythmDna().name));
    EXPECT_TRUE (display.sounds.empty());
    EXPECT_EQ (display.soundCount, 0);
    EXPECT_EQ (display.missingSoundCount, 0);
    EXPECT_FALSE (display.textureTargetActive);
    // With no sound chosen, every lane reads AUTO at index 0, and with nothing muted or soloed
    // every lane is audible.
    for (const auto& lane : display.lanes)
    {
        EXPECT_EQ (lane.label, "AUTO");
        EXPECT_EQ (lane.selectedIndex, 0);
        EXPECT_TRUE (lane.audible);
    }

    // Every hit of bars 0..7, in render order, placed within the window, with no sound.
    ASSERT_FALSE (display.events.empty());
    // The expected count is the sum of the recipe's rendered hits over bars 0 to 7, so the
    // snapshot must show exactly the first page, with no hit added or dropped.
    std::size_t expected = 0;
    for (std::uint64_t bar = 0; bar < 8; ++bar)
        expected += barHits (bar).size();
    EXPECT_EQ (display.events.size(), expected);
    for (const auto& hit : display.events)
    {
        EXPECT_LT (hit.bar, 8u);
        EXPECT_GE (hit.position, 0.0f);
        EXPECT_LE (hit.position, 1.0f);
        EXPECT_TRUE (hit.sampleName.isEmpty());
        EXPECT_FALSE (hit.soundUnresolved); // automatic in a groove without sounds
        // A hit with no sound has an empty sample id, so its first character is the terminator.
        EXPECT_EQ (hit.sampleId[0], 0);
    }
}

// Table of computeLongFormWindow cases. A length of 0 is endless and counts as 256 bars, and a
// progress of -1 means stopped. When stopped, 64 bars at bar 70 wrap to bar 6, which lies on page
// 0. Playing at 0.5 of 64 bars is bar 32, the start of page 32. A progress of 1.0 reaches the last
// page, 56, with the playhead at 1. Endless windows keep three bars before the playhead: at bar
// 100.5 the view starts at 97.5 and the playhead sits at 3/8 = 0.375. At bar 1.25 the view starts
// at -1.75, the first bar stays at 0 and the playhead is again 0.375.
TEST (DisplayWindow, PagesAndEndlessWindows)
{
    struct Case
    {
        const char* name;
        std::uint16_t length;
        double progress;
        std::uint64_t currentBar;
        std::uint64_t first;
        double viewStart;
        float playhead;
    };
    const Case cases[] = {
        { "64 bars stopped", 64, -1.0, 0, 0, 0.0, -1.0f },
        { "64 bars playing half way", 64, 0.5, 0, 32, 32.0, 0.0f },
        { "64 bars stopped at bar 70 shows the page of bar 6", 64, -1.0, 70, 0, 0.0, -1.0f },
        { "64 bars stopped at bar 13", 64, -1.0, 13, 8, 8.0, -1.0f },
        { "64 bars at the very end", 64, 1.0, 0, 56, 56.0, 1.0f },
        { "8 bars near the end", 8, 0.99, 0, 0, 0.0, 0.99f },
        { "endless stopped at bar 100", 0, -1.0, 100, 97, 97.0, -1.0f },
        { "endless stopped at bar 300", 0, -1.0, 300, 297, 297.0, -1.0f },
        { "endless playing at bar 100", 0, 100.5 / 256.0, 100, 97, 97.5, 0.375f },
        { "endless playing at bar 1", 0, 1.25 / 256.0, 1, 0, -1.75, 0.375f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto window = computeLongFormWindow (c.length, c.progress, c.currentBar);
        EXPECT_EQ (window.firstBar, c.first);
        EXPECT_NEAR (window.viewStartBar, c.viewStart, 1.0e-9);
        EXPECT_NEAR (window.playheadPosition, c.playhead, 1.0e-6f);
        // At most eight bars are visible, and fewer when the length is shorter. An endless groove
        // reports 256 bars.
        EXPECT_EQ (window.visibleBars, std::min<std::int32_t> (8, c.length == 0 ? 256 : c.length));
        EXPECT_EQ (window.lengthBars, c.length == 0 ? 256 : (std::int32_t) c.length);
    }
}

// The duration is bars × 4 × 60 / BPM. For example, 256 bars at 100 BPM take 614.4 seconds, shown
// as 10:14, and 8 bars at 120 BPM take 16 seconds. An endless groove gets fixed text instead of a
// duration.
TEST (DisplayTexts, LengthAndDuration)
{
    EXPECT_EQ (makeLengthText (64, 120.0), "64 BARS  /  2:08");
    EXPECT_EQ (makeLengthText (8, 120.0), "8 BARS  /  0:16");
    EXPECT_EQ (makeLengthText (256, 100.0), "256 BARS  /  10:14");
    EXPECT_EQ (makeLengthText (8, 768.0), "8 BARS  /  0:02"); // 2.5 s rounds to even
    EXPECT_EQ (makeLengthText (0, 120.0), "ENDLESS  /  256-BAR EVOLUTION");
}

// The count is the missing paths that no identity has, plus the unavailable count. Here
// "/sounds/gone.wav" has no identity, giving 1, and adding 3 gives 4. Empty inputs give 0.
TEST (DisplayTexts, MissingSoundCount)
{
    std::vector<SampleIdentity> identities (1);
    identities[0].id = "abc";
    identities[0].path = "/sounds/kept.wav";
    EXPECT_EQ (countMissingSounds ({ "/sounds/gone.wav", "/sounds/kept.wav" }, identities, 3), 4);
    EXPECT_EQ (countMissingSounds ({}, {}, 0), 0);
}

TEST (DisplayTexts, MissingSoundCountComparesExactText)
{
    // Builds identities with ids "id0", "id1" and so on, in the order of the given paths.
    const auto identitiesAt = [] (std::vector<juce::String> paths)
    {
        std::vector<SampleIdentity> identities;
        for (auto& path : paths)
            identities.push_back ({ "id" + std::to_string (identities.size()), path, 0, 1 });
        return identities;
    };
    // Each case says how paths are matched. A missing path is only dropped when an identity's path
    // has exactly the same text. Letter case and a different spelling of the same file do not
    // match, while a path with a character beyond U+FFFF and an empty path do match. Two
    // identities on one path drop that path once and leave "/b.wav" counted.
    const struct
    {
        const char* name;
        std::vector<juce::String> missing;
        std::vector<juce::String> identityPaths;
        std::int32_t unavailable;
        std::int32_t expected;
    } cases[] = {
        { "no identities", { "/a.wav", "/b.wav" }, {}, 0, 2 },
        { "every path an identity's", { "/a.wav", "/b.wav" }, { "/b.wav", "/a.wav" }, 2, 2 },
        { "two identities on one path", { "/a.wav", "/b.wav" }, { "/a.wav", "/a.wav" }, 0, 1 },
        { "letter case differs", { "/A.wav" }, { "/a.wav" }, 0, 1 },
        { "same file, other text", { "/x/../a.wav" }, { "/a.wav" }, 0, 1 },
        { "a path beyond U+FFFF", { juce::String::fromUTF8 ("/\xf0\x9f\xa5\x81.wav") },
          { juce::String::fromUTF8 ("/\xf0\x9f\xa5\x81.wav") }, 1, 1 },
        { "an identity with an empty path", { "" }, { "" }, 1, 1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (countMissingSounds (c.missing, identitiesAt (c.identityPaths), c.unavailable), c.expected) << c.name;
}

// Five sounds give each lane five candidates. Index 0 stays AUTO, and index n labels the lane with
// candidate n-1, so index 5 shows roleCandidates[0][4]. Muting Ghost (lane 3) and soloing Texture
// (lane 5) makes the anchor lane inaudible, even though it is not muted.
TEST_F (DisplaySnapshotTest, LanesShowTheChosenSounds)
{
    publishSounds (5);
    setParameter ("roleSampleAnchor", 10.0f);
    setParameter ("roleMuteGhost", 1.0f);
    setParameter ("roleSoloTexture", 1.0f);
    const auto display = processor.makeDisplaySnapshot();
    // The published library is read after the snapshot, so the labels and ids are compared with
    // the same library the snapshot used.
    const auto library = processor.getSnapshots().getPublishedLibrary();

    EXPECT_EQ (display.lanes[0].candidateCount, 5);
    EXPECT_EQ (display.lanes[0].selectedIndex, 5);
    EXPECT_EQ (display.lanes[0].label, library->roleCandidates[0][4].sample->displayName);
    EXPECT_EQ (display.lanes[1].selectedIndex, 0);
    EXPECT_EQ (display.lanes[1].label, "AUTO");
    EXPECT_TRUE (display.lanes[3].muted);
    EXPECT_TRUE (display.lanes[5].soloed);
    EXPECT_TRUE (display.lanes[5].audible);
    EXPECT_FALSE (display.lanes[0].audible);

    // Anchor hits play the chosen sound; the sound field marks it used.
    EXPECT_EQ (display.soundCount, 5);
    ASSERT_EQ (display.sounds.size(), 5u);
    // Every anchor hit must carry the id of the chosen fifth candidate, and the sound with that id
    // must be flagged as used.
    const auto chosen = library->roleCandidates[0][4].sample->id;
    bool anchorSeen = false;
    for (const auto& hit : display.events)
        if (hit.role == 0)
        {
            anchorSeen = true;
            EXPECT_EQ (std::string (hit.sampleId.data()), chosen);
        }
    EXPECT_TRUE (anchorSeen);
    // The sounds follow the library snapshot's sample order, and each sound's x is the first
    // coordinate of that sample's map position.
    for (std::size_t i = 0; i < display.sounds.size(); ++i)
    {
        const auto& sound = display.sounds[i];
        const auto& sample = library->snapshot->samples[i];
        EXPECT_EQ (sound.name, sample->displayName);
        EXPECT_EQ (std::string (sound.sampleId.data()), sample->id);
        EXPECT_EQ (sound.x, library->snapshot->mapPositions[i].first);
        EXPECT_GE (sound.highRatio, 0.0f);
        EXPECT_LE (sound.highRatio, 1.0f);
        if (sample->id == chosen)
        {
            EXPECT_TRUE (sound.used);
        }
    }
}

// Locks a plain bar-1 hit to a sound, then replaces the library with one that lacks it. The hit
// stays shown, marked unresolved, with no sample name and with its lock at index 5 still set.
TEST_F (DisplaySnapshotTest, ASampleLockedHitWhoseSoundWentIsUnresolved)
{
    publishSounds (3);
    const auto hit = plainHit (1);
    ASSERT_TRUE (processor.setHitSample (hit.id, 1, 0, 1));
    processor.publishLibrary (test::makeLibrary ({ test::makeSound ("other") }));

    const auto display = processor.makeDisplaySnapshot();
    bool found = false;
    for (const auto& shown : display.events)
        if (shown.id == hit.id && shown.bar == 1)
        {
            found = true;
            EXPECT_TRUE (shown.soundUnresolved);
            EXPECT_TRUE (shown.sampleName.isEmpty());
            EXPECT_TRUE (shown.locks[5]);
        }
    EXPECT_TRUE (found);
}

// One point is drawn at bar 2, beat 1.5 and one plain hit of bar 5 is kept. Exactly one shown hit
// carries each mark.
TEST_F (DisplaySnapshotTest, DrawnAndKeptHitsAreMarked)
{
    const DrawnGroovePoint point { 2, 1.5, 3, 0.5f };
    processor.drawGroovePoints (&point, 1);
    const auto kept = plainHit (5);
    processor.toggleKeepHit (kept.id, 5);
    const auto display = processor.makeDisplaySnapshot();
    int drawn = 0, keptCount = 0;
    for (const auto& hit : display.events)
    {
        drawn += hit.userDrawn ? 1 : 0;
        keptCount += hit.kept ? 1 : 0;
        if (hit.userDrawn)
        {
            // Eight visible bars are 32 quarters, so bar 2, beat 1.5 sits at (8 + 1.5) / 32 ≈
            // 0.297.
            EXPECT_NEAR (hit.position, (2 * 4 + 1.5) / 32.0, 1.0e-6);
        }
    }
    EXPECT_EQ (drawn, 1);
    EXPECT_EQ (keptCount, 1);
}

// A two-bar pattern with no long form shows both bars and its length without a duration. Its hit
// at bar 1, beat 2, with microtiming 0.5, sits at (4 + 2.5) / 8 of the window.
TEST_F (DisplaySnapshotTest, AShortPatternShowsAllItsBars)
{
    Pattern pattern (2);
    RhythmEvent hit;
    hit.id = 4;
    hit.bar = 1;
    hit.beat = 2.0;
    hit.microtiming = 0.5;
    hit.role = RhythmRole::Backbeat;
    ASSERT_TRUE (pattern.addEvent (hit));
    publishShortPattern (pattern);
    const auto display = processor.makeDisplaySnapshot();
    EXPECT_EQ (display.lengthText, "2 BARS");
    EXPECT_EQ (display.visibleBars, 2);
    EXPECT_EQ (display.lengthBars, 2);
    ASSERT_EQ (display.events.size(), 1u);
    EXPECT_FLOAT_EQ (display.events[0].position, (4.0f + 2.5f) / 8.0f);
    EXPECT_FALSE (display.events[0].userDrawn);
}

TEST_F (DisplaySnapshotTest, ARestoredHitTimedBeyondHalfAQuarterIsShownWhereItPlays)
{
    // Restored hits whose microtiming the groove itself never gives; each role once,
    // off the grid so that no generated hit of the role plays at the same sample.
    struct Row
    {
        std::uint32_t bar;
        double beat;
        RhythmRole role;
        double microtiming;
    };
    const Row rows[] = {
        { 0, 2.02, RhythmRole::Anchor, 0.9 },        { 1, 1.07, RhythmRole::Backbeat, -0.8 },
        { 0, 1.03, RhythmRole::Subdivision, 10.0 }, { 1, 3.01, RhythmRole::Texture, 0.3 },
    };
    // A window of eight visible bars covers 32 quarters × 24000 = 768000 samples.
    constexpr double samplesPerQuarter = 24000.0; // 120 BPM at 48 kHz

    for (const bool longForm : { true, false })
    {
        SCOPED_TRACE (longForm ? "long form" : "short pattern");
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        // The saved state is edited as XML: its pattern is emptied and set to two bars, then
        // refilled with the rows.
        auto tree = juce::ValueTree::fromXml (*juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize()));
        auto custom = tree.getChildWithName (stateIds::customState);
        auto saved = custom.getChildWithName (stateIds::pattern);
        saved.removeAllChildren (nullptr);
        saved.setProperty ("bars", 2, nullptr);
        // Without the long-form child the restore publishes only a pattern, which is why the
        // recipe is null when longForm is false.
        if (! longForm)
            custom.removeChild (custom.getChildWithName (stateIds::longForm), nullptr);
        for (std::size_t i = 0; i < std::size (rows); ++i)
        {
            RhythmEvent hit;
            hit.id = 100 + i;
            hit.bar = rows[i].bar;
            hit.beat = rows[i].beat;
            hit.role = rows[i].role;
            hit.microtiming = rows[i].microtiming;
            // Whole-locked so that the restore keeps each row's beat and microtiming as written.
            hit.lockWhole = true;
            if (longForm)
            {
                // In a long form a preview hit stands in for the generated hit of its id and bar.
                const auto generated = barHits (rows[i].bar);
                ASSERT_GT (generated.size(), i);
                hit.id = generated[i].id;
            }
            juce::ValueTree event (stateIds::event);
            writeEventState (event, hit, true);
            saved.appendChild (event, nullptr);
        }
        juce::MemoryBlock edited;
        juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), edited);
        processor.setStateInformation (edited.getData(), (int) edited.getSize());
        ASSERT_EQ (rhythm()->recipe != nullptr, longForm);
        ASSERT_EQ (rhythm()->pattern->events.size(), std::size (rows));

        const auto display = processor.makeDisplaySnapshot();
        // Turns a display position back into quarters from the window start, so that it can be
        // compared with the sample of the note-on.
        const double windowQuarters = (double) display.visibleBars * 4.0;
        // Renders two bars in 512-sample blocks: 2 × 4 × 24000 / 512 = 375 blocks.
        const auto output = test::renderPlaying (processor, 48000.0, 512, (int) (2 * 4 * samplesPerQuarter / 512));
        for (const auto& hit : rhythm()->pattern->events)
        {
            SCOPED_TRACE (std::string (rhythmRoleName (hit.role)));
            const auto shown = std::find_if (display.events.begin(), display.events.end(), [&] (const DisplayHit& d) {
                return d.id == hit.id && d.bar == hit.bar;
            });
            ASSERT_NE (shown, display.events.end());
            // Where the display puts it, in samples from the start, is where its note plays.
            const auto at = (juce::int64) std::llround ((double) shown->position * windowQuarters * samplesPerQuarter);
            // A note-on line's bytes begin with 90 followed by the role's note in two hex digits;
            // a note of 36, for example, gives 9024.
            const auto note = juce::String::toHexString (midiNoteForRole ((std::uint8_t) hit.role)).paddedLeft ('0', 2);
            int notesThere = 0;
            for (const auto& line : output.midi)
            {
                const auto sample = line.upToFirstOccurrenceOf (" ", false, false).getLargeIntValue();
                const auto bytes = line.fromFirstOccurrenceOf (" ", false, false).removeCharacters (" ");
                // A tolerance of two samples absorbs the rounding of the float position.
                if (bytes.startsWith ("90" + note) && std::abs (sample - at) <= 2)
                    ++notesThere;
            }
            // Exactly one note-on of the role must fall there. The rows are placed off the grid so
            // that no generated hit of the same role can also land on that sample.
            EXPECT_EQ (notesThere, 1) << "shown at sample " << at;
        }
    }
}

// The head stands 10 bars plus 100 samples into the song at 140 BPM: 10 × 4 × 60 / 140 × 48000 ≈
// 822857 samples. Bar 10 lies on page 8, about 2/8 = 0.25 of the way in. The 64-bar length at 140
// BPM is about 109.7 seconds, shown as 1:50.
TEST_F (DisplaySnapshotTest, PlayingShowsThePageUnderThePlayheadAndTheTempo)
{
    test::ManualPlayHead head;
    head.bpm = 140.0;
    processor.setPlayHead (&head);
    processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    // Ten bars at 140 BPM: 10 * 4 * 60 / 140 seconds.
    head.samples = (juce::int64) std::llround (10.0 * 4.0 * 60.0 / 140.0 * 48000.0) + 100;
    processor.processBlock (buffer, midi);
    const auto display = processor.makeDisplaySnapshot();
    processor.setPlayHead (nullptr);

    EXPECT_DOUBLE_EQ (display.tempo, 140.0);
    EXPECT_EQ (display.firstVisibleBar, 8);
    EXPECT_GE (display.playheadPosition, 0.25f);
    EXPECT_LE (display.playheadPosition, 0.26f);
    EXPECT_EQ (display.lengthText, "64 BARS  /  1:50");
}

// A zero or NaN tempo from the host falls back to 120 BPM, for the tempo field and for the length
// text's 2:08 alike.
TEST_F (DisplaySnapshotTest, ATempoOfZeroShowsAsOneHundredTwenty)
{
    for (const double bpm : { 0.0, std::numeric_limits<double>::quiet_NaN() })
    {
        test::ManualPlayHead head;
        head.bpm = bpm;
        processor.setPlayHead (&head);
        processor.prepareToPlay (48000.0, 256);
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        processor.setPlayHead (nullptr);
        const auto display = processor.makeDisplaySnapshot();
        EXPECT_EQ (display.tempo, 120.0);
        EXPECT_EQ (display.lengthText, "64 BARS  /  2:08");
    }
}
