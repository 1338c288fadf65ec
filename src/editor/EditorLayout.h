#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

namespace veldmoran
{
// The window's three bands; the tray is empty while closed.
struct EditorFrame
{
    juce::Rectangle<int> header, view, tray;
};

// Cell 0 logo, 1 status, 2..9 the header buttons from left to right.
using HeaderCells = std::array<juce::Rectangle<int>, 10>;

// Where every tray control goes, in the tray's own (editor) coordinates.
struct TrayLayout
{
    juce::Rectangle<int> lengthSelector;
    std::array<juce::Rectangle<int>, 4> rails;         // activity, evolution, sample variety, vozedad
    std::array<juce::Rectangle<int>, 4> trayButtons;   // learn midi, load dna, texture target, clear target
    std::array<juce::Rectangle<int>, 3> historyButtons; // previous, next, new
    std::array<juce::Rectangle<int>, 7> mutationToggles;
};

EditorFrame layoutEditorFrame (juce::Rectangle<int> bounds, bool trayOpen);
HeaderCells layoutHeader (juce::Rectangle<int> header);
TrayLayout layoutTray (juce::Rectangle<int> tray);
// The three-pixel strip along the header's bottom edge.
juce::Rectangle<int> progressStripBounds (juce::Rectangle<int> header);
void paintLogoMark (juce::Graphics& g, juce::Rectangle<float> r);
} // namespace veldmoran
