/*
 * Drives a VeldmoranView through pointer events and checks what each gesture does. Clicks select
 * and audition hits or sounds, the hit test has a set reach, and strokes in the EDIT drawer add
 * hits that the erase tool removes. It also covers stroke limits, mode-specific clicks and double
 * clicks, hover tooltips and cursors, wheel scrolling of the sound list and bar-pair switching.
 * PointerFixture adds helpers that read (bar, step, role) cells from the live display snapshot and
 * from the serialized processor state. Tests take these before and after a gesture so that only
 * the gesture's own changes are compared. playBlock returns the audition notices raised since the
 * previous block, so tests call it once to drain before a click.
 */
#include <gtest/gtest.h>

#include "support/LibraryFixtures.h"
#include "support/ManualPlayHead.h"
#include "support/TestSounds.h"
#include "view/ViewHitLayout.h"
#include "view/ProcessorViewFixture.h"

#include <set>
#include <tuple>

using namespace veldmoran;
using namespace veldmoran::test;

namespace
{
constexpr double rate = 48000.0;

using Cell = std::tuple<std::uint64_t, unsigned, unsigned>; // absolute bar, step, role

// Adds cell readers to the processor-backed view fixture, so tests can compare the displayed
// groove with the persisted one.
struct PointerFixture : ProcessorViewFixture
{
    // Steps come from hitStepInBar with the view's current bar window, so the result matches the
    // drawer columns as currently shown; a set collapses two events in one cell into one entry.
    std::set<Cell> cellsOfRole (unsigned role)
    {
        std::set<Cell> cells;
        const auto& s = view->getSnapshot();
        for (const auto& e : s.events)
            if (e.role == role)
                cells.insert ({ e.bar, hitStepInBar (view->barWindow(), e), role });
        return cells;
    }

    // Every (bar, step, role) of an event in the saved state's custom part that is not suppressed.
    std::multiset<Cell> savedCells()
    {
        // Reads the state exactly as the host would save it, so this proves that drawn hits reach
        // persistence and not only the display.
        juce::MemoryBlock block;
        processor->getStateInformation (block);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        // A multiset keeps duplicates, so a hit saved twice in one cell shows up in counts.
        std::multiset<Cell> cells;
        // State that does not parse as XML yields no cells rather than failing here.
        if (xml == nullptr)
            return cells;
        // Index order matches the role numbers used by cellsOfRole and the drawer rows, so Anchor
        // is 0 and Texture is 5; an unknown name maps to 99, which equals no row.
        const auto roleOf = [] (const juce::String& name) {
            const char* names[] = { "Anchor", "Backbeat", "Subdivision", "Ghost", "Percussion", "Texture" };
            for (unsigned i = 0; i < 6; ++i)
                if (name == names[i])
                    return i;
            return 99u;
        };
        // A std::function is used because the lambda calls itself to walk nested elements.
        std::function<void (const juce::XmlElement&)> walk = [&] (const juce::XmlElement& e) {
            // getBoolAttribute defaults to false, so an EVENT with no userDrawn attribute is
            // skipped.
            if (e.hasTagName ("EVENT") && e.getBoolAttribute ("userDrawn") && ! e.getBoolAttribute ("suppressed"))
            {
                // Prefers absoluteBar and falls back to bar; getLargeIntValue keeps 64-bit bar
                // numbers whole.
                const auto bar = (std::uint64_t) e.getStringAttribute (e.hasAttribute ("absoluteBar") ? "absoluteBar" : "bar").getLargeIntValue();
                // Beats are quarters, so four steps per beat: a beat of 0.75 becomes step 3.
                cells.insert ({ bar, (unsigned) std::lround (e.getDoubleAttribute ("beat") * 4.0), roleOf (e.getStringAttribute ("role")) });
            }
            // Children are searched whether or not this element matched.
            for (auto* child : e.getChildIterator())
                walk (*child);
        };
        walk (*xml);
        return cells;
    }
};

// First run of n empty cells in one row of the drawer's first bar, or none.
std::optional<unsigned> emptyRun (VeldmoranView& view, unsigned row, unsigned n)
{
    // The bound keeps the run inside the 16 cells of one bar: for n = 7, starts 0 to 9 are tried.
    for (unsigned start = 0; start + n <= 16; ++start)
    {
        bool empty = true;
        // Stops at the first occupied cell of the candidate run.
        for (unsigned c = start; c < start + n && empty; ++c)
            empty = ! view.hitInDrawerCell (row, c).has_value();
        if (empty)
            return start;
    }
    return std::nullopt;
}
} // namespace

