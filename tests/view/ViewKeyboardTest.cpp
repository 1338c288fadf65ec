/*
 * Checks that the view's keyboard handling matches its pointer handling and keeps its own rules.
 * The main table runs each key on one fixture and the equivalent mouse action on an identical
 * second fixture. It then compares the two with `Outcome`, a snapshot of the selection, reshape
 * count, pending edit, sorted groove and the notes of one played block. Further tests cover
 * modified and unhandled keys, clamping of the edit cursor, arrow moves scored by `arrowKeyScore`,
 * paging of the sound window, Delete without focus, and focus release when a view with a focused
 * button is destroyed.
 */
#include <gtest/gtest.h>

#include "support/DesktopWindow.h"
#include "support/FocusTeardown.h"
#include "support/WindowManagerAtoms.h"
#include "view/ProcessorViewFixture.h"

#include <functional>
#include <tuple>

using namespace veldmoran;
using namespace veldmoran::test;

namespace
{
using Shape = std::vector<std::tuple<std::uint64_t, float, int>>;

// What a key or a click changed in the processor and the view.
struct Outcome
{
    std::optional<HitIdentity> selectedHit;
    std::optional<std::size_t> selectedSound;
    // Read from the view's reshape counter, so an action that reshapes one view and not the other
    // makes two outcomes differ.
    std::uint64_t reshapes = 0;
    std::string pendingEdit;
    // Triples of bar, position and role, one per event of the processor's display snapshot.
    Shape groove;
    // Hit id and sample id prefix of each note returned by the block that `outcomeOf` plays.
    std::vector<std::pair<std::uint64_t, std::string>> auditions;

    // Memberwise equality over all six fields; every comparison of key against pointer state goes
    // through it.
    bool operator== (const Outcome&) const = default;
};

// Reads the view and processor first, then calls `playBlock`, so each call plays one further block
// and only that block's notes land in `auditions`.
Outcome outcomeOf (ProcessorViewFixture& f)
{
    Outcome o;
    o.selectedHit = f.view->getSelectedHit();
    o.selectedSound = f.view->getSelectedSoundIndex();
    o.reshapes = f.view->getReshapeCount();
    o.pendingEdit = f.processor->getPendingEditSampleId();
    for (const auto& e : f.processor->makeDisplaySnapshot().events)
        o.groove.emplace_back (e.bar, e.position, e.role);
    // Sorting makes the groove independent of snapshot order; tuples order by bar, then position,
    // then role.
    std::sort (o.groove.begin(), o.groove.end());
    for (const auto& n : f.playBlock())
        o.auditions.emplace_back (n.hitId, std::string (n.sampleIdPrefixView()));
    return o;
}

// Returns the first column of `row` with no hit, or nullopt when every one of the first 16 columns
// is occupied.
std::optional<unsigned> emptyStep (VeldmoranView& v, unsigned row)
{
    for (unsigned c = 0; c < 16; ++c)
        if (! v.hitInDrawerCell (row, c))
            return c;
    return std::nullopt;
}

// Row-major scan over 6 rows and 32 columns, so the result is the lowest occupied row and, within
// it, the lowest column; nullopt on an empty drawer.
std::optional<DrawerCell> cellWithHit (VeldmoranView& v)
{
    for (unsigned r = 0; r < 6; ++r)
        for (unsigned c = 0; c < 32; ++c)
            if (v.hitInDrawerCell (r, c))
                return DrawerCell { r, c };
    return std::nullopt;
}

// Walks a 7 px grid starting 4 px inside the field's top-left corner, for example (x+4, y+4),
// (x+11, y+4) and so on. It returns the first point where `hitTestGrooveHit` with a 15 px radius
// finds nothing.
std::optional<juce::Point<float>> emptyOrganismPoint (VeldmoranView& v)
{
    const auto field = v.getGrooveFieldBounds();
    for (float y = field.getY() + 4.0f; y < field.getBottom(); y += 7.0f)
        for (float x = field.getX() + 4.0f; x < field.getRight(); x += 7.0f)
            if (! v.hitTestGrooveHit ({ x, y }, 15.0f))
                return juce::Point<float> { x, y };
    return std::nullopt;
}
} // namespace

