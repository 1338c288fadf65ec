/*
 * Checks the groove-field hit layout of the view against golden tables from an independent model.
 * The tables cover positions, radii, visible order and stacks of hits, plus ribbon path ends,
 * radius rules, organism step points and drawer hit boxes. Helpers build DisplayHit lists and a
 * map from (id, bar) to laid-out position. That map lets layouts be compared by identity across
 * snapshot changes instead of by event index. Each test builds a ViewFixture, hands it a snapshot
 * with setDisplaySnapshot, then reads the layout through grooveHitPosition, hitRadius and related
 * queries, which only reflect the last snapshot set.
 */
#include <gtest/gtest.h>

#include "reference/golden/HitLayoutGolden.h"
#include "view/ViewHitLayout.h"
#include "view/ViewTestSupport.h"

#include <map>

using namespace veldmoran;
using namespace veldmoran::test;
namespace golden = veldmoran::reference::hitlayout;

namespace
{
// Turns each golden record into a DisplayHit, deriving the position from bar and step with
// positionOf and narrowing the role to a byte; the order follows golden::hits, so event indices
// line up with the indices in golden::placed.
std::vector<DisplayHit> goldenHits()
{
    std::vector<DisplayHit> hits;
    for (const auto& h : golden::hits)
        hits.push_back (makeHit (h.id, h.bar, positionOf (h.bar, h.step), (std::uint8_t) h.role, h.velocity));
    return hits;
}

// Groove position of every laid-out hit, by identity.
std::map<std::pair<std::uint64_t, std::uint64_t>, juce::Point<float>> positionsById (const VeldmoranView& view)
{
    // Keyed by (id, bar) because an event's index changes when the snapshot lists events in
    // another order; a repeated key would keep only the last position.
    std::map<std::pair<std::uint64_t, std::uint64_t>, juce::Point<float>> out;
    const auto& events = view.getSnapshot().events;
    // The index i into the snapshot's events is what grooveHitPosition takes, so this loop pairs
    // each identity with its index.
    for (std::size_t i = 0; i < events.size(); ++i)
        out[{ events[i].id, events[i].bar }] = view.grooveHitPosition (i);
    return out;
}

// A dense bar of n hits (ids 1000 + k), spread over steps and roles.
std::vector<DisplayHit> denseBar (int n)
{
    std::vector<DisplayHit> hits;
    // Example: k = 17 gives id 1017, step 1, role 5, velocity 0.47. A (step, role) pair repeats
    // only for k values 48 apart, so bars of up to 48 hits have no two hits sharing step and role.
    for (int k = 0; k < n; ++k)
        hits.push_back (makeHit (1000u + (std::uint64_t) k, 0, positionOf (0, k % 16), (std::uint8_t) (k % 6), 0.3f + 0.01f * (float) k));
    return hits;
}
} // namespace

TEST (HitLayout, MatchesTheIndependentModel)
{
    ViewFixture f;
    // The golden numbers assume the fixture's default field, so a different field would make every
    // later comparison meaningless; ASSERT stops the test here.
    ASSERT_EQ (f.view->getGrooveFieldBounds(), juce::Rectangle<float> (golden::fieldX, golden::fieldY, golden::fieldW, golden::fieldH));
    f.view->setDisplaySnapshot (makeSnapshot (goldenHits()));

    const auto& visible = f.view->getVisibleHits();
    // getVisibleHits holds event indices in placement order, so both the count and each position
    // in the list are checked.
    ASSERT_EQ (visible.size(), std::size (golden::placed));
    for (std::size_t k = 0; k < visible.size(); ++k)
    {
        const auto& want = golden::placed[k];
        EXPECT_EQ (visible[k], want.index) << "order " << k;
        const auto p = f.view->grooveHitPosition (want.index);
        EXPECT_NEAR (p.x, want.x, 1.0e-3f) << want.index;
        EXPECT_NEAR (p.y, want.y, 1.0e-3f) << want.index;
        EXPECT_NEAR (f.view->hitRadius (want.index), want.radius, 1.0e-3f) << want.index;
    }
    // The bar-1 hit is parked with no radius.
    EXPECT_EQ (f.view->grooveHitPosition (10), f.view->getGrooveFieldBounds().getPosition() - juce::Point<float> (100.0f, 100.0f));
    EXPECT_EQ (f.view->hitRadius (10), 0.0f);
    // Hits 12 and 13 share step 2 and role Subdivision: a stack of two in organism order.
    EXPECT_EQ (f.view->hitStackSlot (2).index, 0u);
    EXPECT_EQ (f.view->hitStackSlot (2).size, 2u);
    EXPECT_EQ (f.view->hitStackSlot (3).index, 1u);
    EXPECT_EQ (f.view->hitStackSlot (0).size, 1u);
}

