#include "EditFixture.h"

#include "support/PlayingTransport.h"

#include <algorithm>
#include <cmath>
#include <map>

using namespace veldmoran;

namespace
{
constexpr double kRate = 48000.0;
constexpr double kSamplesPerQuarter = 24000.0; // 120 BPM
// Two hits of one role closer than this (in quarter notes) sound as one doubled hit;
// the groove's own hits of a role lie a step apart.
constexpr double kOneMoment = 0.1;

struct NoteOn
{
    juce::int64 sample = 0;
    int note = 0;
};

std::vector<NoteOn> noteOns (const test::RenderedOutput& output)
{
    std::vector<NoteOn> ons;
    for (const auto& line : output.midi)
    {
        const auto sample = line.upToFirstOccurrenceOf (" ", false, false).getLargeIntValue();
        const auto bytes = line.fromFirstOccurrenceOf (" ", false, false).removeCharacters (" ");
        if (bytes.length() >= 6 && bytes.substring (0, 2) == "90")
            ons.push_back ({ sample, bytes.substring (2, 4).getHexValue32() });
    }
    return ons;
}

class DrawnHitPlayback : public test::EditFixture
{
protected:
    // No role of any of the first bars sounds twice at one moment.
    void expectNoRoleTwiceAtOneMoment (std::uint64_t bars)
    {
        for (std::uint64_t bar = 0; bar < bars; ++bar)
        {
            const auto hits = barHits (bar);
            for (std::size_t i = 0; i < hits.size(); ++i)
                for (std::size_t j = i + 1; j < hits.size(); ++j)
                {
                    if (hits[i].role != hits[j].role)
                        continue;
                    EXPECT_GT (std::abs (hits[i].beat + hits[i].microtiming - hits[j].beat - hits[j].microtiming),
                               kOneMoment)
                        << "bar " << bar << " role " << rhythmRoleName (hits[i].role) << " beat " << hits[i].beat;
                }
        }
    }

    // The notes the host receives over the first bars: none twice at one moment, and
    // each drawn hit's note at its place.
    void expectMidiPlaysEachDrawnHitOnce (std::uint64_t bars, std::uint64_t bar, const std::vector<RhythmEvent>& drawn)
    {
        const auto output = test::renderPlaying (processor, kRate, 512, (int) (bars * 4 * kSamplesPerQuarter / 512) + 1);
        std::map<int, std::vector<juce::int64>> byNote;
        for (const auto& on : noteOns (output))
            byNote[on.note].push_back (on.sample);
        ASSERT_FALSE (byNote.empty());
        for (auto& [note, samples] : byNote)
        {
            std::sort (samples.begin(), samples.end());
            for (std::size_t i = 1; i < samples.size(); ++i)
                EXPECT_GT ((double) (samples[i] - samples[i - 1]), kOneMoment * kSamplesPerQuarter)
                    << "note " << note << " at sample " << samples[i];
        }
        for (const auto& hit : drawn)
        {
            const auto at = (juce::int64) std::llround (((double) bar * 4.0 + hit.beat) * kSamplesPerQuarter);
            const auto& ofRole = byNote[midiNoteForRole ((std::uint8_t) hit.role)];
            EXPECT_EQ (std::count (ofRole.begin(), ofRole.end(), at), 1) << rhythmRoleName (hit.role);
        }
    }
};
} // namespace

TEST_F (DrawnHitPlayback, DrawingOntoAGeneratedHitAndEveryVariationPlayEachRoleOnceAtAMoment)
{
    // The groove's own hits of bar 1, one of each role it plays there.
    constexpr std::uint64_t bar = 1;
    std::vector<RhythmEvent> targets;
    for (const auto& hit : barHits (bar))
        if (std::none_of (targets.begin(), targets.end(), [&] (const RhythmEvent& t) { return t.role == hit.role; }))
            targets.push_back (hit);
    ASSERT_GE (targets.size(), 3u);

    std::vector<DrawnGroovePoint> points;
    for (const auto& target : targets)
        points.push_back ({ bar, target.beat, (std::uint8_t) target.role, 0.9f });
    processor.drawGroovePoints (points.data(), points.size());
    ASSERT_EQ (recipe().overrides().size(), targets.size());

    const auto check = [&] (const char* after) {
        SCOPED_TRACE (after);
        expectNoRoleTwiceAtOneMoment (16);
        // Every drawn hit still plays, once, where it was drawn.
        const auto hits = barHits (bar);
        for (const auto& target : targets)
        {
            const auto drawn = std::count_if (hits.begin(), hits.end(), [&] (const RhythmEvent& hit) {
                const auto* entry = recipe().findOverride (bar, hit.id);
                return entry != nullptr && entry->userDrawn && hit.role == target.role && hit.beat == target.beat;
            });
            EXPECT_EQ (drawn, 1) << rhythmRoleName (target.role);
        }
        expectMidiPlaysEachDrawnHitOnce (4, bar, targets);
    };

    check ("drawing");
    for (std::uint8_t v = 0; v < 8; ++v)
    {
        processor.generateVariation ((VariationFamily) v, 0);
        check (std::string (variationFamilyName ((VariationFamily) v)).c_str());
    }
}
