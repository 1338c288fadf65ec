/*
 * Checks what the view speaks. It covers the fixed title, description and help of each mode, and
 * the value text built for many hit, drawer and sound states. It also covers the accessibility
 * handler's role, read-only value and press action, and when a value-changed notice is posted. The
 * last test checks the bar and step named for a hit when the visible window starts mid-bar. Most
 * cases run on a bare ViewFixture with hand-made snapshots; the handler test uses
 * ProcessorViewFixture so that a press can audition a real hit and send a trigger notice.
 */
#include <gtest/gtest.h>

#include "view/ProcessorViewFixture.h"

using namespace veldmoran;
using namespace veldmoran::test;

namespace
{
// The brightness argument is stored in highRatio, which the sound value text reads out as
// "brightness N percent".
DisplaySound namedSound (std::string_view id, const char* name, float brightness, bool used)
{
    DisplaySound sound;
    sound.sampleId = makeDisplaySampleId (id);
    sound.name = name;
    sound.highRatio = brightness;
    sound.used = used;
    return sound;
}

// The sixteenth is zero-based within bar 0, so sixteenth 4 is spoken as "bar 1, step 5".
DisplayHit hitAt (std::uint64_t id, int sixteenth, std::uint8_t role, float velocity, bool kept, bool drawn, const char* sound)
{
    auto hit = makeHit (id, 0, positionOf (0, sixteenth), role, velocity);
    hit.kept = kept;
    hit.userDrawn = drawn;
    hit.sampleName = sound;
    // Only a hit with an empty name and id 3 is marked unresolved, so in the table below only the
    // third hit is read as "sample unavailable".
    hit.soundUnresolved = juce::String (sound).isEmpty() && id == 3;
    return hit;
}
} // namespace

// One fixture serves all three cases, since these texts depend only on the mode set just before
// each check.
TEST (ViewAccessibility, ModeTextsWordForWord)
{
    ViewFixture f;
    struct Case { ViewMode mode; const char *title, *description, *help; };
    const Case cases[] = {
        { ViewMode::edit, "Rhythm drawer over current groove", "A compact thirty-two-step rhythm drawer below the living groove.",
          "Choose one of the four bar pairs, then use the arrow keys to move across all thirty-two steps. Space or Return uses the current DRAW or ERASE tool. Click the groove organism above to close this drawer." },
        { ViewMode::sounds, "Sound drawer over current groove", "A compact sound pool below the living groove.",
          "Up to six sounds are shown at once. Scroll or use the arrow and Page keys to reach more sounds. Space selects a sound and Return auditions it. A pointer click selects and auditions immediately. Tab reaches replace and remove. Delete or Backspace removes the selected visible sound only while this field has keyboard focus; source files stay on disk. Click the groove organism above to close this drawer." },
        { ViewMode::groove, "Current groove organism", "The current bar shown as translucent yellow ribbons with fixed grey hit handles.",
          "The displayed bar follows playback. When stopped it follows the selected hit. Use the arrow keys to move between its hits. Space or Return auditions and selects a hit. A selected handle reveals previous, next, automatic, keep, replace, and remove sound controls. The bottom row generates deterministic groove variations. Double-click empty canvas or press R to redraw only the yellow ribbons without changing the sound." },
    };
    for (const auto& c : cases)
    {
        f.view->setViewMode (c.mode);
        EXPECT_EQ (f.view->getTitle(), c.title);
        EXPECT_EQ (f.view->getDescription(), c.description);
        EXPECT_EQ (f.view->getHelpText(), c.help);
    }
}

