/*
 * Tests how VeldmoranView keeps its state consistent as display snapshots replace one another. A
 * selected hit follows its (hit id, absolute bar) identity and a hovered hit keeps its index. A
 * selected sound follows its sample key, and a hovered sound follows its key unless the key is
 * empty. The bar pair is clamped to the visible bars. Most tests build a fresh ViewFixture, feed
 * it snapshots made with makeSnapshot, makeHit and makeSound, and read the results back through
 * the view's getters. The construction test instead builds a bare processor and view, so notices
 * can be queued before any view exists.
 */
#include <gtest/gtest.h>

#include "view/ViewTestSupport.h"

using namespace veldmoran;
using namespace veldmoran::test;

namespace
{
// Wraps getSelectedHit so the step checks compare an optional HitIdentity directly against {7, 0}
// or against empty.
std::optional<HitIdentity> selectedOf (const VeldmoranView& view)
{
    return view.getSelectedHit();
}
} // namespace

TEST (ViewState, ConstructionBuildsTheChildrenAndDropsOlderTriggerNotices)
{
    // The processor is built directly rather than through ViewFixture, so the queue can be filled
    // before any view exists.
    TempFolder folder;
    VeldmoranAudioProcessor processor (folder.get().getFullPathName());
    HitTriggerNotice notice;
    notice.hasHit = 1;
    // Five notices are queued ahead of the view; ASSERT stops the test if the queue refuses one,
    // since the check below would then prove nothing.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE (processor.getTriggerNoticeQueue().push (notice));

    // Constructing the view empties the queue: right after it no notice is ready, so none of the
    // five reaches the first 16 ms timer tick.
    VeldmoranView view (processor);
    EXPECT_EQ (processor.getTriggerNoticeQueue().numReady(), 0);
    EXPECT_TRUE (view.isTimerRunning());
    EXPECT_EQ (view.getTimerInterval(), 16);
    // This view was never given enableOverlayDrawers, which ViewFixture calls after construction,
    // so the drawers start off.
    EXPECT_FALSE (view.hasOverlayDrawers());
    EXPECT_EQ (view.getViewMode(), ViewMode::groove);
    EXPECT_TRUE (view.isOpaque());
    EXPECT_TRUE (view.getWantsKeyboardFocus());

    // Stacking order and the state each child starts in.
    struct Child { const char* id; const char* text; bool visible; bool toggleable; };
    // Rows follow getChildComponent's order, which is JUCE's stacking order from back to front.
    // The loop pairs child i with row i, so adding or moving a button shifts every later row.
    // Texts are compared as UTF-8 through juce::String::fromUTF8.
    const Child children[] = {
        { "sample-replace", "\xe2\x86\xbb", false, false }, { "sample-remove", "\xe2\x88\x92", false, false },
        { "groove-draw", "DRAW", false, true }, { "groove-erase", "ERASE", false, true },
        { "edit-pair-1-2", "\xe2\x97\x8f\xe2\x97\x8f", false, true }, { "edit-pair-3-4", "\xe2\x97\x8f\xe2\x97\x8f", false, true },
        { "edit-pair-5-6", "\xe2\x97\x8f\xe2\x97\x8f", false, true }, { "edit-pair-7-8", "\xe2\x97\x8f\xe2\x97\x8f", false, true },
        // Without a selected hit the inspector stays hidden; its glyphs replace the construction texts at once.
        { "event-sample-prev", "\xe2\x80\xb9", false, false }, { "event-sample-next", "\xe2\x80\xba", false, false },
        { "event-sample-auto", "\xe2\x97\x8b", false, false }, { "event-keep", "\xe2\x97\x87", false, true },
        { "variation-choice-subtle", "\xe2\x97\x8f", true, true }, { "variation-choice-sparse", "\xc2\xb7", true, true },
        { "variation-choice-busy", "\xe2\x89\xa1", true, true }, { "variation-choice-offbeat", "\xe2\x8c\x81", true, true },
        { "variation-choice-fill", "+", true, true }, { "variation-choice-shifted", "\xe2\x80\x94", true, true },
        { "variation-choice-loose", "\xe2\x89\x88", true, true }, { "variation-choice-wild", "\xe2\x97\x86", true, true },
        { "variation-more", "\xe2\x80\xa6", true, false },
    };
    // ASSERT ends the test on a count mismatch, before the loop could index past the table.
    ASSERT_EQ (view.getNumChildComponents(), (int) std::size (children));
    for (int i = 0; i < view.getNumChildComponents(); ++i)
    {
        // Every child must be a TextButton; any other component fails the ASSERT and ends the
        // test.
        auto* button = dynamic_cast<juce::TextButton*> (view.getChildComponent (i));
        ASSERT_NE (button, nullptr);
        EXPECT_EQ (button->getComponentID(), children[i].id);
        EXPECT_EQ (button->getButtonText(), juce::String::fromUTF8 (children[i].text)) << children[i].id;
        EXPECT_EQ (button->isVisible(), children[i].visible) << children[i].id;
        EXPECT_EQ (button->isToggleable(), children[i].toggleable) << children[i].id;
        // Clicking does not flip the toggle state of any button, even a toggleable one, so a
        // toggle changes only when the view's code sets it.
        EXPECT_FALSE (button->getClickingTogglesState()) << children[i].id;
        EXPECT_NE (dynamic_cast<RhythmButtonLookAndFeel*> (&button->getLookAndFeel()), nullptr) << children[i].id;
    }
    EXPECT_TRUE (view.getDrawToolButton().getToggleState());
    EXPECT_FALSE (view.getEraseToolButton().getToggleState());
    // Choice 0 is POCKET, consistent with the strip tests, which cast index 0 to VariationFamily
    // and pair choice 0 with VariationFamily::Pocket.
    EXPECT_EQ (view.getVariationChoiceButton (0).getTitle(), "POCKET variation");
    EXPECT_EQ (view.getVariationChoiceButton (0).getTooltip(), "POCKET / keeps this variation strip open");
    // Tab j names one-based bars 2j+1 and 2j+2, so tab 2 covers zero-based bars 4 and 5.
    EXPECT_EQ (view.getBarPairTab (2).getTitle(), "Edit bars 5 and 6");
    EXPECT_EQ (view.getBarPairTab (2).getTooltip(), "Show bars 5-6");
    EXPECT_EQ (view.getReplaceSoundButton().findColour (juce::TextButton::buttonColourId), juce::Colour (0xffa9aaa5));
    EXPECT_EQ (view.getMoreVariationsButton().findColour (juce::TextButton::textColourOffId), juce::Colour (0xfff5db44));
}

