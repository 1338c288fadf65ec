/*
 * Checks that the base rhythm model and the built-in House model hold exact tables: per-step role
 * probabilities, velocity and microtiming distributions, and per-bar density, silence, fill and
 * repeat values. House is compared against base to show which tables the two share. A third test
 * checks how setRoleProbabilities rewrites one role column of a model.
 */
#include <gtest/gtest.h>

#include "model/BuiltInStyles.h"

using namespace veldmoran;

namespace
{
using RoleRow = std::array<double, 6>;

// The House role probabilities per step, as published for the style.
const RoleRow houseRoles[16] = {
    {0.98, 0, 0, 0.035, 0.045, 0.09},     {0, 0, 0, 0.035, 0.045, 0.018},       {0, 0, 0.72, 0.035, 0.13, 0.018},
    {0, 0, 0, 0.12, 0.045, 0.018},        {0.94, 0.93, 0, 0.035, 0.045, 0.018}, {0, 0, 0, 0.035, 0.045, 0.018},
    {0, 0, 0.78, 0.035, 0.13, 0.018},     {0, 0, 0, 0.12, 0.045, 0.018},        {0.97, 0, 0, 0.035, 0.045, 0.018},
    {0, 0, 0, 0.035, 0.045, 0.018},       {0, 0, 0.74, 0.035, 0.13, 0.018},     {0, 0, 0, 0.12, 0.045, 0.018},
    {0.94, 0.94, 0, 0.035, 0.045, 0.018}, {0, 0, 0, 0.035, 0.045, 0.018},       {0, 0, 0.82, 0.035, 0.13, 0.018},
    {0, 0, 0, 0.12, 0.045, 0.018},
};
} // namespace

TEST (BuiltInStyles, BaseModel)
{
    const RhythmDna base = makeBaseRhythmDna ();
    std::string error;
    EXPECT_TRUE (base.validate (&error)) << error;
    EXPECT_EQ (base.id, "base");
    EXPECT_EQ (base.name, "Base");
    EXPECT_EQ (base.stepsPerBar, 16u);
    ASSERT_EQ (base.positions.size (), 16u);

    // Each row holds one step's six role probabilities. The SetRoleProbabilities test shows Anchor
    // in column 0, Ghost in column 3 and Texture in column 5. In base, column 1 rises to 0.88 only
    // on steps 4 and 12.
    const RoleRow expected[16] = {
        {0.94, 0.018, 0.34, 0.035, 0.045, 0.09},  {0.025, 0.018, 0.11, 0.035, 0.045, 0.018},
        {0.025, 0.018, 0.34, 0.035, 0.13, 0.018}, {0.025, 0.018, 0.11, 0.12, 0.045, 0.018},
        {0.025, 0.88, 0.34, 0.035, 0.045, 0.018}, {0.025, 0.018, 0.11, 0.035, 0.045, 0.018},
        {0.12, 0.018, 0.34, 0.035, 0.13, 0.018},  {0.025, 0.018, 0.11, 0.12, 0.045, 0.018},
        {0.58, 0.018, 0.34, 0.035, 0.045, 0.018}, {0.025, 0.018, 0.11, 0.035, 0.045, 0.018},
        {0.12, 0.018, 0.34, 0.035, 0.13, 0.018},  {0.025, 0.018, 0.11, 0.12, 0.045, 0.018},
        {0.025, 0.88, 0.34, 0.035, 0.045, 0.018}, {0.025, 0.018, 0.11, 0.035, 0.045, 0.018},
        {0.12, 0.018, 0.34, 0.035, 0.13, 0.018},  {0.025, 0.018, 0.11, 0.12, 0.045, 0.018},
    };
    for (std::uint32_t i = 0; i < 16; ++i)
    {
        EXPECT_EQ (base.positions[i].step, i);
        EXPECT_EQ (base.positions[i].probability, 1.0);
        EXPECT_EQ (base.positions[i].roleProbability, expected[i]) << "step " << i;
    }

    // The second number of each pair sums to 1 across a distribution, e.g. 0.18 + 0.42 + 0.4 for
    // role 0.
    EXPECT_EQ (base.velocityDistributions[0], (WeightedDistribution{{0.72, 0.18}, {0.86, 0.42}, {0.98, 0.4}}));
    EXPECT_EQ (base.velocityDistributions[5], (WeightedDistribution{{0.2, 0.35}, {0.34, 0.45}, {0.5, 0.2}}));
    const WeightedDistribution plainTiming{{0.0, 0.72}, {-0.012, 0.14}, {0.012, 0.14}};
    for (std::size_t r = 0; r < 6; ++r)
    {
        // Only role 3, the Ghost column, gets a different timing spread; the other five roles
        // share plainTiming.
        if (r == 3)
            EXPECT_EQ (base.microtimingDistributions[r],
                       (WeightedDistribution{{-0.022, 0.3}, {0.0, 0.35}, {0.026, 0.35}}));
        else
            EXPECT_EQ (base.microtimingDistributions[r], plainTiming);
    }
    EXPECT_EQ (base.barDensity, (std::array<double, 4>{1.0, 0.96, 1.02, 1.1}));
    EXPECT_EQ (base.barSilenceProbability, (std::array<double, 4>{0, 0, 0, 0}));
    EXPECT_EQ (base.fillProbability, (std::array<double, 4>{0.01, 0.03, 0.05, 0.2}));
    EXPECT_EQ (base.repeatProbability, 0.35);
    EXPECT_EQ (base.fillIntensity, 1.28);
}

