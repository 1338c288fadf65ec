/*
 * Shows the processor's status text in a strip along the bottom of the window. It takes a display
 * snapshot every 33 ms and again on each change message from the processor, and it repaints only
 * when the text has changed.
 */
#include "editor/VeldmoranAudioProcessorEditor.h"

#include "editor/UiFonts.h"
#include "processor/DisplaySnapshot.h"
#include "processor/VeldmoranAudioProcessor.h"

namespace veldmoran
{
VeldmoranAudioProcessorEditor::VeldmoranAudioProcessorEditor (VeldmoranAudioProcessor& p)
    : AudioProcessorEditor (p), processor (p)
{
    setLookAndFeel (&lookAndFeel);
    setResizable (true, true);
    setResizeLimits (880, 600, 1600, 1060);
    setSize (1040, 680);

    processor.addChangeListener (this);
    timerCallback();
    startTimer (33);
}

VeldmoranAudioProcessorEditor::~VeldmoranAudioProcessorEditor()
{
    stopTimer();
    processor.removeChangeListener (this);
    setLookAndFeel (nullptr);
}

void VeldmoranAudioProcessorEditor::timerCallback()
{
    // Counted on every refresh, including the constructor's first one and those started by change
    // messages.
    ++refreshCount;
    try
    {
        auto snapshot = processor.makeDisplaySnapshot();
        // Comparing first keeps an unchanged status from causing a repaint 30 times a second.
        if (snapshot.statusText != shownStatus)
        {
            shownStatus = std::move (snapshot.statusText);
            repaint();
        }
    }
    catch (...)
    {
        // Out of memory while building the snapshot: keep showing the last one.
    }
}

void VeldmoranAudioProcessorEditor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    timerCallback();
}

void VeldmoranAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (findColour (juce::ResizableWindow::backgroundColourId));
    g.setColour (findColour (juce::Label::textColourId));
    g.setFont (makeUiFont (12.0f, uiFontRegular, 0.0f));
    // A 32-pixel strip at the bottom with 16 pixels each side. Text too long for it is cut short
    // with an ellipsis.
    g.drawText (shownStatus, getLocalBounds().removeFromBottom (32).reduced (16, 0),
                juce::Justification::centredLeft, true);
}
} // namespace veldmoran