// Selection follows the hit's identity through reordering, additions and
// removals; the hover stays an index.
TEST (ViewState, SelectedHitFollowsItsIdentityAcrossSnapshots)
{
    ViewFixture f;
    auto& view = *f.view;
    const auto a = makeHit (5, 0, positionOf (0, 0));
    const auto b = makeHit (7, 0, positionOf (0, 4));
    const auto c = makeHit (9, 0, positionOf (0, 8));
    // This hit shares id 7 with b but lies in bar 1, so under an identity of (id, bar) it is a
    // different hit.
    const auto sameIdOtherBar = makeHit (7, 1, positionOf (1, 4));

    view.setDisplaySnapshot (makeSnapshot ({ a, b, c }));
    // HitIdentity is {hitId, absoluteBar}; {7, 0} is b, at index 1 here.
    view.selectHit ({ 7, 0 });
    // The hover is set as well, but only the selection is checked below; hover behaviour is
    // covered by HoveredHitStaysAtItsIndexWhileVisible.
    view.setHoveredHit (1);
    ASSERT_EQ (view.selectedHitIndex(), std::optional<std::size_t> (1));

    struct Step { std::vector<DisplayHit> hits; std::optional<std::size_t> selectedIndex; };
    // Each expected index is b's place in that list. In the second step index 0 holds id 7 but in
    // bar 1, so b at index 2 is the match. In the last two steps b is absent and then back, and
    // the selection stays empty: a lost selection is dropped, not kept pending.
    const Step steps[] = {
        { { c, a, b }, 2 },                          // reordered
        { { sameIdOtherBar, c, b, a }, 2 },          // the same id in another bar is another hit
        { { makeHit (11, 0, 0.01f), c, a, b }, 3 },  // added in front
        { { a, c, sameIdOtherBar }, std::nullopt },  // removed: the selection goes
        { { a, b, c }, std::nullopt },               // and does not come back with the hit
    };
    for (std::size_t i = 0; i < std::size (steps); ++i)
    {
        view.setDisplaySnapshot (makeSnapshot (steps[i].hits));
        EXPECT_EQ (view.selectedHitIndex(), steps[i].selectedIndex) << "step " << i;
        // The index and the identity clear together, so getSelectedHit is never left pointing at a
        // hit the index no longer finds.
        if (steps[i].selectedIndex)
        {
            EXPECT_EQ (selectedOf (view), (HitIdentity { 7, 0 })) << "step " << i;
        }
        else
        {
            EXPECT_FALSE (selectedOf (view).has_value()) << "step " << i;
        }
    }
}

