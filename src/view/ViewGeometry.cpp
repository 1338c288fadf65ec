/*
 * Layout functions that turn a ViewFrame (component size, mode, drawer flags, bar-pair position)
 * and the snapshot's bar window into rectangles, grid cells and bar slots. Each returns an empty
 * rectangle or nullopt for a closed drawer or out-of-range input, so callers can pass zero-sized
 * or stopped states. The rectangles build on each other: full view, then drawer, then the organism
 * area above it, whose padded inside is split into header, groove field and variation strip; the
 * drawer's header, label column and grid also derive from the drawer. A hit reaches a drawer cell
 * through its bar slot in the window and its sixteenth step in that bar.
 */
#include "view/ViewGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace veldmoran
{
namespace
{
using Rect = juce::Rectangle<float>;

constexpr unsigned roleRows = 6;
// Largest double below 1.0, used to keep a hit's in-bar position strictly inside its bar.
constexpr double largestBelowOne = 0x1.fffffffffffffp-1;

// Drawer bars: the EDIT drawer always shows a pair; elsewhere narrow views show one.
unsigned drawerBarSpan (const ViewFrame& f) noexcept
{
    return isEditDrawerOpen (f) ? 2u : (isNarrowView (f) ? 1u : 2u);
}
} // namespace

BarWindow barWindowOf (const DisplaySnapshot& s) noexcept
{
    // Aggregate order follows BarWindow's members: viewStartBar becomes windowStart,
    // playheadPosition the playhead and lengthBars the loopBars.
    return { s.visibleBars, s.firstVisibleBarAbsolute, s.viewStartBar, s.playheadPosition,
             s.currentBar, s.lengthBars, s.endless };
}

// Subtracts the pixel fullViewBounds drops, so a 900 px wide view is narrow and 901 is not.
bool isNarrowView (const ViewFrame& f) noexcept { return std::max (f.width - 1, 0) < 900; }
bool isEditDrawerOpen (const ViewFrame& f) noexcept { return f.overlayDrawers && f.mode == ViewMode::edit; }
bool isSoundsDrawerOpen (const ViewFrame& f) noexcept { return f.overlayDrawers && f.mode == ViewMode::sounds; }

std::uint64_t clampVisibleBars (std::int32_t visibleBars) noexcept
{
    // Negative counts become 0, so every window test against the result fails.
    return (std::uint64_t) std::clamp (visibleBars, 0, 8);
}

unsigned visibleBarCount (const ViewFrame& f) noexcept { return drawerBarSpan (f); }
unsigned visibleStepCount (const ViewFrame& f) noexcept { return 16u * drawerBarSpan (f); }

std::uint64_t firstVisibleBar (const ViewFrame& f) noexcept
{
    // Pairs start at even slots; outside the EDIT drawer a narrow view can pick the pair's second
    // bar, with barInPair above 1 treated as 1; e.g. pair 3, barInPair 1 gives slot 7.
    const auto first = 2 * f.barPairIndex;
    if (! isEditDrawerOpen (f) && isNarrowView (f))
        return first + std::min<std::uint64_t> (f.barInPair, 1);
    return first;
}

Rect fullViewBounds (const ViewFrame& f) noexcept
{
    // Starts half a pixel in and drops one pixel from each dimension so the far edge stays inside
    // the component.
    return { 0.5f, 0.5f, (float) std::max (f.width - 1, 0), (float) std::max (f.height - 1, 0) };
}

Rect drawerBounds (const ViewFrame& f) noexcept
{
    const bool edit = isEditDrawerOpen (f);
    if (! edit && ! isSoundsDrawerOpen (f))
        return {};
    // 22 px side margins; the drawer's bottom sits 8 px above the view's bottom.
    const int w = std::max (f.width - 44, 0);
    const int h0 = std::max (f.height - 16, 0);
    if (w == 0 || h0 == 0)
        return {};
    // EDIT targets 34% of the height within 200..252 px, SOUNDS 17% within 96..116; e.g. a 600 px
    // view gives 204 and 102. The height never exceeds h0, and y is chosen so the bottom is always
    // at height − 8.
    const float target = edit ? std::clamp (std::roundf ((float) f.height * 0.34f), 200.0f, 252.0f)
                              : std::clamp (std::roundf ((float) f.height * 0.17f), 96.0f, 116.0f);
    const float h = std::min ((float) h0, target);
    return { 22.0f, (float) h0 + 8.0f - h, (float) w, h };
}

Rect organismBounds (const ViewFrame& f) noexcept
{
    auto o = fullViewBounds (f);
    const auto d = drawerBounds (f);
    if (! d.isEmpty())
        o.setHeight (std::max (d.getY() - 8.0f, 0.5f) - 0.5f);
    return o;
}

Rect grooveFieldBounds (const ViewFrame& f) noexcept
{
    const auto o = organismBounds (f);
    // b is the inside height after 10 px padding top and bottom; the header takes up to 38 px from
    // its top and the strip up to 38 px of the rest; e.g. organism height 300 gives b = 280 and a
    // 204 px field.
    const float b = std::max (o.getHeight() - 20.0f, 0.0f);
    const float t = std::min (b, 38.0f);
    const float r = b - t;
    return { o.getX() + 22.0f, o.getY() + 10.0f + t, std::max (o.getWidth() - 44.0f, 0.0f), r - std::min (r, 38.0f) };
}

Rect organismHeaderBounds (const ViewFrame& f) noexcept
{
    const auto o = organismBounds (f);
    return { o.getX() + 22.0f, o.getY() + 10.0f, std::max (o.getWidth() - 44.0f, 0.0f),
             std::min (std::max (o.getHeight() - 20.0f, 0.0f), 38.0f) };
}

Rect variationStripBounds (const ViewFrame& f) noexcept
{
    const auto o = organismBounds (f);
    const float b = std::max (o.getHeight() - 20.0f, 0.0f);
    const float s = std::min (b, 38.0f);
    // The strip is anchored to the bottom of the padded area, so when b is under 76 the header and
    // strip overlap and the groove field is empty.
    return { o.getX() + 22.0f, o.getY() + 10.0f + b - s, std::max (o.getWidth() - 44.0f, 0.0f), s };
}

Rect barCellBounds (const ViewFrame& f, std::uint64_t slot, std::int32_t visibleBars, std::uint64_t displayedSlot) noexcept
{
    // Only the displayed slot gets a cell, and it is the whole groove field.
    if (slot >= clampVisibleBars (visibleBars) || slot != displayedSlot)
        return {};
    return grooveFieldBounds (f);
}

Rect soundFieldBounds (const ViewFrame& f) noexcept
{
    if (isSoundsDrawerOpen (f))
    {
        const auto d = drawerBounds (f);
        Rect field { d.getX() + 10.0f, d.getY() + 8.0f, std::max (d.getWidth() - 20.0f, 0.0f), std::max (d.getHeight() - 16.0f, 0.0f) };
        // Wide drawers cap the field at 920 px, centred; e.g. a 1180 px field moves 130 px right.
        if (field.getWidth() > 920.0f)
            field = field.withX (field.getX() + (field.getWidth() - 920.0f) * 0.5f).withWidth (920.0f);
        return field;
    }
    // Without the SOUNDS drawer, the field spans the view below a header band of up to 38 px, with
    // 22.5 px side insets.
    const float d = (float) std::max (f.height - 21, 0);
    const float t = std::min (d, 38.0f);
    return { 22.5f, 10.5f + t, (float) std::max (f.width - 45, 0), d - t };
}

Rect drawerHeaderBounds (const ViewFrame& f) noexcept
{
    if (! isEditDrawerOpen (f))
        return {};
    const auto d = drawerBounds (f);
    // Header sits 6 px below the drawer top and is at most 28 px tall.
    return { d.getX(), d.getY() + 6.0f, d.getWidth(), std::min (std::max (d.getHeight() - 12.0f, 0.0f), 28.0f) };
}

Rect drawerInspectorBounds (const ViewFrame& f) noexcept
{
    const auto header = drawerHeaderBounds (f);
    const float w = std::min (header.getWidth(), 188.0f);
    // Right-aligned in the header, at most 188 px wide; empty whenever the header is.
    return header.withLeft (header.getRight() - w);
}

Rect drawerLabelBounds (const ViewFrame& f) noexcept
{
    if (! isEditDrawerOpen (f))
        return {};
    const auto d = drawerBounds (f);
    const float a = std::max (d.getHeight() - 12.0f, 0.0f);
    const float t = std::min (a, 36.0f);
    return { d.getX(), d.getY() + 6.0f + t, std::min (d.getWidth(), 28.0f), a - t };
}

Rect drawerGridBounds (const ViewFrame& f) noexcept
{
    if (! isEditDrawerOpen (f))
        return {};
    const auto d = drawerBounds (f);
    const float a = std::max (d.getHeight() - 12.0f, 0.0f);
    const float t = std::min (a, 36.0f);
    // The grid starts 36 px in while the 28 px label column ends at 28, leaving an 8 px gap; both
    // sit below a header band of up to 36 px.
    const float l = std::min (d.getWidth(), 36.0f);
    return { d.getX() + l, d.getY() + 6.0f + t, d.getWidth() - l, a - t };
}

Rect soundDrawerOrViewBounds (const ViewFrame& f) noexcept
{
    return isSoundsDrawerOpen (f) ? drawerBounds (f) : fullViewBounds (f);
}

Rect editDrawerOrViewBounds (const ViewFrame& f) noexcept
{
    return isEditDrawerOpen (f) ? drawerBounds (f) : fullViewBounds (f);
}

std::optional<DrawerCell> drawerCellAt (const ViewFrame& f, juce::Point<float> p) noexcept
{
    // Only the mode is checked; drawerGridBounds also needs the overlay drawer open, so a closed
    // drawer yields an empty grid and no cell.
    if (f.mode != ViewMode::edit)
        return std::nullopt;
    const auto g = drawerGridBounds (f);
    if (g.isEmpty() || p.x < g.getX() || p.x >= g.getX() + g.getWidth() || p.y < g.getY() || p.y >= g.getY() + g.getHeight())
        return std::nullopt;
    const unsigned n = visibleStepCount (f);
    // The clamps absorb float error at the edges; e.g. a 320 px grid at x 58 with 32 steps maps x
    // 100 to floor(42 / 10) = column 4.
    const auto column = std::clamp (std::floor ((p.x - g.getX()) / (g.getWidth() / (float) n)), 0.0f, (float) (n - 1));
    const auto row = std::clamp (std::floor ((p.y - g.getY()) / (g.getHeight() / (float) roleRows)), 0.0f, (float) (roleRows - 1));
    return DrawerCell { (unsigned) row, (unsigned) column };
}

Rect drawerCellBounds (const ViewFrame& f, unsigned row, unsigned column) noexcept
{
    // Same step count as visibleStepCount.
    const unsigned m = 16u * drawerBarSpan (f);
    const auto g = drawerGridBounds (f);
    if (g.isEmpty() || row >= roleRows || column >= m)
        return {};
    const float cw = g.getWidth() / (float) m, rh = g.getHeight() / (float) roleRows;
    return { g.getX() + (float) column * cw, g.getY() + (float) row * rh, cw, rh };
}

unsigned hitStepInBar (const BarWindow& w, const DisplayHit& hit) noexcept
{
    // Treats the hit's position as a fraction of the whole window: times the bar count plus the
    // window start gives a real bar, minus the hit's bar leaves its place in that bar; e.g. 8
    // bars, position 0.3, start 10, bar 12 gives 0.4, step round(6.4) = 6.
    double p = (double) std::max (w.visibleBars, 1) * (double) hit.position + w.windowStart - (double) hit.bar;
    // Non-finite results map to step 0.
    p = std::isfinite (p) ? std::clamp (p, 0.0, largestBelowOne) : 0.0;
    // nearbyint rounds halves to even in the default rounding mode.
    return (unsigned) std::clamp (std::nearbyint (p * 16.0), 0.0, 15.0);
}

std::optional<DrawerCell> drawerCellOfHit (const ViewFrame& f, const BarWindow& w, const DisplayHit& hit) noexcept
{
    // Hits before the window, past the clamped bar count, or outside the one or two bars the
    // drawer shows get no cell.
    if (hit.bar < w.firstBar)
        return std::nullopt;
    const auto slot = hit.bar - w.firstBar;
    if (slot >= clampVisibleBars (w.visibleBars))
        return std::nullopt;
    const auto first = firstVisibleBar (f);
    if (slot < first || slot >= first + drawerBarSpan (f))
        return std::nullopt;
    // Roles past the last row fall into row 0.
    const unsigned row = hit.role < roleRows ? hit.role : 0u;
    return DrawerCell { row, hitStepInBar (w, hit) + 16u * (unsigned) (slot - first) };
}

std::uint64_t displayedBarIndex (const BarWindow& w, std::optional<std::uint64_t> selectedHitBar) noexcept
{
    const auto k = clampVisibleBars (w.visibleBars);
    if (k == 0)
        return 0;
    const auto inWindow = [&] (std::uint64_t bar) { return bar >= w.firstBar && bar - w.firstBar < k; };

    // While playing a fixed loop the playhead picks the slot directly; e.g. k = 8 and playhead
    // 0.55 give floor(4.4) = 4. Capping just below 1 keeps playhead 1.0 at slot k − 1.
    if (w.playhead >= 0.0f)
    {
        if (! w.endless)
        {
            const float p = std::min (w.playhead, std::nextafter (1.0f, 0.0f));
            return std::min ((std::uint64_t) std::floor ((float) k * p), k - 1);
        }
        // In endless mode the playing bar is followed only while inside the window; otherwise the
        // selection decides.
        if (inWindow (w.currentBar))
            return w.currentBar - w.firstBar;
    }
    if (selectedHitBar && inWindow (*selectedHitBar))
        return *selectedHitBar - w.firstBar;

    // Otherwise the current bar, wrapped by the loop length for a fixed loop, is used if it lies
    // in the window, else slot 0.
    auto c = w.currentBar;
    if (! w.endless && w.loopBars >= 1)
        c %= (std::uint64_t) w.loopBars;
    return inWindow (c) ? c - w.firstBar : 0;
}

std::array<Rect, 9> variationRowBounds (Rect s) noexcept
{
    std::array<Rect, 9> bounds;
    // Squares are the strip height up to 28 px with 4 px gaps, the 9q + 32 total centred; e.g. q =
    // 28 gives a 284 px row and the ninth square gets exactly the 28 px left.
    const float q = std::min (s.getHeight(), 28.0f);
    float remaining = 9.0f * q + 32.0f;
    float x = s.getX() + s.getWidth() / 2.0f - remaining / 2.0f;
    const float y = s.getY() + s.getHeight() / 2.0f - q / 2.0f;
    for (size_t i = 0; i < 8; ++i)
    {
        const float w = std::min (remaining, q);
        bounds[i] = { x, y, w, q };
        const float gap = std::min (remaining - w, 4.0f);
        x += w + gap;
        remaining -= w + gap;
    }
    bounds[8] = { x, y, std::min (remaining, q), q };
    return bounds;
}

juce::Rectangle<int> toChildBounds (Rect r) noexcept
{
    return { juce::roundToInt (r.getX()), juce::roundToInt (r.getY()), juce::roundToInt (r.getWidth()), juce::roundToInt (r.getHeight()) };
}
} // namespace veldmoran
