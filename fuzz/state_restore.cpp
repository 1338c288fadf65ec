// libFuzzer target: any host state chunk is refused or restored without a
// crash, and whatever state it leaves is written and read back again.
#include "processor/VeldmoranAudioProcessor.h"

#include <juce_events/juce_events.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace
{
veldmoran::VeldmoranAudioProcessor* processor = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The restoring import keeps its feature cache under HOME: never the user's.
    char folder[] = "/tmp/kestravol-fuzz-XXXXXX";
    if (::mkdtemp (folder) == nullptr)
        std::abort();
    ::setenv ("HOME", folder, 1);
    juce::MessageManager::getInstance();
    // Built once: a processor starts four threads, far too slow per input.
    processor = new veldmoran::VeldmoranAudioProcessor (juce::String (folder) + "/presets");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > (std::size_t) std::numeric_limits<int>::max())
        return 0;
    // Every restore publishes a new groove: the same one afterwards means the chunk was refused,
    // and a refused chunk changes nothing, so the state written last time still stands.
    const auto before = processor->getPublishedRhythm();
    processor->setStateInformation (data, (int) size);
    if (processor->getPublishedRhythm() == before)
        return 0;

    juce::MemoryBlock saved;
    processor->getStateInformation (saved);
    if (saved.getSize() <= 9)
        std::abort(); // the writer always writes a chunk
    processor->setStateInformation (saved.getData(), (int) saved.getSize());
    juce::MemoryBlock again;
    processor->getStateInformation (again);
    if (again.getSize() <= 9)
        std::abort();

    // No message loop runs here: free the replaced snapshots ourselves.
    processor->releaseRetiredSnapshots();
    return 0;
}
