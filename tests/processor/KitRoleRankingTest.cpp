/*
 * Builds a test drum kit, writes it as files, imports them with a cache file in the temp folder,
 * and publishes the library. For three roles it then checks that the top-ranked candidates are
 * exactly the kit's sounds of the instruments a drummer uses for that role. It checks as many top
 * places as the kit has sounds of those instruments. On a mismatch, the message lists the whole
 * ranking with the scores.
 */
#include <gtest/gtest.h>

#include "processor/SnapshotPublisher.h"
#include "support/DrumKitFixtures.h"
#include "support/ImportRun.h"
#include "support/TempFolder.h"

#include <map>
#include <set>

using namespace veldmoran;
using test::KitInstrument;

// A kit imported from files and published: each role's best-ranked candidates
// are the instruments a drummer would play for it.
TEST (KitRoleRanking, EachRoleRanksItsInstrumentsFirst)
{
    constexpr double rate = 48000.0;
    test::TempFolder temp;
    const auto kitSounds = test::makeTestKit (rate);
    test::writeKit (temp.get (), kitSounds, rate);
    // The cache lives in the temp folder, so it never touches a user's cache and is removed along
    // with the test.
    const auto imported = test::importFiles ({temp.get ().getFullPathName ()}, temp.child ("cache.txt"));
    ASSERT_NE (imported.snapshot, nullptr);
    // One sample per written sound, so nothing was chopped or skipped.
    ASSERT_EQ (imported.snapshot->samples.size (), kitSounds.size ());

    // Looks up instruments by display name, which relies on the imported display name matching the
    // fixture's sound name.
    std::map<juce::String, KitInstrument> instrumentOf;
    for (const auto& s : kitSounds)
        instrumentOf[juce::String (s.name)] = s.instrument;

    SnapshotPublisher publisher;
    publisher.publishLibrary (imported.snapshot);
    const auto library = publisher.getPublishedLibrary ();
    ASSERT_NE (library, nullptr);

    struct Case
    {
        RhythmRole role;
        std::set<KitInstrument> expected;
    };
    const Case cases[] = {
        {RhythmRole::Anchor, {KitInstrument::kick}},
        {RhythmRole::Backbeat, {KitInstrument::snare, KitInstrument::clap}},
        {RhythmRole::Subdivision, {KitInstrument::closedHat}},
    };
    for (const auto& c : cases)
    {
        const auto& ranked = library->roleCandidates[rhythmRoleIndex (c.role)];
        // With a snare and a clap, for example, Backbeat must have both of them in its top two
        // places, in either order.
        const auto wanted = (std::size_t)std::count_if (kitSounds.begin (), kitSounds.end (), [&] (const auto& s)
                                                        { return c.expected.count (s.instrument) != 0; });
        ASSERT_GE (ranked.size (), wanted);
        // Built only for the failure message, in the form "name score, " for each candidate, with
        // scores to three decimals.
        juce::String order;
        for (const auto& candidate : ranked)
            order << candidate.sample->displayName << " " << juce::String (candidate.score, 3) << ", ";
        // at() throws if a ranked sample's name is not one of the kit's sounds.
        for (std::size_t rank = 0; rank < wanted; ++rank)
            EXPECT_EQ (c.expected.count (instrumentOf.at (ranked[rank].sample->displayName)), 1u)
                << "role " << rhythmRoleIndex (c.role) << " rank " << rank + 1 << ": " << order;
    }
}