// Many hits whose ids fall as their bars rise, handed over in several orders.
TEST (ViewState, SelectedHitIsFoundAmongManyInAnyOrder)
{
    ViewFixture f;
    auto& view = *f.view;
    std::vector<DisplayHit> hits;
    // This builds 48 hits, six per bar over bars 0 to 7, with ids running from 1000 down to 953.
    // Id order is the reverse of bar order, so a lookup cannot rely on either being sorted.
    for (std::uint64_t i = 0; i < 48; ++i)
        hits.push_back (makeHit (1000 - i, i / 6, positionOf (i / 6, (int) (i % 6))));
    // The three targets are i = 29 (bar 29 / 6 = 4), i = 0 (bar 0) and i = 47 (bar 7), taken from
    // the middle, front and end of the built order.
    for (const auto& wanted : { HitIdentity { 1000 - 29, 4 }, HitIdentity { 1000, 0 }, HitIdentity { 1000 - 47, 7 } })
    {
        for (int order = 0; order < 3; ++order)
        {
            auto shuffled = hits;
            // Order 1 reverses the list; order 2 rotates it left by 17, so the hit built at index
            // 17 comes first.
            if (order == 1)
                std::reverse (shuffled.begin(), shuffled.end());
            if (order == 2)
                std::rotate (shuffled.begin(), shuffled.begin() + 17, shuffled.end());
            view.setDisplaySnapshot (makeSnapshot (shuffled));
            // Selecting after each new snapshot makes the lookup run against that snapshot's
            // order.
            view.selectHit (wanted);
            const auto index = view.selectedHitIndex();
            ASSERT_TRUE (index.has_value()) << wanted.hitId << " order " << order;
            EXPECT_EQ (view.getSnapshot().events[*index].id, wanted.hitId);
            EXPECT_EQ (view.getSnapshot().events[*index].bar, wanted.absoluteBar);
            // The same id with the next bar must not match, so findEventByIdentity compares the
            // bar as well as the id.
            EXPECT_FALSE (view.findEventByIdentity (wanted.hitId, wanted.absoluteBar + 1).has_value());
        }
    }
}

TEST (ViewState, HoveredHitStaysAtItsIndexWhileVisible)
{
    ViewFixture f;
    auto& view = *f.view;
    const auto a = makeHit (5, 0, positionOf (0, 0));
    const auto b = makeHit (7, 0, positionOf (0, 4));
    const auto later = makeHit (9, 3, positionOf (3, 4)); // not in the displayed bar 0
    view.setDisplaySnapshot (makeSnapshot ({ a, b }));

    // Index 1 is b; after the swap index 1 holds a and the hover stays at 1, following the slot
    // rather than the hit.
    view.setHoveredHit (1);
    view.setDisplaySnapshot (makeSnapshot ({ b, a }));
    EXPECT_EQ (view.getHoveredHitIndex(), std::optional<std::size_t> (1));

    // Index 1 is still in range, yet the hover clears, so the hit at that index is checked as well
    // as the index.
    view.setDisplaySnapshot (makeSnapshot ({ a, later }));
    EXPECT_FALSE (view.getHoveredHitIndex().has_value());

    view.setHoveredHit (1);
    // A one-hit snapshot has no index 1, so the hover clears on range.
    view.setDisplaySnapshot (makeSnapshot ({ a }));
    EXPECT_FALSE (view.getHoveredHitIndex().has_value());
}

