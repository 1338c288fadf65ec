/*
 * Returns the framework's per-user application-data folder, asked afresh on each call.
 */
#include "platform/UserFolders.h"

namespace veldmoran
{
juce::File userApplicationDataFolder ()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
}
} // namespace veldmoran
