#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace veldmoran::test
{
// A processor's state chunk as the host gets it.
inline juce::MemoryBlock save (juce::AudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// The tree inside a chunk; invalid when the bytes hold none.
inline juce::ValueTree chunkTree (const juce::MemoryBlock& block)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    return xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree();
}

// A tree wrapped as the host's chunk, as our writer wraps it.
inline juce::MemoryBlock toChunk (const juce::ValueTree& tree)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), block);
    return block;
}
} // namespace veldmoran::test