// Each key acts through the same command as the pointer: two views over two identical
// processors, one driven by the key, the other by the mouse, end in the same state.
TEST (ViewKeyboard, KeysReachTheSameCommandsAsThePointer)
{
    using Setup = std::function<void (ProcessorViewFixture&)>;
    // `setup` runs on both fixtures, `keyItem` only on the keyboard one to place the hover or
    // cursor, and `pointer` only on the other.
    struct Row
    {
        const char* name;
        ViewMode mode;
        juce::KeyPress key;
        Setup setup;    // both views
        Setup keyItem;  // places the keyboard item
        Setup pointer;  // the pointer's way
    };
    const auto none = [] (ProcessorViewFixture&) {};
    // Takes `front()`, so it needs at least one visible hit.
    const auto firstVisible = [] (ProcessorViewFixture& f) { return f.view->getVisibleHits().front(); };
    // Row 4 at its first empty step, falling back to column 0 when the first 16 are full. The key
    // fixture and the pointer fixture each call this separately, and they get the same cell
    // because the fixtures start identical.
    const auto drawCell = [] (ProcessorViewFixture& f) {
        const auto c = emptyStep (*f.view, 4);
        return DrawerCell { 4, c.value_or (0) };
    };

    // Space and Return in groove mode are both matched against one click on a hit, and `r` against
    // a double-click on empty field. The three edit rows differ in their setup and the cell they
    // target: space on an empty cell draws, space on a hit with `setTool (true)` erases, and space
    // on a hit otherwise selects.
    const Row rows[] = {
        { "groove space", ViewMode::groove, juce::KeyPress (juce::KeyPress::spaceKey), none,
          [=] (auto& f) { f.view->setHoveredHit (firstVisible (f)); },
          [=] (auto& f) { f.click (f.view->grooveHitPosition (firstVisible (f))); } },
        { "groove return", ViewMode::groove, juce::KeyPress (juce::KeyPress::returnKey), none,
          [=] (auto& f) { f.view->setHoveredHit (firstVisible (f)); },
          [=] (auto& f) { f.click (f.view->grooveHitPosition (firstVisible (f))); } },
        { "groove r", ViewMode::groove, juce::KeyPress ('r'), none, none,
          [] (auto& f) {
              // `ASSERT_TRUE` inside a lambda returns only from the lambda, so a failure here
              // still lets the comparison below run.
              const auto p = emptyOrganismPoint (*f.view);
              ASSERT_TRUE (p.has_value());
              f.view->mouseDoubleClick (f.event (*p, *p, false, 2));
          } },
        { "edit space draws", ViewMode::edit, juce::KeyPress (juce::KeyPress::spaceKey), none,
          [=] (auto& f) { f.view->setEditCursor (drawCell (f)); },
          [=] (auto& f) { f.click (f.view->drawerCellBounds (4, drawCell (f).column).getCentre()); } },
        { "edit space erases", ViewMode::edit, juce::KeyPress (juce::KeyPress::spaceKey), [] (auto& f) { f.view->setTool (true); },
          [] (auto& f) { f.view->setEditCursor (*cellWithHit (*f.view)); },
          [] (auto& f) {
              const auto cell = *cellWithHit (*f.view);
              f.click (f.view->drawerHitPosition (*f.view->hitInDrawerCell (cell.row, cell.column)));
          } },
        { "edit space selects", ViewMode::edit, juce::KeyPress (juce::KeyPress::spaceKey), none,
          [] (auto& f) { f.view->setEditCursor (*cellWithHit (*f.view)); },
          [] (auto& f) {
              const auto cell = *cellWithHit (*f.view);
              f.click (f.view->drawerHitPosition (*f.view->hitInDrawerCell (cell.row, cell.column)));
          } },
    };

    // Fresh fixtures per row, so no row sees state left by another.
    for (const auto& row : rows)
    {
        ProcessorViewFixture byKey, byPointer;
        for (auto* f : { &byKey, &byPointer })
        {
            f->view->setViewMode (row.mode);
            f->refresh();
            row.setup (*f);
            // A block is played on each fixture before the action, so the auditions compared later
            // come from the block after it.
            f->playBlock();
        }
        if (row.mode == ViewMode::edit)
            ASSERT_TRUE (cellWithHit (*byKey.view).has_value()) << row.name;
        row.keyItem (byKey);
        // The key must report itself handled, not just happen to change state.
        EXPECT_TRUE (byKey.view->keyPressed (row.key)) << row.name;
        row.pointer (byPointer);
        // Both sides are refreshed before their outcomes are read.
        byKey.refresh();
        byPointer.refresh();
        const auto k = outcomeOf (byKey), p = outcomeOf (byPointer);
        EXPECT_TRUE (k == p) << row.name;
        // Each row changes something.
        ProcessorViewFixture untouched;
        untouched.view->setViewMode (row.mode);
        untouched.refresh();
        untouched.playBlock();
        EXPECT_FALSE (outcomeOf (untouched) == k) << row.name;
    }
}

