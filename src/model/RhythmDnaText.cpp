/*
 * Converts a RhythmDna to and from a line-based text form. The text has a version header, then
 * quoted ID and NAME, STEPS, a POSITIONS count with one POSITION line each, VELOCITY and
 * MICROTIMING blocks of per-role VALUES lines, a PHRASE line and END. The writer accepts only
 * models that validate and writes doubles with 17 significant digits so they read back exactly.
 * The reader pulls whitespace-separated tokens through RhythmDnaTokenStream, whose ok flag stays
 * false after the first failure. Each section sets its own error text, and the finished model must
 * still pass validate. Number conversion goes through from_chars and to_chars, so the global
 * locale has no effect.
 */
#include "model/RhythmDnaText.h"

#include "platform/Utf8.h"

#include <charconv>
#include <system_error>

namespace veldmoran
{

namespace
{
// The classic locale's white space, independent of the global locale.
constexpr bool isSpaceByte (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr bool isDigitByte (char c) noexcept
{
    return c >= '0' && c <= '9';
}

template <typename Unsigned> bool parseUnsignedToken (std::string_view token, Unsigned& value) noexcept
{
    // The digit loop rejects signs and every other byte. from_chars then rejects values too large
    // for the type, such as 4294967296 for a 32-bit value.
    if (token.empty ())
        return false;
    for (const char c : token)
        if (!isDigitByte (c))
            return false;
    Unsigned v{};
    const auto [end, ec] = std::from_chars (token.data (), token.data () + token.size (), v, 10);
    if (ec != std::errc{} || end != token.data () + token.size ())
        return false;
    value = v;
    return true;
}

bool parseDoubleToken (std::string_view token, double& value) noexcept
{
    std::string_view digits = token;
    // from_chars rejects a leading '+', so it is removed from the token that is parsed. A '-' is
    // kept for from_chars and skipped only for the first-character test. So "+0.5" reads as 0.5,
    // "-.25" as -0.25, and "-inf" fails.
    if (!token.empty () && token.front () == '+')
        digits = token = token.substr (1);
    else if (!token.empty () && token.front () == '-')
        digits = token.substr (1);
    // Decimal numbers only: no "inf", "nan" or hexadecimal forms.
    if (digits.empty () || !(isDigitByte (digits.front ()) || digits.front () == '.'))
        return false;
    double v = 0.0;
    const auto [end, ec] =
        std::from_chars (token.data (), token.data () + token.size (), v, std::chars_format::general);
    if (ec != std::errc{} || end != token.data () + token.size ())
        return false;
    value = v;
    return true;
}

void appendUnsigned (std::string& out, std::uint64_t v)
{
    // 24 bytes hold the 20 digits of the largest 64-bit value.
    char buffer[24];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), v);
    out.append (buffer, result.ptr);
}

// Seventeen significant digits in the general notation ("%.17g" in the C locale),
// so every finite double reads back to the same bits.
void appendDouble (std::string& out, double v)
{
    // 40 bytes fit 17 digits, a sign, a point and an exponent. Every double written here is
    // finite, because the writer runs only on models that validate, and validate requires every
    // double to be finite.
    char buffer[40];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), v, std::chars_format::general, 17);
    out.append (buffer, result.ptr);
}

void appendQuoted (std::string& out, std::string_view text)
{
    out.push_back ('"');
    // A quote or backslash is written after a backslash, and readQuotedString drops that
    // backslash. Every other byte, including spaces and newlines, is written as is.
    for (const char c : text)
    {
        if (c == '"' || c == '\\')
            out.push_back ('\\');
        out.push_back (c);
    }
    out.push_back ('"');
}

void appendDistributions (std::string& out, std::string_view keyword, const RoleDistributions& distributions)
{
    out.append (keyword);
    // The reader requires this count to equal rhythmRoleCount.
    out.append (" 6\n");
    for (std::size_t r = 0; r < distributions.size (); ++r)
    {
        out.append ("VALUES ");
        appendUnsigned (out, r);
        out.push_back (' ');
        appendUnsigned (out, distributions[r].size ());
        for (const auto& entry : distributions[r])
        {
            out.push_back (' ');
            appendDouble (out, entry.value);
            out.push_back (' ');
            appendDouble (out, entry.weight);
        }
        out.push_back ('\n');
    }
}

// Stops at the first failed read; entries read before it are already overwritten.
template <std::size_t N> bool readDoubles (RhythmDnaTokenStream& stream, std::array<double, N>& values)
{
    for (auto& v : values)
        if (!stream.readDouble (v))
            return false;
    return true;
}

} // namespace

void RhythmDnaTokenStream::skipWhitespace () noexcept
{
    while (position < source.size () && isSpaceByte (source[position]))
        ++position;
}

// Sets the flag that makes every later read fail.
bool RhythmDnaTokenStream::fail () noexcept
{
    ok = false;
    return false;
}

bool RhythmDnaTokenStream::readToken (std::string_view& token) noexcept
{
    // After a failure, reads return false without moving the position.
    if (!ok)
        return false;
    skipWhitespace ();
    // Running out of input counts as a failure.
    if (position >= source.size ())
        return fail ();
    const std::size_t start = position;
    // A token runs up to the next white space, so it may hold any other byte.
    while (position < source.size () && !isSpaceByte (source[position]))
        ++position;
    token = source.substr (start, position - start);
    return true;
}