TEST (ViewAccessibility, ValueTextsForATableOfStates)
{
    using Setup = std::function<void (VeldmoranView&)>;
    // Three hits on steps 5, 9 and 13 of bar 1 with roles 0, 1 and 2, which the table reads as
    // Anchor, Backbeat and Subdivision; velocity 1.4 is spoken as 100 percent, so the spoken
    // velocity is capped.
    const auto threeHits = makeSnapshot ({ hitAt (1, 4, 0, 0.7f, true, true, "Kick A"), hitAt (2, 8, 1, 0.455f, false, false, ""),
                                           hitAt (3, 12, 2, 1.4f, false, false, "") });
    struct Case { const char* name; ViewMode mode; Setup setup; const char* text; };
    const Case cases[] = {
        { "groove hovered, kept, drawn, selected", ViewMode::groove,
          [&] (auto& v) { v.setDisplaySnapshot (threeHits); v.selectHit ({ 1, 0 }); v.setHoveredHit (0); },
          "Hit 1 of 3, bar 1, step 5, Anchor, velocity 70 percent, kept, drawn, selected, Kick A" },
        { "groove hovered, free, no name", ViewMode::groove, [&] (auto& v) { v.setDisplaySnapshot (threeHits); v.setHoveredHit (1); },
          "Hit 2 of 3, bar 1, step 9, Backbeat, velocity 46 percent, free" },
        { "groove hovered, sound missing", ViewMode::groove, [&] (auto& v) { v.setDisplaySnapshot (threeHits); v.setHoveredHit (2); },
          "Hit 3 of 3, bar 1, step 13, Subdivision, velocity 100 percent, free, sample unavailable" },
        { "groove nothing hovered", ViewMode::groove, [&] (auto& v) { v.setDisplaySnapshot (threeHits); },
          "3 visible rhythm hits. Use the arrow keys to choose one." },
        { "groove empty", ViewMode::groove, [] (auto& v) { v.setDisplaySnapshot (makeSnapshot ({})); },
          "No visible rhythm hits. Open the rhythm lens to add a hit." },
        { "edit second pair", ViewMode::edit,
          [] (auto& v) { v.setDisplaySnapshot (makeSnapshot ({})); v.selectBarPair (1); v.setEditCursor ({ 2, 21 }); },
          "HAT, bar 4, step 6, beat 2, subdivision 2, empty, draw tool" },
        { "edit hit, erase", ViewMode::edit,
          [&] (auto& v) { v.setDisplaySnapshot (threeHits); v.setTool (true); v.setEditCursor ({ 0, 4 }); },
          "KICK, bar 1, step 5, beat 2, subdivision 1, hit, velocity 70 percent, kept, Kick A, erase tool" },
        { "sounds empty, one missing", ViewMode::sounds,
          [] (auto& v) { auto s = makeSnapshot ({}); s.missingSoundCount = 1; v.setDisplaySnapshot (s); },
          "No analysed sounds. Add sounds to populate the field. 1 referenced sound is missing." },
        { "sounds empty, two missing", ViewMode::sounds,
          [] (auto& v) { auto s = makeSnapshot ({}); s.missingSoundCount = 2; v.setDisplaySnapshot (s); },
          "No analysed sounds. Add sounds to populate the field. 2 referenced sounds are missing." },
        { "forty sounds at offset 12", ViewMode::sounds,
          [] (auto& v) {
              // Forty unnamed sounds scrolled by 12 show six at once, so the text names sounds 13
              // through 18, that is offset 12 plus one up to offset 12 plus six.
              std::vector<DisplaySound> sounds;
              for (int i = 0; i < 40; ++i)
                  sounds.push_back (namedSound ("k" + std::to_string (100 + i), "", 0.5f, false));
              auto s = makeSnapshot ({}, sounds);
              s.missingSoundCount = 3;
              v.setDisplaySnapshot (s);
              v.scrollSounds (12);
          },
          "Sounds 13 through 18 of 40. Scroll or use the arrow keys to choose one. 3 missing references." },
        { "sound hovered and selected", ViewMode::sounds,
          [] (auto& v) {
              // The second sound has an empty name, so it is spoken by its position as "Sample 2";
              // only a sound marked used adds "used in groove".
              auto s = makeSnapshot ({}, { namedSound ("a", "Clap", 0.1f, false), namedSound ("b", "", 0.625f, true) });
              s.missingSoundCount = 2;
              v.setDisplaySnapshot (s);
              v.selectSound (1);
              v.setHoveredSound (1);
          },
          "Sound 2 of 2, Sample 2, brightness 62 percent, selected, used in groove, 2 missing references" },
        { "sound being replaced", ViewMode::sounds,
          [] (auto& v) {
              auto s = makeSnapshot ({}, { namedSound ("a", "Clap", 0.1f, false) });
              // The pending edit names sample "a", the same sound that is then selected, so its
              // text ends with "replacement in progress".
              s.soundEditPending = true;
              s.pendingEditSampleId = makeDisplaySampleId ("a");
              v.setDisplaySnapshot (s);
              v.selectSound (0);
          },
          "Sound 1 of 1, Clap, brightness 10 percent, selected, replacement in progress" },
    };
    for (const auto& c : cases)
    {
        // A fresh fixture per row keeps the selection, hover, scroll and tool of one row out of
        // the next.
        ViewFixture f;
        f.view->setViewMode (c.mode);
        c.setup (*f.view);
        EXPECT_EQ (f.view->getAccessibilityValueText(), c.text) << c.name;
    }
}

