/*
 * Checks the pure layout functions of the view. Every rectangle is compared against a golden
 * reference table. Worked examples then cover drawer bounds, the centred sound field, visible bar
 * and step counts, cell hit-testing and cell bounds, where a hit lands in the drawer, which bar is
 * displayed, and the variation row. Most tests build a ViewFrame with makeFrame, which always
 * turns the overlay layout on, and compare exact float rectangles, so a one-pixel change in any
 * formula fails here.
 */
#include <gtest/gtest.h>

#include "view/ViewGeometry.h"
#include "reference/golden/ViewGeometryGolden.h"

#include <cmath>
#include <limits>

using namespace veldmoran;

namespace
{
using Rect = juce::Rectangle<float>;

// The literal true fills the overlay flag; DrawerBoundsWorkedExamples builds its frames by hand so
// it can turn that flag off. Pair and bar-in-pair default to zero.
ViewFrame makeFrame (int w, int h, ViewMode mode, std::uint64_t pair = 0, std::uint64_t inPair = 0)
{
    return { w, h, mode, true, pair, inPair };
}

// A golden rectangle with a non-positive width or height only requires an empty result, whatever
// its position. Otherwise all four fields must match to within the few-ULP tolerance of
// EXPECT_FLOAT_EQ.
void expectRect (Rect actual, test::GeometryGoldenRect expected, const std::string& what)
{
    if (expected.w <= 0.0f || expected.h <= 0.0f)
    {
        EXPECT_TRUE (actual.isEmpty()) << what << " " << actual.toString();
        return;
    }
    EXPECT_FLOAT_EQ (actual.getX(), expected.x) << what;
    EXPECT_FLOAT_EQ (actual.getY(), expected.y) << what;
    EXPECT_FLOAT_EQ (actual.getWidth(), expected.w) << what;
    EXPECT_FLOAT_EQ (actual.getHeight(), expected.h) << what;
}

// Only id, bar, position and role are set; every other DisplayHit field keeps its default.
DisplayHit hitAt (std::uint64_t bar, float position, std::uint8_t role = 0)
{
    DisplayHit hit;
    hit.id = 1;
    hit.bar = bar;
    hit.position = position;
    hit.role = role;
    return hit;
}
} // namespace

// Every rectangle against the independent model, narrow and wide, every mode,
// down to views too small for a drawer.
TEST (ViewGeometry, RectanglesMatchTheReferenceModel)
{
    // Each golden row gives one size and an integer mode, which is cast to ViewMode; the label
    // names both so that a failing row can be found.
    for (const auto& row : test::geometryGolden)
    {
        const auto f = makeFrame (row.width, row.height, (ViewMode) row.mode);
        const auto where = std::to_string (row.width) + "x" + std::to_string (row.height) + " mode " + std::to_string (row.mode) + ": ";
        expectRect (drawerBounds (f), row.drawer, where + "drawer");
        expectRect (organismBounds (f), row.organism, where + "organism");
        expectRect (grooveFieldBounds (f), row.grooveField, where + "groove field");
        expectRect (organismHeaderBounds (f), row.organismHeader, where + "organism header");
        expectRect (variationStripBounds (f), row.variationStrip, where + "variation strip");
        expectRect (soundFieldBounds (f), row.soundField, where + "sound field");
        expectRect (drawerHeaderBounds (f), row.drawerHeader, where + "drawer header");
        expectRect (drawerInspectorBounds (f), row.drawerInspector, where + "drawer inspector");
        expectRect (drawerLabelBounds (f), row.drawerLabels, where + "drawer labels");
        expectRect (drawerGridBounds (f), row.drawerGrid, where + "drawer grid");
    }
}