TEST (ViewKeyboard, SoundKeysSplitTheClickIntoSelectAndAudition)
{
    ProcessorViewFixture byKey, byPointer;
    for (auto* f : { &byKey, &byPointer })
    {
        f->view->setViewMode (ViewMode::sounds);
        f->playBlock();
    }
    // Index of the sound keyed `s2`; both fixtures share the same library, so the index holds for
    // `byPointer` too.
    const auto s = *byKey.view->findSoundByKey (makeDisplaySampleId ("s2"));
    byPointer.click (byPointer.view->soundCentre (s));
    const auto clicked = outcomeOf (byPointer);
    ASSERT_EQ (clicked.selectedSound, s);
    // The click does two things, select and audition; the keys below each do one of them.
    ASSERT_EQ (clicked.auditions.size(), 1u);

    // Space: the click's selection without its audition.
    byKey.view->setHoveredSound (s);
    EXPECT_TRUE (byKey.view->keyPressed (juce::KeyPress (juce::KeyPress::spaceKey)));
    auto k = outcomeOf (byKey);
    EXPECT_EQ (k.selectedSound, clicked.selectedSound);
    EXPECT_TRUE (k.auditions.empty());

    // Return on another sound: the click's audition without its selection.
    const auto other = *byKey.view->findSoundByKey (makeDisplaySampleId ("s2")) == 0 ? 1u : 0u;
    byKey.view->setHoveredSound (other);
    EXPECT_TRUE (byKey.view->keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    k = outcomeOf (byKey);
    // Return leaves the selection on `s`.
    EXPECT_EQ (k.selectedSound, s);
    ASSERT_EQ (k.auditions.size(), 1u);
    // The audition belongs to the hovered sound, not the selected one.
    EXPECT_EQ (k.auditions[0].second, std::string (byKey.view->getSnapshot().sounds[other].sampleId.data()));
}

TEST (ViewKeyboard, ModifiedKeysAreNotHandled)
{
    ProcessorViewFixture f;
    // The baseline is taken before the keys; unhandled keys must leave every field equal.
    const auto before = outcomeOf (f);
    for (const auto& key : { juce::KeyPress ('r', juce::ModifierKeys::shiftModifier, 'R'),
                             juce::KeyPress (juce::KeyPress::spaceKey, juce::ModifierKeys::ctrlModifier, ' '),
                             juce::KeyPress (juce::KeyPress::leftKey, juce::ModifierKeys::altModifier, 0) })
        EXPECT_FALSE (f.view->keyPressed (key)) << key.getTextDescription();
    // Escape without modifiers is also passed on.
    EXPECT_FALSE (f.view->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_TRUE (outcomeOf (f) == before);
}

TEST (ViewKeyboard, EditCursorStaysInsideTheShownPair)
{
    ProcessorViewFixture f;
    f.view->setViewMode (ViewMode::edit);
    struct Step { int key; unsigned row, column; };
    // The steps run in order from this cursor. Right twice stops at column 31, down twice stops at
    // row 5, and up and left then move back by one each.
    f.view->setEditCursor ({ 4, 30 });
    const Step steps[] = {
        { juce::KeyPress::rightKey, 4, 31 }, { juce::KeyPress::rightKey, 4, 31 }, { juce::KeyPress::downKey, 5, 31 },
        { juce::KeyPress::downKey, 5, 31 },  { juce::KeyPress::upKey, 4, 31 },    { juce::KeyPress::leftKey, 4, 30 },
    };
    for (const auto& s : steps)
    {
        EXPECT_TRUE (f.view->keyPressed (juce::KeyPress (s.key)));
        EXPECT_EQ (f.view->getEditCursor(), (DrawerCell { s.row, s.column }));
        // The hovered hit follows the cell under the cursor, nullopt on an empty cell.
        EXPECT_EQ (f.view->getHoveredHitIndex(), f.view->hitInDrawerCell (s.row, s.column));
    }
    // From column 1, two lefts stop at column 0 rather than wrapping.
    f.view->setEditCursor ({ 0, 1 });
    EXPECT_TRUE (f.view->keyPressed (juce::KeyPress (juce::KeyPress::leftKey)));
    EXPECT_TRUE (f.view->keyPressed (juce::KeyPress (juce::KeyPress::leftKey)));
    EXPECT_EQ (f.view->getEditCursor(), (DrawerCell { 0, 0 }));
}

TEST (ViewKeyboard, GrooveArrowsMoveToTheNearestHitInTheirDirection)
{
    ProcessorViewFixture f;
    const auto& visible = f.view->getVisibleHits();
    ASSERT_GE (visible.size(), 3u);
    // Gaining focus puts the hover on the hit with the smallest y among the visible ones, as the
    // loop below checks.
    f.view->focusGained (juce::Component::focusChangedDirectly);
    // Focus gives the top-most visible hit.
    ASSERT_TRUE (f.view->getHoveredHitIndex().has_value());
    const auto top = f.view->hitPositionForMode (f.view->getSnapshot().events[*f.view->getHoveredHitIndex()]);
    for (const auto i : visible)
        EXPECT_GE (f.view->hitPositionForMode (f.view->getSnapshot().events[i]).y, top.y);

    // Every key picks the visible hit of lowest score (the scores themselves are pinned by
    // ArrowScoresWeighAcrossLessThanAlong), the earlier index on a tie; with none ahead the item stays.
    for (int key : { juce::KeyPress::downKey, juce::KeyPress::rightKey, juce::KeyPress::upKey, juce::KeyPress::leftKey })
    {
        const auto from = *f.view->getHoveredHitIndex();
        const auto o = f.view->hitPositionForMode (f.view->getSnapshot().events[from]);
        std::optional<std::size_t> best;
        // The starting value never decides anything, because `! best` is tested first.
        float bestScore = 0.0f;
        for (const auto i : visible)
        {
            const auto score = arrowKeyScore (key, f.view->hitPositionForMode (f.view->getSnapshot().events[i]) - o);
            // The current hit and any hit the key scores as not ahead are skipped.
            if (i == from || ! score)
                continue;
            if (! best || *score < bestScore || (*score == bestScore && i < *best))
            {
                best = i;
                bestScore = *score;
            }
        }
        EXPECT_TRUE (f.view->keyPressed (juce::KeyPress (key)));
        // When no candidate is found the hover stays on `from`.
        EXPECT_EQ (*f.view->getHoveredHitIndex(), best.value_or (from)) << key;
    }

    f.view->focusLost (juce::Component::focusChangedDirectly);
    // Losing focus clears the hover.
    EXPECT_FALSE (f.view->getHoveredHitIndex().has_value());
}

TEST (ViewKeyboard, PagesScrollTheSixSoundWindow)
{
    ProcessorViewFixture f;
    std::vector<std::shared_ptr<const PreparedSample>> sounds;
    for (int i = 0; i < 8; ++i)
        sounds.push_back (veldmoran::testing::makeDrumSound (1, 2400, ProcessorViewFixture::rate, 80.0f * (float) (i + 1), "k" + std::to_string (i)));
    f.processor->publishLibrary (makeLibrary (sounds));
    f.view->setViewMode (ViewMode::sounds);
    f.refresh();
    ASSERT_EQ (f.view->getSnapshot().sounds.size(), 8u);

    // The two sounds that page two leaves behind.
    ASSERT_TRUE (f.view->scrollSounds (2));
    std::vector<std::size_t> left;
    for (std::size_t i = 0; i < 8; ++i)
        if (! f.view->isSoundInWindow (i))
            left.push_back (i);
    // Scrolling by 2 leaves exactly two of the eight sounds outside the window.
    ASSERT_EQ (left.size(), 2u);
    ASSERT_TRUE (f.view->scrollSounds (-2));

    // A hovered sound that leaves the window is no longer hovered.
    const auto hovered = left[1];
    f.view->setHoveredSound (hovered);
    EXPECT_TRUE (f.view->keyPressed (juce::KeyPress (juce::KeyPress::pageDownKey)));
    EXPECT_EQ (f.view->getSoundScrollOffset(), 2u);
    EXPECT_FALSE (f.view->isSoundInWindow (hovered));
    EXPECT_FALSE (f.view->getHoveredSoundIndex().has_value());
    EXPECT_TRUE (f.view->keyPressed (juce::KeyPress (juce::KeyPress::pageDownKey)));
    // A second Page Down stays at the highest offset, 2.
    EXPECT_EQ (f.view->getSoundScrollOffset(), 2u);
    EXPECT_TRUE (f.view->keyPressed (juce::KeyPress (juce::KeyPress::pageUpKey)));
    EXPECT_EQ (f.view->getSoundScrollOffset(), 0u);

    // Right walks the display order and pulls the window along.
    f.view->focusGained (juce::Component::focusChangedDirectly);
    // Seven rights from the focus item move through the display order; the window scrolls so the
    // hovered sound stays inside it.
    for (int k = 0; k < 7; ++k)
        EXPECT_TRUE (f.view->keyPressed (juce::KeyPress (juce::KeyPress::rightKey)));
    ASSERT_TRUE (f.view->getHoveredSoundIndex().has_value());
    EXPECT_TRUE (f.view->isSoundInWindow (*f.view->getHoveredSoundIndex()));
    EXPECT_EQ (f.view->getSoundScrollOffset(), 2u);
    EXPECT_TRUE (f.view->keyPressed (juce::KeyPress (juce::KeyPress::rightKey)));
    // One more right at the end leaves the offset at its highest, 2.
    EXPECT_EQ (f.view->getSoundScrollOffset(), 2u);
}

// Windows cannot be put on this test display, so only the unfocused view is shown here:
// without keyboard focus Delete and Backspace are passed on and remove nothing.
TEST (ViewKeyboard, DeleteIsPassedOnWithoutFocus)
{
    ProcessorViewFixture f;
    auto& v = *f.view;
    v.setViewMode (ViewMode::sounds);
    f.click (v.soundCentre (*v.findSoundByKey (makeDisplaySampleId ("s4"))));
    ASSERT_TRUE (v.getSelectedSoundIndex().has_value());
    // Selected and editable, so only the missing keyboard focus keeps Delete from acting.
    ASSERT_TRUE (v.canEditSelectedSound());
    for (const int key : { juce::KeyPress::deleteKey, juce::KeyPress::backspaceKey })
        EXPECT_FALSE (v.keyPressed (juce::KeyPress (key)));
    // No edit is pending and the selection stays, so neither key removed anything.
    EXPECT_EQ (f.processor->getPendingEditSampleId(), "");
    EXPECT_TRUE (v.getSelectedSoundIndex().has_value());
    EXPECT_EQ (v.getFocusedChild(), nullptr);
}

// Scores of candidate offsets (pixels from the item), 0.55 x across^2 + along^2; the worked
// example: 12 px straight up scores 144 and beats 10 px up and 10 px across, 155.
TEST (ViewKeyboard, ArrowScoresWeighAcrossLessThanAlong)
{
    struct Row
    {
        int key;
        juce::Point<float> offset;
        std::optional<float> score;
    };
    // Worked rows: down at (4, 2) gives 0.55·16 + 4 = 12.8; left at (−3, 20) gives 0.55·400 + 9 =
    // 229. Half a pixel along is too little to count as ahead, offsets behind score nothing, and
    // Return is no arrow.
    const Row rows[] = {
        { juce::KeyPress::upKey, { 0.0f, -12.0f }, 144.0f },
        { juce::KeyPress::upKey, { 10.0f, -10.0f }, 155.0f },
        { juce::KeyPress::upKey, { -10.0f, -10.0f }, 155.0f },
        { juce::KeyPress::upKey, { 0.0f, -0.5f }, std::nullopt },  // not ahead enough
        { juce::KeyPress::upKey, { 0.0f, 12.0f }, std::nullopt },  // behind
        { juce::KeyPress::downKey, { 4.0f, 2.0f }, 12.8f },
        { juce::KeyPress::leftKey, { -3.0f, 20.0f }, 229.0f },
        { juce::KeyPress::rightKey, { 3.0f, -20.0f }, 229.0f },
        { juce::KeyPress::rightKey, { -3.0f, 0.0f }, std::nullopt },
        { juce::KeyPress::returnKey, { 0.0f, -12.0f }, std::nullopt },
    };
    for (const auto& row : rows)
    {
        const auto score = arrowKeyScore (row.key, row.offset);
        // Presence must match first; `ASSERT` stops the test before `*row.score` could be read
        // while empty.
        ASSERT_EQ (score.has_value(), row.score.has_value()) << row.key << " " << row.offset.toString();
        if (score)
            EXPECT_NEAR (*score, *row.score, 1e-4f) << row.key << " " << row.offset.toString();
    }
}

namespace
{
// The window tests below show real windows.
const veldmoran::test::WindowManagerAtoms windowManagerAtoms;
} // namespace

// The view destroyed while one of its buttons holds the keyboard focus: the buttons are members
// that go after the hit lists, so the focus must be gone before they go, or the framework hands
// it back to the half-destroyed view and its focus callback reads the freed lists.
TEST (ViewKeyboard, DestroyingTheViewWithAFocusedButtonHandsTheFocusToNoPartOfIt)
{
    struct Row
    {
        const char* id;
        ViewMode mode;
    };
    const Row rows[] = { { "variation-choice-subtle", ViewMode::groove }, { "variation-more", ViewMode::groove },
                         { "groove-draw", ViewMode::edit }, { "edit-pair-1-2", ViewMode::edit } };
    for (const auto& row : rows)
    {
        // Labels every failure inside the loop with the button id.
        SCOPED_TRACE (row.id);
        ProcessorViewFixture f;
        ASSERT_FALSE (f.view->getSnapshot().events.empty());
        // The view must be on screen as a window for the button to take real keyboard focus.
        test::showAsWindowAwayFromPointer (*f.view);
        f.view->setViewMode (row.mode);
        auto* button = test::findInTree (*f.view, row.id);
        ASSERT_NE (button, nullptr);
        button->grabKeyboardFocus();
        ASSERT_TRUE (button->hasKeyboardFocus (false));

        // The probe is attached before `reset` so it sees the teardown of every watched component.
        test::FocusTeardownProbe probe (*f.view, "the view");
        f.view.reset();
        // Every watched component was destroyed, none while it still held the focus inside it, and
        // afterwards nothing at all is focused.
        EXPECT_EQ (probe.goneCount(), probe.watchedCount());
        EXPECT_TRUE (probe.goneWithFocusInside().empty()) << probe.report();
        EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), nullptr);
    }
}