TEST (HitLayout, ADenseBarMatchesTheIndependentModel)
{
    ViewFixture f;
    std::vector<DisplayHit> hits;
    // Same formula as denseBar, with the count taken from the golden table so the two always
    // agree.
    for (std::uint64_t k = 0; k < std::size (golden::densePlaced); ++k)
        hits.push_back (makeHit (1000 + k, 0, positionOf (0, (int) (k % 16)), (std::uint8_t) (k % 6), 0.3f + 0.01f * (float) k));
    f.view->setDisplaySnapshot (makeSnapshot (hits));
    for (const auto& want : golden::densePlaced)
    {
        const auto p = f.view->grooveHitPosition (want.index);
        EXPECT_NEAR (p.x, want.x, 1.0e-3f) << want.index;
        EXPECT_NEAR (p.y, want.y, 1.0e-3f) << want.index;
        EXPECT_NEAR (f.view->hitRadius (want.index), want.radius, 1.0e-3f) << want.index;
    }
}

TEST (HitLayout, OrganismRibbonEndsMatchTheIndependentModel)
{
    // Ribbons are built from the field rectangle alone, with no view involved.
    const juce::Rectangle<float> field (golden::fieldX, golden::fieldY, golden::fieldW, golden::fieldH);
    for (const auto& r : golden::ribbons)
    {
        // The first element's start point (x1, y1 after the first next) gives the ribbon's start,
        // and the path's current position gives its end; both are compared at a tolerance of 2e-3.
        const auto path = buildRibbonPath (field, r.index, { r.seed, r.hasSeed }, r.progress, r.reshape, r.grooveSeed);
        ASSERT_FALSE (path.isEmpty());
        juce::Path::Iterator it (path);
        ASSERT_TRUE (it.next());
        EXPECT_NEAR (it.x1, r.startX, 2.0e-3f) << r.seed << " " << r.index;
        EXPECT_NEAR (it.y1, r.startY, 2.0e-3f) << r.seed << " " << r.index;
        const auto end = path.getCurrentPosition();
        EXPECT_NEAR (end.x, r.endX, 2.0e-3f) << r.seed << " " << r.progress;
        EXPECT_NEAR (end.y, r.endY, 2.0e-3f) << r.seed << " " << r.progress;
    }
    // With a progress of 0 the ribbon has no length and the path comes back empty.
    EXPECT_TRUE (buildRibbonPath (field, 0, { 1234567897u, true }, 0.0f, 0, 1).isEmpty());
    // ribbonWidthFactor depends on the seed alone; these three seeds pin three different values.
    EXPECT_FLOAT_EQ (ribbonWidthFactor (1234567897u), 0.55f);
    EXPECT_FLOAT_EQ (ribbonWidthFactor (1234567890u), 1.0f);
    EXPECT_FLOAT_EQ (ribbonWidthFactor (1234567896u), 0.65f);
}