TEST (ViewAccessibility, HandlerIsAListWithAReadOnlyValueAndAPressAction)
{
    // The processor fixture is needed here so that the press reaches a real groove and sends a
    // trigger notice.
    ProcessorViewFixture f;
    auto handler = f.view->createAccessibilityHandler();
    ASSERT_NE (handler, nullptr);
    EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::list);
    EXPECT_EQ (handler->getTitle(), "Current groove organism");
    auto* value = handler->getValueInterface();
    ASSERT_NE (value, nullptr);
    EXPECT_TRUE (value->isReadOnly());
    EXPECT_EQ (value->getCurrentValueAsString(), f.view->getAccessibilityValueText());
    // Writing to the read-only value must change nothing; it still reads the view's own text.
    value->setValueAsString ("anything");
    EXPECT_EQ (value->getCurrentValueAsString(), f.view->getAccessibilityValueText());

    // Press acts on the keyboard item: in GROOVE it selects and auditions the top-most visible hit.
    EXPECT_FALSE (f.view->getSelectedHit().has_value());
    // Runs one block and discards its notices, so the single notice counted after the press comes
    // from the press alone.
    f.playBlock();
    ASSERT_TRUE (handler->getActions().contains (juce::AccessibilityActionType::press));
    EXPECT_TRUE (handler->getActions().invoke (juce::AccessibilityActionType::press));
    ASSERT_TRUE (f.view->getSelectedHit().has_value());
    // Exactly one notice, because the press auditions one hit.
    EXPECT_EQ (f.playBlock().size(), 1u);
    EXPECT_TRUE (value->getCurrentValueAsString().contains (", selected"));

    // On an empty EDIT cell with the ERASE tool the press does nothing.
    f.view->setViewMode (ViewMode::edit);
    f.view->setTool (true);
    // Searches row 5 for the first of the 32 columns with no hit; if every cell holds a hit, the
    // ASSERT below fails instead of pressing a filled cell.
    for (unsigned c = 0; c < 32; ++c)
        if (! f.view->hitInDrawerCell (5, c))
        {
            f.view->setEditCursor ({ 5, c });
            break;
        }
    ASSERT_FALSE (f.view->hitInDrawerCell (f.view->getEditCursor()->row, f.view->getEditCursor()->column).has_value());
    // activateCurrentItem returns false when the press has nothing to act on.
    EXPECT_FALSE (f.view->activateCurrentItem (false));
}

