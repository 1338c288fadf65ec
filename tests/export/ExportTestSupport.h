#pragma once

#include "export/ExportRecords.h"
#include "export/ExportSnapshot.h"
#include "model/BuiltInStyles.h"
#include "model/LongFormRecipe.h"
#include "model/RhythmEvent.h"
#include "support/LibraryFixtures.h"
#include "support/TestSounds.h"

#include <memory>
#include <string>
#include <vector>

namespace veldmoran::test
{
inline RhythmEvent makeHit (std::uint64_t id, std::uint32_t bar, double beat, RhythmRole role, double microtiming = 0.0,
                            double velocity = 0.8)
{
    RhythmEvent e;
    e.id = id;
    e.bar = bar;
    e.beat = beat;
    e.role = role;
    e.velocity = velocity;
    e.microtiming = microtiming;
    return e;
}

inline std::shared_ptr<const LongFormRhythmRecipe> makeHouseRecipe (std::uint16_t length, std::uint64_t seed = 77,
                                                                    double activity = 0.5)
{
    LongFormSettings settings;
    settings.length = length;
    settings.activity = activity;
    settings.evolution = 0.5;
    return std::make_shared<const LongFormRhythmRecipe> (makeBuiltInRhythmDna (RhythmStyle::House), seed, settings,
                                                         std::vector<LongFormOverride> {});
}

inline ExportSnapshot makePatternSnapshot (std::uint32_t bars, std::vector<RhythmEvent> hits)
{
    ExportSnapshot s;
    s.pattern = Pattern (bars);
    s.pattern.events = std::move (hits);
    s.seed = 4242;
    return s;
}

// Six one-shot sounds, one tuned per role, each the clear best fit of its own role is not
// needed: tests pick sounds by id (locked hits) or by rank.
inline std::shared_ptr<const SampleLibrarySnapshot> makeDrumLibrary (double rate = 48000.0, int frames = 4800)
{
    std::vector<std::shared_ptr<const PreparedSample>> sounds;
    for (int i = 0; i < 6; ++i)
        sounds.push_back (veldmoran::testing::makeDrumSound (1 + i % 2, frames, rate, 70.0f * (float) (i + 1),
                                                              "sound" + std::to_string (i), 20.0 + 5.0 * i));
    return makeLibrary (sounds);
}

// A hit that plays the library sound of the given index whatever the ranking says.
inline RhythmEvent lockSound (RhythmEvent e, int soundIndex)
{
    e.sampleId = "sound" + std::to_string (soundIndex);
    e.lockSample = true;
    return e;
}
} // namespace veldmoran::test