TEST (ViewPointer, ClickOnANucleusSelectsAndAuditionsIt)
{
    PointerFixture f;
    const auto& visible = f.view->getVisibleHits();
    ASSERT_GE (visible.size(), 3u);
    // Drains anything pending so the later notice counts come only from the clicks.
    f.playBlock(); // nothing pending yet
    for (const auto i : { visible.front(), visible.back() })
    {
        // Copied by value before the click, so the expected id and bar are those the click
        // targeted.
        const auto hit = f.view->getSnapshot().events[i];
        f.click (f.view->grooveHitPosition (i));
        ASSERT_TRUE (f.view->getSelectedHit().has_value());
        EXPECT_EQ (*f.view->getSelectedHit(), (HitIdentity { hit.id, hit.bar }));
        EXPECT_EQ (f.view->getHoveredHitIndex(), i);
        const auto notices = f.playBlock();
        // Exactly one audition per click on a nucleus.
        ASSERT_EQ (notices.size(), 1u);
        EXPECT_EQ (notices[0].hasHit, 1);
        EXPECT_EQ (notices[0].hitId, hit.id);
        EXPECT_EQ (notices[0].bar, hit.bar);
    }

    // Empty organism space leaves the selection and plays nothing.
    const auto selected = f.view->getSelectedHit();
    const auto field = f.view->getGrooveFieldBounds();
    // The origin doubles as "not found yet"; if the scan finds no free point, the click goes to
    // (0, 0).
    juce::Point<float> empty;
    // Scans in 5 px steps from 2 px inside the field, using the same 15 px minimum reach as
    // clicks.
    for (float y = field.getY() + 2; y < field.getBottom() && empty.isOrigin(); y += 5)
        for (float x = field.getX() + 2; x < field.getRight(); x += 5)
            if (! f.view->hitTestGrooveHit ({ x, y }, 15.0f))
            {
                empty = { x, y };
                // Only leaves the inner loop; the outer loop then stops because empty is no longer
                // the origin.
                break;
            }
    f.click (empty);
    EXPECT_EQ (f.view->getSelectedHit(), selected);
    EXPECT_TRUE (f.playBlock().empty());
}

TEST (ViewPointer, ReachOfAHitIsItsRadiusPlusThreeAndAtLeastFifteen)
{
    PointerFixture f;
    f.view->setDisplaySnapshot (makeSnapshot ({ makeHit (5, 0, positionOf (0, 0), 0, 1.0f) }));
    const auto p = f.view->grooveHitPosition (0);
    // For example, a radius of 8 gives 15 and a radius of 14 gives 17.
    const float reach = std::max (f.view->hitRadius (0) + 3.0f, 15.0f);
    // Just inside the reach the only hit, index 0, is found; just outside nothing is.
    EXPECT_EQ (f.view->hitTestGrooveHit (p + juce::Point<float> (reach - 0.01f, 0), 15.0f), 0u);
    EXPECT_FALSE (f.view->hitTestGrooveHit (p + juce::Point<float> (reach + 0.01f, 0), 15.0f));

    // Two hits at one place (the drawer's second bar does not stack): the smaller id wins,
    // whichever comes first in the list.
    for (bool swapped : { false, true })
    {
        // Same role, bar and step, ids 9 and 4, so they draw at one drawer spot.
        std::vector<DisplayHit> twins { makeHit (9, 1, positionOf (1, 2), 1), makeHit (4, 1, positionOf (1, 2), 1) };
        if (swapped)
            std::swap (twins[0], twins[1]);
        f.view->setDisplaySnapshot (makeSnapshot (twins));
        f.view->setViewMode (ViewMode::edit);
        ASSERT_EQ (f.view->drawerHitPosition (0), f.view->drawerHitPosition (1));
        // Row 1 is the twins' role and column 18 is step 2 of the drawer's second bar (16 + 2).
        const auto at = f.view->hitTestGrooveHit (f.view->drawerCellBounds (1, 18).getCentre(), 15.0f);
        ASSERT_TRUE (at.has_value());
        EXPECT_EQ (f.view->getSnapshot().events[*at].id, 4u);
        // Back to groove so the next pass switches into edit again with the new snapshot.
        f.view->setViewMode (ViewMode::groove);
    }
}