TEST (ViewState, SelectedSoundFollowsItsKey)
{
    ViewFixture f;
    auto& view = *f.view;
    // In SOUNDS the selection is the sound's own; elsewhere it follows the selected hit.
    view.setViewMode (ViewMode::sounds);
    view.setDisplaySnapshot (makeSnapshot ({}, { makeSound ("kick"), makeSound ("snare") }));
    view.selectSoundAt (1);

    struct Step { std::vector<DisplaySound> sounds; std::optional<std::size_t> selected; };
    // Snare sits at index 2, then at 0, then is absent, which clears the selection. When snare
    // returns in the last step, the selection stays empty, as it does for hits.
    const Step steps[] = {
        { { makeSound ("clap"), makeSound ("kick"), makeSound ("snare") }, 2 },
        { { makeSound ("snare"), makeSound ("clap") }, 0 },
        { { makeSound ("clap"), makeSound ("kick") }, std::nullopt },
        { { makeSound ("snare") }, std::nullopt },
    };
    for (std::size_t i = 0; i < std::size (steps); ++i)
    {
        view.setDisplaySnapshot (makeSnapshot ({}, steps[i].sounds));
        EXPECT_EQ (view.getSelectedSoundIndex(), steps[i].selected) << "step " << i;
    }
}

TEST (ViewState, HoveredSoundFollowsItsKeyButAnEmptyKeyFollowsItsIndex)
{
    ViewFixture f;
    auto& view = *f.view;
    view.setDisplaySnapshot (makeSnapshot ({}, { makeSound ("kick"), makeSound (""), makeSound ("hat") }));

    view.setHoveredSound (0);
    view.setDisplaySnapshot (makeSnapshot ({}, { makeSound ("hat"), makeSound (""), makeSound ("kick") }));
    // Kick was hovered at 0 and moves to 2, so a non-empty key carries the hover with it.
    EXPECT_EQ (view.getHoveredSoundIndex(), std::optional<std::size_t> (2));

    view.setHoveredSound (1);
    view.setDisplaySnapshot (makeSnapshot ({}, { makeSound (""), makeSound ("hat"), makeSound ("kick") }));
    // The empty-key sound moved from 1 to 0, but the hover stays at index 1, which now holds hat.
    EXPECT_EQ (view.getHoveredSoundIndex(), std::optional<std::size_t> (1));

    view.setHoveredSound (2);
    view.setDisplaySnapshot (makeSnapshot ({}, { makeSound ("") }));
    // Index 2 is past the end of a one-sound list, so the hover clears.
    EXPECT_FALSE (view.getHoveredSoundIndex().has_value());
}

// A sound the user was looking at stays in the six-sound window when others
// sort in front of it.
TEST (ViewState, SelectedSoundStaysInsideTheSoundWindow)
{
    ViewFixture f;
    auto& view = *f.view;
    std::vector<DisplaySound> sounds;
    for (const char* id : { "m1", "m2", "m3", "m4", "m5", "m6" })
        sounds.push_back (makeSound (id));
    view.setDisplaySnapshot (makeSnapshot ({}, sounds));
    // SOUNDS mode is set before selecting, so the selection belongs to the sound itself.
    view.setViewMode (ViewMode::sounds);
    view.selectSoundAt (5);
    ASSERT_TRUE (view.isSoundInWindow (5));

    for (const char* id : { "a1", "a2", "a3" })
        sounds.insert (sounds.begin(), makeSound (id));
    view.setDisplaySnapshot (makeSnapshot ({}, sounds));
    ASSERT_EQ (view.getSelectedSoundIndex(), std::optional<std::size_t> (8));
    EXPECT_TRUE (view.isSoundInWindow (8));
    // With six slots, offset 3 shows indices 3 through 8, which puts the selected sound in the
    // last slot and pushes index 0 out.
    EXPECT_EQ (view.getSoundScrollOffset(), 3u);
    EXPECT_FALSE (view.isSoundInWindow (0));
}

