/*
 * Runs the offline render loop. render walks the file in chunks and starts each chunk's scheduled
 * voices at their frame offsets. The engine then renders the chunk, which is handed to the sink.
 * nextHit only moves forward and is never reset.
 */
#include "export/OfflineRenderState.h"

#include "engine/FxBus.h"
#include "engine/SampleVoice.h"

#include <algorithm>

namespace veldmoran
{
bool OfflineRenderState::render (const Sink& sink, const CancelCheck& shouldCancel, juce::String* error)
{
    jassert (sink != nullptr);
    // Flush-to-zero and denormals-are-zero for the whole render; restored on every return.
    const juce::ScopedNoDenormals noDenormals;

    std::int64_t done = 0;
    while (done < totalFrames)
    {
        if (shouldCancel && shouldCancel())
        {
            if (error != nullptr)
                *error = "Export cancelled";
            return false;
        }

        // The last chunk may be shorter: 100000 frames in 4096-frame chunks end with 100000 - 24 ×
        // 4096 = 1696.
        const int n = (int) std::min<std::int64_t> (totalFrames - done, chunkSize);
        // Cleared each chunk so no earlier chunk's audio remains in it.
        mixBuffer.clear();

        while (nextHit < schedule.size() && schedule[nextHit].frame < done)
            ++nextHit;
        for (; nextHit < schedule.size() && schedule[nextHit].frame < done + n; ++nextHit)
        {
            const auto& entry = schedule[nextHit];
            if (const auto* sample = chooseHitSample (*entry.event))
                startVoice (sample, *entry.event, (int) (entry.frame - done));
        }

        renderChunk (n);

        // The sink is given the frame count n with the buffer; a refusal ends the render before
        // the remaining chunks.
        if (! sink (mixBuffer, n, done + n, totalFrames))
        {
            if (error != nullptr)
                *error = "Could not write rendered audio";
            return false;
        }
        done += n;
    }

    if (error != nullptr)
        error->clear();
    return true;
}

void OfflineRenderState::startVoice (const PreparedSample* sample, const RhythmEvent& hit, int offset) noexcept
{
    const TextureQuad texture { hit.textureBrightness, hit.textureTransient, hit.textureDecay, hit.textureSaturation };
    const FxQuad fx { hit.fxFilterCutoff, hit.fxDelaySend, hit.fxReverbSend, hit.fxModulationDepth };
    engine.startVoice (sample, (float) hit.velocity, offset, texture, fx, hit.id, static_cast<std::uint8_t> (hit.role),
                       true, hit.bar, true);
}

void OfflineRenderState::renderChunk (int frames) noexcept
{
    // Release bank, then primary bank, then the effect returns, then the mix-bus texture stage.
    engine.renderChunk (mixBuffer, snapshot->unify, 0, frames);
}
} // namespace veldmoran