bool RhythmDnaTokenStream::readUnsigned32 (std::uint32_t& value) noexcept
{
    std::string_view token;
    if (!readToken (token) || !parseUnsignedToken (token, value))
        return fail ();
    return true;
}

bool RhythmDnaTokenStream::readUnsigned64 (std::uint64_t& value) noexcept
{
    std::string_view token;
    if (!readToken (token) || !parseUnsignedToken (token, value))
        return fail ();
    return true;
}

bool RhythmDnaTokenStream::readDouble (double& value) noexcept
{
    std::string_view token;
    if (!readToken (token) || !parseDoubleToken (token, value))
        return fail ();
    return true;
}

bool RhythmDnaTokenStream::readQuotedString (std::string& value)
{
    if (!ok)
        return false;
    skipWhitespace ();
    if (position >= source.size ())
        return fail ();
    // An unquoted value is taken as a single token, so it can hold no white space and cannot be
    // empty.
    if (source[position] != '"')
    {
        std::string_view token;
        if (!readToken (token))
            return false;
        value.assign (token);
        return true;
    }

    ++position;
    std::string text;
    // A backslash takes the next byte literally, so "a\"b" gives a"b. Reaching the end of input,
    // whether before the closing quote or right after a backslash, fails the stream.
    for (;;)
    {
        if (position >= source.size ())
            return fail ();
        char c = source[position++];
        if (c == '"')
            break;
        if (c == '\\')
        {
            if (position >= source.size ())
                return fail ();
            c = source[position++];
        }
        text.push_back (c);
    }
    value = std::move (text);
    return true;
}

bool RhythmDnaTokenStream::hasMoreTokens () const noexcept
{
    // Only looks ahead and consumes nothing; used for the check for data after END.
    for (std::size_t i = position; i < source.size (); ++i)
        if (!isSpaceByte (source[i]))
            return true;
    return false;
}

bool expectKeyword (RhythmDnaTokenStream& stream, std::string_view keyword)
{
    std::string_view token;
    // Matches whole tokens exactly, with case.
    return stream.readToken (token) && stream.good () && token == keyword;
}

bool readRoleDistributions (RhythmDnaTokenStream& stream, std::string* error, std::string_view keyword,
                            RoleDistributions& distributions)
{
    // Builds texts such as "Invalid VELOCITY value".
    auto failWith = [&] (std::string_view suffix)
    {
        std::string text = "Invalid ";
        text.append (keyword);
        text.append (suffix);
        return failWithText (error, text);
    };

    std::uint64_t roleCount = 0;
    if (!expectKeyword (stream, keyword) || !stream.readUnsigned64 (roleCount) || roleCount != rhythmRoleCount)
        return failWith (" role count");

    for (std::uint64_t r = 0; r < rhythmRoleCount; ++r)
    {
        std::uint64_t index = 0;
        std::uint64_t count = 0;
        // The index must equal r, so VALUES lines must appear in role order. The count is capped
        // before assign, which bounds the allocation the text can request.
        if (!expectKeyword (stream, "VALUES") || !stream.readUnsigned64 (index) || index != r ||
            !stream.readUnsigned64 (count) || count > RhythmDna::maxDistributionSize)
            return failWith (" distribution header");

        auto& distribution = distributions[r];
        // Every entry is then overwritten by a read, so the fill value matters only when a read
        // fails partway.
        distribution.assign (static_cast<std::size_t> (count), WeightedValue{0.0, 1.0});
        for (auto& entry : distribution)
            if (!stream.readDouble (entry.value) || !stream.readDouble (entry.weight))
                return failWith (" value");
    }
    return true;
}

std::string serializeRhythmDna (const RhythmDna& model)
{
    // An invalid model gives an empty string, while valid output always starts with the header.
    if (!model.validate ())
        return {};

    std::size_t entries = 0;
    for (std::size_t r = 0; r < rhythmRoleCount; ++r)
        entries += model.velocityDistributions[r].size () + model.microtimingDistributions[r].size ();

    std::string out;
    // The reserve is only an estimate of about 24 bytes per written number; the string still grows
    // if it is short.
    out.reserve (256 + model.id.size () + model.name.size () + model.positions.size () * 8 * 24 + entries * 2 * 24);

    out.append ("VELDMORAN_RHYTHM_DNA ");
    // validate has already required the current schema version, so the cast writes that version.
    appendUnsigned (out, static_cast<std::uint64_t> (model.schemaVersion));
    out.append ("\nID ");
    appendQuoted (out, model.id);
    out.append ("\nNAME ");
    appendQuoted (out, model.name);
    out.append ("\nSTEPS ");
    appendUnsigned (out, model.stepsPerBar);
    out.append ("\nPOSITIONS ");
    appendUnsigned (out, model.positions.size ());
    out.push_back ('\n');

    for (const auto& p : model.positions)
    {
        out.append ("POSITION ");
        appendUnsigned (out, p.step);
        out.push_back (' ');
        appendDouble (out, p.probability);
        for (const double rp : p.roleProbability)
        {
            out.push_back (' ');
            appendDouble (out, rp);
        }
        out.push_back ('\n');
    }

    appendDistributions (out, "VELOCITY", model.velocityDistributions);
    appendDistributions (out, "MICROTIMING", model.microtimingDistributions);

    // The reader expects the same order: four densities, four silence probabilities, four fill
    // probabilities, repeat probability and fill intensity.
    out.append ("PHRASE");
    auto appendAll = [&out] (const auto& values)
    {
        for (const double v : values)
        {
            out.push_back (' ');
            appendDouble (out, v);
        }
    };
    appendAll (model.barDensity);
    appendAll (model.barSilenceProbability);
    appendAll (model.fillProbability);
    out.push_back (' ');
    appendDouble (out, model.repeatProbability);
    out.push_back (' ');
    appendDouble (out, model.fillIntensity);
    out.append ("\nEND\n");
    return out;
}

