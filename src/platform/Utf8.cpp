#include "platform/Utf8.h"

#include <cstddef>

namespace veldmoran
{
bool isValidUtf8 (std::string_view bytes) noexcept
{
    const auto size = bytes.size ();
    std::size_t i = 0;
    while (i < size)
    {
        const auto lead = static_cast<unsigned char> (bytes[i]);
        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        // The sequence length and the allowed range of the second byte, which is where
        // overlong forms, surrogates and values above U+10FFFF show.
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0; // below is overlong
            else if (lead == 0xED)
                high = 0x9F; // above are surrogates
        }
        else if (lead >= 0xF0 && lead <= 0xF4)
        {
            length = 4;
            if (lead == 0xF0)
                low = 0x90; // below is overlong
            else if (lead == 0xF4)
                high = 0x8F; // above is past U+10FFFF
        }
        else
            return false; // a continuation byte, C0/C1 (always overlong) or F5..FF

        if (size - i < length)
            return false;
        const auto second = static_cast<unsigned char> (bytes[i + 1]);
        if (second < low || second > high)
            return false;
        for (std::size_t k = 2; k < length; ++k)
        {
            const auto next = static_cast<unsigned char> (bytes[i + k]);
            if (next < 0x80 || next > 0xBF)
                return false;
        }
        i += length;
    }
    return true;
}

juce::String textFromUtf8OrBytes (const char* text)
{
    if (text == nullptr)
        return {};
    const std::string_view bytes (text);
    if (isValidUtf8 (bytes))
        return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
    return juce::String (bytes.data(), bytes.size());
}
} // namespace veldmoran
