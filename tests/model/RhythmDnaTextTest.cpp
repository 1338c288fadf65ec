/*
 * Checks the RhythmDna text format end to end: serializeRhythmDna writes a keyword-led,
 * whitespace-separated layout with 17-significant-digit numbers, and parseRhythmDna reads it back.
 * Round trips of the built-in House style are compared bit for bit through expectBitEqual. A table
 * of changed texts pins the exact parse error for each stage, including model validation messages
 * passed through from validate. Lower-level tests cover the number and keyword readers of
 * RhythmDnaTokenStream, readRoleDistributions and setErrorText. Swapping the global locale shows
 * that both writing and reading ignore it.
 */
#include <gtest/gtest.h>

#include "model/BuiltInStyles.h"
#include "model/RhythmDnaText.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <locale>
#include <sstream>

using namespace veldmoran;

namespace
{
// The expected first lines: the header keyword and version, quoted ID and NAME, STEPS, the
// POSITIONS count, then the first POSITION with its step, probability and six role probabilities.
const char* const houseHead = "VELDMORAN_RHYTHM_DNA 1\n"
                              "ID \"house\"\n"
                              "NAME \"House\"\n"
                              "STEPS 16\n"
                              "POSITIONS 16\n"
                              "POSITION 0 1 0.97999999999999998 0 0 0.035000000000000003 0.044999999999999998 "
                              "0.089999999999999997\n";

std::string houseText ()
{
    return serializeRhythmDna (makeBuiltInRhythmDna (RhythmStyle::House));
}

// The text with the first occurrence of `from` replaced by `to`.
std::string replaced (std::string text, std::string_view from, std::string_view to)
{
    const auto at = text.find (from);
    EXPECT_NE (at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace (at, from.size (), to);
    return text;
}

// Comparing bytes tells 0.0 from -0.0, which operator== treats as equal.
bool sameBits (double a, double b)
{
    return std::memcmp (&a, &b, sizeof (double)) == 0;
}

// Equal in every field and bit (operator== alone treats 0 and -0 as equal).
void expectBitEqual (const RhythmDna& a, const RhythmDna& b)
{
    EXPECT_EQ (a, b);
    ASSERT_EQ (a.positions.size (), b.positions.size ());
    for (std::size_t i = 0; i < a.positions.size (); ++i)
    {
        EXPECT_TRUE (sameBits (a.positions[i].probability, b.positions[i].probability));
        for (std::size_t r = 0; r < rhythmRoleCount; ++r)
            EXPECT_TRUE (sameBits (a.positions[i].roleProbability[r], b.positions[i].roleProbability[r]));
    }
    for (std::size_t r = 0; r < rhythmRoleCount; ++r)
    {
        // Pointers to members let one loop body cover both the velocity and the microtiming
        // arrays.
        for (const auto list : {&RhythmDna::velocityDistributions, &RhythmDna::microtimingDistributions})
        {
            const auto& da = (a.*list)[r];
            const auto& db = (b.*list)[r];
            ASSERT_EQ (da.size (), db.size ());
            for (std::size_t k = 0; k < da.size (); ++k)
            {
                EXPECT_TRUE (sameBits (da[k].value, db[k].value));
                EXPECT_TRUE (sameBits (da[k].weight, db[k].weight));
            }
        }
    }
    for (std::size_t q = 0; q < 4; ++q)
    {
        EXPECT_TRUE (sameBits (a.barDensity[q], b.barDensity[q]));
        EXPECT_TRUE (sameBits (a.barSilenceProbability[q], b.barSilenceProbability[q]));
        EXPECT_TRUE (sameBits (a.fillProbability[q], b.fillProbability[q]));
    }
    EXPECT_TRUE (sameBits (a.repeatProbability, b.repeatProbability));
    EXPECT_TRUE (sameBits (a.fillIntensity, b.fillIntensity));
}

// A comma-decimal, dot-grouping numeric punctuation, as in many European locales.
struct CommaDecimal : std::numpunct<char>
{
    char do_decimal_point () const override { return ','; }
    char do_thousands_sep () const override { return '.'; }
    std::string do_grouping () const override { return "\3"; }
};

// Installs a global locale and restores the previous one in the destructor, so a failing ASSERT
// inside the scope still leaves the locale as it was.
class ScopedGlobalLocale
{
public:
    explicit ScopedGlobalLocale (const std::locale& l) : previous (std::locale::global (l)) {}
    ~ScopedGlobalLocale () { std::locale::global (previous); }

private:
    std::locale previous;
};
} // namespace

// The text must start with houseHead and end with END on its own line. Parsing it must give the
// same bits, and writing the parsed model again must give the same text.
TEST (RhythmDnaText, HouseTextBeginsAsSpecifiedAndReadsBackEqual)
{
    const RhythmDna house = makeBuiltInRhythmDna (RhythmStyle::House);
    const std::string text = serializeRhythmDna (house);
    ASSERT_FALSE (text.empty ());
    EXPECT_EQ (text.substr (0, std::strlen (houseHead)), houseHead);
    EXPECT_TRUE (text.ends_with ("\nEND\n"));

    std::string error = "stale";
    const auto back = parseRhythmDna (text, &error);
    ASSERT_TRUE (back.has_value ()) << error;
    EXPECT_TRUE (error.empty ());
    expectBitEqual (*back, house);
    EXPECT_EQ (serializeRhythmDna (*back), text);
}

TEST (RhythmDnaText, HouseLayoutLineByLine)
{
    const std::string text = houseText ();
    std::vector<std::string> lines;
    std::istringstream in (text);
    for (std::string line; std::getline (in, line);)
        lines.push_back (line);
    // The expected 37 lines are 5 header lines, 16 POSITION lines, 7 velocity lines (VELOCITY plus
    // six VALUES), 7 microtiming lines, PHRASE and END. So lines[21] follows 5+16 lines, lines[28]
    // is 21+7 and lines[35] is 28+7.
    ASSERT_EQ (lines.size (), 5u + 16u + 7u + 7u + 2u);
    EXPECT_EQ (lines[21], "VELOCITY 6");
    // A VALUES line holds the role index, the entry count, then value and weight pairs.
    EXPECT_EQ (lines[22], "VALUES 0 3 0.71999999999999997 0.17999999999999999 0.85999999999999999 "
                          "0.41999999999999998 0.97999999999999998 0.40000000000000002");
    EXPECT_EQ (lines[28], "MICROTIMING 6");
    EXPECT_EQ (lines[29], "VALUES 0 3 0 0.71999999999999997 -0.012 0.14000000000000001 0.012 0.14000000000000001");
    // From the field order and the failure cases: after the leading 1 come four densities, four
    // silence probabilities and four fill probabilities, then repeat probability and fill
    // intensity.
    EXPECT_EQ (lines[35],
               "PHRASE 1 0.95999999999999996 1.02 1.1000000000000001 0 0 0 0 0 0.01 0.02 0.10000000000000001 "
               "0.78000000000000003 1.28");
    EXPECT_EQ (lines[36], "END");
}

TEST (RhythmDnaText, NumbersUseSeventeenSignificantDigits)
{
    RhythmDna m = makeBuiltInRhythmDna (RhythmStyle::House);
    m.velocityDistributions[0] = {{1.0, 0.98}, {0.012, 0.00001}};
    const std::string text = serializeRhythmDna (m);
    // Numbers use 17 significant digits with trailing zeros dropped, so 1.0 prints as 1, 0.98 as
    // 0.97999999999999998 and 0.00001 as 1.0000000000000001e-05.
    EXPECT_NE (text.find ("VALUES 0 2 1 0.97999999999999998 0.012 1.0000000000000001e-05\n"), std::string::npos);
}

TEST (RhythmDnaText, AwkwardDoublesKeepTheirBits)
{
    RhythmDna m = makeBuiltInRhythmDna (RhythmStyle::House);
    // Hard cases for a round trip: the smallest denormal, the smallest normal, the double just
    // below 1, 0.1+0.2 and the largest double.
    m.velocityDistributions[1] = {
        {std::numeric_limits<double>::denorm_min (), std::numeric_limits<double>::min ()},
        {std::nextafter (1.0, 0.0), 0.1 + 0.2},
        {0.0, std::numeric_limits<double>::max ()},
    };
    // -0.0 has to come back with its sign bit, which is why the comparison is bitwise.
    m.microtimingDistributions[2] = {{-0.0, 1e-300}, {-0.5, 0.0}, {0.5, 123456789.125}};
    m.positions[3].probability = 1e-5;
    const auto back = parseRhythmDna (serializeRhythmDna (m));
    ASSERT_TRUE (back.has_value ());
    expectBitEqual (*back, m);
}

// Inside quotes only the quote and the backslash are escaped; the newline and tab in the name are
// written raw.
TEST (RhythmDnaText, QuotedIdentityEscapesQuoteAndBackslashOnly)
{
    RhythmDna m = makeBuiltInRhythmDna (RhythmStyle::House);
    m.id = "a\"b\\c";
    m.name = "two words\nand\ta line";
    const std::string text = serializeRhythmDna (m);
    EXPECT_NE (text.find ("ID \"a\\\"b\\\\c\"\n"), std::string::npos);
    EXPECT_NE (text.find ("NAME \"two words\nand\ta line\"\n"), std::string::npos);
    const auto back = parseRhythmDna (text);
    ASSERT_TRUE (back.has_value ());
    EXPECT_EQ (back->id, m.id);
    EXPECT_EQ (back->name, m.name);
}

// Line breaks carry no meaning: the whole text on one line, or mixed CR, tab, vertical tab and
// form feed, parses the same.
TEST (RhythmDnaText, ReaderAcceptsAnyWhitespaceAndBareIdentities)
{
    const RhythmDna house = makeBuiltInRhythmDna (RhythmStyle::House);
    std::string oneLine = houseText ();
    for (auto& c : oneLine)
        if (c == '\n')
            c = ' ';
    auto back = parseRhythmDna (oneLine);
    ASSERT_TRUE (back.has_value ());
    EXPECT_EQ (*back, house);

    std::string mixed = replaced (houseText (), "\nSTEPS 16\n", "\r\n\t STEPS\v16\f\r\n");
    back = parseRhythmDna (mixed);
    ASSERT_TRUE (back.has_value ());
    EXPECT_EQ (*back, house);

    // An unquoted identity is one whitespace-delimited token, so a bare Ho"use keeps its quote as
    // a plain character.
    back = parseRhythmDna (replaced (replaced (houseText (), "\"house\"", "house"), "\"House\"", "Ho\"use"));
    ASSERT_TRUE (back.has_value ());
    EXPECT_EQ (back->id, "house");
    EXPECT_EQ (back->name, "Ho\"use");

    // An empty quoted id parses to an empty string.
    back = parseRhythmDna (replaced (houseText (), "ID \"house\"", "ID \"\""));
    ASSERT_TRUE (back.has_value ());
    EXPECT_EQ (back->id, "");

    // Any well-formed UTF-8 is a name, up to four-byte characters.
    back = parseRhythmDna (replaced (houseText (), "\"House\"", "\"Caf\xc3\xa9 \xf0\x9d\x84\x9e\""));
    ASSERT_TRUE (back.has_value ());
    EXPECT_EQ (back->name, "Caf\xc3\xa9 \xf0\x9d\x84\x9e");

    // Trailing whitespace after END is allowed.
    back = parseRhythmDna (houseText () + "  \n\n \t\n");
    EXPECT_TRUE (back.has_value ());
}

// The limit is inclusive. Padding with trailing spaces to exactly rhythmDnaTextLimitBytes still
// parses, and one more byte fails with the size message.
TEST (RhythmDnaText, SizeLimitIsExactlyFourMebibytes)
{
    std::string text = houseText ();
    text.resize (rhythmDnaTextLimitBytes, ' ');
    std::string error = "stale";
    EXPECT_TRUE (parseRhythmDna (text, &error).has_value ()) << error;
    EXPECT_TRUE (error.empty ());

    text.push_back (' ');
    EXPECT_FALSE (parseRhythmDna (text, &error).has_value ());
    EXPECT_EQ (error, "Serialized Vodozu RER exceeds the 4 MiB safety limit");
}

// On an invalid model the writer returns an empty string. The default model already fails, because
// it has no positions.
TEST (RhythmDnaText, WriterRefusesInvalidModels)
{
    EXPECT_EQ (serializeRhythmDna (RhythmDna{}), "");
    RhythmDna m = makeBuiltInRhythmDna (RhythmStyle::House);
    m.fillIntensity = std::numeric_limits<double>::quiet_NaN ();
    EXPECT_EQ (serializeRhythmDna (m), "");
}

TEST (RhythmDnaText, ClassicLocaleWhateverTheGlobalLocale)
{
    const std::string expected = houseText ();
    {
        ScopedGlobalLocale scope (std::locale (std::locale::classic (), new CommaDecimal));
        std::ostringstream probe;
        probe << 1234.5;
        // This probe confirms the swapped locale reaches ordinary streams, so the unchanged output
        // below proves the writer does not use the global locale.
        ASSERT_EQ (probe.str (), "1.234,5"); // the global locale is in effect for ordinary streams

        const std::string text = houseText ();
        EXPECT_EQ (text, expected);
        EXPECT_EQ (text.find (','), std::string::npos);
        const auto back = parseRhythmDna (expected);
        ASSERT_TRUE (back.has_value ());
        EXPECT_EQ (*back, makeBuiltInRhythmDna (RhythmStyle::House));
        // A comma decimal is not a number in this format.
        EXPECT_FALSE (parseRhythmDna (replaced (expected, "PHRASE 1 0.95999999999999996", "PHRASE 1 0,96")));
    }
}

// One table row: a test name, a function that builds the broken text, and the expected error.
struct ParseFailure
{
    const char* what;
    std::string (*make) ();
    const char* message;
};

class RhythmDnaParseFailure : public ::testing::TestWithParam<ParseFailure>
{
};

// Each text is parsed twice, with and without an error pointer, and must fail both times.
TEST_P (RhythmDnaParseFailure, ReportsTheExactText)
{
    std::string error = "stale";
    EXPECT_FALSE (parseRhythmDna (GetParam ().make (), &error).has_value ());
    EXPECT_EQ (error, GetParam ().message);
    EXPECT_FALSE (parseRhythmDna (GetParam ().make ()).has_value ());
}

namespace
{
// Exact pieces of the House text used as anchors for replaced; they must match what the writer
// produces.
const std::string_view firstPosition = "POSITION 0 1 0.97999999999999998 0 0 0.035000000000000003 "
                                       "0.044999999999999998 0.089999999999999997";
const std::string_view velocity0 = "VALUES 0 3 0.71999999999999997";
const std::string_view micro0 = "MICROTIMING 6\nVALUES 0 3 0 0.71999999999999997";
const std::string_view phrase = "PHRASE 1 0.95999999999999996 1.02 1.1000000000000001 0 0 0 0 0 0.01 0.02 "
                                "0.10000000000000001 0.78000000000000003 1.28\nEND";
} // namespace

// Each row gets a captureless lambda that can convert to the make function pointer; the text is
// built only when that case runs.
#define TEXT(expr) [] { return std::string (expr); }

// Rows follow parse order: header, identity and steps, position count, positions, VELOCITY and
// MICROTIMING blocks, PHRASE, then the terminator. versionSigned and stepsOverflow show that signs
// and out-of-range numbers fail rather than wrap. velocityTooFew claims four pairs, so the reader
// runs into the next keyword. Bad UTF-8, a surrogate or a cut sequence fails the identity. A NUL
// after END counts as data, not whitespace. The last rows are well-formed texts whose models fail
// validate, and validate's message is passed through.
INSTANTIATE_TEST_SUITE_P (
    Table, RhythmDnaParseFailure,
    ::testing::Values (
        ParseFailure{"empty", TEXT (""), "Invalid or unsupported Vodozu RER header"},
        ParseFailure{"blank", TEXT (" \n\t "), "Invalid or unsupported Vodozu RER header"},
        ParseFailure{"version2", TEXT (replaced (houseText (), "DNA 1", "DNA 2")),
                     "Invalid or unsupported Vodozu RER header"},
        ParseFailure{"versionSigned", TEXT (replaced (houseText (), "DNA 1", "DNA -4294967295")),
                     "Invalid or unsupported Vodozu RER header"},
        ParseFailure{"keyword", TEXT (replaced (houseText (), "VELDMORAN_RHYTHM_DNA", "veldmoran_rhythm_dna")),
                     "Invalid or unsupported Vodozu RER header"},
        ParseFailure{"unterminatedId", TEXT ("VELDMORAN_RHYTHM_DNA 1\nID \"house\\\" NAME x STEPS 16"),
                     "Invalid Vodozu RER identity or resolution"},
        ParseFailure{"danglingEscape", TEXT ("VELDMORAN_RHYTHM_DNA 1\nID \"house\\"),
                     "Invalid Vodozu RER identity or resolution"},
        ParseFailure{"idNotUtf8", TEXT (replaced (houseText (), "ID \"house\"", "ID \"ho\xff\xffuse\"")),
                     "Invalid Vodozu RER identity or resolution"},
        ParseFailure{"bareNameSurrogate", TEXT (replaced (houseText (), "NAME \"House\"", "NAME \xed\xa0\x80")),
                     "Invalid Vodozu RER identity or resolution"},
        ParseFailure{"nameCutSequence", TEXT (replaced (houseText (), "NAME \"House\"", "NAME \"House \xe2\x82\"")),
                     "Invalid Vodozu RER identity or resolution"},
        ParseFailure{"missingName", TEXT (replaced (houseText (), "NAME", "NAMES")),
                     "Invalid Vodozu RER identity or resolution"},
        ParseFailure{"stepsText", TEXT (replaced (houseText (), "STEPS 16", "STEPS sixteen")),
                     "Invalid Vodozu RER identity or resolution"},
        ParseFailure{"stepsOverflow", TEXT (replaced (houseText (), "STEPS 16", "STEPS 4294967296")),
                     "Invalid Vodozu RER identity or resolution"},
        ParseFailure{"stepsTruncated", TEXT ("VELDMORAN_RHYTHM_DNA 1 ID a NAME b STEPS"),
                     "Invalid Vodozu RER identity or resolution"},
        ParseFailure{"positions0", TEXT (replaced (houseText (), "POSITIONS 16", "POSITIONS 0")),
                     "Invalid Vodozu RER position count"},
        ParseFailure{"positions65", TEXT (replaced (houseText (), "POSITIONS 16", "POSITIONS 65")),
                     "Invalid Vodozu RER position count"},
        ParseFailure{"positionsHuge", TEXT (replaced (houseText (), "POSITIONS 16", "POSITIONS 18446744073709551616")),
                     "Invalid Vodozu RER position count"},
        ParseFailure{"positionKeyword", TEXT (replaced (houseText (), "POSITION 0", "POSITON 0")),
                     "Invalid position distribution"},
        ParseFailure{"positionProbNaN", TEXT (replaced (houseText (), "POSITION 0 1 ", "POSITION 0 nan ")),
                     "Invalid position distribution"},
        ParseFailure{"positionStepNeg", TEXT (replaced (houseText (), "POSITION 0 1 ", "POSITION -1 1 ")),
                     "Invalid position distribution"},
        ParseFailure{"roleProbability",
                     TEXT (replaced (houseText (), firstPosition, "POSITION 0 1 0.98 0 0 0.035 0.045 inf")),
                     "Invalid role probability"},
        ParseFailure{"roleProbabilityShort",
                     TEXT (replaced (houseText (), firstPosition, "POSITION 0 1 0.98 0 0 0.035 0.045")),
                     "Invalid role probability"},
        ParseFailure{"velocityRoleCount", TEXT (replaced (houseText (), "VELOCITY 6", "VELOCITY 5")),
                     "Invalid VELOCITY role count"},
        ParseFailure{"velocityKeyword", TEXT (replaced (houseText (), "VELOCITY 6", "VELOCITIES 6")),
                     "Invalid VELOCITY role count"},
        ParseFailure{"velocityIndex", TEXT (replaced (houseText (), velocity0, "VALUES 1 3 0.71999999999999997")),
                     "Invalid VELOCITY distribution header"},
        ParseFailure{"velocityCount1025",
                     TEXT (replaced (houseText (), velocity0, "VALUES 0 1025 0.71999999999999997")),
                     "Invalid VELOCITY distribution header"},
        ParseFailure{"velocityValue", TEXT (replaced (houseText (), velocity0, "VALUES 0 3 0.7x")),
                     "Invalid VELOCITY value"},
        ParseFailure{"velocityTooFew", TEXT (replaced (houseText (), velocity0, "VALUES 0 4 0.71999999999999997")),
                     "Invalid VELOCITY value"},
        ParseFailure{"microRoleCount", TEXT (replaced (houseText (), "MICROTIMING 6", "MICROTIMING 7")),
                     "Invalid MICROTIMING role count"},
        ParseFailure{"microIndex", TEXT (replaced (houseText (), micro0, "MICROTIMING 6\nVALUES 2 3 0 0.72")),
                     "Invalid MICROTIMING distribution header"},
        ParseFailure{"microValue", TEXT (replaced (houseText (), micro0, "MICROTIMING 6\nVALUES 0 3 0 0x1p-2")),
                     "Invalid MICROTIMING value"},
        ParseFailure{"missingPhrase", TEXT (replaced (houseText (), "PHRASE", "PHRASES")),
                     "Missing phrase distribution"},
        ParseFailure{"phraseDensity", TEXT (replaced (houseText (), phrase, "PHRASE 1 1 1 END")),
                     "Invalid phrase density"},
        ParseFailure{"phraseSilence", TEXT (replaced (houseText (), phrase, "PHRASE 1 1 1 1 0 0 0 - 0 0 0 0 0 1 END")),
                     "Invalid phrase silence probability"},
        ParseFailure{"phraseFill", TEXT (replaced (houseText (), phrase, "PHRASE 1 1 1 1 0 0 0 0 0 0 0,1 0 0 1 END")),
                     "Invalid phrase fill probability"},
        ParseFailure{"phraseRepeat", TEXT (replaced (houseText (), phrase, "PHRASE 1 1 1 1 0 0 0 0 0 0 0 0 END")),
                     "Invalid phrase distribution or terminator"},
        ParseFailure{"noEnd", TEXT (replaced (houseText (), "\nEND\n", "\n")),
                     "Invalid phrase distribution or terminator"},
        ParseFailure{"wrongEnd", TEXT (replaced (houseText (), "\nEND\n", "\nEND.\n")),
                     "Invalid phrase distribution or terminator"},
        ParseFailure{"trailingWord", TEXT (houseText () + "\n more"), "Unexpected data after Vodozu RER terminator"},
        ParseFailure{"trailingNul", TEXT (houseText () + std::string (1, '\0')),
                     "Unexpected data after Vodozu RER terminator"},
        ParseFailure{"duplicateStep", TEXT (replaced (houseText (), "POSITION 1 1", "POSITION 0 1")),
                     "Position step is out of range or duplicated"},
        ParseFailure{"steps65", TEXT (replaced (houseText (), "STEPS 16", "STEPS 65")), "stepsPerBar is outside 1..64"},
        ParseFailure{"longId", TEXT (replaced (houseText (), "\"house\"", std::string (257, 'h'))),
                     "Vodozu RER identity is too long"},
        ParseFailure{"velocityRange", TEXT (replaced (houseText (), velocity0, "VALUES 0 3 1.5")),
                     "Velocity distribution contains an invalid value"},
        ParseFailure{"fillIntensity", TEXT (replaced (houseText (), "0.78000000000000003 1.28", "0.78 4.5")),
                     "Phrase distribution is invalid"}),
    [] (const auto& testInfo) { return std::string (testInfo.param.what); });

#undef TEXT

// readDouble accepts an optional sign, leading or trailing dots and exponents. It rejects nan,
// inf, hex, out-of-range values such as 1e999, comma decimals and empty input. good() matches each
// result.
TEST (RhythmDnaText, TokenStreamReadsNumbersStrictly)
{
    struct Case
    {
        const char* text;
        bool ok;
        double value;
    };
    const Case doubles[] = {
        {"0.5", true, 0.5},    {"+0.5", true, 0.5}, {"-0.25", true, -0.25}, {".5", true, 0.5}, {"1e-05", true, 1e-05},
        {"1E+2", true, 100.0}, {"5.", true, 5.0},   {"nan", false, 0},      {"inf", false, 0}, {"-inf", false, 0},
        {"0x10", false, 0},    {"1e999", false, 0}, {"1.5.5", false, 0},    {"--1", false, 0}, {"+-1", false, 0},
        {"-", false, 0},       {"0,5", false, 0},   {"", false, 0},
    };
    for (const auto& c : doubles)
    {
        RhythmDnaTokenStream s (c.text);
        double v = -9.0;
        EXPECT_EQ (s.readDouble (v), c.ok) << c.text;
        EXPECT_EQ (s.good (), c.ok) << c.text;
        if (c.ok)
        {
            EXPECT_EQ (v, c.value) << c.text;
        }
    }

    // The unsigned readers accept the full range up to the maximum and fail just past it, for
    // example 4294967296 for 32 bits. They reject any sign and trailing letters.
    std::uint32_t u32 = 0;
    std::uint64_t u64 = 0;
    EXPECT_TRUE (RhythmDnaTokenStream ("4294967295").readUnsigned32 (u32));
    EXPECT_EQ (u32, 4294967295u);
    EXPECT_FALSE (RhythmDnaTokenStream ("4294967296").readUnsigned32 (u32));
    EXPECT_TRUE (RhythmDnaTokenStream ("18446744073709551615").readUnsigned64 (u64));
    EXPECT_EQ (u64, ~0ull);
    EXPECT_FALSE (RhythmDnaTokenStream ("-1").readUnsigned64 (u64));
    EXPECT_FALSE (RhythmDnaTokenStream ("+1").readUnsigned64 (u64));
    EXPECT_FALSE (RhythmDnaTokenStream ("12a").readUnsigned64 (u64));

    // Once a read fails the stream stays failed, so later reads and keyword checks return false
    // even though "1" follows.
    RhythmDnaTokenStream failed ("x 1");
    EXPECT_FALSE (failed.readUnsigned64 (u64));
    EXPECT_FALSE (failed.readUnsigned64 (u64)); // a failed stream stays failed
    EXPECT_FALSE (expectKeyword (failed, "1"));
}

// Matching is exact and case-sensitive, so ENDX and end do not match END. A mismatch leaves the
// stream good; only running out of tokens makes good() false.
TEST (RhythmDnaText, KeywordsMatchExactly)
{
    RhythmDnaTokenStream s ("  END\tENDX end");
    EXPECT_TRUE (expectKeyword (s, "END"));
    EXPECT_FALSE (expectKeyword (s, "END")); // a token that does not match is no stream failure
    EXPECT_TRUE (s.good ());
    EXPECT_FALSE (expectKeyword (s, "END"));
    EXPECT_FALSE (expectKeyword (s, "END")); // nothing left
    EXPECT_FALSE (s.good ());
    RhythmDnaTokenStream t ("end");
    EXPECT_FALSE (expectKeyword (t, "END"));
    RhythmDnaTokenStream empty ("");
    // An empty keyword does not match when there is no token to read.
    EXPECT_FALSE (expectKeyword (empty, ""));
}

// The block is the keyword, a role count of 6, then one VALUES line per role in index order. Each
// VALUES line gives the role index, the count and that many value and weight pairs.
TEST (RhythmDnaText, RoleDistributionBlockReadsSixLists)
{
    RhythmDnaTokenStream s (
        "VELOCITY 6 VALUES 0 1 0.5 2 VALUES 1 0 VALUES 2 0 VALUES 3 0 VALUES 4 0 VALUES 5 2 0 0 1 1");
    RoleDistributions d;
    d[1] = {{0.9, 0.9}};
    std::string error = "untouched";
    // Each list read replaces the old contents: d[1] is preset but ends up empty after its count
    // of 0. The error string is left untouched on success.
    ASSERT_TRUE (readRoleDistributions (s, &error, "VELOCITY", d));
    EXPECT_EQ (error, "untouched");
    EXPECT_EQ (d[0], (WeightedDistribution{{0.5, 2.0}}));
    EXPECT_TRUE (d[1].empty ());
    EXPECT_EQ (d[5], (WeightedDistribution{{0.0, 0.0}, {1.0, 1.0}}));
    // The reader consumes exactly its block and nothing after it.
    EXPECT_FALSE (s.hasMoreTokens ());
}

// A null error slot is ignored; a given slot is overwritten.
TEST (RhythmDnaText, SetErrorTextOnlyWritesWhenGiven)
{
    setErrorText (nullptr, "ignored");
    std::string error = "old";
    setErrorText (&error, "new");
    EXPECT_EQ (error, "new");
}