TEST (ViewState, BarPairIsClampedToTheVisibleBars)
{
    struct Case { std::int32_t visibleBars; std::uint64_t selectedBar; std::uint64_t pair, inPair; };
    // The pair is bar / 2 and the place in the pair is bar % 2: bar 7 gives pair 3, second bar,
    // and bar 2 gives pair 1, first bar.
    const Case cases[] = {
        { 8, 7, 3, 1 }, // the selected hit's bar opens its pair in EDIT
        { 3, 2, 1, 0 }, // bar 2 of 3: pair 1, first bar
        { 0, 0, 0, 0 },
    };
    for (const auto& c : cases)
    {
        ViewFixture f;
        auto& view = *f.view;
        // The hits lie in bars 7, 2 and 0, so each case has a hit to select in its bar.
        auto hits = std::vector<DisplayHit> { makeHit (1, 7, positionOf (7, 2)), makeHit (2, 2, positionOf (2, 2)), makeHit (3, 0, 0.0f) };
        view.setDisplaySnapshot (makeSnapshot (hits));
        view.selectHit ({ 1, 7 });
        view.setViewMode (ViewMode::edit);
        // Before the snapshot changes, every case starts from pair 3, bar 1, opened by selecting
        // the bar 7 hit and entering EDIT.
        EXPECT_EQ (view.getBarPairIndex(), 3u);
        EXPECT_EQ (view.getBarInPair(), 1u);

        // The hit whose bar matches the case is chosen: bar 2 is hits[1], bar 7 is hits[0], and
        // otherwise hits[2] in bar 0.
        view.selectHit ({ hits[c.selectedBar == 2 ? 1 : (c.selectedBar == 7 ? 0 : 2)].id, c.selectedBar });
        auto next = makeSnapshot (hits);
        next.visibleBars = c.visibleBars;
        // lengthBars is not set below 1, so in the last case only visibleBars is zero.
        next.lengthBars = std::max (c.visibleBars, 1);
        if (c.visibleBars == 0)
            view.clearSelectedHit();
        view.setDisplaySnapshot (std::move (next));
        EXPECT_EQ (view.getBarPairIndex(), c.pair) << c.visibleBars;
        EXPECT_EQ (view.getBarInPair(), c.inPair) << c.visibleBars;
    }
}

TEST (ViewState, ClampedPairResetsOnlyAMissingBar)
{
    struct Case { std::uint64_t selectedBar; std::int32_t visibleBars; std::uint64_t pair, inPair; };
    const Case cases[] = {
        { 7, 3, 1, 0 }, // pair 3 clamps to 1; bar 4 of 3 does not exist
        { 7, 4, 1, 1 }, // bar 4 of 4 exists
        { 6, 3, 1, 0 },
    };
    for (const auto& c : cases)
    {
        ViewFixture f;
        auto& view = *f.view;
        view.setDisplaySnapshot (makeSnapshot ({ makeHit (1, c.selectedBar, positionOf (c.selectedBar, 0)) }));
        view.selectHit ({ 1, c.selectedBar });
        view.setViewMode (ViewMode::edit);
        ASSERT_EQ (view.getBarPairIndex(), 3u);
        ASSERT_EQ (view.getBarInPair(), c.selectedBar % 2);
        // The selection is cleared first, so the new pair comes from clamping rather than from
        // following a selected hit.
        view.clearSelectedHit();
        auto next = makeSnapshot ({});
        next.visibleBars = c.visibleBars;
        view.setDisplaySnapshot (std::move (next));
        EXPECT_EQ (view.getBarPairIndex(), c.pair) << c.selectedBar << " of " << c.visibleBars;
        EXPECT_EQ (view.getBarInPair(), c.inPair) << c.selectedBar << " of " << c.visibleBars;
    }
}

