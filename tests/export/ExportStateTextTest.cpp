/*
 * Checks the rebuild text made by makeExportStateText against golden reference texts, and checks
 * that its base64 processor-state line decodes back to the exact bytes. The first test builds one
 * snapshot per golden case, from either a pattern with a bar count or a long-form house recipe. It
 * then fills the export settings and compares the result both line by line and as one whole
 * string. The second test puts 1000 bytes of state into an otherwise default snapshot and decodes
 * what follows the last "processor_state_base64=" key.
 */
#include "ExportTestSupport.h"
#include "../reference/golden/ExportStateTextGolden.h"
#include "export/ExportStateText.h"

#include <gtest/gtest.h>

using namespace veldmoran;

TEST (ExportStateText, IndependentReferenceCases)
{
    for (const auto& c : test::stateTextCases)
    {
        SCOPED_TRACE (c.name);
        ExportSnapshot snapshot;
        // A negative recipeLength selects a plain pattern of c.bars that carries the case's own
        // seed. Any other value builds a house recipe from that length and seed.
        if (c.recipeLength < 0)
        {
            snapshot.pattern = Pattern ((std::uint32_t) c.bars);
            snapshot.seed = c.seed;
        }
        else
        {
            snapshot.longFormRecipe = test::makeHouseRecipe ((std::uint16_t) c.recipeLength, c.seed);
            snapshot.seed = 999; // the recipe's seed wins
        }
        snapshot.unify = c.unify;
        snapshot.species = c.species;
        snapshot.rhythmDnaName = juce::String::fromUTF8 (c.dnaName);
        // A stateBytes of -2 selects the two-byte block "Hi". Any other value takes that many
        // bytes from the front of the shared golden block.
        if (c.stateBytes == -2)
            snapshot.processorState.append ("Hi", 2);
        else
            snapshot.processorState.append (test::stateTextBlock, (std::size_t) c.stateBytes);
        ExportSettings settings;
        settings.bpm = c.bpm;
        settings.sampleRate = c.rate;
        settings.numerator = c.numerator;
        settings.denominator = c.denominator;
        settings.baseName = "ignored";

        const auto text = makeExportStateText (snapshot, settings);
        juce::StringArray got, expected;
        got.addTokens (text, "\n", "");
        expected.addTokens (juce::String::fromUTF8 (c.text), "\n", "");
        // The whole-string check below also catches differences that splitting on '\n' alone would
        // hide.
        EXPECT_EQ (got, expected); // line by line, for a readable failure
        EXPECT_EQ (text, juce::String::fromUTF8 (c.text));
        // Lines are joined by a bare '\n' with nothing after the last line.
        EXPECT_FALSE (text.endsWithChar ('\n'));
        EXPECT_FALSE (text.containsChar ('\r'));
    }
}

TEST (ExportStateText, TheStateLineDecodesBackToTheBlock)
{
    ExportSnapshot snapshot;
    // Appends one byte from the storage of each i, giving 1000 bytes, so the encoded value spans
    // many base64 groups.
    for (int i = 0; i < 1000; ++i)
        snapshot.processorState.append (&i, 1);
    const auto text = makeExportStateText (snapshot, ExportSettings {});
    // With both flags false, the value is everything after the last key. This only works while the
    // state line is the text's final line.
    const auto value = text.fromLastOccurrenceOf ("processor_state_base64=", false, false);
    juce::MemoryBlock decoded;
    ASSERT_TRUE (decoded.fromBase64Encoding (value));
    EXPECT_EQ (decoded, snapshot.processorState);
}
