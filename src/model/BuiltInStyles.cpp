/*
 * Builds rhythm models. makeBaseRhythmDna fills a 16-step model with a probability per role per
 * step, velocity and microtiming distributions per role, and four-entry bar tables. A style starts
 * from that base and rewrites whole roles through setRoleProbabilities, which clears a role at
 * every step before setting the listed steps.
 */
#include "model/BuiltInStyles.h"

#include <algorithm>

namespace veldmoran
{

namespace
{
constexpr std::size_t baseSteps = 16;

void setRole (RhythmDnaPosition& p, RhythmRole role, double value) noexcept
{
    p.roleProbability[rhythmRoleIndex (role)] = value;
}
} // namespace

void setRoleProbabilities (RhythmDna& model, RhythmRole role, std::span<const RoleProbabilityPair> pairs)
{
    const std::size_t r = rhythmRoleIndex (role);
    // Zeroing first means only the listed positions keep the role afterwards.
    for (auto& p : model.positions)
        p.roleProbability[r] = 0.0;
    // Out-of-range indices are skipped and values are clamped; when an index appears twice, the
    // later pair overwrites the earlier one.
    for (const auto& [index, value] : pairs)
        if (index < model.positions.size ())
            model.positions[index].roleProbability[r] = std::clamp (value, 0.0, 1.0);
}

void setRoleProbabilities (RhythmDna& model, RhythmRole role, std::initializer_list<RoleProbabilityPair> pairs)
{
    // The span views the initializer list, which lives until the call returns.
    setRoleProbabilities (model, role, std::span<const RoleProbabilityPair> (pairs.begin (), pairs.size ()));
}

RhythmDna makeBaseRhythmDna ()
{
    RhythmDna model;
    model.id = "base";
    model.name = "Base";
    model.stepsPerBar = baseSteps;
    // The positions must exist before the loop indexes them.
    model.resizePositions (baseSteps);

    for (std::uint32_t i = 0; i < baseSteps; ++i)
    {
        auto& p = model.positions[i];
        p.step = i;
        p.probability = 1.0;

        // Example: step 0 gets anchor 0.94, step 8 gets 0.58, steps 6, 10 and 14 get 0.12, and
        // every other step gets 0.025.
        setRole (p, RhythmRole::Anchor, i == 0 ? 0.94 : i == 8 ? 0.58 : (i == 6 || i == 10 || i == 14) ? 0.12 : 0.025);
        setRole (p, RhythmRole::Backbeat, (i == 4 || i == 12) ? 0.88 : 0.018);
        setRole (p, RhythmRole::Subdivision, (i % 2 == 0) ? 0.34 : 0.11);
        setRole (p, RhythmRole::Ghost, (i == 3 || i == 7 || i == 11 || i == 15) ? 0.12 : 0.035);
        // (i & 3) == 2 selects steps 2, 6, 10 and 14.
        setRole (p, RhythmRole::Percussion, (i & 3) == 2 ? 0.13 : 0.045);
        setRole (p, RhythmRole::Texture, i == 0 ? 0.09 : 0.018);
    }

    // One distribution per role, in the order of the role indices.
    model.velocityDistributions = RoleDistributions{
        WeightedDistribution{{0.72, 0.18}, {0.86, 0.42}, {0.98, 0.4}},
        WeightedDistribution{{0.68, 0.16}, {0.82, 0.44}, {0.94, 0.4}},
        WeightedDistribution{{0.4, 0.2}, {0.56, 0.5}, {0.72, 0.3}},
        WeightedDistribution{{0.18, 0.3}, {0.28, 0.48}, {0.4, 0.22}},
        WeightedDistribution{{0.38, 0.2}, {0.55, 0.5}, {0.76, 0.3}},
        WeightedDistribution{{0.2, 0.35}, {0.34, 0.45}, {0.5, 0.2}},
    };

    // Every role first gets the same microtiming spread, and Ghost is then given its own.
    for (auto& d : model.microtimingDistributions)
        d = WeightedDistribution{{0.0, 0.72}, {-0.012, 0.14}, {0.012, 0.14}};
    model.microtimingDistributions[rhythmRoleIndex (RhythmRole::Ghost)] =
        WeightedDistribution{{-0.022, 0.3}, {0.0, 0.35}, {0.026, 0.35}};

    model.barDensity = {1.0, 0.96, 1.02, 1.1};
    model.barSilenceProbability = {0.0, 0.0, 0.0, 0.0};
    model.fillProbability = {0.01, 0.03, 0.05, 0.2};
    model.repeatProbability = 0.35;
    model.fillIntensity = 1.28;
    return model;
}

RhythmDna makeBuiltInRhythmDna (RhythmStyle style)
{
    RhythmDna model = makeBaseRhythmDna ();
    switch (style)
    {
    // Any style value without a case of its own also produces House.
    case RhythmStyle::House:
    default:
        model.name = "House";
        model.id = "house";
        // Because roles are rewritten wholesale, steps other than 0, 4, 8 and 12 drop to an anchor
        // probability of 0 instead of the base's 0.025.
        setRoleProbabilities (model, RhythmRole::Anchor, {{0, 0.98}, {4, 0.94}, {8, 0.97}, {12, 0.94}});
        setRoleProbabilities (model, RhythmRole::Backbeat, {{4, 0.93}, {12, 0.94}});
        setRoleProbabilities (model, RhythmRole::Subdivision, {{2, 0.72}, {6, 0.78}, {10, 0.74}, {14, 0.82}});
        model.repeatProbability = 0.78;
        model.fillProbability = {0.0, 0.01, 0.02, 0.1};
        break;
    }
    return model;
}

} // namespace veldmoran