TEST (ViewPointer, DrawStrokeAddsOneHitPerCrossedEmptyCellAndEraseRemovesThem)
{
    PointerFixture f;
    f.view->setViewMode (ViewMode::edit);
    f.refresh();

    // A row with a run of seven empty cells; the stroke crosses them from first to last centre.
    unsigned row = 6, start = 0;
    for (unsigned r : { 5u, 3u, 4u, 2u, 1u, 0u })
        if (const auto s = emptyRun (*f.view, r, 7))
        {
            row = r;
            start = *s;
            break;
        }
    ASSERT_LT (row, 6u) << "no empty run in the groove";
    // Baselines from the display and the saved state, so pre-existing hits drop out of the
    // comparison.
    const auto before = f.cellsOfRole (row);
    const auto savedBefore = f.savedCells();
    const auto from = f.view->drawerCellBounds (row, start).getCentre();
    const auto to = f.view->drawerCellBounds (row, start + 6).getCentre();

    f.view->mouseDown (f.event (from, from));
    ASSERT_TRUE (f.view->isStrokeActive());
    // Six equal steps from the first centre to the last, one cell per step: k = 3 lands on cell
    // start + 3.
    for (int k = 1; k <= 6; ++k)
    {
        const auto at = from + (to - from) * ((float) k / 6.0f);
        f.view->mouseDrag (f.event (at, from, true));
        f.refresh(); // display snapshots keep arriving during the stroke
    }
    EXPECT_TRUE (f.view->isStrokeActive());
    // Seven points: the pressed cell plus one for each dragged cell.
    EXPECT_EQ (f.view->getStrokePointCount(), 7u);
    f.view->mouseUp (f.event (to, from, true));
    EXPECT_FALSE (f.view->isStrokeActive());

    f.refresh();
    // emptyRun looked at the drawer's first bar, so new hits should sit in the first visible bar.
    const auto first = f.view->getSnapshot().firstVisibleBarAbsolute;
    std::set<Cell> expected;
    for (unsigned c = start; c < start + 7; ++c)
        expected.insert ({ first, c, row });
    auto after = f.cellsOfRole (row);
    for (const auto& c : before)
        after.erase (c);
    EXPECT_EQ (after, expected);
    // Once each, at the middle height of their cells.
    int drawn = 0;
    for (const auto& e : f.view->getSnapshot().events)
        if (e.role == row && expected.count ({ e.bar, hitStepInBar (f.view->barWindow(), e), row }))
        {
            ++drawn;
            // A stroke through cell centres draws at the centre-height velocity, 0.66 (see the
            // velocity table in the next test).
            EXPECT_NEAR (e.velocity, 0.66f, 0.011f);
        }
    EXPECT_EQ (drawn, 7);

    // The saved state holds them.
    auto saved = f.savedCells();
    for (const auto& c : savedBefore)
        saved.erase (saved.find (c));
    EXPECT_EQ (std::set<Cell> (saved.begin(), saved.end()), expected);
    // The size check catches a new hit saved more than once, which the set comparison would hide.
    EXPECT_EQ (saved.size(), expected.size());

    // ERASE: a click on each removes it.
    f.view->getEraseToolButton().onClick();
    ASSERT_TRUE (f.view->isEraseTool());
    for (unsigned c = start; c < start + 7; ++c)
    {
        f.click (f.view->drawerCellBounds (row, c).getCentre());
        // With the erase tool, a press removes instead of starting a draw stroke.
        EXPECT_FALSE (f.view->isStrokeActive());
        f.refresh();
    }
    EXPECT_EQ (f.cellsOfRole (row), before);
    // Erasing also restores the persisted state, not only the display.
    EXPECT_EQ (f.savedCells(), savedBefore);
}

