/*
 * Renders one export part through OfflineRenderState into memory and finds where sound starts in
 * the result. renderToMemory builds the frame count and event list from the snapshot. Its sink
 * then copies each chunk's two channels onto the end of the stored vectors, so firstSoundingFrame
 * can scan the result as one continuous signal.
 */
#pragma once

#include "ExportTestSupport.h"
#include "export/ExportEvents.h"
#include "export/ExportRules.h"
#include "export/OfflineRenderState.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace veldmoran::test
{
// One rendered part kept in memory, chunk by chunk as the sink saw it.
struct RenderedPart
{
    // Left and right samples. Both always have the same length, because the sink appends n frames
    // to each.
    std::vector<float> channels[2];
    // The frame count of each sink call, in order; their sum is the length of the channels.
    std::vector<int> chunkFrames;
    bool ok = false;
    juce::String error;
};

inline RenderedPart renderToMemory (const ExportSnapshot& snapshot, const ExportSettings& settings, ExportAudioPart part,
                                    const OfflineRenderState::CancelCheck& cancel = {})
{
    RenderedPart out;
    const auto frames = computeExportFrameCount (snapshot, settings, &out.error);
    auto events = buildExportEvents (snapshot, &out.error);
    // If either step fails, ok stays false and error keeps whatever those calls wrote into it.
    if (! frames || ! events)
        return out;
    auto state = std::make_unique<OfflineRenderState> (snapshot, settings, part, *frames, std::move (*events));
    out.ok = state->render (
        [&out] (const juce::AudioBuffer<float>& chunk, int n, std::int64_t, std::int64_t) {
            for (int c = 0; c < 2; ++c)
                out.channels[c].insert (out.channels[c].end(), chunk.getReadPointer (c), chunk.getReadPointer (c) + n);
            out.chunkFrames.push_back (n);
            return true;
        },
        cancel, &out.error);
    return out;
}

// First frame from `from` on whose left or right sample is not zero; -1 for none.
inline std::int64_t firstSoundingFrame (const RenderedPart& part, std::int64_t from = 0)
{
    for (auto i = (std::size_t) from; i < part.channels[0].size(); ++i)
        if (part.channels[0][i] != 0.0f || part.channels[1][i] != 0.0f)
            return (std::int64_t) i;
    return -1;
}
} // namespace veldmoran::test
