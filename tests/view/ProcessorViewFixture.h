/*
 * Builds a real processor, stopped under a hand-driven play head and prepared at 48 kHz, gives it
 * a library of six generated drum sounds, and pushes its display snapshot into the inherited view.
 * Tests then drive the view with synthetic mouse events and run single audio blocks to read the
 * trigger notices the processor queued. Any change to the processor's state reaches the view only
 * through refresh, which takes a fresh display snapshot.
 */
#pragma once

#include "support/LibraryFixtures.h"
#include "support/ManualPlayHead.h"
#include "support/TestSounds.h"
#include "view/ViewTestSupport.h"

#include <vector>

namespace veldmoran::test
{
// A real processor with its first groove and six sounds, stopped, and the view over it.
struct ProcessorViewFixture : ViewFixture
{
    static constexpr double rate = 48000.0;
    ManualPlayHead head;

    // The library is published after the processor is prepared, and refresh runs last so the
    // view's first snapshot already lists the six sounds.
    ProcessorViewFixture()
    {
        head.playing = false;
        processor->setPlayHead (&head);
        processor->prepareToPlay (rate, 512);
        processor->handleUpdateNowIfNeeded();
        std::vector<std::shared_ptr<const PreparedSample>> sounds;
        for (int i = 0; i < 6; ++i)
            sounds.push_back (veldmoran::testing::makeDrumSound (1, 2400, rate, 90.0f * (float) (i + 1), "s" + std::to_string (i)));
        processor->publishLibrary (makeLibrary (sounds));
        refresh();
    }

    // Clears the play head given in the constructor, so the processor is not left with the address
    // of head once the fixture's members are gone.
    ~ProcessorViewFixture() { processor->setPlayHead (nullptr); }

    void refresh() { view->setDisplaySnapshot (processor->makeDisplaySnapshot()); }

    // Builds a left-button event from the main mouse source, with the view as both the event and
    // the original component; both times are now, and position, mouse-down position, click count
    // and dragged flag come from the caller.
    juce::MouseEvent event (juce::Point<float> at, juce::Point<float> downAt, bool dragged = false, int clicks = 1)
    {
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(), at, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, view.get(), view.get(), now, downAt, now, clicks, dragged };
    }

    void click (juce::Point<float> at)
    {
        view->mouseDown (event (at, at));
        view->mouseUp (event (at, at));
    }

    // Runs the audio thread once and returns the trigger notices it sent.
    std::vector<HitTriggerNotice> playBlock()
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        processor->processBlock (buffer, midi);
        // At most 64 notices are read per block; n is the number actually read, so the returned
        // vector holds only those.
        HitTriggerNotice read[64];
        const int n = processor->getTriggerNoticeQueue().read (read, 64);
        return { read, read + n };
    }
};
} // namespace veldmoran::test
