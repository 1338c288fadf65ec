/*
 * Turns the editor's bounds into rectangles for every band and control, then draws the logo.
 * layoutEditorFrame cuts a header, an optional tray and the view between them. layoutHeader splits
 * the header into a logo, a status cell and eight right-aligned button cells, and layoutTray
 * places the length selector, four rails and three rows of buttons. Every cut goes through the
 * clamped take helpers, so a tiny window yields empty rectangles instead of negative ones.
 * paintLogoMark draws fixed bars scaled to whatever rectangle it is given.
 */
#include "editor/EditorLayout.h"

#include "editor/VeldmoranLookAndFeel.h"

#include <algorithm>
#include <cmath>

namespace veldmoran
{
namespace
{
// Every cut takes at most what is left, so tiny windows never go negative.
juce::Rectangle<int> takeTop (juce::Rectangle<int>& r, int amount) { return r.removeFromTop (std::min (amount, r.getHeight())); }
juce::Rectangle<int> takeBottom (juce::Rectangle<int>& r, int amount) { return r.removeFromBottom (std::min (amount, r.getHeight())); }
juce::Rectangle<int> takeLeft (juce::Rectangle<int>& r, int amount) { return r.removeFromLeft (std::min (amount, r.getWidth())); }
juce::Rectangle<int> takeRight (juce::Rectangle<int>& r, int amount) { return r.removeFromRight (std::min (amount, r.getWidth())); }

// A row of equal cells with gaps; the last cell takes the rest when lastTakesRest.
template <std::size_t N>
void splitRow (juce::Rectangle<int> row, int gap, bool lastTakesRest, std::array<juce::Rectangle<int>, N>& out)
{
    // Example: a 200-wide row with gap 4 and N=4 gives (200-12)/4 = 47 per cell. With
    // lastTakesRest off, leftover pixels stay unused at the right. The max keeps a cell at least 1
    // wide when the gaps alone exceed the row.
    const int cell = std::max (1, (row.getWidth() - gap * (int) (N - 1)) / (int) N);
    for (std::size_t i = 0; i < N; ++i)
    {
        if (i + 1 == N && lastTakesRest)
        {
            out[i] = row;
            return;
        }
        out[i] = takeLeft (row, cell);
        if (i + 1 < N)
            takeLeft (row, gap);
    }
}
} // namespace

EditorFrame layoutEditorFrame (juce::Rectangle<int> bounds, bool trayOpen)
{
    EditorFrame frame;
    auto rest = bounds.reduced (12);
    // Clamps a negative size left by reduced when the bounds are smaller than the 12-pixel margin.
    rest.setSize (std::max (0, rest.getWidth()), std::max (0, rest.getHeight()));
    // Example: a 600-tall window leaves 576 inside. The header takes 48, the gap 6, the open tray
    // 154 and its gap 8, so the view is 360 tall.
    frame.header = takeTop (rest, 48);
    takeTop (rest, 6);
    if (trayOpen)
    {
        frame.tray = takeBottom (rest, 154);
        takeBottom (rest, 8);
    }
    frame.view = rest;
    return frame;
}

HeaderCells layoutHeader (juce::Rectangle<int> header)
{
    HeaderCells cells;
    auto rest = header;
    const int cellY = header.getY() + 6;
    const int cellH = std::max (0, header.getHeight() - 12);
    // Counting down from 9 while cutting from the right keeps cell 9 rightmost, so 2..9 read left
    // to right. The cells take 8×38 plus 7 gaps of 6, which is 346 pixels, then 10 more before the
    // status.
    for (int cell = 9; cell >= 2; --cell)
    {
        if (cell != 9)
            takeRight (rest, 6);
        const auto column = takeRight (rest, 38);
        cells[(std::size_t) cell] = { column.getX(), cellY, column.getWidth(), cellH };
    }
    takeRight (rest, 6);
    takeRight (rest, 4);

    const int m = rest.getWidth();
    // The logo is 15% of the rest, clamped to 48..68, but never more than m-68 or m. With m=400
    // the logo is 60. With m=100, 15 clamps to 48, then m-68 caps it at 32.
    const int logo = std::min ({ std::clamp ((int) std::lround (m * 0.15), 48, 68), std::max (0, m - 68), m });
    const auto logoColumn = takeLeft (rest, logo);
    cells[0] = { logoColumn.getX(), header.getY() + 9, logoColumn.getWidth(), std::max (0, header.getHeight() - 18) };
    takeLeft (rest, 10);
    cells[1] = rest;
    return cells;
}

TrayLayout layoutTray (juce::Rectangle<int> tray)
{
    TrayLayout layout;
    auto inner = tray.reduced (10, 8);
    inner.setSize (std::max (0, inner.getWidth()), std::max (0, inner.getHeight()));
    const int innerWidth = inner.getWidth();

    auto top = takeTop (inner, 68);
    takeTop (inner, 8);
    auto bottom = inner;

    // Example with an inner width of 800: the length column is 800/7 = 114. That leaves 678 for
    // the rails, and (678-24)/4 = 163 each, the fourth taking the remainder.
    const auto lengthColumn = takeLeft (top, std::min (innerWidth, std::clamp (innerWidth / 7, 104, 126)));
    layout.lengthSelector = lengthColumn.reduced (4, 7);
    takeLeft (top, 8);
    const int railWidth = std::max (1, (top.getWidth() - 24) / 4);
    for (std::size_t i = 0; i < 3; ++i)
    {
        layout.rails[i] = takeLeft (top, railWidth).reduced (4, 3);
        takeLeft (top, 8);
    }
    layout.rails[3] = top.reduced (4, 3);

    // With an inner width of 800, the buttons take 200 and history takes min(196, 590/3). The
    // mutation toggles share what is left after both 10-pixel gaps.
    auto buttonGroup = takeLeft (bottom, std::min (innerWidth, std::clamp (innerWidth / 4, 176, 204)));
    takeLeft (bottom, 10);
    auto historyGroup = takeLeft (bottom, std::min (bottom.getWidth(), std::clamp (bottom.getWidth() / 3, 170, 196)));
    takeLeft (bottom, 10);
    splitRow (buttonGroup, 4, true, layout.trayButtons);
    splitRow (historyGroup, 4, true, layout.historyButtons);
    splitRow (bottom, 4, false, layout.mutationToggles);
    return layout;
}

juce::Rectangle<int> progressStripBounds (juce::Rectangle<int> header)
{
    // The strip is inset one pixel at each side so it sits inside the header's outline.
    return { header.getX() + 1, header.getBottom() - 3, std::max (0, header.getWidth() - 2), 3 };
}

void paintLogoMark (juce::Graphics& g, juce::Rectangle<float> r)
{
    // Below this size the fixed pixel heights of the bars would spill outside the rectangle.
    if (r.getWidth() < 24.0f || r.getHeight() < 12.0f)
        return;

    struct Bar
    {
        bool yellow;
        float left, right, top, bottom;
    };
    // Each bar holds horizontal fractions of the width and vertical pixel offsets from the middle
    // line, so only the widths scale.
    static constexpr Bar bars[] = {
        { false, 0.0f, 1.0f, -2.0f, 2.0f },    { false, 0.0f, 0.23f, -4.0f, 3.0f },
        { true, 0.14f, 0.34f, -2.0f, 6.0f },   { false, 0.29f, 0.49f, -11.0f, 0.0f },
        { true, 0.29f, 0.49f, 0.0f, 9.0f },    { false, 0.46f, 0.68f, -4.0f, 4.0f },
        { true, 0.61f, 0.80f, -13.0f, 0.0f },  { true, 0.61f, 0.80f, 0.0f, 11.0f },
        { true, 0.76f, 0.92f, -3.0f, 3.0f },   { false, 0.87f, 1.0f, 0.0f, 8.0f },
    };
    const float mid = r.getY() + r.getHeight() / 2.0f;
    for (const auto& bar : bars)
    {
        g.setColour (juce::Colour (bar.yellow ? palette::yellow : palette::dark));
        const float left = r.getX() + bar.left * r.getWidth();
        const float right = r.getX() + bar.right * r.getWidth();
        // Example: with r at x=0 and 100 wide, the bar {0.29, 0.49, -11, 0} spans x 29..49 and
        // runs from 11 pixels above the middle down to it.
        g.fillRect (juce::Rectangle<float>::leftTopRightBottom (left, mid + bar.top, right, mid + bar.bottom));
    }
}
} // namespace veldmoran
