#pragma once

#include <cstddef>
#include <cstdint>

namespace veldmoran
{
// Strict UTF-8: shortest forms only, no surrogates (U+D800..U+DFFF), nothing above U+10FFFF.
// Bytes from outside (file names, file contents) pass this before they become a juce::String,
// which would otherwise decode them lossily into a different text.
inline bool isValidUtf8 (const char* text, std::size_t size) noexcept
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (text);
    std::size_t i = 0;
    while (i < size)
    {
        const unsigned char lead = bytes[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        std::size_t extra = 0;
        std::uint32_t low = 0; // smallest code point this length may carry
        std::uint32_t value = 0;
        if (lead >= 0xC2 && lead <= 0xDF)
        {
            extra = 1;
            low = 0x80;
            value = lead & 0x1Fu;
        }
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
            extra = 2;
            low = 0x800;
            value = lead & 0x0Fu;
        }
        else if (lead >= 0xF0 && lead <= 0xF4)
        {
            extra = 3;
            low = 0x10000;
            value = lead & 0x07u;
        }
        else
        {
            return false; // a continuation byte, an overlong lead (C0, C1) or beyond F4
        }

        if (size - i <= extra)
            return false;
        for (std::size_t k = 1; k <= extra; ++k)
        {
            const unsigned char next = bytes[i + k];
            if ((next & 0xC0u) != 0x80u)
                return false;
            value = (value << 6) | (next & 0x3Fu);
        }
        if (value < low || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}
} // namespace veldmoran
