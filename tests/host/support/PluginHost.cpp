/*
 * Gives tests a JUCE host for the built VST3 bundle: scanBundle reads the bundle's descriptions
 * and loadPlugin instantiates the first one. readProgramList reaches the instance's IComponent
 * through an extensions visitor and walks the program lists of its IUnitInfo. pumpMessages and
 * pumpUntil run this thread's message queue so asynchronous plug-in work can finish. saveState,
 * splitHostState and toTree unwrap a saved state in layers: the host's XML, then the base64
 * component stream, then the plug-in's own chunk read back as a ValueTree.
 */
#include "PluginHost.h"

#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <thread>

namespace juce
{
// The platform's one-message dispatch, which JUCE declares only internally.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace veldmoran::host
{
juce::File pluginBundle()
{
    return juce::File (KESTRAVOL_VST3_BUNDLE);
}

juce::OwnedArray<juce::PluginDescription> scanBundle()
{
    juce::OwnedArray<juce::PluginDescription> types;
    juce::VST3PluginFormat format;
    // An empty result means the bundle is missing or its factory reports no classes; loadPlugin
    // turns that case into an error.
    format.findAllTypesForFile (types, pluginBundle().getFullPathName());
    return types;
}

std::unique_ptr<juce::AudioPluginInstance> loadPlugin (double sampleRate, int blockSize, juce::String& error)
{
    auto types = scanBundle();
    if (types.isEmpty())
    {
        error = "no plug-in found in " + pluginBundle().getFullPathName();
        return nullptr;
    }
    juce::VST3PluginFormat format;
    // Only the first description is instantiated; on failure JUCE returns null and writes its
    // reason into error.
    return format.createInstanceFromDescription (*types[0], sampleRate, blockSize, error);
}

namespace
{
struct ComponentFinder final : juce::ExtensionsVisitor
{
    // Only a VST3 instance calls this method, so for any other format component stays null.
    void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
    Steinberg::Vst::IComponent* component = nullptr;
};

juce::String fromString128 (const Steinberg::Vst::String128 text)
{
    // The caller zero-initialises the buffer, which keeps the text terminated when the plug-in
    // writes fewer than 128 units.
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
}
} // namespace

ProgramList readProgramList (juce::AudioPluginInstance& instance)
{
    ProgramList result;
    ComponentFinder finder;
    instance.getExtensions (finder);
    if (finder.component == nullptr)
        return result;

    Steinberg::Vst::IUnitInfo* units = nullptr;
    // A successful query adds a reference that the release below gives back; the early returns
    // hold no reference.
    if (finder.component->queryInterface (Steinberg::Vst::IUnitInfo::iid, reinterpret_cast<void**> (&units))
            != Steinberg::kResultOk
        || units == nullptr)
        return result;

    result.found = true;
    for (Steinberg::int32 list = 0; list < units->getProgramListCount(); ++list)
    {
        Steinberg::Vst::ProgramListInfo info {};
        if (units->getProgramListInfo (list, info) != Steinberg::kResultOk)
            continue;
        for (Steinberg::int32 i = 0; i < info.programCount; ++i)
        {
            Steinberg::Vst::String128 name {};
            if (units->getProgramName (info.id, i, name) == Steinberg::kResultOk)
                result.names.add (fromString128 (name));
            // The slot is counted even when its name cannot be read, so count may exceed
            // names.size().
            ++result.count;
        }
    }
    units->release();
    return result;
}

void pumpMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
    while (juce::Time::getMillisecondCounterHiRes() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

bool pumpUntil (const std::function<bool()>& done)
{
    // 600 rounds of 50 ms give the half-minute limit; the condition is checked once more after the
    // last round.
    for (int i = 0; i < 600; ++i)
    {
        if (done())
            return true;
        pumpMessages (50);
    }
    return done();
}

juce::MemoryBlock saveState (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock state;
    plugin.getStateInformation (state);
    return state;
}

HostState splitHostState (const juce::MemoryBlock& state)
{
    HostState split;
    split.outer = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    if (split.outer == nullptr)
        return split;
    juce::MemoryBlock component;
    if (auto* element = split.outer->getChildByName ("IComponent"))
        component.fromBase64Encoding (element->getAllSubText());
    // Fewer than 9 bytes cannot hold the marker and the length, so chunk and trailer stay empty.
    if (component.getSize() < 9)
        return split;
    // When the first four bytes, read little-endian, match the marker, the next four give the
    // chunk length; otherwise length is 0 and only the 9 leading bytes form the chunk.
    const auto length = (size_t) juce::ByteOrder::littleEndianInt (component.getData()) == 0x21324356u
                            ? (size_t) juce::ByteOrder::littleEndianInt (static_cast<char*> (component.getData()) + 4)
                            : 0;
    // Clamped to the stream: for a 40-byte stream with length 20 the chunk is 29 bytes and the
    // trailer 11.
    const auto chunkSize = std::min (component.getSize(), length + 9);
    split.chunk.append (component.getData(), chunkSize);
    split.trailer.append (static_cast<char*> (component.getData()) + chunkSize, component.getSize() - chunkSize);
    return split;
}

juce::ValueTree toTree (const juce::MemoryBlock& hostState)
{
    const auto chunk = splitHostState (hostState).chunk;
    const auto xml = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());
    // A chunk that is not JUCE binary XML gives an invalid ValueTree instead of failing.
    return xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree();
}

} // namespace veldmoran::host
