/*
 * Pins the exact output of a House long-form recipe with seed 1. Every hit of 40 stored bars,
 * across the groove families and both modes, must match bit for bit. Longer stretches are reduced
 * to 64-bit fingerprints that change if any rendered hit changes or, in DNA mode, any shaped
 * chance changes. Each fingerprint threads a running hash through splitMix64Finalise over its
 * words in a fixed order.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <string>

#include "LongFormGoldenData.h"
#include "LongFormTestSupport.h"

namespace veldmoran
{
namespace
{
std::string describe (const RhythmEvent& e)
{
    char text[200];
    // %a prints the doubles as exact hexadecimal floats and the id is printed as a 0x...ull
    // literal, so a failing hit's text carries its values exactly, in the golden table's brace
    // form.
    std::snprintf (text, sizeof text, "{ 0x%016llXull, %a, %d, %a, %a }", static_cast<unsigned long long> (e.id), e.beat,
                   static_cast<int> (e.role), e.velocity, e.microtiming);
    return text;
}

TEST (LongFormGoldenTest, HouseAtSeedOneInEveryFamilyAndMode)
{
    ASSERT_EQ (std::size (test::goldenBars), 40u);
    for (const auto& golden : test::goldenBars)
    {
        // Each golden bar names its own family, mode and bar. The two 0.5 values fill the unit
        // settings, length 0 is the endless length from the HasBar test so any bar index can
        // render, and 128 is the per-bar hit cap.
        const auto settings = test::makeSettings (static_cast<GrooveFamily> (golden.family),
                                                  static_cast<LongFormMode> (golden.mode), 0.5, 0.5, 0, 128);
        const auto recipe = test::makeHouseRecipe (settings, 1);
        BarEventBuffer buffer;
        ASSERT_TRUE (recipe.renderBar (golden.bar, buffer));

        SCOPED_TRACE (std::string (grooveFamilyName (settings.family)) + (golden.mode == 1 ? " free" : " dna")
                      + " bar " + std::to_string (golden.bar));
        // An ASSERT stops the bar when the counts differ, so the loop below never reads past the
        // golden slice that starts at golden.first.
        ASSERT_EQ (buffer.count(), golden.count);
        for (std::size_t i = 0; i < golden.count; ++i)
        {
            const auto& expected = test::goldenHits[golden.first + i];
            const auto& hit = buffer[i];
            // The doubles go through test::sameBits rather than ==, in line with the bit-level
            // hashing the fingerprints do through bitsOf.
            const bool same = hit.id == expected.id && test::sameBits (hit.beat, expected.beat)
                              && static_cast<int> (hit.role) == expected.role
                              && test::sameBits (hit.velocity, expected.velocity)
                              && test::sameBits (hit.microtiming, expected.microtiming);
            EXPECT_TRUE (same) << "hit " << i << " is " << describe (hit);
        }
    }
}
std::uint64_t mix (std::uint64_t h, std::uint64_t word)
{
    // XOR-ing the word in before finalising ties the hash to both the word and its place in the
    // sequence, since each step rehashes everything before it.
    return splitMix64Finalise (h ^ word);
}

std::uint64_t bitsOf (double v)
{
    // Hashing raw bits means that even a last-bit change, or 0.0 turning into -0.0, alters the
    // fingerprint.
    return std::bit_cast<std::uint64_t> (v);
}

// One word for every hit of bars 0..255: any change to a decision, an id, a
// velocity or a timing of any of them changes it.
std::uint64_t hitFingerprint (const LongFormRhythmRecipe& recipe)
{
    std::uint64_t h = randomContextHashStart;
    BarEventBuffer buffer;
    for (std::uint64_t bar = 0; bar < 256; ++bar)
    {
        // The buffer is reused for every bar. Mixing its count first marks where each bar's hits
        // end, so moving a hit from one bar to the next changes the result.
        recipe.renderBar (bar, buffer);
        h = mix (h, buffer.count());
        for (const auto& hit : buffer)
        {
            h = mix (h, hit.id);
            h = mix (h, bitsOf (hit.beat));
            h = mix (h, static_cast<std::uint64_t> (hit.role));
            h = mix (h, bitsOf (hit.velocity));
            h = mix (h, bitsOf (hit.microtiming));
        }
    }
    return h;
}

// One word for the bar intensities and every shaped chance of bars 0..31:
// catches a changed factor even where no decision happens to flip.
std::uint64_t chanceFingerprint (const LongFormRhythmRecipe& recipe)
{
    std::uint64_t h = randomContextHashStart;
    for (std::uint64_t bar = 0; bar < 32; ++bar)
    {
        const auto c = computeBarContext (recipe, bar);
        h = mix (h, bitsOf (c.intensity));
        // For House's 16 positions this mixes 16 × 6 roles × 2 last-argument values = 192 chances
        // per bar, or 6144 over the 32 bars.
        for (const auto& position : recipe.dna().positions)
            for (int r = 0; r < 6; ++r)
                for (const double g : { 0.0, 0.5 })
                    h = mix (h, bitsOf (familyShapedChance (recipe, c, position, static_cast<RhythmRole> (r), g)));
    }
    return h;
}

TEST (LongFormGoldenTest, FingerprintsOfLongerStretches)
{
    struct Case
    {
        GrooveFamily family;
        LongFormMode mode;
        std::uint64_t hits;
        std::uint64_t chances; // DNA mode only
    };
    using F = GrooveFamily;
    const Case cases[] = {
        { F::Balanced, LongFormMode::Dna, 0xBBE8D3068B80B87Dull, 0x3D2D11B328CE270Cull },
        { F::Minimal, LongFormMode::Dna, 0x9771355B28BBFF5Eull, 0xDB7FE5A0DB0A801Dull },
        { F::Pocket, LongFormMode::Dna, 0x59320CFE430D2398ull, 0x15335E1827233B09ull },
        { F::Broken, LongFormMode::Dna, 0x7AAABA759683D242ull, 0x135CCD4A1F7DCBC5ull },
        { F::Rolling, LongFormMode::Dna, 0xCB261FD352DDDDA1ull, 0x634FCB9C02C85707ull },
        { F::HalfTime, LongFormMode::Dna, 0x029DE500D72C945Full, 0x52BA9B6D1140ADA6ull },
        { F::DoubleTime, LongFormMode::Dna, 0xB6D4F29C77A05B4Dull, 0x653F30CB7832FB52ull },
        { F::FillDriven, LongFormMode::Dna, 0x9C242E85BE95E18Bull, 0xF852ACBEEA858EE1ull },
        { F::PercussionLed, LongFormMode::Dna, 0xC3C7F2BFA09786F7ull, 0x576E2CDA46E3B880ull },
        { F::Balanced, LongFormMode::FreeRandom, 0xACDCADD3B8886843ull, 0 },
    };
    for (const auto& c : cases)
    {
        // Uses the same settings and seed as the golden bars, with the family and mode taken from
        // the case.
        const auto recipe = test::makeHouseRecipe (test::makeSettings (c.family, c.mode, 0.5, 0.5, 0, 128), 1);
        EXPECT_EQ (hitFingerprint (recipe), c.hits) << grooveFamilyName (c.family) << " mode "
                                                     << static_cast<int> (c.mode);
        if (c.mode == LongFormMode::Dna)
        {
            EXPECT_EQ (chanceFingerprint (recipe), c.chances) << grooveFamilyName (c.family);
        }
    }
}
} // namespace
} // namespace veldmoran
