#include <gtest/gtest.h>

#include "platform/AsciiCase.h"
#include "platform/AudioFormats.h"
#include "support/TurkishLocale.h"

#include <functional>

namespace veldmoran
{
namespace
{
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
            EXPECT_EQ (equalsIgnoringAsciiCase (c.a, c.b), c.equal) << c.a << " / " << c.b;
            EXPECT_EQ (bytesEqualIgnoringAsciiCase (c.a.toStdString(), c.b.toStdString()), c.equal) << c.a << " / " << c.b;
        }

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
        EXPECT_TRUE (formatClaimsFile (*aiff, "/s/KICK.AIF"));
        EXPECT_TRUE (formatClaimsFile (*aiff, "/s/SNARE.AIFF"));
        EXPECT_TRUE (formatClaimsFile (*aiff, utf8 ("/s/\xc4\xb0STANBUL.AIF")));
        EXPECT_FALSE (formatClaimsFile (*aiff, "/s/HAT.WAV"));
    });
}

TEST (AsciiCaseTest, AddsCapitalPatterns)
{
    underBothLocales ([] {
        EXPECT_EQ (withCapitalPatterns ("*.mid;*.midi"), "*.mid;*.MID;*.midi;*.MIDI");
        EXPECT_EQ (withCapitalPatterns ("*.rhythmdna"), "*.rhythmdna;*.RHYTHMDNA");
        EXPECT_EQ (withCapitalPatterns (" *.wav ; ;*.WAV"), "*.wav;*.WAV");
        EXPECT_EQ (withCapitalPatterns (utf8 ("*.\xc4\xb1x")), utf8 ("*.\xc4\xb1x;*.\xc4\xb1X"));
        EXPECT_EQ (withCapitalPatterns (""), "");
    });
}
} // namespace
} // namespace veldmoran
