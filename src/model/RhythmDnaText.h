#pragma once

#include "model/RhythmDna.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veldmoran
{

// Texts longer than this are refused before any parsing; exactly 4 MiB is accepted.
inline constexpr std::size_t rhythmDnaTextLimitBytes = 4u * 1024u * 1024u;

// Whitespace-delimited token reader over a text. Never reads outside the view and
// never depends on the global locale.
class RhythmDnaTokenStream
{
public:
    explicit RhythmDnaTokenStream (std::string_view text) noexcept : source (text) {}

    // False once any read has failed (like a stream's fail state).
    bool good () const noexcept { return ok; }

    bool readToken (std::string_view& token) noexcept;
    bool readUnsigned32 (std::uint32_t& value) noexcept;
    bool readUnsigned64 (std::uint64_t& value) noexcept;
    bool readDouble (double& value) noexcept;
    // A double-quoted string with backslash escapes, or a bare token.
    bool readQuotedString (std::string& value);
    // True when anything but whitespace remains.
    bool hasMoreTokens () const noexcept;

private:
    void skipWhitespace () noexcept;
    bool fail () noexcept;

    std::string_view source;
    std::size_t position = 0;
    bool ok = true;
};

// Reads the next token; true when the stream is still good and it equals keyword exactly.
bool expectKeyword (RhythmDnaTokenStream& stream, std::string_view keyword);

// Reads one VELOCITY or MICROTIMING block into the six distributions.
bool readRoleDistributions (RhythmDnaTokenStream& stream, std::string* error, std::string_view keyword,
                            RoleDistributions& distributions);

// The text, or the empty string when the model does not validate.
std::string serializeRhythmDna (const RhythmDna& model);

// The model when the text is well formed and validates (error emptied); otherwise
// no model and the first failure's text.
std::optional<RhythmDna> parseRhythmDna (std::string_view text, std::string* error = nullptr);

} // namespace veldmoran
