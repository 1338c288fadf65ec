#pragma once

#include <string_view>

namespace veldmoran
{
// True when the bytes are well-formed UTF-8: no stray or missing continuation bytes, no
// overlong forms, no surrogates (U+D800..U+DFFF) and nothing above U+10FFFF. The
// framework's UTF-8 reader walks past the end of a buffer on malformed bytes and decodes
// others lossily, so outside bytes (file contents, file names) pass this before they
// become a juce::String.
bool isValidUtf8 (std::string_view bytes) noexcept;
} // namespace veldmoran
