#include "platform/AudioFormats.h"

#include "platform/Mpg123AudioFormat.h"
#include "platform/VorbisFileAudioFormat.h"

namespace veldmoran
{
void registerAudioFormats (juce::AudioFormatManager& manager)
{
    // The framework's basic formats, except its Ogg reader, which seeks the system's
    // libvorbisfile into damaged data (see VorbisFileAudioFormat.h).
    manager.registerFormat (new juce::WavAudioFormat (), true);
    manager.registerFormat (new juce::AiffAudioFormat (), false);
    manager.registerFormat (new juce::FlacAudioFormat (), false);
    manager.registerFormat (new VorbisFileAudioFormat (), false);
    // The framework reads MP3 here only through a platform codec; libmpg123 stands in.
    manager.registerFormat (new Mpg123AudioFormat (), false);
}
} // namespace veldmoran