TEST (ViewGeometry, DrawerBoundsWorkedExamples)
{
    struct Case { int w, h; ViewMode mode; bool overlay; Rect expected; };
    const Case cases[] = {
        { 1040, 600, ViewMode::edit, true, { 22.0f, 388.0f, 996.0f, 204.0f } },
        { 1040, 900, ViewMode::sounds, true, { 22.0f, 776.0f, 996.0f, 116.0f } }, // roundf(153) clamped to 116
        { 1040, 400, ViewMode::sounds, true, { 22.0f, 296.0f, 996.0f, 96.0f } },  // roundf(68) raised to 96
        { 1040, 1060, ViewMode::edit, true, { 22.0f, 800.0f, 996.0f, 252.0f } },  // roundf(360.4) clamped to 252
        { 1040, 16, ViewMode::edit, true, {} },
        { 44, 600, ViewMode::edit, true, {} },
        { 45, 17, ViewMode::edit, true, { 22.0f, 8.0f, 1.0f, 1.0f } },            // h0 = 1 caps the height
        { 1040, 600, ViewMode::groove, true, {} },
        { 1040, 600, ViewMode::edit, false, {} },                                  // overlay layout off
    };
    for (const auto& c : cases)
    {
        ViewFrame f { c.w, c.h, c.mode, c.overlay, 0, 0 };
        const auto d = drawerBounds (f);
        EXPECT_EQ (d, c.expected) << c.w << "x" << c.h;
        // Whenever the drawer is empty, for whatever reason, the organism must take the whole
        // view.
        if (c.expected.isEmpty())
        {
            EXPECT_EQ (organismBounds (f), fullViewBounds (f));
        }
    }
}

// Uses the drawer (22, 388, 996, 204) from the worked examples. The grid offset of 36 and 42 puts
// the grid at (58, 430). The labels start at x 22, are 28 wide and 156 tall (six rows of 26), and
// share the grid's top. The inspector ends at the drawer's right edge: 830 + 188 = 1018.
TEST (ViewGeometry, EditLayoutAt1040By600)
{
    const auto f = makeFrame (1040, 600, ViewMode::edit);
    const auto d = drawerBounds (f);
    EXPECT_EQ (organismBounds (f), Rect (0.5f, 0.5f, 1039.0f, 379.5f));
    const auto grid = drawerGridBounds (f);
    EXPECT_FLOAT_EQ (grid.getY() - d.getY(), 42.0f);
    EXPECT_FLOAT_EQ (grid.getX() - d.getX(), 36.0f);
    EXPECT_EQ (drawerLabelBounds (f), Rect (22.0f, 430.0f, 28.0f, 156.0f));
    EXPECT_EQ (drawerInspectorBounds (f), Rect (830.0f, 394.0f, 188.0f, 28.0f));
}

TEST (ViewGeometry, SoundFieldIsCentredAt920WhenTheDrawerIsWide)
{
    struct Case { int w; float x, width; };
    const Case cases[] = {
        { 1600, 340.0f, 920.0f }, // drawer 1556, field 1536 -> 920, moved right by 308
        { 984, 32.0f, 920.0f },   // drawer 940 exactly: field 920, no move
        { 980, 32.0f, 916.0f },   // just under 920 keeps its width
        { 900, 32.0f, 836.0f },   // narrow: the whole inset drawer
    };
    for (const auto& c : cases)
    {
        const auto field = soundFieldBounds (makeFrame (c.w, 600, ViewMode::sounds));
        EXPECT_FLOAT_EQ (field.getX(), c.x) << c.w;
        EXPECT_FLOAT_EQ (field.getWidth(), c.width) << c.w;
        // Whether the field is narrowed to 920 or left at full width, its centre must stay on the
        // drawer's centre.
        EXPECT_FLOAT_EQ (field.getCentreX(), drawerBounds (makeFrame (c.w, 600, ViewMode::sounds)).getCentreX()) << c.w;
    }
}

