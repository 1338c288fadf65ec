/*
 * Checks the ASCII-only case helpers and the audio-format lookup built on them: lowering,
 * comparing, substring search, extension matching, natural ordering and file-dialog pattern
 * expansion. Each check runs through underBothLocales, first under the C locale and then under a
 * Turkish locale whose case folding of i differs, and must give the same answer both times.
 * Non-ASCII letters are written as UTF-8 byte strings and must come through unchanged. The
 * natural-order test takes the framework's own compareNatural under the C locale as its reference
 * table and requires the helper to match it under both locales.
 */
#include <gtest/gtest.h>

#include "platform/AsciiCase.h"
#include "platform/AudioFormats.h"
#include "support/TurkishLocale.h"

#include <clocale>
#include <functional>
#include <vector>

namespace veldmoran
{
namespace
{
// Tells juce::String explicitly that the bytes are UTF-8.
juce::String utf8 (const char* bytes)
{
    return juce::String (juce::CharPointer_UTF8 (bytes));
}

// Runs the checks under the "C" locale and again under the Turkish one: the answers are the same.
void underBothLocales (const std::function<void()>& checks)
{
    {
        SCOPED_TRACE ("C locale");
        checks();
    }
    // Switched on only after the C run, and the assertion stops the test if the Turkish locale
    // does not fold i differently, so the second run is never a repeat of the first.
    test::ScopedTurkishLocale turkish;
    ASSERT_TRUE (turkish.foldsToDotlessI()) << "the tr_TR.UTF-8 locale is missing (scripts/deps.sh generates it)";
    SCOPED_TRACE ("tr_TR.UTF-8");
    checks();
}

TEST (AsciiCaseTest, LowersOnlyAsciiCapitals)
{
    underBothLocales ([] {
        struct Case
        {
            juce::String text, lower;
        };
        const Case cases[] = {
            { "FUNK.MID", "funk.mid" },
            { "GROOVE.MIDI", "groove.midi" },
            { "Kick.Aif", "kick.aif" },
            { "already lower", "already lower" },
            { "", "" },
            { "@[`{", "@[`{" }, // the neighbours of A-Z and a-z stay
            // Letters outside ASCII are left as they are, dotted and dotless i included.
            { utf8 ("\xc4\xb0STANBUL.AIF"), utf8 ("\xc4\xb0stanbul.aif") },
            { utf8 ("\xc4\xb1I\xc3\x89"), utf8 ("\xc4\xb1i\xc3\x89") },
        };
        for (const auto& c : cases)
            EXPECT_EQ (asciiLower (c.text), c.lower) << c.text;
        // The byte-string form lowers the ASCII letter and copies the multi-byte sequence
        // unchanged.
        EXPECT_EQ (asciiLowerBytes ("FUNK.MIDI"), "funk.midi");
        EXPECT_EQ (asciiLowerBytes ("\xc4\xb0X"), "\xc4\xb0x");
    });
}

TEST (AsciiCaseTest, ComparesIgnoringAsciiCase)
{
    underBothLocales ([] {
        struct Case
        {
            juce::String a, b;
            bool equal;
        };
        const Case cases[] = {
            { ".MID", ".mid", true },
            { ".MIDI", ".midi", true },
            { ".mId", ".MiD", true },
            { ".RhythmDNA", ".rhythmdna", true },
            { "TRUE", "true", true },
            { ".mid", ".midi", false },
            { ".midi", ".mid", false },
            { "", "", true },
            { "", "x", false },
            // Only ASCII letters fold: the Turkish i's are letters of their own.
            { utf8 (".m\xc4\xb1""d"), ".mid", false },
            { utf8 (".M\xc4\xb0""D"), ".mid", false },
        };
        for (const auto& c : cases)
        {
            // The juce::String and std::string forms must agree on every row, including the pairs
            // where one string is a prefix of the other.
            EXPECT_EQ (equalsIgnoringAsciiCase (c.a, c.b), c.equal) << c.a << " / " << c.b;
            EXPECT_EQ (bytesEqualIgnoringAsciiCase (c.a.toStdString(), c.b.toStdString()), c.equal) << c.a << " / " << c.b;
        }

        // Matches a substring anywhere, whatever the ASCII case; a non-ASCII letter in the text
        // blocks the match.
        EXPECT_TRUE (containsIgnoringAsciiCase ("Export FAILED: disk full", "failed"));
        EXPECT_TRUE (containsIgnoringAsciiCase ("COULD NOT write", "could not"));
        EXPECT_TRUE (containsIgnoringAsciiCase ("Inter MEDIUM Italic", "Medium"));
        EXPECT_FALSE (containsIgnoringAsciiCase ("3 sounds ready", "error"));
        EXPECT_FALSE (containsIgnoringAsciiCase (utf8 ("FA\xc4\xb0LED"), "failed"));
    });
}

TEST (AsciiCaseTest, MatchesExtensionsOfTheLastPart)
{
    underBothLocales ([] {
        struct Case
        {
            juce::String path, extension;
            bool has;
        };
        // The leading dot of the extension is optional, only the last extension of the last path
        // part counts, and an empty or lone-dot extension never matches.
        const Case cases[] = {
            { "/s/KICK.AIF", ".aif", true },
            { "/s/KICK.AIF", "aif", true },
            { "/s/SNARE.AIFF", ".aiff", true },
            { "/s/SNARE.AIFF", ".aif", false },
            { "/s/HAT.wav", ".WAV", true },
            { "/s/x.tar.gz", ".gz", true },
            { "/s/.aif", ".aif", true },       // a name that is only an extension, as the framework has it
            { "/s/kickaif", ".aif", false },
            { "/s.aif/kick", ".aif", false },  // a dot in a folder name is not the file's
            { "/s/kick.aif", "", false },
            { "/s/kick.aif", ".", false },
            { utf8 ("/s/\xc4\xb0STANBUL.AIF"), ".aif", true },
        };
        for (const auto& c : cases)
            EXPECT_EQ (hasExtensionIgnoringAsciiCase (c.path, c.extension), c.has) << c.path << " " << c.extension;
    });
}

TEST (AsciiCaseTest, FindsFormatsByExtensionInAnyLetterCase)
{
    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    underBothLocales ([&] {
        struct Case
        {
            const char* extension;
            const char* format; // nullptr: none claims it
        };
        // Lookup accepts an extension with or without its dot in any ASCII case; AIF and .Aiff
        // both reach the AIFF format, while .MID, empty and txt find none.
        const Case cases[] = {
            { "wav", "WAV file" },     { ".WAV", "WAV file" }, { "AIF", "AIFF file" },  { ".Aiff", "AIFF file" },
            { "FLAC", "FLAC file" },   { ".MID", nullptr },    { "", nullptr },         { "txt", nullptr },
        };
        for (const auto& c : cases)
        {
            const auto* found = findFormatForExtension (formats, c.extension);
            EXPECT_EQ (found == nullptr ? juce::String() : found->getFormatName(), juce::String (c.format)) << c.extension;
        }
        const auto* aiff = findFormatForExtension (formats, "aif");
        ASSERT_NE (aiff, nullptr);
        // The format claims a file by its extension, .AIF and .AIFF alike, in capitals.
        EXPECT_TRUE (formatClaimsFile (*aiff, "/s/KICK.AIF"));
        EXPECT_TRUE (formatClaimsFile (*aiff, "/s/SNARE.AIFF"));
        EXPECT_TRUE (formatClaimsFile (*aiff, utf8 ("/s/\xc4\xb0STANBUL.AIF")));
        EXPECT_FALSE (formatClaimsFile (*aiff, "/s/HAT.WAV"));
    });
}

// Reduces a comparison to -1, 0 or 1, since only the direction has to agree.
int sign (int v)
{
    return (v > 0) - (v < 0);
}

// The framework's natural order under the "C" locale is the reference; under the Turkish locale
// ours keeps it, where the framework's own moves every "i" past the ASCII letters.
TEST (AsciiCaseTest, NaturalOrderIsTheFrameworksUnderTheCLocale)
{
    // Names cover case pairs, numbers with and without leading zeros, spacing variants,
    // decimal-looking names, a bare folder, the empty string and non-ASCII letters.
    const juce::String names[] = {
        "/s/hi.wav", "/s/HJ.wav", "/s/HI.wav", "/s/kick 2.wav", "/s/kick 10.wav", "/s/kick10.wav", "/s/kick010.wav",
        "/s/Kick  2.wav", "/s/kick_2.wav", "/s/kick-2.wav", "/s/KICK.AIF", "/s/kick.aif", "/s/kick.aiff", "/s/0.5.wav",
        "/s/0.25.wav", "/s/a", "/s/a ", "/s/ a", "/s/", "", utf8 ("/s/\xc4\xb0STANBUL.AIF"), utf8 ("/s/istanbul.aif"),
        utf8 ("/s/\xc3\xa9t\xc3\xa9.wav"), utf8 ("/s/\xc3\x89T\xc3\x89.wav"), utf8 ("/s/a\xc2\xa0b.wav"), "/s/a b.wav",
        "/s/x1y", "/s/x01y", "/s/x001", "/s/x1",
    };
    // The reference must be taken under the C locale; the assertion stops the test if the process
    // runs under another.
    ASSERT_STREQ (std::setlocale (LC_ALL, nullptr), "C");
    // Signs of every ordered pair, row by row over names; at walks it in the same order below.
    std::vector<int> reference;
    for (const auto& a : names)
        for (const auto& b : names)
            reference.push_back (sign (a.compareNatural (b, false)));

    underBothLocales ([&] {
        std::size_t at = 0;
        for (const auto& a : names)
            for (const auto& b : names)
                EXPECT_EQ (sign (compareNaturalIgnoringAsciiCase (a, b)), reference[at++]) << a << " / " << b;
    });

    // The case that moves under the Turkish locale: "i" before "J", as in the "C" locale.
    EXPECT_LT (reference[1], 0);
    test::ScopedTurkishLocale turkish;
    ASSERT_TRUE (turkish.foldsToDotlessI());
    // Under the Turkish locale the framework's own order puts hi after HJ, the opposite of
    // reference[1], which the helper keeps.
    EXPECT_GT (juce::String ("/s/hi.wav").compareNatural ("/s/HJ.wav", false), 0);
}

TEST (AsciiCaseTest, AddsCapitalPatterns)
{
    underBothLocales ([] {
        // Each pattern gets its capitalised copy right after it; spaces and empty entries are
        // dropped, a capitalised copy already present is not repeated, and only ASCII letters are
        // raised.
        EXPECT_EQ (withCapitalPatterns ("*.mid;*.midi"), "*.mid;*.MID;*.midi;*.MIDI");
        EXPECT_EQ (withCapitalPatterns ("*.rhythmdna"), "*.rhythmdna;*.RHYTHMDNA");
        EXPECT_EQ (withCapitalPatterns (" *.wav ; ;*.WAV"), "*.wav;*.WAV");
        EXPECT_EQ (withCapitalPatterns (utf8 ("*.\xc4\xb1x")), utf8 ("*.\xc4\xb1x;*.\xc4\xb1X"));
        EXPECT_EQ (withCapitalPatterns (""), "");
    });
}
} // namespace
} // namespace veldmoran
