/*
 * Formats doubles with std::to_chars, which never consults a locale, and reproduces the
 * framework's shape of number text. frameworkDoubleText uses scientific notation with 15 decimals
 * outside (1e-5, 1e6). Inside that range it uses a fixed decimal count chosen from the magnitude.
 * Both results are then trimmed by reducedAsFrameworkDoes.
 */
#include "platform/NumberText.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string>

namespace veldmoran
{
namespace
{
// Room for any double in fixed notation with up to 40 decimals: 309 digits, sign, point.
using Buffer = std::array<char, 360>;

juce::String charsText (double value, std::chars_format format, int precision)
{
    Buffer buffer;
    const auto result = std::to_chars (buffer.data(), buffer.data() + buffer.size(), value, format, precision);
    // A result that does not fit the buffer gives "0" rather than a partial text.
    if (result.ec != std::errc())
        return "0";
    return juce::String (buffer.data(), (size_t) (result.ptr - buffer.data()));
}

// The framework's trimming of a number text: trailing zeros of the fraction (one kept after
// the point), a "+" and leading zeros of the exponent, an exponent of zero altogether.
std::string reducedAsFrameworkDoes (const std::string& text)
{
    const std::size_t end = text.size();
    std::size_t trimStart = end, trimEnd = end, exponentTrimStart = end, exponentTrimEnd = end;
    char current = '\0';

    // Walks back from the last character; index 0 is never examined. Example: "0.5000" moves
    // trimStart over the three trailing zeros, stops at '.', and gives "0.5".
    for (std::size_t c = end - 1; c > 0; --c)
    {
        current = text[c];
        if (current == '0' && c + 1 == trimStart)
        {
            --trimStart;
        }
        else if (current == '.')
        {
            // A fraction of only zeros keeps one: "2.0000" becomes "2.0".
            if (trimStart == c + 1 && trimStart != end && text[trimStart] == '0')
                ++trimStart;
            break;
        }
        else if (current == 'e' || current == 'E')
        {
            auto next = c + 1;
            if (next != end)
            {
                if (text[next] == '-')
                    ++next;
                exponentTrimStart = next;
                if (next != end && text[next] == '+')
                    ++next;
                exponentTrimEnd = next;
            }
            while (next != end && text[next++] == '0')
                exponentTrimEnd = next;
            // Example "1.500000000000000e+06": the exponent's '+' and '0' are cut, then the
            // mantissa's zeros, giving "1.5e6"; an all-zero exponent such as "e+00" goes together
            // with its 'e'.
            if (exponentTrimEnd == end)
                exponentTrimStart = c;
            trimStart = c;
            trimEnd = trimStart;
        }
    }

    const auto part = [&text] (std::size_t from, std::size_t to) { return text.substr (from, to - from); };
    // Fraction zeros are cut only when the scan ended at a point, so an integer text such as "100"
    // stays whole.
    if ((trimStart != trimEnd && current == '.') || exponentTrimStart != exponentTrimEnd)
    {
        if (trimStart == trimEnd)
            return part (0, exponentTrimStart) + part (exponentTrimEnd, end);
        if (exponentTrimStart == exponentTrimEnd)
            return part (0, trimStart) + part (trimEnd, end);
        if (trimEnd == exponentTrimStart)
            return part (0, trimStart) + part (exponentTrimEnd, end);
        return part (0, trimStart) + part (trimEnd, exponentTrimStart) + part (exponentTrimEnd, end);
    }
    return text;
}

juce::String reduced (const juce::String& text)
{
    const auto bytes = reducedAsFrameworkDoes (text.toStdString());
    return juce::String (bytes.data(), bytes.size());
}
} // namespace

juce::String fixedDecimalText (double value, int decimals)
{
    // Decimals outside 1 to 40 are clamped, so 0 gives one decimal.
    return charsText (value, std::chars_format::fixed, juce::jlimit (1, 40, decimals));
}

juce::String significantDigitsText (double value, int digits)
{
    return charsText (value, std::chars_format::general, digits);
}

juce::String frameworkDoubleText (double value)
{
    // Infinities and NaN give to_chars' own texts, such as "inf" and "nan".
    if (! std::isfinite (value))
        return charsText (value, std::chars_format::general, 6);

    const auto magnitude = std::abs (value);
    if (magnitude >= 1.0e6 || magnitude <= 1.0e-5)
        return reduced (charsText (value, std::chars_format::scientific, 15));

    // Whole values in range print with one decimal: 3 gives "3.0".
    if ((double) (int) value == value)
        return fixedDecimalText (value, 1);

    // Every band gives 16 significant digits: 0.25 takes 16 decimals, "0.2500000000000000", which
    // reduces to "0.25".
    const int decimals = magnitude < 1.0e-4 ? 20
                         : magnitude < 1.0e-3 ? 19
                         : magnitude < 1.0e-2 ? 18
                         : magnitude < 1.0e-1 ? 17
                         : magnitude < 1.0    ? 16
                         : magnitude < 1.0e1  ? 15
                         : magnitude < 1.0e2  ? 14
                         : magnitude < 1.0e3  ? 13
                         : magnitude < 1.0e4  ? 12
                         : magnitude < 1.0e5  ? 11
                                              : 10;
    return reduced (fixedDecimalText (value, decimals));
}
} // namespace veldmoran