TEST (ViewGeometry, CountsAndFirstDrawerBar)
{
    struct Case { int w; ViewMode mode; std::uint64_t pair, inPair; unsigned bars, steps; std::uint64_t first; };
    const Case cases[] = {
        { 1040, ViewMode::edit, 1, 1, 2, 32, 2 },
        { 880, ViewMode::edit, 1, 1, 2, 32, 2 },     // the EDIT drawer always shows a pair
        { 900, ViewMode::groove, 1, 1, 1, 16, 3 },   // narrow: one bar, the bar in the pair counts
        { 900, ViewMode::sounds, 2, 5, 1, 16, 5 },   // bar in pair limited to 1
        { 901, ViewMode::groove, 1, 1, 2, 32, 2 },   // wide
        { 1600, ViewMode::sounds, 3, 0, 2, 32, 6 },
    };
    for (const auto& c : cases)
    {
        const auto f = makeFrame (c.w, 600, c.mode, c.pair, c.inPair);
        EXPECT_EQ (visibleBarCount (f), c.bars) << c.w;
        EXPECT_EQ (visibleStepCount (f), c.steps) << c.w;
        // The cases show that with two bars the first bar is twice the pair (pair 3 gives 6). With
        // one bar the bar in the pair, held to at most 1, is added: pair 1 with bar 1 gives 3, and
        // pair 2 with bar 5 gives 5.
        EXPECT_EQ (firstVisibleBar (f), c.first) << c.w;
    }
}

TEST (ViewGeometry, DrawerCellAtIsHalfOpen)
{
    const auto f = makeFrame (1040, 600, ViewMode::edit);
    const auto g = drawerGridBounds (f); // (58, 430, 960, 156): 30 px columns, 26 px rows
    const float right = g.getRight(), bottom = g.getBottom();
    // The largest float below the right edge must still land in column 31, while the edge itself
    // (a later case) must miss.
    const float justInside = std::nextafter (right, 0.0f);
    // With 30 px columns from x 58, column 0 ends at 88, so 87.99 lies in column 0 and 88.0 starts
    // column 1. Each cell therefore includes its left and top edges but not its right and bottom
    // ones.
    struct Case { juce::Point<float> p; bool hit; unsigned row, column; };
    const Case cases[] = {
        { { g.getX(), g.getY() }, true, 0, 0 },
        { { 87.99f, 455.99f }, true, 0, 0 },
        { { 88.0f, 456.0f }, true, 1, 1 },
        { { justInside, std::nextafter (bottom, 0.0f) }, true, 5, 31 },
        { { right, 440.0f }, false, 0, 0 },
        { { 500.0f, bottom }, false, 0, 0 },
        { { std::nextafter (g.getX(), 0.0f), 440.0f }, false, 0, 0 },
        { { 500.0f, std::nextafter (g.getY(), 0.0f) }, false, 0, 0 },
    };
    for (const auto& c : cases)
    {
        const auto cell = drawerCellAt (f, c.p);
        ASSERT_EQ (cell.has_value(), c.hit) << c.p.toString();
        if (c.hit)
        {
            EXPECT_EQ (*cell, (DrawerCell { c.row, c.column })) << c.p.toString();
        }
    }
    // GROOVE has no drawer, and neither has an EDIT frame only 16 px high, so no point can hit a
    // cell there.
    EXPECT_FALSE (drawerCellAt (makeFrame (1040, 600, ViewMode::groove), { 500.0f, 500.0f }));
    EXPECT_FALSE (drawerCellAt (makeFrame (1040, 16, ViewMode::edit), { 30.0f, 5.0f }));
}

