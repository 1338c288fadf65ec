#pragma once

#include <juce_core/juce_core.h>

namespace veldmoran
{
// Number texts that never depend on the process's C or C++ locale. The framework formats a
// double through a stream that takes the C++ global locale, so a host (or any plug-in beside
// us) that installs the user's locale would give it a decimal comma and digit grouping. These
// give the framework's own texts as the classic locale writes them, byte for byte.

// As juce::String (value, decimals): fixed notation with exactly that many decimals (1 to 40).
juce::String fixedDecimalText (double value, int decimals);

// As a juce::var holding the double converts itself to text (the form the framework's
// ValueTree::createXml writes for a double property).
juce::String frameworkDoubleText (double value);

// The value with that many significant digits in the shortest of fixed and scientific
// notation ("%.*g").
juce::String significantDigitsText (double value, int digits);
} // namespace veldmoran
