/*
 * Tests isValidUtf8 on hand-picked byte strings at each boundary of the encoded forms and against
 * a golden table from a strict reference decoder, and tests textFromUtf8OrBytes, which turns
 * outside text into one character per code point when the whole text is well-formed UTF-8 and into
 * one character per byte otherwise. Failures print either the case name or the bytes in hex.
 */
#include <gtest/gtest.h>

#include "platform/Utf8.h"
#include "reference/golden/Utf8Golden.h"

#include <string>
#include <vector>

using namespace veldmoran;

namespace
{
// Renders each byte as two lowercase hex digits and a space, so bytes 0xc2 0x80 print as "c2 80 "
// and a failing golden case stays readable even when it is not text.
std::string hex (std::string_view bytes)
{
    std::string text;
    for (const char c : bytes)
    {
        static const char digits[] = "0123456789abcdef";
        const auto b = static_cast<unsigned char> (c);
        text += digits[b >> 4];
        text += digits[b & 15];
        text += ' ';
    }
    return text;
}
} // namespace

TEST (Utf8, BoundariesOfEachForm)
{
    struct Case
    {
        const char* what;
        std::string_view bytes;
        bool valid;
    };
    using namespace std::string_view_literals;
    // The cases come in pairs around one limit: the lowest valid value of each length next to its
    // overlong form, both edges of the surrogate range, and the top code point next to the first
    // one beyond it. Truncated sequences are checked both at the end of the input and when
    // followed by ASCII.
    const Case cases[] = {
        {"empty", ""sv, true},
        {"embedded nul", "a\0b"sv, true},
        {"two bytes, lowest", "\xc2\x80"sv, true},
        {"two bytes, overlong", "\xc1\xbf"sv, false},
        {"three bytes, lowest", "\xe0\xa0\x80"sv, true},
        {"three bytes, overlong", "\xe0\x9f\xbf"sv, false},
        {"last before the surrogates", "\xed\x9f\xbf"sv, true},
        {"first surrogate", "\xed\xa0\x80"sv, false},
        {"last surrogate", "\xed\xbf\xbf"sv, false},
        {"first after the surrogates", "\xee\x80\x80"sv, true},
        {"four bytes, lowest", "\xf0\x90\x80\x80"sv, true},
        {"four bytes, overlong", "\xf0\x8f\xbf\xbf"sv, false},
        {"U+10FFFF", "\xf4\x8f\xbf\xbf"sv, true},
        {"U+110000", "\xf4\x90\x80\x80"sv, false},
        {"F5 lead", "\xf5\x80\x80\x80"sv, false},
        {"lone continuation", "a\x80"sv, false},
        {"cut at the end", "ok \xe2\x82"sv, false},
        {"cut by ascii", "\xe2\x82z"sv, false},
        {"runs of FF inside markup", "<a/>\xff\xff\xff<b/>"sv, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ (isValidUtf8 (c.bytes), c.valid) << c.what;
}

TEST (Utf8, AgreesWithAStrictReferenceDecoder)
{
    for (const auto& c : utf8golden::cases)
        EXPECT_EQ (isValidUtf8 (c.bytes), c.valid) << hex (c.bytes);
}

// An exception's text becomes one character per code point when it is UTF-8, and one per
// byte otherwise (a Latin-1 path); a null text is empty.
TEST (Utf8, OutsideTextIsDecodedOnlyWhenWellFormed)
{
    struct Case
    {
        const char* what;
        const char* text;
        std::vector<juce::juce_wchar> expected;
    };
    // One invalid sequence anywhere sends the whole text down the byte path; for example,
    // "a\xe2\x86" becomes 'a', 0xe2 and 0x86 rather than 'a' and a partial character.
    const std::vector<Case> cases {
        {"ascii", "disk full", {'d', 'i', 's', 'k', ' ', 'f', 'u', 'l', 'l'}},
        {"utf-8 path", "/k\xc3\xa4\xe2\x86\x91", {'/', 'k', 0xe4, 0x2191}},
        {"latin-1 path", "/k\xe4t", {'/', 'k', 0xe4, 't'}},
        {"cut sequence at the end", "a\xe2\x86", {'a', 0xe2, 0x86}},
        {"null", nullptr, {}},
    };
    for (const auto& c : cases)
    {
        const auto text = textFromUtf8OrBytes (c.text);
        ASSERT_EQ (text.length(), (int) c.expected.size()) << c.what;
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ (text[(int) i], c.expected[i]) << c.what << " at " << i;
    }
}
