#include "platform/AudioFormats.h"

namespace veldmoran
{
void registerAudioFormats (juce::AudioFormatManager& manager)
{
    manager.registerBasicFormats();
}
} // namespace veldmoran