TEST (ViewPointer, DragOverAHitSkipsItsCellAndAClickDrawsExactlyOne)
{
    PointerFixture f;
    // One role-4 hit at bar 0, step 2, which sits in drawer cell (4, 2).
    auto s = makeSnapshot ({ makeHit (3, 0, positionOf (0, 2), 4) });
    f.view->setDisplaySnapshot (s);
    f.view->setViewMode (ViewMode::edit);
    const auto a = f.view->drawerCellBounds (4, 0).getCentre(), b = f.view->drawerCellBounds (4, 4).getCentre();
    f.view->mouseDown (f.event (a, a));
    // A single drag event from cell 0 to cell 4 still yields a point for every cell crossed.
    f.view->mouseDrag (f.event (b, a, true));
    // Cells 0, 1, 3 and 4: cell 2 holds the hit and is skipped.
    ASSERT_EQ (f.view->getStrokePointCount(), 4u);
    // Step times a quarter beat: steps 0, 1, 3 and 4.
    const double beats[] = { 0.0, 0.25, 0.75, 1.0 };
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_DOUBLE_EQ (f.view->getStrokePoint (i).beat, beats[i]);
    f.view->clearDrawStroke();

    // A press and release on one cell: velocity from the pointer's height in it.
    const auto cell = f.view->drawerCellBounds (1, 9);
    struct Row { float y; float velocity; const char* word; };
    // The expected values fit velocity = 0.98 − 0.64 × fraction down the cell: 0.98 at the top,
    // 0.66 at the centre, 0.34 at the bottom. At 0.3125 of the height this gives 0.78, where the
    // hint switches from STRONG to SOFT.
    const Row rows[] = {
        { cell.getY(), 0.98f, "STRONG" },
        { cell.getY() + 0.3125f * cell.getHeight() - 0.01f, 0.78f, "STRONG" },
        { cell.getY() + 0.3125f * cell.getHeight() + 0.05f, 0.78f, "SOFT" },
        { cell.getCentreY(), 0.66f, "SOFT" },
        { cell.getBottom() - 0.001f, 0.34f, "SOFT" },
    };
    for (const auto& r : rows)
    {
        const juce::Point<float> at { cell.getCentreX(), r.y };
        f.view->mouseMove (f.event (at, at));
        // Row 1 is Backbeat; the hover hint names the strength the press will use.
        EXPECT_TRUE (f.view->getTooltip().startsWith (juce::String ("Backbeat / ") + r.word)) << f.view->getTooltip();
        f.view->mouseDown (f.event (at, at));
        // A press alone adds one point, without any drag.
        ASSERT_EQ (f.view->getStrokePointCount(), 1u);
        EXPECT_NEAR (f.view->getStrokePoint (0).velocity, r.velocity, 0.005f);
        f.view->clearDrawStroke();
    }
}