TEST (BuiltInStyles, HouseModel)
{
    const RhythmDna house = makeBuiltInRhythmDna (RhythmStyle::House);
    std::string error;
    EXPECT_TRUE (house.validate (&error)) << error;
    EXPECT_EQ (house.id, "house");
    EXPECT_EQ (house.name, "House");
    ASSERT_EQ (house.positions.size (), 16u);
    for (std::uint32_t i = 0; i < 16; ++i)
    {
        EXPECT_EQ (house.positions[i].step, i);
        // houseRoles puts column 0 only on steps 0, 4, 8 and 12 and column 1 only on steps 4 and
        // 12, with every other entry of those two columns at 0.
        EXPECT_EQ (house.positions[i].roleProbability, houseRoles[i]) << "step " << i;
    }
    const RhythmDna base = makeBaseRhythmDna ();
    // House reuses the base distributions and the bar density and silence tables. It differs from
    // base in its roles, its fill probabilities and a repeat probability of 0.78 against base's
    // 0.35.
    EXPECT_EQ (house.velocityDistributions, base.velocityDistributions);
    EXPECT_EQ (house.microtimingDistributions, base.microtimingDistributions);
    EXPECT_EQ (house.barDensity, base.barDensity);
    EXPECT_EQ (house.barSilenceProbability, base.barSilenceProbability);
    EXPECT_EQ (house.fillProbability, (std::array<double, 4>{0.0, 0.01, 0.02, 0.1}));
    EXPECT_EQ (house.repeatProbability, 0.78);
    EXPECT_EQ (house.fillIntensity, 1.28);

    EXPECT_EQ (makeBuiltInRhythmDna (RhythmStyle::House), house);
}

TEST (BuiltInStyles, SetRoleProbabilities)
{
    RhythmDna m = makeBaseRhythmDna ();
    // The call rewrites the whole Ghost column. Step 16 is out of range and ignored, 1.7 clamps to
    // 1.0, -0.2 clamps to 0.0, and the later of the two step-5 pairs wins with 0.6. Every unlisted
    // step drops to 0, although base had 0.035 or 0.12 there.
    setRoleProbabilities (m, RhythmRole::Ghost, {{16, 0.5}, {2, 1.7}, {3, -0.2}, {5, 0.3}, {5, 0.6}});
    for (std::uint32_t i = 0; i < 16; ++i)
    {
        const double expected = i == 2 ? 1.0 : i == 5 ? 0.6 : 0.0;
        EXPECT_EQ (m.positions[i].roleProbability[3], expected) << i;
        // Other role columns stay as base has them.
        EXPECT_EQ (m.positions[i].roleProbability[2], makeBaseRhythmDna ().positions[i].roleProbability[2]);
    }

    // An invalid role edits Anchor.
    setRoleProbabilities (m, static_cast<RhythmRole> (8), {{1, 0.5}});
    // Step 0 held 0.94 in Anchor before this call. The whole column is rewritten, so only step 1
    // keeps a value.
    EXPECT_EQ (m.positions[0].roleProbability[0], 0.0);
    EXPECT_EQ (m.positions[1].roleProbability[0], 0.5);

    const RoleProbabilityPair pairs[] = {{7, 0.25}};
    // The span overload behaves the same way: Texture step 7 is set, and step 0, which is 0.09 in
    // base, is cleared to 0.
    setRoleProbabilities (m, RhythmRole::Texture, std::span<const RoleProbabilityPair> (pairs));
    EXPECT_EQ (m.positions[7].roleProbability[5], 0.25);
    EXPECT_EQ (m.positions[0].roleProbability[5], 0.0);
}
