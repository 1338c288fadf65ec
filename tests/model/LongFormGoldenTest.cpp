#include <gtest/gtest.h>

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
    std::snprintf (text, sizeof text, "{ 0x%016llXull, %a, %d, %a, %a }", static_cast<unsigned long long> (e.id), e.beat,
                   static_cast<int> (e.role), e.velocity, e.microtiming);
    return text;
}

TEST (LongFormGoldenTest, HouseAtSeedOneInEveryFamilyAndMode)
{
    ASSERT_EQ (std::size (test::goldenBars), 40u);
    for (const auto& golden : test::goldenBars)
    {
        const auto settings = test::makeSettings (static_cast<GrooveFamily> (golden.family),
                                                  static_cast<LongFormMode> (golden.mode), 0.5, 0.5, 0, 128);
        const auto recipe = test::makeHouseRecipe (settings, 1);
        BarEventBuffer buffer;
        ASSERT_TRUE (recipe.renderBar (golden.bar, buffer));

        SCOPED_TRACE (std::string (grooveFamilyName (settings.family)) + (golden.mode == 1 ? " free" : " dna")
                      + " bar " + std::to_string (golden.bar));
        ASSERT_EQ (buffer.count(), golden.count);
        for (std::size_t i = 0; i < golden.count; ++i)
        {
            const auto& expected = test::goldenHits[golden.first + i];
            const auto& hit = buffer[i];
            const bool same = hit.id == expected.id && test::sameBits (hit.beat, expected.beat)
                              && static_cast<int> (hit.role) == expected.role
                              && test::sameBits (hit.velocity, expected.velocity)
                              && test::sameBits (hit.microtiming, expected.microtiming);
            EXPECT_TRUE (same) << "hit " << i << " is " << describe (hit);
        }
    }
}
} // namespace
} // namespace veldmoran