TEST (ViewPointer, StrokeLimitsAndReleaseOutsideCommits)
{
    PointerFixture f;
    f.view->setViewMode (ViewMode::edit);
    f.view->setDisplaySnapshot (makeSnapshot ({}));
    StrokePoint p;
    // 65 distinct points 20 px apart; only 64 are kept.
    for (int i = 0; i < 65; ++i)
    {
        p.absoluteBar = (std::uint64_t) (i / 16);
        p.beat = (i % 16) * 0.25;
        p.role = (std::uint8_t) (i % 6);
        p.cellCentre = { (float) (i * 20), 0 };
        f.view->addDrawPoint (p);
    }
    EXPECT_EQ (f.view->getStrokePointCount(), 64u);
    // A repeat within 1/128 beat, and a same-role point closer than 8 px, are refused.
    f.view->clearDrawStroke();
    // Fields in order: bar, beat, role, a float, cell centre.
    f.view->addDrawPoint ({ 0, 1.0, 2, 0.5f, { 0, 0 } });
    // Refused: 0.005 beat is within 1/128 (about 0.0078) of the first point, even though it is 100
    // px away.
    f.view->addDrawPoint ({ 0, 1.005, 2, 0.5f, { 100, 0 } });
    // Refused: same role as the first point and only 5 px from it.
    f.view->addDrawPoint ({ 0, 2.0, 2, 0.5f, { 5, 0 } });
    // Accepted: a different role escapes the 8 px distance rule.
    f.view->addDrawPoint ({ 0, 2.0, 3, 0.5f, { 5, 0 } });
    EXPECT_EQ (f.view->getStrokePointCount(), 2u);
    f.view->clearDrawStroke();

    // Release far outside the view still commits the stroke.
    f.refresh();
    const auto start = f.view->drawerCellBounds (5, 0).getCentre();
    // Counts from the processor directly, so the commit is checked at its source.
    const auto before = f.processor->makeDisplaySnapshot().events.size();
    f.view->mouseDown (f.event (start, start));
    ASSERT_TRUE (f.view->isStrokeActive());
    // The release is far outside the view on both axes.
    f.view->mouseUp (f.event ({ -400.0f, -300.0f }, start, true));
    EXPECT_FALSE (f.view->isStrokeActive());
    EXPECT_GT (f.processor->makeDisplaySnapshot().events.size(), before);
}

TEST (ViewPointer, DrawerClicksSoundsAndDoubleClicks)
{
    PointerFixture f;
    int closed = 0;
    // Counts requests to close the drawer.
    f.view->setCloseDrawerCallback ([&] { ++closed; });
    const auto visible = f.view->getVisibleHits();
    ASSERT_FALSE (visible.empty());
    const auto nucleus = f.view->grooveHitPosition (visible.front());

    // A click on the organism with EDIT open closes the drawer and does nothing else.
    f.view->setViewMode (ViewMode::edit);
    // The nucleus must lie outside the drawer so that the click reaches the organism.
    ASSERT_FALSE (f.view->getDrawerBounds().contains (nucleus));
    f.click (nucleus);
    EXPECT_EQ (closed, 1);
    EXPECT_FALSE (f.view->getSelectedHit().has_value());
    EXPECT_TRUE (f.playBlock().empty());

    // SOUNDS: a click on a sound selects and auditions it; on empty space deselects.
    f.view->setViewMode (ViewMode::sounds);
    // Drains before the sound click so the next block holds only its audition.
    f.playBlock();
    const auto centre = f.view->soundCentre (2);
    f.click (centre);
    EXPECT_EQ (f.view->getSelectedSoundIndex(), 2u);
    const auto notices = f.playBlock();
    ASSERT_EQ (notices.size(), 1u);
    // A sound audition carries no hit, only the sample id.
    EXPECT_EQ (notices[0].hasHit, 0);
    EXPECT_EQ (notices[0].sampleIdPrefixView(), std::string (f.view->getSnapshot().sounds[2].sampleId.data()));
    // A double click selects without a second audition.
    f.view->mouseDoubleClick (f.event (centre, centre, false, 2));
    EXPECT_TRUE (f.playBlock().empty());
    const auto drawer = f.view->getDrawerBounds();
    juce::Point<float> empty { drawer.getX() + 2.0f, drawer.getBottom() - 2.0f };
    // Confirms the drawer's bottom-left corner is clear of sounds within a 12 px reach.
    ASSERT_FALSE (f.view->hitTestSound (empty, 12.0f));
    f.click (empty);
    EXPECT_FALSE (f.view->getSelectedSoundIndex().has_value());
    // Deselecting in SOUNDS mode does not close the drawer.
    EXPECT_EQ (closed, 1);

    // GROOVE: a double click on empty organism space reshapes once.
    f.view->setViewMode (ViewMode::groove);
    const auto field = f.view->getGrooveFieldBounds();
    juce::Point<float> space;
    // Scans the field's top edge, 1 px inside, in 7 px steps for a point no hit reaches.
    for (float x = field.getX() + 1; x < field.getRight() && space.isOrigin(); x += 7)
        if (! f.view->hitTestGrooveHit ({ x, field.getY() + 1 }, 15.0f))
            space = { x, field.getY() + 1 };
    f.view->mouseDoubleClick (f.event (space, space, false, 2));
    EXPECT_EQ (f.view->getReshapeCount(), 1u);
    f.view->mouseDoubleClick (f.event (nucleus, nucleus, false, 2));
    // A double click on a nucleus does not reshape.
    EXPECT_EQ (f.view->getReshapeCount(), 1u);
}

