#include <gtest/gtest.h>

#include "support/ThreadCpuTime.h"
#include "view/ViewTestSupport.h"

#include <cstdio>

using namespace veldmoran;
using namespace veldmoran::test;

namespace
{
SampleKey keyOf (std::string_view id)
{
    return makeDisplaySampleId (id);
}

// Sixteen characters, as the ids of real sounds have, falling as the index grows: the sounds
// first in the sound field's order are the last in the library's.
std::string soundId (int i)
{
    char text[17];
    std::snprintf (text, sizeof (text), "%016x", 0xffffffffu - (unsigned) i);
    return text;
}
} // namespace

TEST (ViewSoundLookup, ASoundIsFoundAtItsFirstPlaceInTheLibrary)
{
    ViewFixture f;
    // "b" twice, the later one sorting first by its name; ids beyond ASCII; an empty id.
    auto later = makeSound ("b");
    later.name = "a";
    auto earlier = makeSound ("b");
    earlier.name = "z";
    const auto accented = std::string ("\xc3\xa9");
    f.view->setDisplaySnapshot (
        makeSnapshot ({}, { earlier, makeSound ("a"), later, makeSound (accented), makeSound ("c"), makeSound ("") }));
    const struct
    {
        SampleKey key;
        std::optional<std::size_t> index;
    } cases[] = {
        { keyOf ("b"), 0 }, { keyOf ("a"), 1 }, { keyOf (accented), 3 }, { keyOf ("c"), 4 },
        { keyOf (""), 5 },  { keyOf ("d"), std::nullopt }, { keyOf ("bb"), std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ (f.view->findSoundByKey (c.key), c.index) << c.key.data();

    f.view->setDisplaySnapshot (makeSnapshot ({}, { makeSound ("c") }));
    EXPECT_EQ (f.view->findSoundByKey (keyOf ("c")), 0u);
    EXPECT_EQ (f.view->findSoundByKey (keyOf ("b")), std::nullopt);
}

TEST (ViewSoundLookup, PlayedHitsFindTheirSoundsInTimeLinearInHitsAndSounds)
{
    // Every played hit lights its sound and sends particles from it, on the view's 16 ms timer
    // and in each paint of the sound field: hits times sounds when each looks through them all.
    // The hits play the six sounds the field shows, the last six of the library.
    const auto cost = [] (int hits, int sounds)
    {
        ViewFixture f;
        double clock = 1000.0;
        f.view->setUiClock ([&clock] { return clock; });
        f.view->setViewMode (ViewMode::sounds);
        std::vector<DisplaySound> pool;
        for (int i = 0; i < sounds; ++i)
            pool.push_back (makeSound (soundId (i), (float) (i % 97) / 97.0f, (float) (i % 89) / 89.0f));
        std::vector<DisplayHit> played;
        std::vector<HitTriggerNotice> notices;
        for (int i = 0; i < hits; ++i)
        {
            auto hit = makeHit ((std::uint64_t) i + 1, 0, positionOf (0, i % 16), (std::uint8_t) (i % 6));
            hit.sampleId = keyOf (soundId (sounds - 1 - i % 6));
            HitTriggerNotice notice;
            notice.hitId = hit.id;
            notice.hasHit = 1;
            notice.sampleIdPrefix = hit.sampleId;
            notice.role = hit.role;
            notice.gain = 0.8f;
            notices.push_back (notice);
            played.push_back (hit);
        }
        f.view->setDisplaySnapshot (makeSnapshot (played, pool));
        juce::Image image (juce::Image::ARGB, 400, 300, true);
        juce::Graphics g (image);
        auto& queue = f.processor->getTriggerNoticeQueue();
        const auto seconds = leastCpuSeconds (
            [&]
            {
                for (int round = 0; round < 20; ++round)
                {
                    for (const auto& notice : notices)
                        queue.push (notice);
                    for (int tick = 0; tick < 3; ++tick)
                    {
                        clock += 16.0;
                        f.view->timerCallback();
                        f.view->paintSoundParticles (g, { 0.0f, 0.0f, 400.0f, 300.0f });
                    }
                    // Every mark and particle runs its course (a tick moves them 50 ms at most).
                    for (int tick = 0; tick < 20; ++tick)
                    {
                        clock += 50.0;
                        f.view->timerCallback();
                    }
                }
            });
        EXPECT_EQ (queue.drops(), 0u);
        // Each hit found its sound in the field, once a round.
        EXPECT_EQ (f.view->getParticlesSpawned(), 3u * 20u * (std::uint64_t) hits);
        return seconds;
    };
    const auto tenth = cost (8, 2000);
    const auto full = cost (80, 20000);
    EXPECT_LT (full, kLinearBound * tenth);
}
