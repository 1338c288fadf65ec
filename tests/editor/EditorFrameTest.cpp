#include <gtest/gtest.h>

#include "editor/EditorButtons.h"
#include "editor/EditorLayout.h"
#include "editor/EditorStatus.h"
#include "editor/VeldmoranAudioProcessorEditor.h"
#include "processor/VeldmoranAudioProcessor.h"
#include "support/TempFolder.h"

using namespace veldmoran;

// Cell 0 of the header: round(0.15 m) clamped to 48..68, at most m - 68 and m wide, where m is
// the width left of the eight button cells (8 x 38 + 7 x 6 + 6 + 4 = 356 px); 9 px inside the
// header's top and bottom. Cell 1 follows after a 10 px gap.
TEST (EditorFrame, LogoCellFollowsTheWidthLeftOfTheButtons)
{
    struct Row
    {
        juce::Rectangle<int> header, logo, status;
    };
    const Row rows[] = {
        { { 12, 12, 1016, 48 }, { 12, 21, 68, 30 }, { 90, 12, 582, 48 } }, // the default window: m 660, capped at 68
        { { 0, 0, 756, 48 }, { 0, 9, 60, 30 }, { 70, 0, 330, 48 } },       // m 400: 0.15 m = 60
        { { 0, 0, 456, 48 }, { 0, 9, 32, 30 }, { 42, 0, 58, 48 } },        // m 100: 48, but only m - 68 = 32
        { { 0, 0, 400, 48 }, { 0, 9, 0, 30 }, { 10, 0, 34, 48 } },         // m 44: nothing left for a logo
        { { 5, 7, 756, 20 }, { 5, 16, 60, 2 }, { 75, 7, 330, 20 } },       // a low header
    };
    for (const auto& row : rows)
    {
        const auto cells = layoutHeader (row.header);
        EXPECT_EQ (cells[0], row.logo) << row.header.toString();
        EXPECT_EQ (cells[1], row.status) << row.header.toString();
    }
}

// The window paints its logo mark into cell 0: at 1040 x 680 the cell (12, 21, 68, 30) with its
// middle line at y 36.
TEST (EditorFrame, TheWindowPaintsTheLogoIntoItsCell)
{
    test::TempFolder folder;
    VeldmoranAudioProcessor processor (folder.get().getFullPathName());
    VeldmoranAudioProcessorEditor editor (processor);
    juce::Image image (juce::Image::RGB, 1040, 680, true, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        editor.paint (g);
    }
    const juce::Colour paper (0xffa9aaa5), dark (0xff515750), yellow (0xfff5db44);
    struct Probe
    {
        int x, y;
        juce::Colour expected;
    };
    const Probe probes[] = {
        { 13, 36, dark },    // bar 1, 0..1 of the width, mid -2..+2
        { 79, 37, dark },    // its right end (bar 10 too)
        { 80, 36, paper },   // right of the cell
        { 11, 36, paper },   // left of it
        { 59, 24, yellow },  // bar 7: 0.61..0.80, mid -13..0
        { 59, 46, yellow },  // bar 8: mid 0..+11, last row
        { 59, 47, paper },   // below it
        { 59, 22, paper },   // above bar 7
        { 22, 41, yellow },  // bar 3: 0.14..0.34, mid -2..+6
    };
    for (const auto& p : probes)
        EXPECT_EQ (image.getPixelAt (p.x, p.y), p.expected) << p.x << "," << p.y;
}

TEST (EditorFrame, EnabledStatesFollowWorkersSoundsAndTarget)
{
    struct Row
    {
        const char* name;
        std::function<void (DisplaySnapshot&)> set;
        EnabledStates expected; // clear sounds, clear target, learn MIDI, texture target
    };
    const Row rows[] = {
        { "idle, empty", [] (auto&) {}, { false, false, true, true } },
        { "sounds", [] (auto& s) { s.soundCount = 2; }, { true, false, true, true } },
        { "only missing sounds", [] (auto& s) { s.missingSoundCount = 1; }, { true, false, true, true } },
        { "an import running", [] (auto& s) { s.sampleAnalysisBusy = true; }, { true, false, true, true } },
        { "training", [] (auto& s) { s.trainingBusy = true; }, { false, false, false, true } },
        { "texture analysis", [] (auto& s) { s.textureAnalysisBusy = true; }, { false, false, true, false } },
        { "a target", [] (auto& s) { s.textureTargetActive = true; }, { false, true, true, true } },
        { "analysing a new target over an old one", [] (auto& s) { s.textureTargetActive = s.textureAnalysisBusy = true; },
          { false, true, true, false } },
    };
    for (const auto& row : rows)
    {
        DisplaySnapshot s;
        row.set (s);
        const auto e = enabledStatesOf (s);
        EXPECT_EQ (e.clearSounds, row.expected.clearSounds) << row.name;
        EXPECT_EQ (e.clearTextureTarget, row.expected.clearTextureTarget) << row.name;
        EXPECT_EQ (e.learnMidi, row.expected.learnMidi) << row.name;
        EXPECT_EQ (e.textureTarget, row.expected.textureTarget) << row.name;
    }
}

TEST (EditorFrame, TooltipsAppearAfterHalfASecondInsideTheWindow)
{
    test::TempFolder folder;
    VeldmoranAudioProcessor processor (folder.get().getFullPathName());
    VeldmoranAudioProcessorEditor editor (processor);
    EditorTooltipWindow* tooltips = nullptr;
    for (auto* child : editor.getChildren())
        if (auto* t = dynamic_cast<EditorTooltipWindow*> (child))
            tooltips = t;
    ASSERT_NE (tooltips, nullptr);
    EXPECT_EQ (tooltips->getDelayMs(), 500);
}