TEST (ViewPointer, HoverHintsAndCursor)
{
    PointerFixture f;
    // A role-4 (Percussion) hit in cell (4, 2), plus two sounds for the SOUNDS hints.
    auto s = makeSnapshot ({ makeHit (3, 0, positionOf (0, 2), 4) }, { test::makeSound (std::string_view ("kick")), test::makeSound ("snare", 0.2f, 0.2f) });
    // Sample name, the kept flag and the used flag each add a part to the tooltips.
    s.events[0].sampleName = "Clap";
    s.events[0].kept = true;
    s.sounds[1].used = true;
    f.view->setDisplaySnapshot (s);
    // Moves the pointer and returns the tooltip it produced.
    const auto hover = [&] (juce::Point<float> at) {
        f.view->mouseMove (f.event (at, at));
        return f.view->getTooltip();
    };

    const auto nucleus = f.view->grooveHitPosition (0);
    EXPECT_EQ (hover (nucleus), "Percussion / Clap / kept / click for sound controls");
    EXPECT_EQ (f.view->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
    EXPECT_EQ (hover (f.view->getGrooveFieldBounds().getTopLeft() + juce::Point<float> (1, 1)),
               "Select a circle for its sound / bottom glyphs reshape the groove");

    f.view->setViewMode (ViewMode::edit);
    const auto hitCell = f.view->drawerCellBounds (4, 2).getCentre();
    EXPECT_EQ (hover (hitCell), "PERC / Clap / KEPT / click to audition");
    EXPECT_EQ (hover (f.view->getDrawerLabelBounds().getCentre()), "GHOST / rhythm lane");
    EXPECT_EQ (hover (nucleus.withY (10.0f)), "Current groove / click to close the open drawer");
    const auto emptyCell = f.view->drawerCellBounds (0, 7).getCentre();
    // A cell centre is below the STRONG band, so the hint says SOFT.
    EXPECT_EQ (hover (emptyCell), "Anchor / SOFT / click or drag to draw");
    EXPECT_EQ (f.view->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::CrosshairCursor));
    // true selects the erase tool; it is reset below so the SOUNDS checks run without it.
    f.view->setTool (true);
    EXPECT_EQ (hover (emptyCell), "Erase / click any hit to remove it from this groove");
    EXPECT_EQ (hover (hitCell), "PERC / Clap / click to erase");
    EXPECT_EQ (f.view->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
    f.view->setTool (false);

    f.view->setViewMode (ViewMode::sounds);
    EXPECT_EQ (hover (f.view->soundCentre (1)), "snare / click to select / used in groove / click to audition");
    EXPECT_EQ (hover (f.view->getDrawerBounds().getTopLeft() + juce::Point<float> (1, 1)),
               "Sounds and chops / click a sound to select and audition");
    f.view->selectSound (0);
    EXPECT_EQ (hover (f.view->soundCentre (0)), "kick / selected / click to audition");
}

TEST (ViewPointer, WheelScrollsOnlyMoreThanSixSounds)
{
    struct Parent : juce::Component
    {
        int wheels = 0;
        void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override { ++wheels; }
    };
    for (const std::size_t count : { 6u, 8u })
    {
        PointerFixture f;
        Parent parent;
        // The view needs a parent so that passed-up wheel events are seen.
        parent.addAndMakeVisible (*f.view);
        std::vector<DisplaySound> sounds;
        for (std::size_t i = 0; i < count; ++i)
            sounds.push_back (test::makeSound (std::string_view ("snd" + std::to_string (i)), 0.1f * (float) i, 0.5f));
        f.view->setDisplaySnapshot (makeSnapshot ({}, sounds));
        f.view->setViewMode (ViewMode::sounds);
        const auto inDrawer = f.view->getDrawerBounds().getCentre();
        juce::MouseWheelDetails wheel {};
        wheel.deltaY = -0.05f; // two small notches add up past 0.08
        // One notch of 0.05 is under the 0.08 step, so nothing scrolls yet.
        f.view->mouseWheelMove (f.event (inDrawer, inDrawer), wheel);
        EXPECT_EQ (f.view->getSoundScrollOffset(), 0u);
        f.view->mouseWheelMove (f.event (inDrawer, inDrawer), wheel);
        if (count == 6)
        {
            EXPECT_EQ (parent.wheels, 2);
            EXPECT_EQ (f.view->getSoundScrollOffset(), 0u);
            f.view->mouseMove (f.event (inDrawer.withY (f.view->getDrawerBounds().getY() + 1.0f), inDrawer));
            EXPECT_FALSE (f.view->getTooltip().contains ("scroll for more"));
        }
        else
        {
            // With eight, the view consumes both, and their 0.10 sum scrolls by one.
            EXPECT_EQ (parent.wheels, 0);
            EXPECT_EQ (f.view->getSoundScrollOffset(), 1u);
        }
        parent.removeChildComponent (f.view.get());
    }
}

TEST (ViewPointer, BarPairSwitchMovesTheDrawerAndClearsTheSelection)
{
    PointerFixture f;
    // Role-0 hits: id 1 at bar 2, step 3 and id 2 at bar 0, step 3.
    f.view->setDisplaySnapshot (makeSnapshot ({ makeHit (1, 2, positionOf (2, 3), 0), makeHit (2, 0, positionOf (0, 3), 0) }));
    f.view->setViewMode (ViewMode::edit);
    f.view->selectHit ({ 2, 0 });
    f.view->setEditCursor ({ 4, 9 });
    // Pair 1 covers bars 2 and 3.
    f.view->selectBarPair (1);
    EXPECT_EQ (f.view->getBarPairIndex(), 1u);
    EXPECT_FALSE (f.view->getSelectedHit().has_value());
    EXPECT_EQ (f.view->getEditCursor(), (DrawerCell { 0, 0 }));
    // Bar 2, step 3 falls in column 3 of the new pair.
    EXPECT_FLOAT_EQ (f.view->drawerHitPosition (0).x, f.view->drawerCellBounds (0, 3).getCentreX());
    // The bar-0 hit now lies to the left of the grid.
    EXPECT_LT (f.view->drawerHitPosition (1).x, f.view->getDrawerGridBounds().getX());
    // A click on the drawn cell of bar 3 lands in bar 3 of the window.
    const auto at = f.view->drawerCellBounds (2, 21).getCentre();
    EXPECT_EQ (f.view->drawPointAt (at)->absoluteBar, 3u);
    // Pair 4 would start at bar 8, past the window, so the index stays 1.
    f.view->selectBarPair (4);
    EXPECT_EQ (f.view->getBarPairIndex(), 1u);
}

// The pairs start at bars 0, 2, 4 and 6 of the window; a pair that starts at or beyond the
// visible bars does not exist.
TEST (ViewPointer, BarPairsExistOnlyForTheVisibleBars)
{
    struct Row
    {
        std::int32_t visibleBars;
        std::uint64_t lastPair;
    };
    // For example, with 3 bars, pair 1 starts at bar 2, which is below 3, but pair 2 would start
    // at bar 4; with 0 bars, pair 0 is still accepted.
    for (const auto& row : { Row { 8, 3 }, Row { 4, 1 }, Row { 3, 1 }, Row { 2, 0 }, Row { 1, 0 }, Row { 0, 0 } })
    {
        PointerFixture f;
        auto s = makeSnapshot ({});
        s.visibleBars = s.lengthBars = row.visibleBars;
        f.view->setDisplaySnapshot (s);
        f.view->setViewMode (ViewMode::edit);
        f.view->selectBarPair (row.lastPair);
        EXPECT_EQ (f.view->getBarPairIndex(), row.lastPair) << row.visibleBars;
        f.view->selectBarPair (row.lastPair + 1);
        EXPECT_EQ (f.view->getBarPairIndex(), row.lastPair) << row.visibleBars << " bars: one pair too many";
    }
}