// Stability: which changes keep the places of the hits that stay. Ten hits keep the
// spacing at its 62 px ceiling, so adding or removing a hit at the end of the organism
// order cannot change how far the others searched.
TEST (HitLayout, HitsThatStayKeepTheirPlaces)
{
    // Ids 1000 to 1009 on steps 0 to 9; the existing comment explains why ten hits keep the
    // spacing fixed.
    const auto base = denseBar (10);
    struct Case
    {
        const char* what;
        // change gets a copy of the base hits and returns the second snapshot's hits; act, when
        // set, runs on the view between the two snapshots.
        std::function<std::vector<DisplayHit> (std::vector<DisplayHit>)> change;
        std::function<void (VeldmoranView&)> act;
    };
    // Covers repeats, additions in other bars, additions and removals at the end of the order (id
    // 1009 is on the highest step), a velocity change, a reversed listing and a reshape.
    const Case cases[] = {
        { "same snapshot again", [] (auto h) { return h; }, {} },
        { "a hit added in another bar", [] (auto h) { h.push_back (makeHit (5, 1, positionOf (1, 3), 1)); return h; }, {} },
        { "a hit added in a bar outside the window", [] (auto h) { h.push_back (makeHit (6, 9, 0.9f, 2)); return h; }, {} },
        { "a hit added last in organism order",
          [] (auto h) { h.push_back (makeHit (9999, 0, positionOf (0, 15), 5)); return h; }, {} },
        { "the last hit in organism order removed",
          [] (auto h) { h.erase (std::find_if (h.begin(), h.end(), [] (auto& e) { return e.id == 1009; })); return h; }, {} },
        { "a velocity changed", [] (auto h) { h[3].velocity = 0.05f; return h; }, {} },
        { "events listed in another order", [] (auto h) { std::reverse (h.begin(), h.end()); return h; }, {} },
        { "the organism reshaped", [] (auto h) { return h; }, [] (VeldmoranView& v) { v.reshapeOrganism(); } },
    };
    for (const auto& c : cases)
    {
        // A fresh fixture for each case, so no layout state carries over between cases.
        ViewFixture f;
        f.view->setDisplaySnapshot (makeSnapshot (base));
        const auto before = positionsById (*f.view);
        if (c.act)
            c.act (*f.view);
        f.view->setDisplaySnapshot (makeSnapshot (c.change (base)));
        const auto after = positionsById (*f.view);
        // Only hits present in both layouts are compared.
        for (const auto& [id, p] : before)
            if (after.count (id) && ! (id.first == 9999))
                EXPECT_EQ (after.at (id), p) << c.what << " hit " << id.first;
    }

    // The groove seed plays no part.
    ViewFixture a, b;
    // Only b's processor gets another seed; the layouts must still match point for point.
    b.processor->setSeed (777, false);
    a.view->setDisplaySnapshot (makeSnapshot (base));
    b.view->setDisplaySnapshot (makeSnapshot (base));
    EXPECT_EQ (positionsById (*a.view), positionsById (*b.view));
}

TEST (HitLayout, AHitEarlierInOrderMovesOnlyTheHitsPlacedAfterIt)
{
    // Best-candidate placement: the hits placed before a new one keep their places.
    const auto base = denseBar (10);
    ViewFixture f;
    f.view->setDisplaySnapshot (makeSnapshot (base));
    const auto before = positionsById (*f.view);
    auto more = base;
    more.push_back (makeHit (500, 0, positionOf (0, 4), 0)); // step 4, role 0: placed in the middle of the order
    f.view->setDisplaySnapshot (makeSnapshot (more));
    // events is read after the second snapshot, and events.back() is taken as the added hit 500.
    const auto& events = f.view->getSnapshot().events;
    const auto window = f.view->barWindow();
    int kept = 0;
    for (std::size_t i = 0; i < base.size(); ++i)
    {
        const bool same = f.view->grooveHitPosition (i) == before.at ({ events[i].id, events[i].bar });
        // Only hits ahead of the new one in organism order must keep their places; those after it
        // may move.
        if (organismOrderLess (window, events[i], events.back()))
        {
            EXPECT_TRUE (same) << events[i].id;
            ++kept;
        }
    }
    // Counting the checked hits keeps the loop from passing when no hit was compared at all.
    EXPECT_EQ (kept, 4); // steps 0..3
}

TEST (HitLayout, SameOnEveryRunAndProportionalAcrossSizes)
{
    // Forty hits, all with distinct (step, role) pairs.
    const auto hits = denseBar (40);
    std::vector<juce::Point<float>> relative;
    // 1040 x 600 appears twice, so the third pass checks that runs repeat exactly and the others
    // check that layouts scale with the field.
    for (auto [w, h] : { std::pair { 1040, 600 }, { 1300, 750 }, { 1040, 600 }, { 920, 540 } })
    {
        ViewFixture f (w, h);
        f.view->setDisplaySnapshot (makeSnapshot (hits));
        // Positions are normalised to hitScatterSquare of the field, so the values compare across
        // sizes.
        const auto square = hitScatterSquare (f.view->getGrooveFieldBounds());
        for (std::size_t i = 0; i < hits.size(); ++i)
        {
            const auto p = f.view->grooveHitPosition (i);
            const juce::Point<float> u { (p.x - square.getX()) / square.getWidth(), (p.y - square.getY()) / square.getHeight() };
            // The first size fills relative; every later size is compared with it at a tolerance
            // of 1e-5.
            if (relative.size() < hits.size())
                relative.push_back (u);
            else
            {
                EXPECT_NEAR (u.x, relative[i].x, 1.0e-5f) << w << " hit " << i;
                EXPECT_NEAR (u.y, relative[i].y, 1.0e-5f) << w << " hit " << i;
            }
        }
    }
}

