#pragma once

#include <juce_core/juce_core.h>

#include <string_view>

namespace veldmoran
{
// True when the bytes are well-formed UTF-8: no stray or missing continuation bytes, no
// overlong forms, no surrogates (U+D800..U+DFFF) and nothing above U+10FFFF. The
// framework's UTF-8 reader walks past the end of a buffer on malformed bytes and decodes
// others lossily, so outside bytes (file contents, file names) pass this before they
// become a juce::String.
bool isValidUtf8 (std::string_view bytes) noexcept;

// A C string from outside our control (an exception's what(), often holding a path): decoded
// as UTF-8 when it is well-formed, otherwise one character per byte, never read past its end.
juce::String textFromUtf8OrBytes (const char* text);
} // namespace veldmoran