TEST (ViewState, SwitchingToEditPlacesTheCursor)
{
    struct Case { std::optional<HitIdentity> selected; std::uint64_t pair; DrawerCell cursor; };
    // The cursor reads {role, column}. Hit 4 has role 3 and lies in bar 5, which is the second bar
    // of pair 2 (bars 4 and 5), at step 6, so its column is 16 + 6 = 22 of the pair's 32.
    const Case cases[] = {
        { HitIdentity { 4, 5 }, 2, { 3, 16 + 6 } }, // bar first + 5: pair 2, second bar, step 6
        { std::nullopt, 0, { 0, 0 } },
        { HitIdentity { 99, 1 }, 0, { 0, 0 } },      // a selection that is not in the snapshot
    };
    for (const auto& c : cases)
    {
        ViewFixture f;
        auto& view = *f.view;
        view.setDisplaySnapshot (makeSnapshot ({ makeHit (4, 5, positionOf (5, 6), 3), makeHit (5, 0, 0.0f) }));
        if (c.selected)
            view.selectHit (*c.selected);
        view.setViewMode (ViewMode::edit);
        EXPECT_EQ (view.getBarPairIndex(), c.pair);
        // Entering EDIT always sets a cursor in these cases, falling back to {0, 0} when nothing
        // usable is selected.
        ASSERT_TRUE (view.getEditCursor().has_value());
        EXPECT_EQ (*view.getEditCursor(), c.cursor);
        // The tool buttons' texts are compared right after entering EDIT, as UTF-8 strings like
        // the construction table.
        EXPECT_EQ (view.getDrawToolButton().getButtonText(), juce::String::fromUTF8 ("\xe2\x9c\x8e"));
        EXPECT_EQ (view.getEraseToolButton().getButtonText(), juce::String::fromUTF8 ("\xc3\x97"));
        EXPECT_EQ (view.getDrawToolButton().findColour (juce::TextButton::buttonColourId), juce::Colour (0xffa9aaa5));
    }
}

// Snapshots arrive every 33 ms; a stroke under way must survive them. Mode
// changes and resizing end it.
TEST (ViewState, DrawStrokeSurvivesSnapshotsButNotModeChangesOrResizes)
{
    ViewFixture f;
    auto& view = *f.view;
    view.setViewMode (ViewMode::edit);
    // One point begins the stroke; the two snapshots that follow must leave the stroke and its
    // single point in place.
    view.beginDrawStroke ({ 0, 1.0, 2, 0.8f, { 100.0f, 450.0f } });
    view.setDisplaySnapshot (makeSnapshot ({ makeHit (1, 0, 0.0f) }));
    view.setDisplaySnapshot (makeSnapshot ({}));
    EXPECT_TRUE (view.isStrokeActive());
    EXPECT_EQ (view.getStrokePointCount(), 1u);

    // A resize alone ends the stroke, with no mode change.
    view.setSize (1000, 600);
    EXPECT_FALSE (view.isStrokeActive());

    view.beginDrawStroke ({ 0, 1.0, 2, 0.8f, { 100.0f, 450.0f } });
    view.setViewMode (ViewMode::sounds);
    EXPECT_FALSE (view.isStrokeActive());
    // A real mode change ends the stroke and also empties its points.
    EXPECT_EQ (view.getStrokePointCount(), 0u);
}

TEST (ViewState, SettingTheSameModeOrOverlayAgainChangesNothing)
{
    ViewFixture f;
    auto& view = *f.view;
    view.setViewMode (ViewMode::edit);
    view.beginDrawStroke ({});
    view.setHoveredHit (0);
    // Setting EDIT again, while already in EDIT, must not act as a mode change. The stroke and the
    // hover survive it, and a second enableOverlayDrawers leaves the drawers on.
    view.setViewMode (ViewMode::edit);
    view.enableOverlayDrawers();
    EXPECT_TRUE (view.isStrokeActive());
    EXPECT_EQ (view.getHoveredHitIndex(), std::optional<std::size_t> (0));
    EXPECT_TRUE (view.hasOverlayDrawers());
}