TEST (HitLayout, ResizeRecomputesAndEdgeCases)
{
    ViewFixture f;
    // Role 9 lies beyond the six roles.
    f.view->setDisplaySnapshot (makeSnapshot ({ makeHit (7, 0, positionOf (0, 4), 9, 0.5f) }));
    const auto field = f.view->getGrooveFieldBounds();
    const auto square = hitScatterSquare (field);
    // A single hit takes its first candidate; role 9 is seeded as Anchor.
    const auto v = fmix64 (fmix64 (0 ^ (0ull << 48) ^ 7u) + 0xbf58476d1ce4e5b9ull);
    // Both coordinates scale by the square's width, since the scatter area is a square.
    const juce::Point<float> first { square.getX() + square.getWidth() * unitOf (v),
                                     square.getY() + square.getWidth() * unitOf (fmix64 (v ^ 0x94d049bb133111ebull)) };
    EXPECT_EQ (f.view->grooveHitPosition (0), first);
    // Nearest distance at its maximum means the hit is alone; the expected radius comes from the
    // same hit given role 0.
    const auto asAnchor = hitRadiusOf (makeHit (7, 0, 0.0f, 0, 0.5f), first, std::numeric_limits<float>::max(), field);
    EXPECT_EQ (f.view->hitRadius (0), asAnchor);

    // Resizing recomputes the layout, so the hit moves but stays inside the new field.
    f.view->setSize (1300, 750);
    EXPECT_NE (f.view->grooveHitPosition (0), first);
    EXPECT_TRUE (f.view->getGrooveFieldBounds().contains (f.view->grooveHitPosition (0)));
}

TEST (HitLayout, RadiusTable)
{
    const juce::Rectangle<float> field (22.5f, 48.5f, 995.0f, 503.0f); // Q = min(503/584, 995/1012) = 0.8613
    const auto hit = makeHit (3, 0, 0.0f, 1, 1.0f);
    const float u = unitOf (fmix64 ((1ull << 48) ^ 0 ^ 3u));
    // u spreads the base over 9 units above 34 before scaling by the field factor 503/584 and by
    // 1.25.
    const float base = (9.0f * u + 34.0f) * (503.0f / 584.0f) * 1.25f;
    struct Row { juce::Point<float> at; float nearest; float expected; };
    // Rows: alone, so the base; gap 20 gives 0.58 x 20 = 11.6; x 30.5 is 8 px from the edge at
    // 22.5, less 1 gives 7; near the edge the floor of 3 holds; a gap of 2 would give 1.16, raised
    // to 3.
    const Row rows[] = {
        { { 500, 300 }, std::numeric_limits<float>::max(), base },       // alone: its base
        { { 500, 300 }, 20.0f, 0.58f * 20.0f },                           // crowded: 0.58 of the gap
        { { 30.5f, 300 }, std::numeric_limits<float>::max(), 7.0f },      // 8 px from the left edge, less 1
        { { 23.0f, 300 }, std::numeric_limits<float>::max(), 3.0f },      // never below 3
        { { 500, 300 }, 2.0f, 3.0f },
    };
    for (const auto& r : rows)
        EXPECT_NEAR (hitRadiusOf (hit, r.at, r.nearest, field), r.expected, 1.0e-4f) << r.at.toString();
}

