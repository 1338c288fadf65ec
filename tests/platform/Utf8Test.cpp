#include <gtest/gtest.h>

#include "platform/Utf8.h"
#include "reference/golden/Utf8Golden.h"

#include <string>

using namespace veldmoran;

namespace
{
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