TEST (ViewAccessibility, ValueChangedIsPostedWheneverTheItemOrItsStateChanges)
{
    ViewFixture f;
    auto& v = *f.view;
    auto snapshot = makeSnapshot ({ hitAt (1, 4, 0, 0.7f, false, false, ""), hitAt (2, 8, 1, 0.5f, false, false, "") });
    v.setDisplaySnapshot (snapshot);
    // Focus is given first because the second step dereferences getHoveredHitIndex, which must
    // name a hit by then.
    v.focusGained (juce::Component::focusChangedDirectly);

    // The steps run in order on one view, each starting from the state the previous one left;
    // posts tells whether the value-changed count must rise.
    struct Step { const char* name; std::function<void()> act; bool posts; };
    const Step steps[] = {
        { "same snapshot again", [&] { v.setDisplaySnapshot (snapshot); }, false },
        { "hovered hit kept", [&] { auto s = snapshot; s.events[*v.getHoveredHitIndex()].kept = true; v.setDisplaySnapshot (s); }, true },
        { "arrow to the next hit", [&] { v.keyPressed (juce::KeyPress (juce::KeyPress::rightKey)); }, true },
        { "arrow with nothing further", [&] { v.keyPressed (juce::KeyPress (juce::KeyPress::rightKey)); }, false },
        { "space selects it", [&] { v.keyPressed (juce::KeyPress (juce::KeyPress::spaceKey)); }, true },
        { "mode change", [&] { v.setViewMode (ViewMode::edit); }, true },
        { "cursor moves", [&] { v.keyPressed (juce::KeyPress (juce::KeyPress::downKey)); }, true },
        { "cursor at the edge still tells", [&] { v.setEditCursor ({ 5, 0 }); v.keyPressed (juce::KeyPress (juce::KeyPress::downKey)); }, true },
        { "focus lost", [&] { v.focusLost (juce::Component::focusChangedDirectly); }, true },
    };
    for (const auto& step : steps)
    {
        // The counter only grows, so a rise across the step shows that at least one notice was
        // posted.
        const auto before = v.getValueChangedCount();
        step.act();
        EXPECT_EQ (v.getValueChangedCount() > before, step.posts) << step.name;
    }
}

// A playing endless groove: the window starts half-way through bar 17 (bars 17.5 .. 25.5 shown,
// bar 20 playing) and a hit sits at bar 20, beat 1.0, the fifth sixteenth of its bar.
TEST (ViewAccessibility, AHitInAWindowStartingMidBarIsSpokenWithItsOwnStep)
{
    ViewFixture f;
    // The position is relative to the eight-bar window: bar 20.25 minus the window start 17.5 is
    // 2.75, and 2.75 divided by 8 gives 0.34375.
    auto hit = makeHit (9, 20, (float) ((20.25 - 17.5) / 8.0), 1, 0.5f);
    auto s = makeSnapshot ({ hit });
    s.endless = true;
    s.lengthBars = 256;
    s.firstVisibleBarAbsolute = 17;
    s.firstVisibleBar = 17;
    s.viewStartBar = 17.5;
    s.currentBar = 20;
    s.playheadPosition = 0.375f;
    f.view->setDisplaySnapshot (s);
    f.view->setHoveredHit (0);
    // Bars are spoken one-based, so bar 20 reads as bar 21, and a quarter of a bar is spoken as
    // step 5; role 1 is spoken as Backbeat here and as SNARE in the drawer.
    EXPECT_EQ (f.view->getAccessibilityValueText(), "Hit 1 of 1, bar 21, step 5, Backbeat, velocity 50 percent, free");

    // The drawer puts it on the same step: bar 20 is the second bar of the pair 19-20.
    f.view->setViewMode (ViewMode::edit);
    f.view->selectBarPair (1);
    // Row 1 is the hit's role, and column 16 + 4 is the fifth step of the pair's second bar.
    f.view->setEditCursor ({ 1, 16 + 4 });
    EXPECT_EQ (f.view->getAccessibilityValueText(),
               "SNARE, bar 21, step 5, beat 2, subdivision 1, hit, velocity 50 percent, free, draw tool");
}