TEST (ViewState, EmptySnapshotClearsHoverAndSelection)
{
    ViewFixture f;
    auto& view = *f.view;
    view.setDisplaySnapshot (makeSnapshot ({ makeHit (1, 0, 0.0f) }, { makeSound ("kick") }));
    view.selectHit ({ 1, 0 });
    view.setHoveredHit (0);
    view.selectSoundAt (0);
    view.setHoveredSound (0);
    // This snapshot has neither hits nor sounds, so neither key lookups nor index ranges can keep
    // any of the four states alive.
    view.setDisplaySnapshot (makeSnapshot ({}));
    EXPECT_FALSE (view.getSelectedHit());
    EXPECT_FALSE (view.getHoveredHitIndex());
    EXPECT_FALSE (view.getSelectedSoundIndex());
    EXPECT_FALSE (view.getHoveredSoundIndex());
}

TEST (ViewState, CloseDrawerCallbackIsReplacedAndTheOldOneReleased)
{
    ViewFixture f;
    auto first = std::make_shared<int> (1);
    auto second = std::make_shared<int> (2);
    f.view->setCloseDrawerCallback ([first] {});
    // A count of 2 means the view holds one copy of the lambda capturing first; after the
    // replacement the old lambda is destroyed and the count falls back to 1.
    EXPECT_EQ (first.use_count(), 2);
    f.view->setCloseDrawerCallback ([second] {});
    EXPECT_EQ (first.use_count(), 1);
    EXPECT_EQ (second.use_count(), 2);
}

TEST (ViewState, GrooveLayoutPlacesTheVariationRow)
{
    struct Case { int w, h; juce::Rectangle<int> first, more; };
    // Eight 28-pixel choices sit 32 pixels apart, and More comes at first x + 8 × 32 (378 + 256 =
    // 634). The row is centred: 378 to 662 centres on 520 for width 1040, and 658 to 942 centres
    // on 800 for width 1600.
    const Case cases[] = {
        { 1040, 600, { 378, 556, 28, 28 }, { 634, 556, 28, 28 } }, // y 556.5 rounds to even
        { 1600, 1060, { 658, 1016, 28, 28 }, { 914, 1016, 28, 28 } },
    };
    for (const auto& c : cases)
    {
        ViewFixture f (c.w, c.h);
        EXPECT_EQ (f.view->getVariationChoiceButton (0).getBounds(), c.first) << c.w;
        EXPECT_EQ (f.view->getMoreVariationsButton().getBounds(), c.more) << c.w;
        EXPECT_EQ (f.view->getVariationChoiceButton (7).getX(), c.first.getX() + 7 * 32);
    }
}

TEST (ViewState, HitInDrawerCellPrefersTheSelectedThenTheLoudest)
{
    ViewFixture f;
    auto& view = *f.view;
    view.setViewMode (ViewMode::edit);
    // Three hits share bar 0, step 2 and role 1, with velocities 0.5, 0.9 and 0.9 and ids 30, 20
    // and 10. Hit 40 is in bar 1, step 2.
    view.setDisplaySnapshot (makeSnapshot ({ makeHit (30, 0, positionOf (0, 2), 1, 0.5f), makeHit (20, 0, positionOf (0, 2), 1, 0.9f),
                                             makeHit (10, 0, positionOf (0, 2), 1, 0.9f), makeHit (40, 1, positionOf (1, 2), 1, 0.2f) }));
    // With nothing selected the loudest hit wins; ids 20 and 10 tie at 0.9, and the smaller id, at
    // index 2, is chosen.
    EXPECT_EQ (view.hitInDrawerCell (1, 2), std::optional<std::size_t> (2)); // tie on velocity: smaller id
    view.selectHit ({ 30, 0 });
    // The selected hit 30 wins even though it is the quietest in the cell.
    EXPECT_EQ (view.hitInDrawerCell (1, 2), std::optional<std::size_t> (0));
    // Column 18 is the second bar of pair 0 at step 2, which is hit 40 at index 3.
    EXPECT_EQ (view.hitInDrawerCell (1, 18), std::optional<std::size_t> (3));
    EXPECT_FALSE (view.hitInDrawerCell (0, 2));
    EXPECT_FALSE (view.hitInDrawerCell (6, 2));
    // Rows 0 and 6 hold no hit of that role at column 2, and column 32 lies past the pair's 32
    // steps, 0 to 31.
    EXPECT_FALSE (view.hitInDrawerCell (1, 32));
}
