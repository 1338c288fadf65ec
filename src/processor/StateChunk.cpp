/*
 * Converts plugin state between juce::ValueTree elements and the engine's types: rhythm events,
 * patterns, long-form settings and overrides, texture targets and sample references. Readers
 * tolerate missing or malformed properties by using defaults, clamping, or skipping entries.
 * Writers store doubles as exact text so a chunk reads back and writes again unchanged.
 * xmlNestingWithinLimit walks raw XML the way JUCE's reader tokenises it, and refuses text whose
 * nesting depth or attribute-building cost goes past what the writer produces. The path helpers
 * repeat JUCE's path cleaning so a saved sound path can be vetted before a File is made from it.
 */
#include "processor/StateChunk.h"

#include "platform/AsciiCase.h"
#include "platform/NumberText.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veldmoran
{
namespace
{
const juce::Identifier kId ("id");
const juce::Identifier kValue ("value");

// The framework's text-to-number reading (optional white space and "-", then
// decimal digits, wrapping), without its signed overflow on the most negative value.
template <typename Unsigned>
Unsigned readWrappedDigits (const juce::String& text, bool& negative)
{
    // Leading white space is skipped and only "-" is taken as a sign: "+5" stops at the "+" and
    // reads 0, "12abc" reads 12, and empty text reads 0.
    auto p = text.getCharPointer().findEndOfWhitespace();
    negative = *p == '-';
    if (negative)
        ++p;
    Unsigned v = 0;
    for (;;)
    {
        const auto c = p.getAndAdvance();
        if (c < '0' || c > '9')
            break;
        // Unsigned arithmetic wraps modulo 2^N, so overlong digit runs are defined: as 32 bits,
        // "4294967297" reads 1.
        v = (Unsigned) (v * 10u + (Unsigned) (c - '0'));
    }
    // Negating in the unsigned type gives the two's-complement pattern: "-2147483648" becomes
    // 2147483648, which the 32-bit caller turns into the most negative int32 with no signed
    // overflow.
    return negative ? (Unsigned) (Unsigned (0) - v) : v;
}

std::int32_t textToInt (const juce::String& text)
{
    bool negative = false;
    return (std::int32_t) readWrappedDigits<std::uint32_t> (text, negative);
}

std::int64_t textToInt64 (const juce::String& text)
{
    bool negative = false;
    return (std::int64_t) readWrappedDigits<std::uint64_t> (text, negative);
}

// A missing property gives the fallback, but a present non-numeric one reads as 0, not as the
// fallback.
std::int32_t intProperty (const juce::ValueTree& element, const juce::Identifier& name, std::int32_t fallback)
{
    const auto* value = element.getPropertyPointer (name);
    return value != nullptr ? textToInt (value->toString()) : fallback;
}

// The framework's text-to-double keeps only 18 characters after the decimal point, leading
// zeros included, so it cuts the digits our writer wrote for small values. A whole number text
// in the writer's form is read exactly; anything else as the framework reads it.
double textToDouble (const juce::String& text)
{
    const auto utf8 = text.toStdString();
    const char* first = utf8.data();
    const char* last = first + utf8.size();
    double value = 0.0;
    // from_chars skips no white space and takes no "+", so " 1.5" or "+1" fail here and go to
    // JUCE's reader. The exact path is used only when the whole text is consumed and is not empty.
    const auto [end, error] = std::from_chars (first, last, value, std::chars_format::general);
    if (error == std::errc() && end == last && end != first)
        return value;
    return text.getDoubleValue();
}

double doubleProperty (const juce::ValueTree& element, const juce::Identifier& name, double fallback)
{
    const auto* value = element.getPropertyPointer (name);
    return value != nullptr ? textToDouble (value->toString()) : fallback;
}

// Narrowing that gives nothing where the float would be infinite or NaN.
std::optional<float> narrowToFloat (double value)
{
    // Doubles from here up round to infinity.
    constexpr double overflow = 340282356779733661637539395458142568448.0; // 2^128 - 2^103
    if (! std::isfinite (value) || std::abs (value) >= overflow)
        return std::nullopt;
    return (float) value;
}

// An unrepresentable value gives NaN, not the fallback as in getFloatProperty; a missing property
// still gives the fallback.
float floatField (const juce::ValueTree& element, const juce::Identifier& name, float fallback)
{
    if (const auto narrowed = narrowToFloat (doubleProperty (element, name, (double) fallback)))
        return *narrowed;
    // The sanitiser repairs what cannot be narrowed.
    return std::numeric_limits<float>::quiet_NaN();
}

// Each key array lines up index for index with the field arrays in writeEventState and
// readEventState and with lockFields; reordering one without the others swaps fields in saved
// state.
const char* const kTextureKeys[] = { "textureBrightness", "textureTransient", "textureDecay", "textureSaturation" };
const char* const kFxKeys[] = { "fxFilterCutoff", "fxDelaySend", "fxReverbSend", "fxModulationDepth" };
const char* const kLockKeys[] = { "lockWhole",  "lockPosition", "lockRole",    "lockVelocity",
                                  "lockTiming", "lockSample",   "lockTexture", "lockFx" };

// Returns pointers into `hit`, valid only while it lives; writeEventState passes a copy because
// its event is const.
std::array<bool*, 8> lockFields (RhythmEvent& hit)
{
    return { &hit.lockWhole,  &hit.lockPosition, &hit.lockRole,    &hit.lockVelocity,
             &hit.lockTiming, &hit.lockSample,   &hit.lockTexture, &hit.lockFx };
}
// The four characters XML counts as white space.
bool isXmlSpace (char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isXmlNameChar (char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
           || c == ':' || c == '.';
}

bool isDigitOf (char c, bool hex)
{
    return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
}

// `at` must not exceed the text size; every caller here keeps its position at or before the end.
bool startsAt (std::string_view text, std::size_t at, std::string_view prefix)
{
    return text.substr (at).starts_with (prefix);
}

// Moves past the first `end` at or after `from`; false when there is none.
bool skipPast (std::string_view text, std::size_t& at, std::size_t from, std::string_view end)
{
    const auto found = text.find (end, from);
    if (found == std::string_view::npos)
        return false;
    // `at` changes only on success; on failure it is left where it was.
    at = found + end.size();
    return true;
}

// At an "&": moves past an entity of a form that reads as one character and gives the UTF-8 bytes
// the reader appends for it; false otherwise.
bool skipEntity (std::string_view text, std::size_t& at, std::uint32_t& decodedBytes)
{
    // `rest` starts just after the "&". Named entities compare in lower case against the lowered
    // input, so "&AMP;" is accepted as one byte.
    const auto rest = text.substr (at + 1);
    for (const std::string_view named : { "amp;", "quot;", "apos;", "lt;", "gt;" })
    {
        // The reader takes these in any letter case.
        if (rest.size() >= named.size()
            && std::equal (named.begin(), named.end(), rest.begin(),
                           [] (char a, char b) { return a == asciiLower (b); }))
        {
            at += 1 + named.size();
            decodedBytes = 1;
            return true;
        }
    }
    if (rest.empty() || rest[0] != '#')
        return false;
    // Numeric form: "&#x41;" has first at 2 and end at 4 with ";" at 4, reads code 65, advances
    // `at` by 6 past the whole reference and counts 1 byte.
    const bool hex = rest.size() > 1 && (rest[1] == 'x' || rest[1] == 'X');
    const std::size_t first = hex ? 2 : 1;
    std::size_t end = first;
    std::uint64_t code = 0;
    while (end < rest.size() && isDigitOf (rest[end], hex))
    {
        const char c = rest[end++];
        code = code * (hex ? 16u : 10u)
               + (std::uint64_t) (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    // The reader's own digit limits: past them it resumes at another place.
    if (end == first || end - first > (hex ? 8u : 12u) || end == rest.size() || rest[end] != ';')
        return false;
    at += 1 + end + 1;
    // The reader keeps the low 32 bits of the number as the character.
    const auto character = (std::uint32_t) code;
    // UTF-8 length of the character: "&#233;" takes 2 bytes, a code of 0x1F600 takes 4.
    decodedBytes = character < 0x80 ? 1 : character < 0x800 ? 2 : character < 0x10000 ? 3 : 4;
    return true;
}

// The framework's reader appends each reference and each plain run between them to an
// attribute value separately, and every append copies the whole value so far (its string
// grows to the exact size): a value costs the sum of its length after each append. Our
// writer escapes at most one character per reference. Its values with most references are
// sound paths (and a texture target's file name): at most 32,767 characters, the longest
// path Windows names. The dearest such path has a reference decoding to 3 UTF-8 bytes for
// every character: 32,767 appends of 3, 6, 9 ... bytes. The Vodozu RER text is longer (up to
// about 630,000 bytes) but holds at most 601 references (85 line breaks, the 4 quotes around
// its id and name and one per byte of those two 256-byte texts), so at most 1,203 appends of
// under 640,000 bytes each: less. A value past either bound is one our writer never wrote,
// and refusing it keeps the reader's cost linear in the size of the chunk.
constexpr std::uint64_t kMaxValueReferences = kMaxSoundPathUnits;
// The cost of appending 3, 6, 9 ... bytes for every reference, as 3n(n+1)/2: with n = 3 that is 3
// + 6 + 9 = 18.
constexpr std::uint64_t kMaxValueAppendBytes = 3 * kMaxValueReferences * (kMaxValueReferences + 1) / 2;

// Models the reader's cost of building one attribute value. `run` counts plain bytes since the
// last reference, `length` is the value so far, and `cost` sums the length after every append. For
// "ab&amp;c": appending the run "ab" gives length 2, cost 2; the reference gives length 3, cost 5;
// the final "c" gives length 4, cost 9, with 1 reference.
class ValueAppendCost
{
public:
    void plainByte() noexcept { ++run; }

    // False once the value holds more than our writer could write.
    bool reference (std::uint32_t decodedBytes) noexcept
    {
        endRun();
        ++references;
        append (decodedBytes);
        // Checked after every reference, so a value is refused as soon as it passes either bound
        // instead of at its closing quote.
        return references <= kMaxValueReferences && cost <= kMaxValueAppendBytes;
    }

    // A value without references is appended once, whatever its length.
    bool end() noexcept
    {
        endRun();
        // A value with no reference is one append, so its cost is not limited.
        return references == 0 || cost <= kMaxValueAppendBytes;
    }

private:
    void endRun() noexcept
    {
        if (run > 0)
            append (std::exchange (run, 0));
    }

    void append (std::uint64_t bytes) noexcept
    {
        length += bytes;
        cost += length;
    }

    std::uint64_t run = 0, length = 0, references = 0, cost = 0;
};

// `unterminated` means a comment or instruction opens but its end marker never follows; callers
// refuse the whole text then.
enum class Skipped
{
    nothing,
    comment,
    instruction,
    unterminated,
};

Skipped skipCommentOrInstruction (std::string_view text, std::size_t& at)
{
    if (startsAt (text, at, "<!--"))
        return skipPast (text, at, at + 4, "-->") ? Skipped::comment : Skipped::unterminated;
    if (startsAt (text, at, "<?"))
        return skipPast (text, at, at + 2, "?>") ? Skipped::instruction : Skipped::unterminated;
    return Skipped::nothing;
}
} // namespace

// True only once the root element closes, or is self-closing, within maxDepth and every value and
// text piece stays within the reference and append limits. Anything after the root is not
// examined.
bool xmlNestingWithinLimit (std::string_view text, int maxDepth)
{
    // The reader's text ends at the first NUL.
    text = text.substr (0, text.find ('\0'));
    const auto size = text.size();
    std::size_t p = 0;

    // Before the root: white space, comments, instructions and one DOCTYPE, which the reader
    // skips by counting angle brackets, quotes or not.
    bool doctypeSeen = false;
    // Prolog loop. Only the first DOCTYPE is skipped; a second one falls through to the element
    // check, where "!" is no name character and the text is refused.
    for (;;)
    {
        while (p < size && isXmlSpace (text[p]))
            ++p;
        const auto skipped = skipCommentOrInstruction (text, p);
        if (skipped == Skipped::unterminated)
            return false;
        if (skipped != Skipped::nothing)
            continue;
        if (! doctypeSeen && startsAt (text, p, "<!DOCTYPE"))
        {
            doctypeSeen = true;
            p += 9;
            // Counts brackets from one open: in "<!DOCTYPE a [<!ENTITY x 'y'>]>", the inner "<"
            // raises the count to 2 and each ">" lowers it, ending at 0 on the last ">". The loop
            // increment then moves p past it.
            for (int open = 1; open > 0; ++p)
            {
                if (p == size)
                    return false;
                open += text[p] == '<' ? 1 : text[p] == '>' ? -1 : 0;
            }
            continue;
        }
        break;
    }

    int depth = 0;
    for (;;)
    {
        // An element: "<" and its name at once, then attributes with quoted values.
        if (p == size || text[p] != '<' || p + 1 == size || ! isXmlNameChar (text[p + 1]))
            return false;
        ++p;
        while (p < size && isXmlNameChar (text[p]))
            ++p;
        bool opens = false;
        // Attributes must be name, optional spaces, "=", optional spaces, then a quoted value; an
        // attribute without a value is refused.
        for (;;)
        {
            while (p < size && isXmlSpace (text[p]))
                ++p;
            if (p == size)
                return false;
            if (startsAt (text, p, "/>"))
            {
                p += 2;
                break;
            }
            if (text[p] == '>')
            {
                ++p;
                opens = true;
                break;
            }
            if (! isXmlNameChar (text[p]))
                return false;
            while (p < size && isXmlNameChar (text[p]))
                ++p;
            while (p < size && isXmlSpace (text[p]))
                ++p;
            if (p == size || text[p] != '=')
                return false;
            ++p;
            while (p < size && isXmlSpace (text[p]))
                ++p;
            if (p == size || (text[p] != '"' && text[p] != '\''))
                return false;
            const char quote = text[p++];
            // A fresh cost for each attribute value, since the reader builds each value
            // separately.
            ValueAppendCost cost;
            for (;;)
            {
                if (p == size)
                    return false;
                if (text[p] == quote)
                {
                    ++p;
                    if (! cost.end())
                        return false;
                    break;
                }
                std::uint32_t decodedBytes = 0;
                if (text[p] != '&')
                {
                    cost.plainByte();
                    ++p;
                }
                else if (! skipEntity (text, p, decodedBytes) || ! cost.reference (decodedBytes))
                {
                    return false;
                }
            }
        }
        // Only an element that opens with ">" adds a level; "/>" adds none. With maxDepth 2,
        // "<a><b><c>" is refused at c.
        if (opens && ++depth > maxDepth)
            return false;
        // Depth stays 0 only when the root itself was self-closing, as in "<root/>".
        if (depth == 0)
            return true; // an empty root

        // Content up to the next element; close tags end levels.
        bool afterInstruction = false;
        // The reader collects text in a stream, at linear cost; our writer writes no text at
        // all, so a piece of text may hold as many references as a value, no more.
        std::uint64_t textReferences = 0;
        for (;;)
        {
            if (p == size)
                return false;
            const char c = text[p];
            if (c != '<')
            {
                // The reader never gets past an instruction followed by text.
                if (afterInstruction && ! isXmlSpace (c))
                    return false;
                std::uint32_t decodedBytes = 0;
                if (c != '&')
                    ++p;
                else if (! skipEntity (text, p, decodedBytes) || ++textReferences > kMaxValueReferences)
                    return false;
                continue;
            }
            // Each "<" ends a text piece, so the reference limit applies to each run of text
            // separately.
            textReferences = 0;
            const auto skipped = skipCommentOrInstruction (text, p);
            if (skipped == Skipped::unterminated)
                return false;
            if (skipped == Skipped::instruction)
                afterInstruction = true;
            if (skipped != Skipped::nothing)
                continue;
            afterInstruction = false;
            // CDATA sections are skipped whole and change no depth; the comment check above has
            // already handled "<!--".
            if (startsAt (text, p, "<![CDATA["))
            {
                if (! skipPast (text, p, p + 9, "]]>"))
                    return false;
                continue;
            }
            // The close tag's name is not compared with the open one: any "</...>" ends the
            // innermost level, and closing the root returns true at once.
            if (startsAt (text, p, "</"))
            {
                // The reader takes everything up to the next ">" as the close tag.
                if (! skipPast (text, p, p + 2, ">"))
                    return false;
                if (--depth == 0)
                    return true;
                continue;
            }
            // Anything else at "<" starts a child element, which the outer loop parses.
            break;
        }
    }
}

// Seventeen significant digits always read back to the same double. The value is stored as a
// String, so the tree holds text rather than a var double. The equality test also covers -0.0.
juce::var exactDoubleVar (double value)
{
    // The framework reads "-0" and subnormal values back as 0: write that, so a saved
    // chunk reads back and writes again unchanged.
    if (value == 0.0 || std::fpclassify (value) == FP_SUBNORMAL)
        return juce::String ("0");
    return significantDigitsText (value, 17);
}

// Rewrites every double property of the tree and its descendants as text. Each child is a
// ValueTree handle sharing the tree's data, so changes made through the loop copy reach the tree.
void writeDoublesAsText (juce::ValueTree& tree)
{
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName (i);
        if (const auto* value = tree.getPropertyPointer (name); value != nullptr && value->isDouble())
            tree.setProperty (name, frameworkDoubleText ((double) *value), nullptr);
    }
    for (auto child : tree)
        writeDoublesAsText (child);
}

// Returns nothing for text with no comma or grouping blank, leaving it to the usual reader.
// Otherwise the last "," or "." before any exponent is the decimal point and earlier ",", "." and
// grouping blanks are dropped. "1.234,5" becomes "1234.5", "1 234" becomes "1234", "1,5e3" becomes
// 1500, and "1,234" reads 1.234, since its only separator is taken as the point.
std::optional<double> readLocaleDecimalText (const juce::String& text)
{
    const auto isBlank = [] (juce::juce_wchar c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    const auto isGroupSpace = [] (juce::juce_wchar c) { return c == ' ' || c == 0xa0 || c == 0x202f; };

    std::u32string chars;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        chars.push_back ((char32_t) p.getAndAdvance());
    // Trims space and the ASCII controls tab to carriage return at both ends.
    std::size_t first = 0, last = chars.size();
    while (first < last && isBlank ((juce::juce_wchar) chars[first]))
        ++first;
    while (last > first && isBlank ((juce::juce_wchar) chars[last - 1]))
        --last;
    const auto number = chars.substr (first, last - first);

    // Only a comma or a grouping blank marks a text the framework would misread.
    if (number.find_first_of (U",\u00a0\u202f ") == std::u32string::npos)
        return std::nullopt;

    const auto exponentAt = std::min (number.find_first_of (U"eE"), number.size());
    const auto mantissa = number.substr (0, exponentAt);
    const auto pointAt = mantissa.find_last_of (U",.");
    std::string rewritten;
    for (std::size_t i = 0; i < number.size(); ++i)
    {
        const auto c = (juce::juce_wchar) number[i];
        const bool beforePoint = i < exponentAt && (pointAt == std::u32string::npos || i < pointAt);
        if (i == pointAt)
            rewritten.push_back ('.');
        else if (beforePoint && (c == ',' || c == '.' || isGroupSpace (c)))
            continue; // a grouping separator
        else if (c < 0x80)
            rewritten.push_back ((char) c);
        else
            return std::nullopt;
    }
    double value = 0.0;
    const char* begin = rewritten.data();
    const char* end = begin + rewritten.size();
    const auto [stop, error] = std::from_chars (begin, end, value, std::chars_format::general);
    // The rewritten text must parse completely; "1,5x" is refused.
    if (error != std::errc() || stop != end || stop == begin)
        return std::nullopt;
    return value;
}

// Only string values of param children are touched; a readable one is stored back as a double.
void readLocaleParamValues (juce::ValueTree& parameterTree)
{
    for (auto child : parameterTree)
    {
        if (! child.hasType (stateIds::param))
            continue;
        const auto* value = child.getPropertyPointer (kValue);
        if (value == nullptr || ! value->isString())
            continue;
        if (const auto read = readLocaleDecimalText (value->toString()))
            child.setProperty (kValue, *read, nullptr);
    }
}

void setBoolProperty (juce::ValueTree& element, const juce::Identifier& name, bool value)
{
    element.setProperty (name, value, nullptr);
}

// A missing property is false. Bool and integer vars convert directly. Other vars go through their
// text: a non-zero leading integer, "true" or "yes" in any case counts as true, so "2" and "-1"
// are true while "on", "false" and a double 0.5 are false.
bool getBoolProperty (const juce::ValueTree& element, const juce::Identifier& name)
{
    const auto* value = element.getPropertyPointer (name);
    if (value == nullptr)
        return false;
    if (value->isBool() || value->isInt() || value->isInt64())
        return (bool) *value;
    const auto text = value->toString();
    const auto trimmed = text.trim();
    return textToInt (text) != 0 || equalsIgnoringAsciiCase (trimmed, "true") || equalsIgnoringAsciiCase (trimmed, "yes");
}

// Values are clamped to 0..1, so "1.7" reads 1.0. A missing property uses the fallback, also
// clamped. A value that cannot be narrowed returns the fallback unclamped.
float getFloatProperty (const juce::ValueTree& element, const juce::Identifier& name, float fallback)
{
    const auto narrowed = narrowToFloat (doubleProperty (element, name, (double) fallback));
    if (! narrowed)
        return fallback;
    return std::clamp (*narrowed, 0.0f, 1.0f);
}

// Accepts leading white space and one sign. A "-" wraps, so "-1" gives the largest uint64.
// Trailing text is ignored ("12x" gives 12). Empty text, no digits or a number too large for 64
// bits give the fallback.
std::uint64_t varToUint64 (const juce::var& value, std::uint64_t fallback)
{
    const auto text = value.toString().toStdString();
    if (text.empty())
        return fallback;
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    std::uint64_t number = 0;
    const auto* first = text.data() + i;
    const auto [end, error] = std::from_chars (first, text.data() + text.size(), number, 10);
    if (error != std::errc() || end == first)
        return fallback;
    return negative ? std::uint64_t (0) - number : number;
}

// Sets only the first matching param and adds none when the id is absent; addStateParamIfMissing
// creates one.
void setStateParamValue (juce::ValueTree& parameterTree, const juce::String& id, float value)
{
    for (auto child : parameterTree)
    {
        if (child.hasType (stateIds::param) && child.getProperty (kId).toString() == id)
        {
            child.setProperty (kValue, (double) value, nullptr);
            return;
        }
    }
}

// A matching param without a value reads 0, not the fallback. String values use textToDouble;
// other vars convert directly. Values that cannot be narrowed, and a missing param, give the
// fallback.
float getStateParamValue (const juce::ValueTree& parameterTree, const juce::String& id, float fallback)
{
    for (const auto& child : parameterTree)
    {
        if (child.hasType (stateIds::param) && child.getProperty (kId).toString() == id)
        {
            const auto* value = child.getPropertyPointer (kValue);
            const double read = value == nullptr ? 0.0
                                : value->isString() ? textToDouble (value->toString())
                                                    : (double) *value;
            const auto narrowed = narrowToFloat (read);
            return narrowed ? *narrowed : fallback;
        }
    }
    return fallback;
}

void addStateParamIfMissing (juce::ValueTree& parameterTree, const juce::String& id, float value)
{
    // An existing param keeps its value; only a missing id is appended with `value`.
    for (const auto& child : parameterTree)
        if (child.hasType (stateIds::param) && child.getProperty (kId).toString() == id)
            return;
    juce::ValueTree param (stateIds::param);
    param.setProperty (kId, id, nullptr);
    param.setProperty (kValue, (double) value, nullptr);
    parameterTree.appendChild (param, nullptr);
}

// Overrides pass withBar false because they store absoluteBar instead. The event is copied because
// lockFields needs a non-const event.
void writeEventState (juce::ValueTree& element, const RhythmEvent& hit, bool withBar)
{
    element.setProperty (kId, juce::String (hit.id), nullptr);
    if (withBar)
        element.setProperty ("bar", (int) hit.bar, nullptr);
    element.setProperty ("beat", exactDoubleVar (hit.beat), nullptr);
    const auto roleName = rhythmRoleName (hit.role);
    element.setProperty ("role", juce::String (roleName.data(), roleName.size()), nullptr);
    element.setProperty ("velocity", exactDoubleVar (hit.velocity), nullptr);
    element.setProperty ("microtiming", exactDoubleVar (hit.microtiming), nullptr);
    element.setProperty ("sampleId", juce::String::fromUTF8 (hit.sampleId.data(), (int) hit.sampleId.size()), nullptr);
    const float texture[] = { hit.textureBrightness, hit.textureTransient, hit.textureDecay, hit.textureSaturation };
    for (std::size_t i = 0; i < 4; ++i)
        element.setProperty (kTextureKeys[i], exactDoubleVar ((double) texture[i]), nullptr);
    const float fx[] = { hit.fxFilterCutoff, hit.fxDelaySend, hit.fxReverbSend, hit.fxModulationDepth };
    for (std::size_t i = 0; i < 4; ++i)
        element.setProperty (kFxKeys[i], exactDoubleVar ((double) fx[i]), nullptr);
    auto copy = hit;
    const auto locks = lockFields (copy);
    for (std::size_t i = 0; i < locks.size(); ++i)
        setBoolProperty (element, kLockKeys[i], *locks[i]);
}

bool readEventState (const juce::ValueTree& element, RhythmEvent& hit)
{
    // Fields are assigned as they are read, so on a false return `hit` is partly overwritten;
    // callers drop such events.
    hit.id = varToUint64 (element.getProperty (kId), 0);
    // Reset here; readPatternState sets the bar afterwards, and overrides locate their events by
    // absoluteBar.
    hit.bar = 0;
    hit.beat = doubleProperty (element, "beat", 0.0);
    const auto role = element.getProperty ("role").toString().toStdString();
    // A missing or unknown role is the only failure; every other field falls back to a default.
    if (! element.hasProperty ("role") || ! parseRhythmRole (role, hit.role))
        return false;
    hit.velocity = doubleProperty (element, "velocity", 1.0);
    hit.microtiming = doubleProperty (element, "microtiming", 0.0);
    hit.sampleId = element.getProperty ("sampleId").toString().toStdString();
    const float textureDefaults[] = { 0.5f, 0.5f, 0.5f, 0.0f };
    float* texture[] = { &hit.textureBrightness, &hit.textureTransient, &hit.textureDecay, &hit.textureSaturation };
    for (std::size_t i = 0; i < 4; ++i)
        *texture[i] = getFloatProperty (element, kTextureKeys[i], textureDefaults[i]);
    const float fxDefaults[] = { 1.0f, 0.0f, 0.0f, 0.0f };
    float* fx[] = { &hit.fxFilterCutoff, &hit.fxDelaySend, &hit.fxReverbSend, &hit.fxModulationDepth };
    for (std::size_t i = 0; i < 4; ++i)
        *fx[i] = getFloatProperty (element, kFxKeys[i], fxDefaults[i]);
    const auto locks = lockFields (hit);
    for (std::size_t i = 0; i < locks.size(); ++i)
        *locks[i] = getBoolProperty (element, kLockKeys[i]);
    return true;
}

juce::ValueTree makeLongFormState (const LongFormSettings& settings)
{
    juce::ValueTree element (stateIds::longForm);
    element.setProperty ("length", (int) settings.length, nullptr);
    element.setProperty ("activity", exactDoubleVar (settings.activity), nullptr);
    element.setProperty ("evolution", exactDoubleVar (settings.evolution), nullptr);
    element.setProperty ("mode", (int) settings.mode, nullptr);
    element.setProperty ("family", (int) settings.family, nullptr);
    return element;
}

// absoluteBar is written as a String because a 64-bit unsigned value may not fit a var's signed
// integers; readOverridesState reads it back with varToUint64.
juce::ValueTree makeOverridesState (const std::vector<LongFormOverride>& overrides)
{
    juce::ValueTree element (stateIds::longFormOverrides);
    for (const auto& entry : overrides)
    {
        juce::ValueTree event (stateIds::event);
        event.setProperty ("absoluteBar", juce::String (entry.absoluteBar), nullptr);
        setBoolProperty (event, "userDrawn", entry.userDrawn);
        setBoolProperty (event, "suppressed", entry.suppressed);
        writeEventState (event, entry.event, false);
        element.appendChild (event, nullptr);
    }
    return element;
}

juce::ValueTree makePatternState (const Pattern& pattern)
{
    juce::ValueTree element (stateIds::pattern);
    element.setProperty ("bars", (int) pattern.barCount, nullptr);
    for (const auto& hit : pattern.events)
    {
        juce::ValueTree event (stateIds::event);
        writeEventState (event, hit, true);
        element.appendChild (event, nullptr);
    }
    return element;
}

juce::ValueTree makeTextureTargetState (const TextureTarget& target, const juce::String& sourceName)
{
    juce::ValueTree element (stateIds::textureTarget);
    element.setProperty ("version", (int) target.version, nullptr);
    element.setProperty ("referenceSampleRate", exactDoubleVar (target.referenceSampleRate), nullptr);
    const std::pair<const char*, float> fields[] = {
        { "rms", target.rms },
        { "centroidHz", target.centroidHz },
        { "brightness", target.brightness },
        { "transientStrength", target.transientStrength },
        { "decaySeconds", target.decaySeconds },
        { "noisiness", target.noisiness },
        { "crestFactor", target.crestFactor },
        { "saturation", target.saturation },
        { "blend", target.blend },
    };
    for (const auto& [key, value] : fields)
        element.setProperty (key, exactDoubleVar ((double) value), nullptr);
    setBoolProperty (element, "referenceDerived", target.referenceDerived);
    element.setProperty ("sourceName", sourceName, nullptr);
    return element;
}

// Frame positions are written as Strings so 64-bit values survive; readSampleStates reads them
// with textToInt64.
juce::ValueTree makeIdentitySampleState (const SampleIdentity& identity, bool missing)
{
    juce::ValueTree element (stateIds::sample);
    element.setProperty ("path", identity.path, nullptr);
    element.setProperty (kId, juce::String::fromUTF8 (identity.id.data(), (int) identity.id.size()), nullptr);
    element.setProperty ("sourceStartFrame", juce::String (identity.sourceStartFrame), nullptr);
    element.setProperty ("sourceEndFrame", juce::String (identity.sourceEndFrame), nullptr);
    setBoolProperty (element, "exactIdentity", true);
    setBoolProperty (element, "missing", missing);
    return element;
}

juce::ValueTree makePathSampleState (const juce::String& path, bool missing)
{
    juce::ValueTree element (stateIds::sample);
    element.setProperty ("path", path, nullptr);
    setBoolProperty (element, "missing", missing);
    return element;
}

// Returns null when there is no pattern child, more than kMaxPatternStateEvents events, an event
// without a valid role, or an event the pattern refuses. One bad event drops the whole pattern.
std::unique_ptr<Pattern> readPatternState (const juce::ValueTree& custom)
{
    const auto element = custom.getChildWithName (stateIds::pattern);
    if (! element.isValid())
        return nullptr;
    // A non-numeric "bars" reads 0 and is clamped up to 1.
    const auto bars = std::clamp (intProperty (element, "bars", 1), 1, (int) Pattern::maxBars);
    auto pattern = std::make_unique<Pattern> ((std::uint32_t) bars);
    int count = 0;
    for (const auto& child : element)
    {
        if (! child.hasType (stateIds::event))
            continue;
        if (++count > kMaxPatternStateEvents)
            return nullptr;
        RhythmEvent hit;
        if (! readEventState (child, hit))
            return nullptr;
        // A negative bar is stored as 0.
        hit.bar = (std::uint32_t) std::max (0, intProperty (child, "bar", 0));
        if (! pattern->addEvent (std::move (hit)))
            return nullptr;
    }
    return pattern;
}

// A missing overrides child yields an invalid tree with no children, so the result is empty.
// Reading stops once maxLongFormOverrides entries are kept.
std::vector<LongFormOverride> readOverridesState (const juce::ValueTree& custom)
{
    std::vector<LongFormOverride> overrides;
    const auto element = custom.getChildWithName (stateIds::longFormOverrides);
    for (const auto& child : element)
    {
        if (overrides.size() >= maxLongFormOverrides)
            break;
        if (! child.hasType (stateIds::event))
            continue;
        LongFormOverride entry;
        entry.userDrawn = getBoolProperty (child, "userDrawn");
        entry.suppressed = getBoolProperty (child, "suppressed");
        if (! readEventState (child, entry.event))
            continue;
        // An entry with no lock that is neither user-drawn nor suppressed is not kept.
        if (! entry.event.hasAnyLock() && ! entry.userDrawn && ! entry.suppressed)
            continue;
        entry.absoluteBar = varToUint64 (child.getProperty ("absoluteBar"), 0);
        overrides.push_back (std::move (entry));
    }
    return overrides;
}

LongFormSettings readLongFormState (const juce::ValueTree& longForm, const LongFormFallbacks& fallbacks)
{
    LongFormSettings settings;
    // A missing length reads 64 and is validated like any other; an invalid one takes the fallback
    // length.
    const auto length = (std::uint16_t) intProperty (longForm, "length", 64);
    settings.length = isValidLongFormLength (length) ? length : fallbacks.length;
    settings.activity = (double) getFloatProperty (longForm, "activity", fallbacks.activity);
    settings.evolution = (double) getFloatProperty (longForm, "evolution", fallbacks.evolution);
    settings.maxEventsPerBar = maxLongFormEventsPerBar;
    // Only mode 1 selects FreeRandom; any other value gives Dna. An out-of-range family gives
    // Balanced.
    settings.mode = intProperty (longForm, "mode", 0) == 1 ? LongFormMode::FreeRandom : LongFormMode::Dna;
    const auto family = (std::uint8_t) intProperty (longForm, "family", 0);
    settings.family = family < grooveFamilyCount ? (GrooveFamily) family : GrooveFamily::Balanced;
    return settings;
}

TextureTarget readTextureTargetState (const juce::ValueTree& element)
{
    TextureTarget target;
    // A negative version is stored as 0.
    target.version = (std::uint32_t) std::max (0, intProperty (element, "version", 1));
    target.referenceSampleRate = doubleProperty (element, "referenceSampleRate", 48000.0);
    target.rms = floatField (element, "rms", 0.16f);
    target.centroidHz = floatField (element, "centroidHz", 2200.0f);
    target.brightness = floatField (element, "brightness", 0.5f);
    target.transientStrength = floatField (element, "transientStrength", 0.55f);
    target.decaySeconds = floatField (element, "decaySeconds", 0.22f);
    target.noisiness = floatField (element, "noisiness", 0.45f);
    target.crestFactor = floatField (element, "crestFactor", 3.0f);
    target.saturation = floatField (element, "saturation", 0.18f);
    target.blend = floatField (element, "blend", 0.0f);
    target.referenceDerived = getBoolProperty (element, "referenceDerived");
    // Fields that could not be narrowed arrive here as NaN.
    return sanitiseTextureTarget (target);
}

int readStateVersion (const juce::ValueTree& custom)
{
    // A missing or negative version reads 0.
    return std::max (0, intProperty (custom, "version", 0));
}

bool soundPathWithinLimit (const juce::String& path) noexcept
{
    int units = 0;
    for (auto p = path.getCharPointer(); ! p.isEmpty();)
    {
        // Counts UTF-16 code units: characters at or above 0x10000 count 2. The loop stops as soon
        // as the count passes the limit.
        units += p.getAndAdvance() >= 0x10000 ? 2 : 1;
        if (units > kMaxSoundPathUnits)
            return false;
    }
    return true;
}

// Drops samples with an empty or overlong path. Identity is read only for state version
// kCustomStateVersion or later with exactIdentity set. An identity with an empty or over-16-byte
// id, a negative start, an end not after the start or an id already seen drops the whole entry.
// The id is recorded only after the other checks pass, so an invalid entry does not claim its id.
std::vector<SampleStateEntry> readSampleStates (const juce::ValueTree& custom, int version)
{
    std::vector<SampleStateEntry> entries;
    std::set<std::string> seenIds;
    for (const auto& child : custom)
    {
        if (! child.hasType (stateIds::sample))
            continue;
        SampleStateEntry entry;
        entry.path = child.getProperty ("path").toString();
        if (entry.path.isEmpty() || ! soundPathWithinLimit (entry.path))
            continue;
        if (version >= kCustomStateVersion && getBoolProperty (child, "exactIdentity"))
        {
            SampleIdentity identity;
            identity.id = child.getProperty (kId).toString().toStdString();
            identity.path = entry.path;
            identity.sourceStartFrame = textToInt64 (child.getProperty ("sourceStartFrame").toString());
            identity.sourceEndFrame = textToInt64 (child.getProperty ("sourceEndFrame").toString());
            if (identity.id.empty() || identity.id.size() > 16 || identity.sourceStartFrame < 0
                || identity.sourceEndFrame <= identity.sourceStartFrame || ! seenIds.insert (identity.id).second)
                continue;
            entry.identity = std::move (identity);
        }
        entries.push_back (std::move (entry));
    }
    return entries;
}

// Repeats JUCE's path cleaning on UTF-8 bytes. "/a/./b/../c" splits into "", "a", ".", "b", "..",
// "c": the "." is dropped and ".." removes "b", giving "/a/c". "/a/.." contains no "./" and is
// left as it is by this step.
juce::String cleanedAsFrameworkWould (const juce::String& path)
{
    const auto bytes = path.toStdString();
    std::string_view text (bytes);

    // The framework's "." and ".." removal: only when "./" occurs; a segment is dropped or
    // cancels the one kept before it, except the first kept, which is never looked at.
    std::string joined;
    if (text.find ("./") != std::string_view::npos)
    {
        std::vector<std::string_view> kept;
        bool changed = false;
        for (std::size_t start = 0;;)
        {
            const auto end = std::min (text.find ('/', start), text.size());
            const auto segment = text.substr (start, end - start);
            if (! kept.empty() && segment == ".." && kept.back() != "..")
            {
                kept.pop_back();
                changed = true;
            }
            else if (! kept.empty() && segment == ".")
            {
                changed = true;
            }
            else
            {
                kept.push_back (segment);
            }
            if (end == text.size())
                break;
            start = end + 1;
        }
        if (changed)
        {
            joined.reserve (text.size());
            for (std::size_t i = 0; i < kept.size(); ++i)
            {
                if (i != 0)
                    joined.push_back ('/');
                joined.append (kept[i]);
            }
            text = joined;
        }
    }

    // Then every run of separators becomes one, except a leading pair before a name.
    const bool network = text.starts_with ("//") && ! text.substr (2).starts_with ("/");
    std::string result (network ? "//" : "");
    result.reserve (text.size());
    bool afterSeparator = false;
    for (const char c : text.substr (network ? 2 : 0))
    {
        if (c == '/' && afterSeparator)
            continue;
        afterSeparator = c == '/';
        result.push_back (c);
    }
    return juce::String::fromUTF8 (result.data(), (int) result.size());
}

// Returns an empty string for empty or relative text. The empty case applies when cleaning removes
// everything, as "/../" does: the ".." removes the leading empty segment, and only the final empty
// segment remains.
juce::String fullSoundPath (const juce::String& path)
{
    // The framework asserts on a path it cannot make absolute, such as "C:\..." here.
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return {};
    const auto cleaned = cleanedAsFrameworkWould (path);
    // Cleaned away to nothing ("/../"), the framework goes on as for any relative path, from
    // the working folder; its constructor would give an empty path for empty text instead.
    if (cleaned.isEmpty())
        return juce::File::getCurrentWorkingDirectory().getChildFile ({}).getFullPathName();
    return juce::File (cleaned).getFullPathName();
}

std::shared_ptr<const LongFormRhythmRecipe> makeLongFormRecipe (const RhythmDna& dna,
                                                                const std::vector<LongFormOverride>& overrides,
                                                                const LongFormSettings& settings, std::uint64_t seed)
{
    // Wraps the arguments in a shared, immutable recipe, suitable for
    // SnapshotPublisher::publishRhythm; the seed is the constructor's second argument.
    return std::make_shared<const LongFormRhythmRecipe> (dna, seed, settings, overrides);
}
} // namespace veldmoran
