#pragma once

#include <juce_core/juce_core.h>

namespace veldmoran
{
// The per-user application-data folder (%APPDATA% on Windows, ~/.config on Linux).
juce::File userApplicationDataFolder ();
} // namespace veldmoran
