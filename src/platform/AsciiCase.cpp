#include "platform/AsciiCase.h"

namespace veldmoran
{
juce::String asciiLower (const juce::String& text)
{
    juce::String lower;
    lower.preallocateBytes (text.getNumBytesAsUTF8 ());
    for (auto p = text.getCharPointer (); !p.isEmpty ();)
        lower += asciiLower (p.getAndAdvance ());
    return lower;
}

std::string asciiLowerBytes (std::string_view text)
{
    std::string lower (text);
    for (auto& c : lower)
        c = asciiLower (c);
    return lower;
}

bool equalsIgnoringAsciiCase (const juce::String& a, const juce::String& b)
{
    auto p = a.getCharPointer ();
    auto q = b.getCharPointer ();
    for (;;)
    {
        const auto c = asciiLower (p.getAndAdvance ());
        if (c != asciiLower (q.getAndAdvance ()))
            return false;
        if (c == 0)
            return true;
    }
}

bool bytesEqualIgnoringAsciiCase (std::string_view a, std::string_view b) noexcept
{
    if (a.size () != b.size ())
        return false;
    for (std::size_t i = 0; i < a.size (); ++i)
        if (asciiLower (a[i]) != asciiLower (b[i]))
            return false;
    return true;
}

bool containsIgnoringAsciiCase (const juce::String& text, const juce::String& word)
{
    return asciiLower (text).contains (asciiLower (word));
}

bool hasExtensionIgnoringAsciiCase (const juce::String& path, const juce::String& extension)
{
    const auto wanted = extension.startsWithChar ('.') ? extension : "." + extension;
    if (wanted.length () < 2)
        return false;
    const auto name = path.substring (path.lastIndexOfChar (juce::File::getSeparatorChar ()) + 1);
    return name.length () >= wanted.length ()
        && equalsIgnoringAsciiCase (name.substring (name.length () - wanted.length ()), wanted);
}

juce::String withCapitalPatterns (const juce::String& patterns)
{
    juce::StringArray listed;
    listed.addTokens (patterns, ";", {});
    listed.trim ();
    listed.removeEmptyStrings ();
    juce::StringArray result;
    for (const auto& pattern : listed)
    {
        const auto bytes = pattern.toStdString ();
        std::string upper (bytes);
        for (auto& c : upper)
            c = asciiUpper (c);
        result.addIfNotAlreadyThere (pattern);
        result.addIfNotAlreadyThere (juce::String::fromUTF8 (upper.c_str ()));
    }
    return result.joinIntoString (";");
}
} // namespace veldmoran
