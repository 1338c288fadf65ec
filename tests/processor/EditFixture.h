#pragma once

#include "model/BarEventBuffer.h"
#include "processor/VeldmoranAudioProcessor.h"
#include "support/LibraryFixtures.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>

namespace veldmoran::test
{
// A processor with its presets in a temporary folder and small helpers to
// read what it published.
class EditFixture : public ::testing::Test
{
protected:
    TempFolder folder;
    VeldmoranAudioProcessor processor { folder.get().getFullPathName() };

    std::shared_ptr<const PublishedRhythm> rhythm() { return processor.getPublishedRhythm(); }
    const LongFormRhythmRecipe& recipe() { return *rhythm()->recipe; }
    std::uint64_t generation() { return rhythm()->generation; }

    // The hits of one bar of the published recipe.
    std::vector<RhythmEvent> barHits (std::uint64_t bar)
    {
        BarEventBuffer buffer;
        const auto current = rhythm();
        if (! current->recipe->renderBar (bar, buffer))
            return {};
        return { buffer.begin(), buffer.end() };
    }

    std::optional<RhythmEvent> previewHit (std::uint64_t id, std::uint32_t bar)
    {
        for (const auto& hit : rhythm()->pattern->events)
            if (hit.id == id && hit.bar == bar)
                return hit;
        return std::nullopt;
    }

    // A generated hit of the bar without any override.
    RhythmEvent plainHit (std::uint64_t bar, std::size_t index = 0)
    {
        const auto hits = barHits (bar);
        std::vector<RhythmEvent> plain;
        for (const auto& hit : hits)
            if (recipe().findOverride (bar, hit.id) == nullptr)
                plain.push_back (hit);
        EXPECT_GT (plain.size(), index);
        return plain.at (index);
    }

    void publishSounds (int count)
    {
        std::vector<std::shared_ptr<const PreparedSample>> sounds;
        for (int i = 0; i < count; ++i)
            sounds.push_back (makeSound ("s" + std::to_string (i), makeFeatures ((float) i / (float) std::max (1, count - 1))));
        processor.publishLibrary (makeLibrary (sounds));
    }

    void setParameter (const char* id, float plainValue)
    {
        auto* p = processor.getParameterTree().getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
    }

    // What the message loop does with a pending update.
    void settle() { processor.handleUpdateNowIfNeeded(); }

    // The next regeneration with a new seed, as a seed change by the host gives it.
    void regenerateWithSeed (std::uint64_t seed)
    {
        setParameter ("seed", (float) seed);
        processor.timerCallback();
        settle();
        ASSERT_EQ (rhythm()->recipe->seed(), seed);
    }

    // Publishes a plain pattern without a long form, as an old state restores it.
    void publishShortPattern (Pattern pattern)
    {
        const std::lock_guard<std::mutex> lock (processor.getProcessorMutex());
        processor.publishRhythm (std::make_unique<Pattern> (std::move (pattern)), nullptr);
    }

    // Draws one stroke of points in bars from..to, 64 per bar, distinct places.
    void fillOverrides (std::uint64_t firstBar, std::uint64_t bars)
    {
        for (std::uint64_t b = firstBar; b < firstBar + bars; ++b)
        {
            std::vector<DrawnGroovePoint> points;
            for (int i = 0; i < 64; ++i)
                points.push_back ({ b, (double) (i % 16) * 0.25 + 0.0625, (std::uint8_t) (i / 16), 0.8f });
            processor.drawGroovePoints (points.data(), points.size());
        }
    }
};
} // namespace veldmoran::test
