/*
 * Subclass of the real processor that lets a test block until worker results land. Each override
 * runs the base handler first and only then signals its event, so a test that wakes from a wait
 * sees the processor state already updated.
 */
#pragma once

#include "processor/VeldmoranAudioProcessor.h"

namespace veldmoran::test
{
// The real processor, announcing each worker result once the processor has taken it in.
class AnnouncingProcessor : public VeldmoranAudioProcessor
{
public:
    using VeldmoranAudioProcessor::VeldmoranAudioProcessor;

    // With the default constructor each event resets when a wait returns, so one wait consumes one
    // callback.
    juce::WaitableEvent imported, textureAnalysed, trained;

    void sampleImportFinished (std::shared_ptr<const SampleLibrarySnapshot> snapshot, const ImportReport& report) override
    {
        VeldmoranAudioProcessor::sampleImportFinished (std::move (snapshot), report);
        imported.signal();
    }
    void textureTargetAnalysed (TextureTarget target, const TextureTargetResult& result) override
    {
        VeldmoranAudioProcessor::textureTargetAnalysed (std::move (target), result);
        textureAnalysed.signal();
    }
    void rhythmTrainingFinished (TrainingResult result, const TrainingStatus& status) override
    {
        VeldmoranAudioProcessor::rhythmTrainingFinished (std::move (result), status);
        trained.signal();
    }
};
} // namespace veldmoran::test
