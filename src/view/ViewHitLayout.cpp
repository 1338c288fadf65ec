/*
 * Places every hit event in the groove field and in the EDIT drawer and caches those positions,
 * radii and stack slots on the view. layoutGrooveHits leads: it hashes events, bar window,
 * displayed bar and field size into a digest and returns early when nothing changed; otherwise it
 * collects the displayed bar's hits, sorts them, numbers hits sharing a slot, step and role, calls
 * updateHitPositions, then sizes each hit from its nearest neighbour. Groove positions come from a
 * scatter seeded by each hit's bar, role and id rather than any random source. Accessors fall back
 * to a point 100 px up and left of the relevant area.
 */
#include "view/ViewHitLayout.h"
#include "view/VeldmoranView.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace veldmoran
{
namespace
{
constexpr std::uint64_t golden = 0x9e3779b97f4a7c15ull;
constexpr std::uint64_t mixStep = 0xbf58476d1ce4e5b9ull;
constexpr std::uint64_t mixOther = 0x94d049bb133111ebull;

// Raw float bits, widened so they can be shifted into the upper half of a digest word.
std::uint64_t bitsOf (float value) noexcept { return std::bit_cast<std::uint32_t> (value); }

std::uint64_t scatterSeed (const DisplayHit& hit) noexcept
{
    // Seed mixes bar, role (in the top bits) and id, so hits sharing a bar and role still differ
    // by id.
    return fmix64 (hit.bar * golden ^ ((std::uint64_t) normalRole (hit.role) << 48) ^ hit.id) + mixStep;
}
} // namespace

HitSlotStep hitSlotOrDefault (const BarWindow& w, const DisplayHit& hit) noexcept
{
    // Hits outside the window get a default-constructed slot; callers check valid before using it.
    if (hit.bar < w.firstBar || hit.bar - w.firstBar >= clampVisibleBars (w.visibleBars))
        return {};
    return { hit.bar - w.firstBar, hitStepInBar (w, hit), true };
}

bool organismOrderLess (const BarWindow& w, const DisplayHit& a, const DisplayHit& b) noexcept
{
    const auto x = hitSlotOrDefault (w, a), y = hitSlotOrDefault (w, b);
    // Lexicographic order: slot, step, role, then id and bar as tie-breakers.
    return std::make_tuple (x.slot, x.step, normalRole (a.role), a.id, a.bar)
           < std::make_tuple (y.slot, y.step, normalRole (b.role), b.id, b.bar);
}

std::uint64_t hitLayoutDigest (const std::vector<DisplayHit>& events, const BarWindow& w, std::uint64_t displayedBar,
                               juce::Rectangle<float> field) noexcept
{
    // b hashes the layout inputs; c XORs per-hit hashes, so reordering events alone leaves c
    // unchanged, which is why layoutGrooveHits also compares hit identities in order.
    auto b = fmix64 ((std::uint64_t) std::max (w.visibleBars, 0) ^ w.firstBar * golden);
    b = fmix64 (b ^ 0x8ab4d0713c69e529ull ^ (displayedBar << 48));
    b = fmix64 (b ^ (bitsOf (field.getWidth()) << 32) ^ bitsOf (field.getHeight()));
    auto c = fmix64 (events.size());
    for (const auto& hit : events)
    {
        const auto at = hitSlotOrDefault (w, hit);
        // Packs role, slot and step into the upper 32 bits, leaving the lower bits to the bar,
        // velocity and id terms.
        const auto packed = (((((std::uint64_t) hit.role << 16) ^ at.slot) << 8) ^ at.step) << 32;
        c ^= fmix64 (packed ^ hit.bar * mixStep ^ bitsOf (hit.velocity) ^ hit.id);
    }
    return fmix64 (b ^ c);
}

juce::Rectangle<float> hitScatterSquare (juce::Rectangle<float> field) noexcept
{
    // Square of 80% of the shorter side, at least 1 px, centred in the field.
    const float side = std::max (1.0f, 0.8f * std::min (field.getWidth(), field.getHeight()));
    return juce::Rectangle<float> (side, side).withCentre (field.getCentre());
}

void scatterHits (const std::vector<DisplayHit>& events, const std::vector<std::size_t>& order,
                  juce::Rectangle<float> field, std::vector<juce::Point<float>>& positions)
{
    const auto square = hitScatterSquare (field);
    const float side = square.getWidth();
    // Target spacing spreads the square's area over the hits, 0.58·side/√n, held to 14..62 px;
    // e.g. side 400 and 16 hits give 58.
    const float c = 0.58f * std::sqrt (side * side / (float) std::max<std::size_t> (order.size(), 1));
    const float spacing = c < 14.0f ? 14.0f : std::min (c, 62.0f);

    for (std::size_t k = 0; k < order.size(); ++k)
    {
        auto s = scatterSeed (events[order[k]]);
        juce::Point<float> best;
        float bestScore = -1.0f;
        // Up to 24 candidates per hit; the one farthest from all hits already placed wins, and the
        // search stops at the first that meets the spacing. The first hit always keeps its first
        // candidate.
        for (int candidate = 0; candidate < 24; ++candidate)
        {
            const auto v = fmix64 (s);
            const juce::Point<float> p { square.getX() + side * unitOf (v), square.getY() + side * unitOf (fmix64 (v ^ mixOther)) };
            s += mixStep;

            float score = std::numeric_limits<float>::max();
            // Only hits earlier in order are compared, so placement depends on the sort
            // layoutGrooveHits does.
            for (std::size_t j = 0; j < k; ++j)
                score = std::min (score, p.getDistanceFrom (positions[order[j]]));
            if (score > bestScore)
            {
                bestScore = score;
                best = p;
            }
            if (k == 0 || score >= spacing)
                break;
        }
        // Writes by event index, so positions must already hold one entry per event.
        positions[order[k]] = best;
    }
}

float hitRadiusOf (const DisplayHit& hit, juce::Point<float> at, float nearestOther, juce::Rectangle<float> field) noexcept
{
    const float q = std::clamp (std::min (field.getHeight() / 584.0f, field.getWidth() / 1012.0f), 0.78f, 1.35f);
    const float u = unitOf (fmix64 (((std::uint64_t) normalRole (hit.role) << 48) ^ hit.bar * golden ^ hit.id));
    // Base radius mixes a per-hit random share u with velocity; e.g. u 0.5, velocity 1, q 1 gives
    // (4.5 + 17 + 17)·1.25 = 48.1.
    const float base = (9.0f * u + 17.0f * std::clamp (hit.velocity, 0.0f, 1.0f) + 17.0f) * q * 1.25f;
    // Caps the radius at 58% of the nearest other hit's distance; the max-float value means no
    // neighbour and leaves the base.
    const float near = nearestOther < std::numeric_limits<float>::max() ? 0.58f * nearestOther : base;
    const float toEdge = std::min ({ at.x - field.getX(), field.getRight() - at.x, at.y - field.getY(), field.getBottom() - at.y });
    // Keeps the circle 1 px inside the field edge, never below 3 px.
    const float edge = std::max (3.0f, toEdge - 1.0f);
    return std::max (3.0f, std::min ({ base, near, edge }));
}

juce::Point<float> organismStepPoint (juce::Rectangle<float> r, float f, std::uint8_t role) noexcept
{
    if (r.isEmpty())
        return {};
    const float mx = std::clamp (0.1f * r.getWidth(), 12.0f, 16.0f);
    const float my = std::clamp (0.11f * r.getHeight(), 10.0f, 14.0f);
    // Step fraction times 16, clamped to 0..15, spreads over the width inside the margins; the
    // role index divided by 5 spreads over the height.
    return { r.getX() + mx + std::clamp (16.0f * f, 0.0f, 15.0f) / 15.0f * std::max (0.0f, r.getWidth() - 2.0f * mx),
             r.getY() + my + (float) normalRole (role) / 5.0f * std::max (0.0f, r.getHeight() - 2.0f * my) };
}

juce::Rectangle<float> drawerHitBarRect (juce::Rectangle<float> c) noexcept
{
    // Cells up to 64 px tall use nearly the whole cell; taller cells get a box of at most 30×52
    // px, centred and standing 3 px above the bottom.
    if (c.getHeight() <= 64.0f)
        return { c.getX() + 1.5f, c.getY() + 2.5f, std::max (c.getWidth() - 3.0f, 0.0f), std::max (c.getHeight() - 5.0f, 0.0f) };
    const float bw = std::min (std::max (c.getWidth() - 3.0f, 0.0f), 30.0f);
    const float bh = std::min (std::max (c.getHeight() - 5.0f, 0.0f), 52.0f);
    return { c.getX() + c.getWidth() / 2.0f - bw / 2.0f, c.getBottom() - 3.0f - bh, bw, bh };
}

// ----------------------------------------------------------------- the view's layout

void VeldmoranView::layoutGrooveHits (bool force)
{
    const auto& events = snapshot.events;
    const auto window = barWindow();
    const auto field = getGrooveFieldBounds();
    const auto displayed = displayedBarIndex();
    const auto digest = hitLayoutDigest (events, window, displayed, field);

    const auto n = events.size();
    // Identities are compared in order, which the order-blind digest cannot detect.
    const bool sameIdentities = hitIdentities.size() == n
                                && std::equal (events.begin(), events.end(), hitIdentities.begin(),
                                               [] (const DisplayHit& e, const HitIdentity& h) { return e.id == h.hitId && e.bar == h.absoluteBar; });
    // Skips only when nothing changed and every cache already has one entry per event.
    if (! force && sameIdentities && digest == layoutDigest && hitStackSlots.size() == n && grooveHitPositions.size() == n
        && drawerHitPositions.size() == n && hitRadii.size() == n)
        return;

    layoutDigest = digest;
    hitIdentities.resize (n);
    for (std::size_t i = 0; i < n; ++i)
        hitIdentities[i] = { events[i].id, events[i].bar };
    hitStackSlots.assign (n, StackSlot {});
    hitRadii.assign (n, 0.0f);

    visibleHits.clear();
    // Only hits in the displayed bar slot enter the groove layout.
    for (std::size_t i = 0; i < n; ++i)
        if (const auto at = hitSlotOrDefault (window, events[i]); at.valid && at.slot == displayed)
            visibleHits.push_back (i);
    std::stable_sort (visibleHits.begin(), visibleHits.end(),
                      [&] (std::size_t a, std::size_t b) { return organismOrderLess (window, events[a], events[b]); });

    // Each run of equal slot, step and role gets indices 0..size−1; e.g. three hits on one step
    // and role become 0/3, 1/3 and 2/3.
    for (std::size_t start = 0; start < visibleHits.size();)
    {
        const auto key = [&] (std::size_t i) {
            const auto at = hitSlotOrDefault (window, events[i]);
            return std::make_tuple (at.slot, at.step, normalRole (events[i].role));
        };
        auto end = start + 1;
        while (end < visibleHits.size() && key (visibleHits[end]) == key (visibleHits[start]))
            ++end;
        for (auto k = start; k < end; ++k)
            hitStackSlots[visibleHits[k]] = { (std::uint32_t) (k - start), (std::uint32_t) (end - start) };
        start = end;
    }

    // Must follow the rebuild of visibleHits and hitStackSlots, which updateHitPositions reads.
    updateHitPositions();

    for (const auto i : visibleHits)
    {
        const auto p = grooveHitPositions[i];
        float nearest = std::numeric_limits<float>::max();
        for (const auto j : visibleHits)
            if (const float d = p.getDistanceFrom (grooveHitPositions[j]); j != i && d > 0.001f)
                nearest = std::min (nearest, d);
        hitRadii[i] = hitRadiusOf (events[i], p, nearest, field);
    }
}

void VeldmoranView::updateHitPositions()
{
    const auto& events = snapshot.events;
    const auto n = events.size();
    const auto field = getGrooveFieldBounds();
    const auto grid = getDrawerGridBounds();
    // Every event starts at an off-screen point; only placed hits overwrite it.
    grooveHitPositions.assign (n, field.getPosition() - juce::Point<float> (100.0f, 100.0f));
    drawerHitPositions.assign (n, grid.getPosition() - juce::Point<float> (100.0f, 100.0f));
    // Keeps stack slots sized when this runs without layoutGrooveHits.
    if (hitStackSlots.size() != n)
        hitStackSlots.assign (n, StackSlot {});

    const auto window = barWindow();
    const auto first = firstVisibleBar();
    for (std::size_t i = 0; i < n; ++i)
    {
        const auto at = hitSlotOrDefault (window, events[i]);
        // Hits outside the two bars from the drawer's first column are skipped; with a one-bar
        // drawer the second bar's columns give an empty cell and are skipped below.
        if (! at.valid || at.slot < first || at.slot >= first + 2)
            continue;
        const auto cell = drawerCellBounds (normalRole (events[i].role), at.step + 16u * (unsigned) (at.slot - first));
        if (cell.isEmpty())
            continue;
        const auto stack = hitStackSlots[i];
        float x = cell.getCentreX();
        if (stack.size > 1)
            x += ((float) stack.index / (float) (stack.size - 1) - 0.5f) * std::min (0.58f * cell.getWidth(), 12.0f);
        const float barHeight = std::min (std::max (cell.getHeight() - 7.0f, 4.0f), 46.0f);
        const float c = std::clamp (4.0f + (barHeight - 4.0f) * std::clamp (events[i].velocity, 0.0f, 1.0f), 4.0f, barHeight);
        // y is the middle of the bar as paintRhythmDrawer draws it without glow.
        drawerHitPositions[i] = { x, cell.getBottom() - 3.0f - c / 2.0f };
    }

    // Groove positions are scattered last, in the order visibleHits was sorted.
    scatterHits (events, visibleHits, field, grooveHitPositions);
}

juce::Point<float> VeldmoranView::grooveHitPosition (std::size_t index) const noexcept
{
    if (index < grooveHitPositions.size())
        return grooveHitPositions[index];
    return getGrooveFieldBounds().getPosition() - juce::Point<float> (100.0f, 100.0f);
}

juce::Point<float> VeldmoranView::drawerHitPosition (std::size_t index) const noexcept
{
    if (index < drawerHitPositions.size())
        return drawerHitPositions[index];
    return getDrawerGridBounds().getPosition() - juce::Point<float> (100.0f, 100.0f);
}

float VeldmoranView::hitRadius (std::size_t index) const noexcept
{
    return index < hitRadii.size() ? hitRadii[index] : 0.0f;
}

StackSlot VeldmoranView::hitStackSlot (std::size_t index) const noexcept
{
    return index < hitStackSlots.size() ? hitStackSlots[index] : StackSlot {};
}

std::optional<std::size_t> VeldmoranView::indexOfHit (const DisplayHit& hit) const noexcept
{
    const auto& events = snapshot.events;
    // A reference into the snapshot's event array resolves by pointer arithmetic; any other
    // reference, such as a copy, is looked up by id and bar.
    if (&hit >= events.data() && &hit < events.data() + events.size())
        return (std::size_t) (&hit - events.data());
    return findEventByIdentity (hit.id, hit.bar);
}

juce::Point<float> VeldmoranView::grooveHitPositionOf (const DisplayHit& hit) const noexcept
{
    if (const auto index = indexOfHit (hit); index && *index < grooveHitPositions.size())
        return grooveHitPositions[*index];
    const auto window = barWindow();
    // Without a cached position, a hit in the displayed bar falls back to its step and role grid
    // point.
    if (const auto at = hitSlotOrDefault (window, hit); at.valid && at.slot == displayedBarIndex())
        return organismStepPoint (getGrooveFieldBounds(), (float) at.step / 16.0f, hit.role);
    return grooveHitPosition (std::numeric_limits<std::size_t>::max());
}

juce::Point<float> VeldmoranView::drawerHitPositionOf (const DisplayHit& hit) const noexcept
{
    if (const auto index = indexOfHit (hit); index && *index < drawerHitPositions.size())
        return drawerHitPositions[*index];
    if (const auto cell = drawerCellOfHit (hit))
    {
        const auto r = drawerCellBounds (cell->row, cell->column);
        // Fallback bar middle uses a simpler height formula than updateHitPositions.
        return { r.getCentreX(), r.getBottom() - 3.0f - std::max (r.getHeight() - 7.0f, 3.0f) * hit.velocity * 0.5f };
    }
    return drawerHitPosition (std::numeric_limits<std::size_t>::max());
}

juce::Point<float> VeldmoranView::hitPositionForMode (const DisplayHit& hit) const noexcept
{
    // EDIT mode uses drawer positions; every other mode uses groove positions.
    return viewMode == ViewMode::edit ? drawerHitPositionOf (hit) : grooveHitPositionOf (hit);
}
} // namespace veldmoran
