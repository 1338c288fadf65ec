#pragma once

#include "processor/StateChunk.h"
#include "processor/VeldmoranAudioProcessor.h"
#include "support/WorkerGate.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace veldmoran::test
{
// A processor whose worker results pass a gate the test controls before the processor takes
// them, and which records what the sample import delivers. Results are taken on the worker
// threads while their services hold their locks: open the gate before anything that cancels
// or clears a worker (a restore, a clear), or that call waits for ever.
class GatedProcessor : public VeldmoranAudioProcessor
{
public:
    using VeldmoranAudioProcessor::VeldmoranAudioProcessor;

    ~GatedProcessor() override
    {
        // The workers write into this object's members: they stop before the members go.
        results.open();
        stopWorkers();
    }

    WorkerGate results;
    // Counts the sample import's results once the processor has taken them.
    WorkerGate imports;

    // Restores a state and waits until its restore import's result has been taken, so nothing
    // the test publishes or reads afterwards is overwritten by it. A state that names no sound
    // starts no import, so there is nothing to wait for. Needs a valid state, the results gate
    // open and no other import in flight.
    bool restoreAndSettle (const void* data, int sizeInBytes)
    {
        const auto before = imports.finishedCount();
        setStateInformation (data, sizeInBytes);
        if (! startsImport (data, sizeInBytes))
            return true;
        return imports.waitForFinished (before + 1);
    }

    bool restoreAndSettle (const juce::MemoryBlock& block)
    {
        return restoreAndSettle (block.getData(), (int) block.getSize());
    }

    struct Delivery
    {
        std::shared_ptr<const SampleLibrarySnapshot> snapshot;
        ImportReport report;
    };

    void sampleImportFinished (std::shared_ptr<const SampleLibrarySnapshot> snapshot, const ImportReport& report) override
    {
        {
            const std::lock_guard<std::mutex> lock (deliveryMutex);
            deliveries.push_back ({ snapshot, report });
        }
        results.pass();
        VeldmoranAudioProcessor::sampleImportFinished (std::move (snapshot), report);
        results.finish();
        imports.finish();
    }

    void rhythmTrainingFinished (TrainingResult result, const TrainingStatus& status) override
    {
        results.pass();
        VeldmoranAudioProcessor::rhythmTrainingFinished (std::move (result), status);
        results.finish();
    }

    void textureTargetAnalysed (TextureTarget target, const TextureTargetResult& result) override
    {
        results.pass();
        VeldmoranAudioProcessor::textureTargetAnalysed (std::move (target), result);
        results.finish();
    }

    std::size_t deliveryCount()
    {
        const std::lock_guard<std::mutex> lock (deliveryMutex);
        return deliveries.size();
    }

    Delivery delivery (std::size_t index)
    {
        const std::lock_guard<std::mutex> lock (deliveryMutex);
        return index < deliveries.size() ? deliveries[index] : Delivery {};
    }

private:
    // The processor's own rule on the state as the test hands it over.
    static bool startsImport (const void* data, int sizeInBytes)
    {
        const auto xml = getXmlFromBinary (data, sizeInBytes);
        if (xml == nullptr)
            return false;
        const auto custom = juce::ValueTree::fromXml (*xml).getChildWithName (stateIds::customState);
        return restoreStartsImport (readSampleStates (custom, readStateVersion (custom)));
    }

    std::mutex deliveryMutex;
    std::vector<Delivery> deliveries;
};
} // namespace veldmoran::test
