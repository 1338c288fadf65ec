/*
 * Locale-independent ASCII case folding for juce::String and byte strings, plus a natural-order
 * comparison, an extension check and a file-pattern expander built on it. Each routine folds only
 * A-Z and a-z and leaves every other code point as it is, so results do not depend on the process
 * locale. compareNaturalIgnoringAsciiCase walks both strings in step, hands runs of digits to one
 * of two helpers depending on a leading zero, and otherwise compares folded characters one at a
 * time.
 */
#include "platform/AsciiCase.h"

namespace veldmoran
{
juce::String asciiLower (const juce::String& text)
{
    juce::String lower;
    // Reserves the source's UTF-8 size, which the result shares since only single-byte ASCII
    // letters change.
    lower.preallocateBytes (text.getNumBytesAsUTF8 ());
    // Walks code points up to the terminator; non-ASCII characters are appended unchanged.
    for (auto p = text.getCharPointer (); !p.isEmpty ();)
        lower += asciiLower (p.getAndAdvance ());
    return lower;
}

std::string asciiLowerBytes (std::string_view text)
{
    std::string lower (text);
    // Works byte by byte; UTF-8 multi-byte sequences use only bytes at or above 0x80, which
    // asciiLower leaves alone.
    for (auto& c : lower)
        c = asciiLower (c);
    return lower;
}

bool equalsIgnoringAsciiCase (const juce::String& a, const juce::String& b)
{
    auto p = a.getCharPointer ();
    auto q = b.getCharPointer ();
    // Both pointers advance together; the loop ends at the first mismatch or when both reach the
    // terminator at once, e.g. ".MID" and ".mid" fold alike and end together. A shorter string
    // mismatches when its terminator meets the other's next character.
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
    // Folds both sides into new strings, then uses the framework's case-sensitive search.
    return asciiLower (text).contains (asciiLower (word));
}

namespace
{
constexpr bool isAsciiDigit (juce::juce_wchar c) noexcept
{
    return c >= '0' && c <= '9';
}

constexpr bool isAsciiSpace (juce::juce_wchar c) noexcept
{
    // Space plus the control characters 9 to 13: tab, line feed, vertical tab, form feed and
    // carriage return.
    return c == ' ' || (c >= 9 && c <= 13);
}

constexpr bool isAsciiLetterOrDigit (juce::juce_wchar c) noexcept
{
    return isAsciiDigit (c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr juce::juce_wchar asciiUpper (juce::juce_wchar c) noexcept
{
    return c >= 'a' && c <= 'z' ? (juce::juce_wchar) (c - 'a' + 'A') : c;
}

using Chars = juce::String::CharPointerType;

// Runs of digits without leading zeros: the longer run is the larger number; at equal length
// the first differing digit decides.
int compareDigitRuns (Chars s1, Chars s2) noexcept
{
    // bias remembers the first differing digit while both runs continue, but run length overrides
    // it. Example: "129" vs "123" ends with bias 1; "99" vs "123" returns -1 when the first run
    // ends at its third character.
    for (int bias = 0;;)
    {
        const auto c1 = s1.getAndAdvance ();
        const auto c2 = s2.getAndAdvance ();
        const bool digit1 = isAsciiDigit (c1);
        const bool digit2 = isAsciiDigit (c2);
        if (!(digit1 || digit2))
            return bias;
        if (!digit1)
            return -1;
        if (!digit2)
            return 1;
        if (c1 != c2 && bias == 0)
            bias = c1 < c2 ? -1 : 1;
    }
}

// Runs of digits where one starts with a zero: compared digit by digit, as fractions.
int compareDigitRunsFromTheLeft (Chars s1, Chars s2) noexcept
{
    for (;;)
    {
        const auto c1 = s1.getAndAdvance ();
        const auto c2 = s2.getAndAdvance ();
        const bool digit1 = isAsciiDigit (c1);
        const bool digit2 = isAsciiDigit (c2);
        if (!(digit1 || digit2))
            return 0;
        if (!digit1)
            return -1;
        if (!digit2)
            return 1;
        // Example: "05" vs "1" returns -1 at the first digit; "012" vs "01" returns 1 because the
        // second run ends first.
        if (c1 != c2)
            return c1 < c2 ? -1 : 1;
    }
}

Chars skipSpaces (Chars p) noexcept
{
    while (isAsciiSpace (*p))
        ++p;
    return p;
}
} // namespace

int compareNaturalIgnoringAsciiCase (const juce::String& a, const juce::String& b) noexcept
{
    auto s1 = a.getCharPointer ();
    auto s2 = b.getCharPointer ();
    for (bool first = true;; first = false)
    {
        const bool space1 = isAsciiSpace (*s1);
        const bool space2 = isAsciiSpace (*s2);
        // The first round skips leading whitespace on either side without comparing it; later, a
        // whitespace mismatch decides: a string that has ended sorts first, otherwise whitespace
        // sorts before any other character, so "a b" comes before "ab".
        if (!first && space1 != space2)
        {
            if (s1.isEmpty ())
                return -1;
            if (s2.isEmpty ())
                return 1;
            return space2 ? 1 : -1;
        }
        if (space1)
            s1 = skipSpaces (s1);
        if (space2)
            s2 = skipSpaces (s2);

        if (isAsciiDigit (*s1) && isAsciiDigit (*s2))
        {
            // A leading zero on either side switches to the fraction-like comparison; a result of
            // 0 falls through to the character loop, which then steps over the equal digits one by
            // one.
            const auto result = (*s1 == '0' || *s2 == '0') ? compareDigitRunsFromTheLeft (s1, s2)
                                                            : compareDigitRuns (s1, s2);
            if (result != 0)
                return result;
        }

        const auto c1 = asciiUpper (s1.getAndAdvance ());
        const auto c2 = asciiUpper (s2.getAndAdvance ());
        // Equal folded characters continue; equal terminators mean the strings are equal.
        if (c1 == c2)
        {
            if (c1 == 0)
                return 0;
            continue;
        }
        const bool alphaNum1 = isAsciiLetterOrDigit (c1);
        const bool alphaNum2 = isAsciiLetterOrDigit (c2);
        // A letter or digit sorts after any other character, e.g. '_' before 'a'; between two of
        // the same kind the folded code points decide.
        if (alphaNum2 && !alphaNum1)
            return -1;
        if (alphaNum1 && !alphaNum2)
            return 1;
        return c1 < c2 ? -1 : 1;
    }
}

bool hasExtensionIgnoringAsciiCase (const juce::String& path, const juce::String& extension)
{
    // A dot is prefixed when missing, so an empty extension or "." alone is under two characters
    // and matches nothing.
    const auto wanted = extension.startsWithChar ('.') ? extension : "." + extension;
    if (wanted.length () < 2)
        return false;
    // lastIndexOfChar gives -1 without a separator, so adding 1 makes the whole path the name.
    const auto name = path.substring (path.lastIndexOfChar (juce::File::getSeparatorChar ()) + 1);
    // Compares the name's last characters, dot included: "song.MID" with "mid" compares ".MID" to
    // ".mid" and matches.
    return name.length () >= wanted.length ()
        && equalsIgnoringAsciiCase (name.substring (name.length () - wanted.length ()), wanted);
}

juce::String withCapitalPatterns (const juce::String& patterns)
{
    juce::StringArray listed;
    // Split on ';', with entries trimmed and empty ones dropped, so "*.mid; ;*.midi" yields two
    // patterns.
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
        // The original comes first, then its capital form; addIfNotAlreadyThere skips an already
        // capital pattern such as "*.TXT" and any repeat.
        result.addIfNotAlreadyThere (pattern);
        result.addIfNotAlreadyThere (juce::String::fromUTF8 (upper.c_str ()));
    }
    return result.joinIntoString (";");
}
} // namespace veldmoran
