/*
 * Stress-tests the plug-in's editor against a running audio thread. The test loads the plug-in,
 * looks up four parameters by name and starts a thread that calls processBlock at real-time pace
 * under a playing head, moving each parameter on every block. Meanwhile the main thread creates,
 * shows and destroys the editor a hundred times, draining the message queue after each step. It
 * checks the window size at every opening, that blocks were processed, and that all output stayed
 * finite.
 */
#include <gtest/gtest.h>

#include "support/PluginHost.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace juce
{
// Declared here so the test can call it. Passing true makes it return false instead of waiting
// when nothing is queued.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

// Delivers every message already queued, without waiting for new ones.
void deliverQueuedMessages()
{
    // The bound of 100000 stops the loop if messages keep arriving as fast as they are handled.
    for (int i = 0; i < 100000; ++i)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            return;
}

class PlayingHead final : public juce::AudioPlayHead
{
public:
    // Reports a steady 120 BPM, 4/4 transport at the sample count the audio thread keeps. At 120
    // BPM there are two quarters per second, so 96000 samples at 48 kHz give 4.0 quarters and a
    // last bar start of 4.0.
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        const auto now = samples.load();
        info.setBpm (120.0);
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setIsPlaying (true);
        info.setTimeInSamples (now);
        const auto quarters = (double) now / kRate * 2.0;
        info.setPpqPosition (quarters);
        info.setPpqPositionOfLastBarStart (std::floor (quarters / 4.0) * 4.0);
        return info;
    }
    std::atomic<juce::int64> samples { 0 };
};

// Returns the first parameter whose name, cut to 64 characters, matches exactly, or nullptr if
// none does.
juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (64) == name)
            return p;
    return nullptr;
}
} // namespace

// The window is opened and closed a hundred times while the audio thread
// plays and automates the four rails, as a DAW does during playback.
TEST (HostEditor, OpensAndClosesAHundredTimesWhileAudioPlaysAndAutomationMovesTheRails)
{
    juce::String error;
    auto plugin = veldmoran::host::loadPlugin (kRate, kBlock, error);
    ASSERT_NE (plugin, nullptr) << error;
    ASSERT_TRUE (plugin->hasEditor());

    std::vector<juce::AudioProcessorParameter*> rails;
    for (const char* name : { "Activity", "Evolution", "Species", "Vozedad" })
    {
        rails.push_back (parameterNamed (*plugin, name));
        ASSERT_NE (rails.back(), nullptr) << name;
    }

    PlayingHead head;
    plugin->setPlayHead (&head);
    plugin->prepareToPlay (kRate, kBlock);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<bool> finite { true };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, kBlock);
        juce::MidiBuffer midi;
        // Blocks come at the pace a DAW's audio thread keeps. Unpaced, the thread moved the rails
        // as fast as the machine allowed, and on an idle machine the window's updates of them
        // never let the message queue run empty.
        const auto period = std::chrono::duration<double> (kBlock / kRate);
        const auto start = std::chrono::steady_clock::now();
        while (! stop.load())
        {
            std::this_thread::sleep_until (start + std::chrono::duration_cast<std::chrono::steady_clock::duration> (
                                                       period * blocks.load()));
            const int b = blocks.load();
            for (std::size_t r = 0; r < rails.size(); ++r)
                rails[r]->setValueNotifyingHost ((float) ((b * 7 + (int) r * 13) % 101) / 100.0f);
            buffer.clear();
            midi.clear();
            plugin->processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < kBlock; ++i)
                    if (! std::isfinite (buffer.getSample (ch, i)))
                        finite.store (false);
            head.samples += kBlock;
            blocks.fetch_add (1);
        }
    });

    int opened = 0;
    for (int round = 0; round < 100; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr) << "round " << round;
        editor->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        editor->setVisible (true);
        deliverQueuedMessages();
        if (editor->getWidth() == 1040 && editor->getHeight() == 680)
            ++opened;
        editor.reset();
        // Draining again after the deletion lets queued messages run before the next window opens.
        deliverQueuedMessages();
    }

    // The audio thread uses both the plug-in and the head, so it is stopped and joined before
    // resources are released and the head is detached.
    stop.store (true);
    audio.join();
    plugin->releaseResources();
    plugin->setPlayHead (nullptr);

    EXPECT_EQ (opened, 100) << "the plug-in's window reports its default size every time";
    EXPECT_GT (blocks.load(), 0);
    EXPECT_TRUE (finite.load());
}