TEST (ViewGeometry, DrawerCellBounds)
{
    const auto edit = makeFrame (1040, 600, ViewMode::edit);
    // Cell (5, 31) sits at x = 58 + 31 × 30 = 988 and y = 430 + 5 × 26 = 560. Row 6 and column 32
    // lie past the six rows and 32 columns, so they must give empty bounds.
    struct Case { unsigned row, column; Rect expected; };
    const Case cases[] = {
        { 0, 0, { 58.0f, 430.0f, 30.0f, 26.0f } },
        { 5, 31, { 988.0f, 560.0f, 30.0f, 26.0f } },
        { 6, 0, {} },
        { 0, 32, {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ (drawerCellBounds (edit, c.row, c.column), c.expected) << c.row << "," << c.column;
    EXPECT_TRUE (drawerCellBounds (makeFrame (1040, 600, ViewMode::groove), 0, 0).isEmpty());
}

TEST (ViewGeometry, DrawerCellOfHit)
{
    // Eight visible bars from bar 8: a hit's place in its bar is 8 x position + 8 - bar.
    const BarWindow w { 8, 8, 8.0, -1.0f, 8, 8, false };
    // Turns a bar offset within the window and a count of sixteenths into a window position; for
    // the second case that is (1 + 15.6 / 16) / 8.
    const auto pos = [] (double barOffset, double sixteenths) { return (float) ((barOffset + sixteenths / 16.0) / 8.0); };
    // The row is the hit's role, and the column is its step plus 16 when it is in the second bar
    // shown. Pair 1 shows the window's third and fourth bars, so bar 11 at sixteenth 1 lands in
    // column 17.
    struct Case { ViewFrame f; DisplayHit hit; bool has; unsigned row, column; };
    const Case cases[] = {
        { makeFrame (1040, 600, ViewMode::edit), hitAt (8, pos (0, 3.0), 2), true, 2, 3 },
        { makeFrame (1040, 600, ViewMode::edit), hitAt (9, pos (1, 15.6), 1), true, 1, 31 },     // rounds to 16, stays at step 15
        { makeFrame (1040, 600, ViewMode::edit), hitAt (8, pos (0, 2.5)), true, 0, 2 },          // halves to even
        { makeFrame (1040, 600, ViewMode::edit), hitAt (8, pos (0, 3.5)), true, 0, 4 },
        { makeFrame (1040, 600, ViewMode::edit), hitAt (8, pos (0, 4.0), 9), true, 0, 4 },       // invalid role reads as row 0
        { makeFrame (1040, 600, ViewMode::edit), hitAt (10, pos (2, 1.0)), false, 0, 0 },        // pair 0 shows bars 0 and 1
        { makeFrame (1040, 600, ViewMode::edit, 1), hitAt (11, pos (3, 1.0), 5), true, 5, 17 },
        { makeFrame (1040, 600, ViewMode::edit), hitAt (7, 0.0f), false, 0, 0 },                 // before the window
        { makeFrame (1040, 600, ViewMode::edit, 3), hitAt (16, 1.0f), false, 0, 0 },             // beyond eight bars
        { makeFrame (880, 600, ViewMode::groove, 0, 1), hitAt (9, pos (1, 6.0)), true, 0, 6 },   // narrow: one bar
        { makeFrame (880, 600, ViewMode::groove, 0, 1), hitAt (8, pos (0, 6.0)), false, 0, 0 },
    };
    for (const auto& c : cases)
    {
        const auto cell = drawerCellOfHit (c.f, w, c.hit);
        ASSERT_EQ (cell.has_value(), c.has) << "bar " << c.hit.bar << " position " << c.hit.position;
        if (c.has)
        {
            EXPECT_EQ (*cell, (DrawerCell { c.row, c.column })) << "bar " << c.hit.bar << " position " << c.hit.position;
        }
    }
}

TEST (ViewGeometry, DisplayedBarIndex)
{
    // When playing, the index is the playhead times the visible bars: 0.5 × 8 gives 4. A playhead
    // of exactly 1 would give 8, but it is held to the last slot, 7, and a visible count of 12 is
    // treated as 8.
    struct Case { BarWindow w; std::optional<std::uint64_t> selected; std::uint64_t expected; };
    const Case cases[] = {
        { { 8, 0, 0.0, 1.0f, 0, 8, false }, std::nullopt, 7 },          // playhead exactly 1: the last slot, never k
        { { 8, 0, 0.0, 0.5f, 0, 8, false }, 1, 4 },                     // playing wins over the selection
        { { 3, 0, 0.0, 0.99f, 0, 3, false }, std::nullopt, 2 },
        { { 8, 5, 5.0, 0.375f, 7, 256, true }, std::nullopt, 2 },       // endless: the current bar in the window
        { { 8, 20, 20.0, 0.375f, 7, 256, true }, 22, 2 },               // endless, current bar outside: the selected hit
        { { 8, 0, 0.0, -1.0f, 13, 8, false }, std::nullopt, 5 },        // stopped: 13 mod 8
        { { 8, 8, 8.0, -1.0f, 13, 16, false }, std::nullopt, 5 },       // 13 mod 16 - 8
        { { 8, 0, 0.0, -1.0f, 3, 8, false }, 6, 6 },                    // the selected hit's bar
        { { 8, 0, 0.0, -1.0f, 3, 8, false }, 9, 3 },                    // selection outside the window is ignored
        { { 8, 20, 20.0, -1.0f, 5, 256, true }, std::nullopt, 0 },      // nothing in the window
        { { 0, 0, 0.0, 0.5f, 0, 8, false }, std::nullopt, 0 },          // no visible bars
        { { 12, 0, 0.0, 1.0f, 0, 12, false }, std::nullopt, 7 },        // visible bars clamped to 8
    };
    for (const auto& c : cases)
        EXPECT_EQ (displayedBarIndex (c.w, c.selected), c.expected)
            << "playhead " << c.w.playhead << " current " << c.w.currentBar;
}

TEST (ViewGeometry, BarCellBounds)
{
    const auto f = makeFrame (1040, 600, ViewMode::groove);
    // Only the first call's bar cell is drawn, and it fills the whole groove field; the other two
    // calls must give empty bounds.
    EXPECT_EQ (barCellBounds (f, 3, 8, 3), grooveFieldBounds (f));
    EXPECT_TRUE (barCellBounds (f, 2, 8, 3).isEmpty());
    EXPECT_TRUE (barCellBounds (f, 3, 3, 3).isEmpty()); // beyond the visible bars
}

TEST (ViewGeometry, VariationRowBounds)
{
    struct Case { Rect strip; float firstX, y, side, moreX, moreWidth; };
    // First row: eight 28 px squares plus a 28 px "more" square with 4 px gaps make 9 × 28 + 8 × 4
    // = 284 px. Centred on the strip's centre at 520, the row starts at 520 − 142 = 378, the more
    // square sits at 378 + 8 × 32 = 634, and y is 551.5 + (38 − 28) / 2 = 556.5.
    const Case cases[] = {
        { { 22.5f, 551.5f, 995.0f, 38.0f }, 378.0f, 556.5f, 28.0f, 634.0f, 28.0f },
        { { 0.0f, 0.0f, 100.0f, 10.0f }, -11.0f, 0.0f, 10.0f, 101.0f, 10.0f }, // row wider than the strip stays centred
        { { 10.0f, 20.0f, 300.0f, 0.0f }, 144.0f, 20.0f, 0.0f, 176.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        const auto row = variationRowBounds (c.strip);
        EXPECT_FLOAT_EQ (row[0].getX(), c.firstX);
        for (std::size_t i = 0; i < 8; ++i)
        {
            EXPECT_FLOAT_EQ (row[i].getX(), c.firstX + (float) i * (c.side + 4.0f));
            EXPECT_FLOAT_EQ (row[i].getY(), c.y);
            EXPECT_FLOAT_EQ (row[i].getWidth(), c.side);
            EXPECT_FLOAT_EQ (row[i].getHeight(), c.side);
        }
        EXPECT_FLOAT_EQ (row[8].getX(), c.moreX);
        EXPECT_FLOAT_EQ (row[8].getWidth(), c.moreWidth);
    }
    // Child bounds round halves to even.
    EXPECT_EQ (toChildBounds ({ 378.0f, 556.5f, 28.0f, 28.0f }), juce::Rectangle<int> (378, 556, 28, 28));
    // With halves going to even, 2.5 becomes 2 while 3.5 becomes 4; in the call above, 556.5
    // becomes 556.
    EXPECT_EQ (toChildBounds ({ 2.5f, 3.5f, 28.0f, 28.0f }), juce::Rectangle<int> (2, 4, 28, 28));
}
