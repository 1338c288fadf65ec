/*
 * Checks the role table, the eight fit dimensions and the fit score for every golden sound and
 * role against reference tables computed outside this code. Dimensions must match to within 1e-12,
 * while float scores are allowed an error of 2e-7.
 */
#include <gtest/gtest.h>

#include "engine/RoleFit.h"
#include "reference/golden/RoleFitGolden.h"

#include <array>

using namespace veldmoran;
namespace golden = reference::role_fit;

// Expected values come from tests/reference/role_fit.py, written independently of this code.
namespace
{
// Golden features are stored flat, one row of SoundFeatures::count values per sound, so sound s
// starts at index s * count.
SoundFeatures referenceSound (int s)
{
    std::array<float, SoundFeatures::count> values {};
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = golden::soundFeatures[(std::size_t) s * SoundFeatures::count + i];
    return SoundFeatures::fromArray (values);
}
} // namespace

TEST (RoleFitReference, EveryCellOfTheRoleTable)
{
    for (std::size_t r = 0; r < rhythmRoleCount; ++r)
    {
        const auto profile = roleFitProfile (static_cast<RhythmRole> (r));
        for (std::size_t i = 0; i < 8; ++i)
        {
            // Each role owns a row of 16 values in the golden table: 8 targets followed by 8
            // weights. For example, role 2's weight 3 is at index 2 * 16 + 8 + 3 = 43.
            EXPECT_EQ (profile.targets[i], golden::roleTable[r * 16 + i]) << "role " << r << " target " << i;
            EXPECT_EQ (profile.weights[i], golden::roleTable[r * 16 + 8 + i]) << "role " << r << " weight " << i;
        }
    }
}

TEST (RoleFitReference, DimensionsAndScoresOfEverySoundForEveryRole)
{
    for (int s = 0; s < golden::soundCount; ++s)
    {
        const auto features = referenceSound (s);
        const auto dims = roleFitDimensions (features);
        for (std::size_t d = 0; d < 8; ++d)
            EXPECT_NEAR (dims[d], golden::soundDimensions[(std::size_t) s * 8 + d], 1e-12)
                << golden::soundNames[s] << " dimension " << d;
        for (std::size_t r = 0; r < rhythmRoleCount; ++r)
            EXPECT_NEAR (scoreRoleFit (roleFitProfile (static_cast<RhythmRole> (r)), features),
                         golden::soundScores[(std::size_t) s * rhythmRoleCount + r], 2e-7f)
                << golden::soundNames[s] << " role " << r;
    }
}
