#include <benchmark/benchmark.h>

#include "processor/StateChunk.h"
#include "processor/VeldmoranAudioProcessor.h"

#include <juce_events/juce_events.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace
{
using veldmoran::VeldmoranAudioProcessor;

// Counts the sample import's results once the processor has taken them, so a restore's import
// is over before the next one starts.
class CountingProcessor : public VeldmoranAudioProcessor
{
public:
    using VeldmoranAudioProcessor::VeldmoranAudioProcessor;

    ~CountingProcessor() override { stopWorkers(); }

    void sampleImportFinished (std::shared_ptr<const veldmoran::SampleLibrarySnapshot> snapshot,
                               const veldmoran::ImportReport& report) override
    {
        VeldmoranAudioProcessor::sampleImportFinished (std::move (snapshot), report);
        {
            const std::lock_guard<std::mutex> lock (mutex);
            ++taken;
        }
        changed.notify_all();
    }

    std::uint64_t importsTaken()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return taken;
    }

    void waitForImports (std::uint64_t count)
    {
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait (lock, [&] { return taken >= count; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t taken = 0;
};

// A project naming `count` sounds that are all gone, as a moved project does: every other one
// carries an exact identity, the rest only a path.
juce::MemoryBlock chunkNamingSounds (VeldmoranAudioProcessor& processor, int count)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    auto tree = juce::ValueTree::fromXml (*xml);
    auto custom = tree.getChildWithName (veldmoran::stateIds::customState);
    for (int i = 0; i < count; ++i)
    {
        juce::ValueTree sample (veldmoran::stateIds::sample);
        sample.setProperty ("path", "/nonexistent/kestravol-bench/sound-" + juce::String (i) + ".wav", nullptr);
        if (i % 2 == 0)
        {
            sample.setProperty ("id", juce::String::toHexString ((juce::int64) i + 1), nullptr);
            sample.setProperty ("sourceStartFrame", "0", nullptr);
            sample.setProperty ("sourceEndFrame", "48000", nullptr);
            sample.setProperty ("exactIdentity", "1", nullptr);
        }
        sample.setProperty ("missing", "1", nullptr);
        custom.appendChild (sample, nullptr);
    }
    block.reset();
    juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), block);
    return block;
}

struct TempFolder
{
    juce::File file = juce::File::createTempFile ("kestravol-bench");
    ~TempFolder() { file.deleteRecursively(); }
    juce::String path() const { return file.getFullPathName(); }
};

// Restores a project naming `count` sounds and waits for its import.
void restoreNamingSounds (CountingProcessor& processor, int count)
{
    const auto chunk = chunkNamingSounds (processor, count);
    const auto taken = processor.importsTaken();
    processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
    processor.waitForImports (taken + 1);
}

void reportPerSound (benchmark::State& state)
{
    state.counters["per_sound"] =
        benchmark::Counter ((double) state.range (0), benchmark::Counter::kIsIterationInvariantRate
                                                          | benchmark::Counter::kInvert);
}
} // namespace

// A host restores a project on the message thread: the cost must stay linear in its sounds.
static void BM_StateRestore (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const TempFolder folder;
    CountingProcessor processor (folder.path());
    const auto chunk = chunkNamingSounds (processor, (int) state.range (0));
    for (auto _ : state)
    {
        const auto taken = processor.importsTaken();
        processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
        state.PauseTiming();
        processor.waitForImports (taken + 1);
        state.ResumeTiming();
    }
    reportPerSound (state);
}
BENCHMARK (BM_StateRestore)->Arg (1000)->Arg (10000)->Arg (100000)->Unit (benchmark::kMillisecond)->UseRealTime();

// The same until the restore's import has landed: its bookkeeping runs under the processor
// mutex, which a host save right after the restore waits for.
static void BM_StateRestoreUntilImported (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const TempFolder folder;
    CountingProcessor processor (folder.path());
    const auto chunk = chunkNamingSounds (processor, (int) state.range (0));
    for (auto _ : state)
    {
        const auto taken = processor.importsTaken();
        processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
        processor.waitForImports (taken + 1);
    }
    reportPerSound (state);
}
BENCHMARK (BM_StateRestoreUntilImported)
    ->Arg (1000)
    ->Arg (10000)
    ->Arg (100000)
    ->Unit (benchmark::kMillisecond)
    ->UseRealTime();

// Hosts save on every project save and often on their own: linear in the sounds named.
static void BM_StateSave (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const TempFolder folder;
    CountingProcessor processor (folder.path());
    restoreNamingSounds (processor, (int) state.range (0));
    for (auto _ : state)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        benchmark::DoNotOptimize (block.getData());
    }
    reportPerSound (state);
}
BENCHMARK (BM_StateSave)->Arg (1000)->Arg (10000)->Arg (100000)->Unit (benchmark::kMillisecond)->UseRealTime();

// The window takes a snapshot every 33 ms on the message thread; with a project whose sounds
// are all gone it must cost no more than with one sound.
static void BM_DisplaySnapshotMissingSounds (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const TempFolder folder;
    CountingProcessor processor (folder.path());
    restoreNamingSounds (processor, (int) state.range (0));
    for (auto _ : state)
        benchmark::DoNotOptimize (processor.makeDisplaySnapshot());
    state.counters["missing"] = processor.makeDisplaySnapshot().missingSoundCount;
}
BENCHMARK (BM_DisplaySnapshotMissingSounds)->Arg (2000)->Arg (20000)->Arg (200000)->Unit (benchmark::kMillisecond);

// Restore (until imported) and save of a project naming one sound by a path of "/." segments
// (argument: their count): linear in the path up to the longest a system names (16,383 pairs);
// past it the entry is left out.
static void BM_StateRestoreDotSegmentPath (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const TempFolder folder;
    CountingProcessor processor (folder.path());
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    auto tree = juce::ValueTree::fromXml (*xml);
    juce::ValueTree sample (veldmoran::stateIds::sample);
    sample.setProperty ("path", juce::String::repeatedString ("/.", (int) state.range (0)) + "/", nullptr);
    tree.getChildWithName (veldmoran::stateIds::customState).appendChild (sample, nullptr);
    juce::MemoryBlock chunk;
    juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), chunk);
    const bool imports = state.range (0) < 16384;
    for (auto _ : state)
    {
        const auto taken = processor.importsTaken();
        processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
        if (imports)
            processor.waitForImports (taken + 1);
        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
        benchmark::DoNotOptimize (saved.getData());
    }
}
BENCHMARK (BM_StateRestoreDotSegmentPath)->Arg (1638)->Arg (16383)->Arg (100000)->Unit (benchmark::kMillisecond)->UseRealTime();
