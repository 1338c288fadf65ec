/*
 * Builds a processor carrying a dense groove for the benchmarks, plus a helper that shows it in a
 * view. The constructor raises density and chaos to the top, flushes pending updates, generates a
 * DoubleTime variation, publishes 32 sounds, then draws 64 points into each of eight bars. Member
 * order matters: the GUI initialiser comes first, so it is constructed before the processor and
 * destroyed after it. The folder also comes before the processor, because the processor is built
 * from the folder's path.
 */
#pragma once

#include "library/SampleLibrarySnapshot.h"
#include "processor/VeldmoranAudioProcessor.h"
#include "view/VeldmoranView.h"

#include <juce_events/juce_events.h>

#include <memory>

namespace veldmoran::bench
{
// A processor with a busy groove (full Activity, Double Time), 32 sounds and
// 64 drawn hits in each of the first eight bars (the 512-override limit).
struct DenseGroove
{
    const juce::ScopedJuceInitialiser_GUI juce;
    juce::File folder = juce::File::createTempFile ("kestravol-bench");
    std::unique_ptr<VeldmoranAudioProcessor> processor = std::make_unique<VeldmoranAudioProcessor> (folder.getFullPathName());

    DenseGroove()
    {
        auto& tree = processor->getParameterTree();
        tree.getParameter ("density")->setValueNotifyingHost (1.0f);
        tree.getParameter ("chaos")->setValueNotifyingHost (1.0f);
        // Applies the parameter changes synchronously, so generateVariation sees full density and
        // chaos.
        processor->handleUpdateNowIfNeeded();
        processor->generateVariation (VariationFamily::DoubleTime, 0);

        LibraryEntries sounds;
        for (int i = 0; i < 32; ++i)
        {
            auto sample = std::make_shared<PreparedSample>();
            sample->id = "sound" + std::to_string (i);
            sample->displayName = juce::String ("Sound ") + juce::String (i);
            // tone runs from 0 to 1 across the 32 sounds. Sound 0 gets centroid 300 Hz and
            // transient 1; sound 31 gets 5300 Hz and transient 0.
            const float tone = (float) i / 31.0f;
            sample->features.rms = 0.1f + 0.2f * tone;
            sample->features.centroidHz = 300.0f + 5000.0f * tone;
            sample->features.transientStrength = 1.0f - tone;
            sample->features.highRatio = tone;
            sample->features.decaySeconds = 0.1f + 0.5f * tone;
            sounds.push_back (sample);
        }
        processor->publishLibrary (buildLibrarySnapshot (std::move (sounds)));

        for (std::uint64_t bar = 0; bar < 8; ++bar)
        {
            std::vector<DrawnGroovePoint> points;
            for (int i = 0; i < 64; ++i)
                points.push_back ({ bar, (i % 16) * 0.25 + 0.125, (std::uint8_t) (i / 16 + 2), 0.7f });
            processor->drawGroovePoints (points.data(), points.size());
        }
    }

    ~DenseGroove()
    {
        // The processor is destroyed before its folder is deleted.
        processor.reset();
        folder.deleteRecursively();
    }
};

// The view at its default size with its overlays on, showing the groove's snapshot in mode.
inline void showGroove (VeldmoranView& view, const DenseGroove& groove, ViewMode mode)
{
    view.enableOverlayDrawers();
    view.setSize (1040, 600);
    view.setDisplaySnapshot (groove.processor->makeDisplaySnapshot());
    view.setViewMode (mode);
}
} // namespace veldmoran::bench