TEST (HitLayout, DrawerPositionsAndStacks)
{
    ViewFixture f;
    // Two stacked hits in bar 0 (the displayed bar) and two at one step in bar 1.
    f.view->setDisplaySnapshot (makeSnapshot ({ makeHit (1, 0, positionOf (0, 5), 2, 1.0f), makeHit (2, 0, positionOf (0, 5), 2, 0.0f),
                                                makeHit (3, 1, positionOf (1, 5), 2, 0.5f), makeHit (4, 1, positionOf (1, 5), 2, 0.5f) }));
    f.view->setViewMode (ViewMode::edit);
    // Judging by the columns used here, a drawer column is 16 x bar + step: bar 1 step 5 is column
    // 21 and bar 1 step 8 is column 24.
    const auto cell = f.view->drawerCellBounds (2, 5);
    // A stacked pair splits left and right of the cell centre by half of the smaller of 0.58 of
    // the cell width and 12 px.
    const float shift = 0.5f * std::min (0.58f * cell.getWidth(), 12.0f);
    // The tallest bar is the cell height less 7, kept between 4 and 46 px; the velocity-1 hit is
    // centred on half of it above a baseline 3 px over the cell bottom, the velocity-0 hit 2 px
    // above that baseline.
    const float tallest = std::min (std::max (cell.getHeight() - 7.0f, 4.0f), 46.0f);
    EXPECT_FLOAT_EQ (f.view->drawerHitPosition (0).x, cell.getCentreX() - shift);
    EXPECT_FLOAT_EQ (f.view->drawerHitPosition (1).x, cell.getCentreX() + shift);
    EXPECT_FLOAT_EQ (f.view->drawerHitPosition (0).y, cell.getBottom() - 3.0f - tallest / 2.0f);
    EXPECT_FLOAT_EQ (f.view->drawerHitPosition (1).y, cell.getBottom() - 3.0f - 2.0f);
    const auto other = f.view->drawerCellBounds (2, 21);
    // The two bar-1 hits at one step are not split apart; they share the cell's centre.
    EXPECT_EQ (f.view->drawerHitPosition (2), f.view->drawerHitPosition (3));
    EXPECT_FLOAT_EQ (f.view->drawerHitPosition (2).x, other.getCentreX());

    // The fall-backs for a record from another snapshot.
    const auto stranger = makeHit (77, 1, positionOf (1, 8), 4, 0.5f);
    const auto c = f.view->drawerCellBounds (4, 24);
    // A hit missing from the snapshot falls back to its cell centre, at a quarter of the larger of
    // (height - 7) and 3 above the baseline.
    EXPECT_EQ (f.view->drawerHitPositionOf (stranger),
               juce::Point<float> (c.getCentreX(), c.getBottom() - 3.0f - std::max (c.getHeight() - 7.0f, 3.0f) * 0.25f));
    f.view->setViewMode (ViewMode::groove);
    // In groove mode an unknown hit in bar 0 maps to its organism step point, here step 8 of 16
    // and role 4, while one in bar 1 is parked off the field.
    const auto step = organismStepPoint (f.view->getGrooveFieldBounds(), 8.0f / 16.0f, 4);
    EXPECT_EQ (f.view->grooveHitPositionOf (makeHit (77, 0, positionOf (0, 8), 4)), step);
    EXPECT_EQ (f.view->grooveHitPositionOf (stranger), f.view->getGrooveFieldBounds().getPosition() - juce::Point<float> (100.0f, 100.0f));
}

TEST (HitLayout, StepPointAndHitBoxTables)
{
    struct StepRow { juce::Rectangle<float> r; float f; std::uint8_t role; juce::Point<float> expected; };
    // The last row shows that an empty rectangle yields the origin.
    const StepRow steps[] = {
        { { 0, 0, 200, 100 }, 0.0f, 0, { 16, 11 } },          // insets 16 (clamp 20) and 11
        { { 0, 0, 200, 100 }, 1.0f, 5, { 184, 89 } },          // step 15 at the right, Texture at the bottom
        { { 10, 20, 100, 50 }, 0.5f, 7, { 10 + 12 + 8.0f / 15.0f * 76.0f, 30 } }, // role 7 as Anchor; insets 12 and 10
        { {}, 0.5f, 1, { 0, 0 } },
    };
    for (const auto& s : steps)
    {
        const auto p = organismStepPoint (s.r, s.f, s.role);
        EXPECT_NEAR (p.x, s.expected.x, 1.0e-4f);
        EXPECT_NEAR (p.y, s.expected.y, 1.0e-4f);
    }
    // The last case shows that a cell too small for the insets gives a box of zero size rather
    // than a negative one.
    EXPECT_EQ (drawerHitBarRect ({ 10, 20, 20, 26 }), juce::Rectangle<float> (11.5f, 22.5f, 17, 21));
    EXPECT_EQ (drawerHitBarRect ({ 0, 0, 60, 100 }), juce::Rectangle<float> (15, 45, 30, 52)); // at most 30 x 52, 3 px up
    EXPECT_EQ (drawerHitBarRect ({ 0, 0, 2, 4 }), juce::Rectangle<float> (1.5f, 2.5f, 0, 0));
}
