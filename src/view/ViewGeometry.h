#pragma once

#include "processor/DisplaySnapshot.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>
#include <optional>

namespace veldmoran
{
enum class ViewMode : std::uint8_t
{
    groove = 0,
    edit = 1,
    sounds = 2
};

// What the view's rectangles depend on besides the snapshot.
struct ViewFrame
{
    int width = 0;
    int height = 0;
    ViewMode mode = ViewMode::groove;
    bool overlayDrawers = false;
    std::uint64_t barPairIndex = 0;
    std::uint64_t barInPair = 0;
};

// The snapshot's bar window, as the geometry reads it.
struct BarWindow
{
    std::int32_t visibleBars = 8;
    std::uint64_t firstBar = 0;   // absolute
    double windowStart = 0.0;     // first bar as a real number
    float playhead = -1.0f;       // fraction of the window, negative when stopped
    std::uint64_t currentBar = 0; // absolute
    std::int32_t loopBars = 8;
    bool endless = false;
};

BarWindow barWindowOf (const DisplaySnapshot& snapshot) noexcept;

struct DrawerCell
{
    unsigned row = 0;
    unsigned column = 0;
    bool operator== (const DrawerCell&) const = default;
};

bool isNarrowView (const ViewFrame&) noexcept;
bool isEditDrawerOpen (const ViewFrame&) noexcept;
bool isSoundsDrawerOpen (const ViewFrame&) noexcept;
// Visible bars clamped to 0..8.
std::uint64_t clampVisibleBars (std::int32_t visibleBars) noexcept;

unsigned visibleBarCount (const ViewFrame&) noexcept;
unsigned visibleStepCount (const ViewFrame&) noexcept;
// Bar slot (0-based from the window's first bar) of the drawer's first column.
std::uint64_t firstVisibleBar (const ViewFrame&) noexcept;

juce::Rectangle<float> fullViewBounds (const ViewFrame&) noexcept;
juce::Rectangle<float> drawerBounds (const ViewFrame&) noexcept;
juce::Rectangle<float> organismBounds (const ViewFrame&) noexcept;
juce::Rectangle<float> grooveFieldBounds (const ViewFrame&) noexcept;
juce::Rectangle<float> organismHeaderBounds (const ViewFrame&) noexcept;
juce::Rectangle<float> variationStripBounds (const ViewFrame&) noexcept;
juce::Rectangle<float> barCellBounds (const ViewFrame&, std::uint64_t slot, std::int32_t visibleBars, std::uint64_t displayedSlot) noexcept;
juce::Rectangle<float> soundFieldBounds (const ViewFrame&) noexcept;
juce::Rectangle<float> drawerHeaderBounds (const ViewFrame&) noexcept;
juce::Rectangle<float> drawerInspectorBounds (const ViewFrame&) noexcept;
juce::Rectangle<float> drawerLabelBounds (const ViewFrame&) noexcept;
juce::Rectangle<float> drawerGridBounds (const ViewFrame&) noexcept;
juce::Rectangle<float> soundDrawerOrViewBounds (const ViewFrame&) noexcept;
juce::Rectangle<float> editDrawerOrViewBounds (const ViewFrame&) noexcept;

// Cell of the EDIT grid under a point; half-open on the right and bottom edges.
std::optional<DrawerCell> drawerCellAt (const ViewFrame&, juce::Point<float> point) noexcept;
juce::Rectangle<float> drawerCellBounds (const ViewFrame&, unsigned row, unsigned column) noexcept;
// Sixteenth step (0..15) of a hit within its own bar.
unsigned hitStepInBar (const BarWindow&, const DisplayHit&) noexcept;
std::optional<DrawerCell> drawerCellOfHit (const ViewFrame&, const BarWindow&, const DisplayHit&) noexcept;

// Bar slot (0..7) the organism shows.
std::uint64_t displayedBarIndex (const BarWindow&, std::optional<std::uint64_t> selectedHitBar) noexcept;

// The eight variation choices and MORE in one centred row of squares.
std::array<juce::Rectangle<float>, 9> variationRowBounds (juce::Rectangle<float> strip) noexcept;

// Child bounds in whole pixels, halves to even.
juce::Rectangle<int> toChildBounds (juce::Rectangle<float>) noexcept;
} // namespace veldmoran