std::optional<RhythmDna> parseRhythmDna (std::string_view text, std::string* error)
{
    // The size limit is checked before any tokenising.
    if (text.size () > rhythmDnaTextLimitBytes)
    {
        setErrorText (error, "Serialized Vodozu RER exceeds the 4 MiB safety limit");
        return std::nullopt;
    }

    RhythmDna model;
    RhythmDnaTokenStream stream (text);

    std::uint32_t version = 0;
    // Any version other than the current one is rejected, including numbers too large for 32 bits.
    if (!expectKeyword (stream, "VELDMORAN_RHYTHM_DNA") || !stream.readUnsigned32 (version) ||
        version != static_cast<std::uint32_t> (RhythmDna::currentSchemaVersion))
    {
        setErrorText (error, "Invalid or unsupported Vodozu RER header");
        return std::nullopt;
    }
    model.schemaVersion = RhythmDna::currentSchemaVersion;

    // STEPS is only read here; validate checks its range at the end.
    if (!expectKeyword (stream, "ID") || !stream.readQuotedString (model.id) || !expectKeyword (stream, "NAME") ||
        !stream.readQuotedString (model.name) || !expectKeyword (stream, "STEPS") ||
        !stream.readUnsigned32 (model.stepsPerBar) ||
        // The id and name become framework strings, whose UTF-8 reader runs past the end
        // of malformed bytes; everything else in the text is ASCII tokens.
        !isValidUtf8 (model.id) || !isValidUtf8 (model.name))
    {
        setErrorText (error, "Invalid Vodozu RER identity or resolution");
        return std::nullopt;
    }

    std::uint64_t positionCount = 0;
    // The count is bounded before resizing, so the text cannot request a large allocation.
    if (!expectKeyword (stream, "POSITIONS") || !stream.readUnsigned64 (positionCount) || positionCount < 1 ||
        positionCount > RhythmDna::maxPositions)
    {
        setErrorText (error, "Invalid Vodozu RER position count");
        return std::nullopt;
    }
    model.resizePositions (static_cast<std::size_t> (positionCount));

    // Exactly positionCount POSITION lines follow, each with a step, a probability and one
    // probability per role.
    for (auto& p : model.positions)
    {
        if (!expectKeyword (stream, "POSITION") || !stream.readUnsigned32 (p.step) ||
            !stream.readDouble (p.probability))
        {
            setErrorText (error, "Invalid position distribution");
            return std::nullopt;
        }
        if (!readDoubles (stream, p.roleProbability))
        {
            setErrorText (error, "Invalid role probability");
            return std::nullopt;
        }
    }

    // readRoleDistributions writes its own error text.
    if (!readRoleDistributions (stream, error, "VELOCITY", model.velocityDistributions) ||
        !readRoleDistributions (stream, error, "MICROTIMING", model.microtimingDistributions))
        return std::nullopt;

    if (!expectKeyword (stream, "PHRASE"))
    {
        setErrorText (error, "Missing phrase distribution");
        return std::nullopt;
    }
    if (!readDoubles (stream, model.barDensity))
    {
        setErrorText (error, "Invalid phrase density");
        return std::nullopt;
    }
    if (!readDoubles (stream, model.barSilenceProbability))
    {
        setErrorText (error, "Invalid phrase silence probability");
        return std::nullopt;
    }
    if (!readDoubles (stream, model.fillProbability))
    {
        setErrorText (error, "Invalid phrase fill probability");
        return std::nullopt;
    }
    if (!stream.readDouble (model.repeatProbability) || !stream.readDouble (model.fillIntensity) ||
        !expectKeyword (stream, "END"))
    {
        setErrorText (error, "Invalid phrase distribution or terminator");
        return std::nullopt;
    }
    // Anything but white space after END is rejected.
    if (stream.hasMoreTokens ())
    {
        setErrorText (error, "Unexpected data after Vodozu RER terminator");
        return std::nullopt;
    }

    // validate covers what parsing skipped: the step range, duplicate steps and value ranges. Its
    // failure text becomes the error, and on success it clears the error.
    if (!model.validate (error))
        return std::nullopt;
    return model;
}

} // namespace veldmoran
