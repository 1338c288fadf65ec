// What the plug-in writes for the host and the user is the same bytes whatever C++ global locale
// the host's process runs under.

#include "export/ExportStateText.h"
#include "processor/VeldmoranAudioProcessor.h"
#include "support/ScopedGlobalLocale.h"
#include "support/ScopedHome.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

using namespace veldmoran;

namespace
{
// The state chunk and the rebuild text, both written from one processor at one moment.
struct Written
{
    juce::MemoryBlock chunk;
    juce::String rebuildText;
};

// Fixed settings with a fractional tempo and a 7/8 metre, so the text has decimals a locale could
// reformat.
Written writeAll (VeldmoranAudioProcessor& processor)
{
    Written written;
    processor.getStateInformation (written.chunk);
    ExportSettings settings;
    settings.bpm = 121.5;
    settings.sampleRate = 48000.0;
    settings.numerator = 7;
    settings.denominator = 8;
    written.rebuildText = makeExportStateText (processor.captureExportSnapshot(), settings);
    return written;
}

// The chunk's XML text.
juce::String chunkText (const juce::MemoryBlock& chunk)
{
    // Skips the first eight bytes and drops the last one. A chunk of nine bytes or fewer gives an
    // empty string.
    if (chunk.getSize() <= 9)
        return {};
    return juce::String::fromUTF8 (static_cast<const char*> (chunk.getData()) + 8, (int) chunk.getSize() - 9);
}

// Empty when the texts are equal, else both from a little before their first difference. On
// the bytes: a juce::String counts and indexes UTF-8 from its start, which is quadratic here.
juce::String firstDifference (const juce::String& gotText, const juce::String& expectedText)
{
    const auto got = gotText.toStdString();
    const auto expected = expectedText.toStdString();
    const auto [g, e] = std::mismatch (got.begin(), got.end(), expected.begin(), expected.end());
    if (g == got.end() && e == expected.end())
        return {};
    // For a mismatch at byte 100, both texts are shown from byte 60 for 80 bytes. At byte 10 they
    // are shown from byte 0 for 50 bytes, and substr stops at the end of a shorter text.
    const auto at = (std::size_t) (g - got.begin());
    const auto from = at > 40 ? at - 40 : 0;
    return "got \"" + juce::String (got.substr (from, at + 40 - from)) + "\" where \""
           + juce::String (expected.substr (from, at + 40 - from)) + "\" was expected";
}

void setPlain (VeldmoranAudioProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.getParameterTree().getParameter (id);
    // Takes a plain value and converts it to the parameter's normalised range before setting it.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

float raw (VeldmoranAudioProcessor& processor, const char* id)
{
    // Reads the parameter's plain value as the processor stores it.
    return processor.getParameterTree().getRawParameterValue (id)->load();
}
} // namespace

TEST (LocaleFreeText, StateChunkAndRebuildTextAreTheSameBytesUnderAUserLocale)
{
    test::TempFolder folder;
    test::ScopedHome home { folder.get() };
    VeldmoranAudioProcessor processor (folder.get().getChildFile ("presets").getFullPathName());
    // Values with decimals, and a seed above a thousand, so that a decimal comma or a group
    // separator would show up in the written bytes.
    const std::pair<const char*, float> values[] = {
        { "density", 0.351f }, { "chaos", 0.37f },   { "species", 0.81f },          { "unify", 0.62f },
        { "seed", 123457.0f }, { "bars", 4.0f },     { "roleSampleTexture", 12.0f }, { "mutateFx", 1.0f },
    };
    for (const auto& [id, value] : values)
        setPlain (processor, id, value);

    // Written before any locale scope is entered. The asserts pin the reference formatting: a
    // point as the decimal sign, no grouping, and fixed counts of decimals in the rebuild text.
    const auto classic = writeAll (processor);
    ASSERT_TRUE (chunkText (classic.chunk).contains ("value=\"0.3510000109672546\""));
    ASSERT_TRUE (chunkText (classic.chunk).contains ("value=\"123457.0\""));
    ASSERT_TRUE (classic.rebuildText.contains ("\nbpm=121.500000\nsample_rate=48000.00\n"));
    ASSERT_TRUE (classic.rebuildText.contains ("\nunify=0.620000\nspecies=0.810000\n"));

    // Both locales use a decimal comma, with '.' or ' ' as the group separator. With '.' grouping,
    // a locale-formatted number reads as a different number.
    for (const char separator : { '.', ' ' })
    {
        SCOPED_TRACE (juce::String ("group separator '") + separator + "'");
        test::ScopedGlobalLocale scope (test::commaDecimalLocale (separator));
        // The framework's own double texts follow that locale now.
        ASSERT_EQ (juce::var (123457.0).toString(), juce::String ("123") + separator + "457,0");

        const auto local = writeAll (processor);
        const auto chunkDifference = firstDifference (chunkText (local.chunk), chunkText (classic.chunk));
        EXPECT_TRUE (chunkDifference.isEmpty()) << chunkDifference;
        // Byte equality of the whole chunk also covers the bytes outside the compared text.
        EXPECT_TRUE (local.chunk == classic.chunk);
        const auto textDifference = firstDifference (local.rebuildText, classic.rebuildText);
        EXPECT_TRUE (textDifference.isEmpty()) << textDifference;

        // And what was written there restores the same values there.
        VeldmoranAudioProcessor fresh (folder.get().getChildFile ("presets2").getFullPathName());
        // Restores into a second processor with its own preset folder while the same locale is
        // still active, and compares every value with float equality.
        fresh.setStateInformation (local.chunk.getData(), (int) local.chunk.getSize());
        for (const auto& [id, value] : values)
            EXPECT_FLOAT_EQ (raw (fresh, id), raw (processor, id)) << id;
    }
}
