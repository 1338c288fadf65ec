#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <string_view>

namespace veldmoran
{
// Letter case folding of A-Z alone, the same under every locale. File-name extensions and the
// keywords we look for are ASCII; the framework folds case through towlower/towupper, which
// under a Turkish locale turn "I" into a dotless "ı" and "i" into a dotted "İ", so ".MID" would
// not equal ".mid". Every other character is left as it is.
constexpr juce::juce_wchar asciiLower (juce::juce_wchar c) noexcept
{
    return c >= 'A' && c <= 'Z' ? (juce::juce_wchar) (c - 'A' + 'a') : c;
}

constexpr char asciiLower (char c) noexcept
{
    return c >= 'A' && c <= 'Z' ? (char) (c - 'A' + 'a') : c;
}

constexpr char asciiUpper (char c) noexcept
{
    return c >= 'a' && c <= 'z' ? (char) (c - 'a' + 'A') : c;
}

juce::String asciiLower (const juce::String& text);
std::string asciiLowerBytes (std::string_view text);

bool equalsIgnoringAsciiCase (const juce::String& a, const juce::String& b);
bool bytesEqualIgnoringAsciiCase (std::string_view a, std::string_view b) noexcept;
bool containsIgnoringAsciiCase (const juce::String& text, const juce::String& word);

// The framework's natural order, String::compareNatural without case, exactly as it orders
// under the "C" locale, whatever the locale: letters fold, and digits, spaces, letters and
// digits are told apart, as ASCII only. (Under a Turkish locale the framework's own puts
// "İ" (U+0130) where "i" stood, past every ASCII letter.) Negative, 0 or positive.
int compareNaturalIgnoringAsciiCase (const juce::String& a, const juce::String& b) noexcept;

// Whether the path's last part ends with the extension (given with or without its leading '.')
// right after a '.', by ASCII case folding: the framework's File::hasFileExtension without its
// locale. An empty extension matches nothing.
bool hasExtensionIgnoringAsciiCase (const juce::String& path, const juce::String& extension);

// File chooser patterns ("*.mid;*.midi") with each pattern also in capitals ("*.mid;*.MID;
// *.midi;*.MIDI"). The Linux dialogs match patterns by letter case, and the framework's own
// chooser folds case through the locale, both for the pattern and the name, so a capital
// name is matched by the capital pattern under every locale.
juce::String withCapitalPatterns (const juce::String& patterns);
} // namespace veldmoran
