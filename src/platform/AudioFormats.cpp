#include "platform/AudioFormats.h"

#include "platform/Mpg123AudioFormat.h"

namespace veldmoran
{
void registerAudioFormats (juce::AudioFormatManager& manager)
{
    manager.registerBasicFormats ();
    // The framework reads MP3 here only through a platform codec; libmpg123 stands in.
    if (manager.findFormatForFileExtension ("mp3") == nullptr)
        manager.registerFormat (new Mpg123AudioFormat (), false);
}
} // namespace veldmoran
