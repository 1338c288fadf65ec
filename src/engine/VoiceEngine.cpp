/*
 * Renders sample voices into an output buffer one chunk at a time. startVoice claims a free
 * primary voice or steals the one with the lowest serial; when a release slot is free, a copy of
 * the stolen voice moves there to fade out. renderChunk walks the release bank and then the
 * primary bank, interpolating each live voice into a batch slot. finishVoices then runs texture
 * shaping, the envelope and the effects on a group of voices at once and mixes them into the
 * output in bank order. After the voices, the effect returns are added and the bus shaping runs on
 * the part of the chunk not still marked to be skipped.
 */
#include "engine/VoiceEngine.h"

#include "library/PreparedSample.h"
#include "model/RhythmEvent.h"

#include <algorithm>
#include <cmath>

namespace veldmoran
{

namespace
{
// A hit is dropped unless its sound has at least one channel, at least one frame and a finite
// positive sample rate, so the playback rate worked out in startVoice is always finite.
bool isPlayable (const PreparedSample* sound) noexcept
{
    return sound != nullptr && sound->audio.getNumChannels() > 0 && sound->audio.getNumSamples() > 0
           && std::isfinite (sound->sampleRate) && sound->sampleRate > 0.0;
}

// Constants for one interpolate call: output-to-source frame step, voice gain, and the sound's
// length in frames.
struct InterpolationRun
{
    double rate;
    float gain;
    int frames;
};

#if VELDMORAN_STEREO_SSE2
// ((s[k + 1] - s[k]) * fraction + s[k]) * gain for four frames k, read as pairs.
VELDMORAN_LANE_INLINE void interpolateFour (const float* s, const std::size_t (&frames)[4], __m128 fraction,
                                            __m128 gain, float* out) noexcept
{
    const auto pair = [s] (std::size_t at) { return reinterpret_cast<const __m64*> (s + at); };
    // Each register holds two adjacent pairs, e.g. pairs01 = s[k0], s[k0+1], s[k1], s[k1+1]; the
    // shuffles pick the even lanes into here (s[k0..k3]) and the odd lanes into next
    // (s[k0+1..k3+1]).
    const __m128 pairs01 = _mm_loadh_pi (_mm_loadl_pi (_mm_setzero_ps(), pair (frames[0])), pair (frames[1]));
    const __m128 pairs23 = _mm_loadh_pi (_mm_loadl_pi (_mm_setzero_ps(), pair (frames[2])), pair (frames[3]));
    const __m128 here = _mm_shuffle_ps (pairs01, pairs23, _MM_SHUFFLE (2, 0, 2, 0));
    const __m128 next = _mm_shuffle_ps (pairs01, pairs23, _MM_SHUFFLE (3, 1, 3, 1));
    _mm_storeu_ps (out, _mm_mul_ps (_mm_add_ps (_mm_mul_ps (_mm_sub_ps (next, here), fraction), here), gain));
}
#endif

// Linear interpolation of the sound from position on, into [from, to) of the destinations,
// until the position leaves the sound; returns the samples written. The position, the rate
// and the gain stay in registers (the stores could alias them in the voice).
template <int channels>
int interpolate (const float* const* src, float* left, float* right, int from, int to, double& position,
                 const InterpolationRun run) noexcept
{
    // Indexed by channel for the scalar loop; with one channel dest[1] is never touched, so right
    // may be null.
    float* dest[2] { left, right };
    const auto frameCount = static_cast<double> (run.frames);
    double p = position;
    int i = from;
#if VELDMORAN_STEREO_SSE2
    // Four samples a step while all four positions lie before the sound's last frame, so that
    // each reads the frame pair k, k + 1: the positions are the same serial sums, and each
    // sample gets the same float operations as below, four side by side.
    const __m128i lastFrame = _mm_set1_epi32 (run.frames - 1);
    const __m128 gain = _mm_set1_ps (run.gain);
    const float* const src0 = src[0];
    const float* const src1 = src[channels - 1];
    for (; i + 4 <= to; i += 4)
    {
        // The positions are built by repeated addition, as in the scalar loop, so the four results
        // match what four scalar steps would produce.
        const double p0 = p, p1 = p0 + run.rate, p2 = p1 + run.rate, p3 = p2 + run.rate;
        if (! (p0 < frameCount && p1 < frameCount && p2 < frameCount && p3 < frameCount))
            break;
        const __m128d low = _mm_set_pd (p1, p0), high = _mm_set_pd (p3, p2);
        // cvttpd truncates toward zero, the same as static_cast<int> (p) below for non-negative
        // positions.
        const __m128i kLow = _mm_cvttpd_epi32 (low), kHigh = _mm_cvttpd_epi32 (high);
        const __m128i k = _mm_unpacklo_epi64 (kLow, kHigh);
        // Every k must lie in [0, frames - 2] so that k + 1 is a real frame; a negative position
        // or one on the last frame leaves the rest to the scalar loop, which clamps next instead.
        const __m128i inside = _mm_and_si128 (_mm_cmpgt_epi32 (k, _mm_set1_epi32 (-1)), _mm_cmplt_epi32 (k, lastFrame));
        if (_mm_movemask_epi8 (inside) != 0xffff)
            break;
        // The fraction is taken in double and then narrowed to float, as static_cast<float> (p -
        // k) does in the scalar loop.
        const __m128 fraction = _mm_movelh_ps (_mm_cvtpd_ps (_mm_sub_pd (low, _mm_cvtepi32_pd (kLow))),
                                               _mm_cvtpd_ps (_mm_sub_pd (high, _mm_cvtepi32_pd (kHigh))));
        const auto frame = [] (__m128i x) { return static_cast<std::size_t> (_mm_cvtsi128_si32 (x)); };
        // Lane 1 of each truncation result is moved into lane 0 to be read out, giving k0, k1, k2,
        // k3 in order.
        const std::size_t frames[4] { frame (kLow), frame (_mm_shuffle_epi32 (kLow, 1)), frame (kHigh),
                                      frame (_mm_shuffle_epi32 (kHigh, 1)) };
        interpolateFour (src0, frames, fraction, gain, left + i);
        if constexpr (channels > 1)
            interpolateFour (src1, frames, fraction, gain, right + i);
        p = p3 + run.rate;
    }
#endif
    // Example: frames 100, rate 1.5, p 97: the SIMD step stops because p2 = 100 is past the end,
    // then this loop writes p 97 and 98.5 and stops at 100, returning 2.
    for (; i < to; ++i)
    {
        // The negated test also stops on a NaN position.
        if (! (p < frameCount))
            break;
        const auto k = static_cast<int> (p);
        // On the last frame next equals k, so the sample is s[k] * gain with no read past the end.
        const int next = std::min (k + 1, run.frames - 1);
        const auto fraction = static_cast<float> (p - k);
        for (int c = 0; c < channels; ++c)
        {
            const float* s = src[c];
            dest[c][i] = ((s[next] - s[k]) * fraction + s[k]) * run.gain;
        }
        p += run.rate;
    }
    // The position is written back so the next chunk resumes where this one stopped; fewer than to
    // - from samples means the sound ran out.
    position = p;
    return i - from;
}

SampleVoice* firstFree (VoiceEngine::Bank& bank) noexcept
{
    for (auto& voice : bank)
        if (voice.isFree())
            return &voice;
    return nullptr;
}
} // namespace

VoiceEngine::VoiceEngine() noexcept
{
    initialiseVoiceBank (primary.data());
    initialiseVoiceBank (releasing.data());
}

void VoiceEngine::prepare (double newSampleRate, int maximumBlockSize, std::uint64_t outputChannels)
{
    // A non-finite or non-positive rate falls back to 48000.
    sampleRate = (std::isfinite (newSampleRate) && newSampleRate > 0.0) ? newSampleRate : 48000.0;
    maxBlockSize = std::clamp (maximumBlockSize, 1, 65536);
    scratch.setSize (2, maxBlockSize, false, true, false);
    scratch.clear();
    // Voices rendered in one batch; large blocks get fewer of them, so the memory stays bounded.
    const auto batchVoices = static_cast<std::size_t> (std::clamp (batchSampleBudget / maxBlockSize, 1, maxBatchVoices));
    batchStorage.assign (batchVoices * 2 * static_cast<std::size_t> (maxBlockSize), 0.0f);
    effects.prepare (sampleRate, static_cast<std::uint64_t> (maxBlockSize));
    texture.prepare (sampleRate, outputChannels);
    // Resetting the bus stage and freeing every voice keeps no state worked out at the old rate.
    texture.resetBus (busShaping);
    busSkipSamples = 0;
    killAllVoices();
}

void VoiceEngine::startVoice (const PreparedSample* sound, float velocity, int offset, const TextureQuad& textureQuad,
                              const FxQuad& fx, std::uint64_t hitId, std::uint8_t role, bool sequenced,
                              std::uint64_t bar, bool hasHit) noexcept
{
    if (! isPlayable (sound))
        return;

    SampleVoice* voice = firstFree (primary);
    if (voice == nullptr)
    {
        // Serials rise with every start, so the lowest serial marks the voice started longest ago.
        SampleVoice* victim = &primary[0];
        for (auto& candidate : primary)
            if (candidate.serial < victim->serial)
                victim = &candidate;

        SampleVoice* copy = firstFree (releasing);
        // With no free release slot the new hit is dropped and the victim keeps playing.
        if (copy == nullptr)
            return;
        *copy = *victim;
        // A victim that is already fading keeps its fade in the copy; otherwise the fade starts at
        // the later of the new hit's offset and the victim's own start, never below 0.
        if (! victim->fading)
        {
            copy->fading = true;
            copy->fadeStart = std::max (0, std::max (offset, victim->startOffset));
            copy->fadeCount = 0;
            copy->fadeLength = fadeOutSamples (sampleRate);
        }
        victim->release();
        // The victim's primary slot is then reused for the new hit.
        voice = victim;
    }

    SampleVoice& v = *voice;
    v.sample = sound;
    v.position = 0.0;
    // Source frames per output sample, e.g. 44100 / 48000 = 0.91875.
    v.rate = sound->sampleRate / sampleRate;
    // A NaN or infinite velocity gives silence instead of being clamped.
    v.gain = std::isfinite (velocity) ? std::clamp (velocity, 0.0f, 1.5f) : 0.0f;
    v.startOffset = std::max (offset, 0);
    v.serial = voiceSerial++;
    v.sequenced = sequenced;
    v.role = role;
    v.fading = false;
    v.fadeStart = 0;
    v.fadeLength = 0;
    v.fadeCount = 0;

    v.envelope.prepare (sound->audio.getNumSamples(), v.rate, sampleRate);
    texture.prepareVoice (v.shaping, sound->features, 0.0f);

    const float b = clamp01 (textureQuad[0]);
    const float t = clamp01 (textureQuad[1]);
    const float d = clamp01 (textureQuad[2]);
    const float s = clamp01 (textureQuad[3]);
    VoiceShaping& shaping = v.shaping;
    // Quad values of 0.5 leave tilt, transient and decay as prepared; e.g. b = 1 adds 6 dB of
    // tilt, d = 1 doubles the decay and d = 0 halves it.
    shaping.tiltDb = std::clamp (shaping.tiltDb + (b - 0.5f) * 12.0f, -14.0f, 14.0f);
    shaping.transient = std::clamp (shaping.transient + (t - 0.5f) * 1.2f, -1.0f, 1.25f);
    shaping.targetDecaySeconds = std::clamp (shaping.targetDecaySeconds * std::exp2 ((d - 0.5f) * 2.0f), 0.005f, 10.0f);
    // s only adds: s = 1 gives +0.45 saturation mix and +4 drive before clamping.
    shaping.saturationMix = std::clamp (shaping.saturationMix + s * 0.45f, 0.0f, 0.85f);
    shaping.drive = std::clamp (shaping.drive + s * 4.0f, 1.0f, 10.0f);

    v.fxState.reset();
    // An effects quad that fails isUnitQuad is replaced by the neutral quad.
    v.fx = isUnitQuad (fx[0], fx[1], fx[2], fx[3]) ? fx : neutralFxQuad;

    v.notice = HitTriggerNotice {};
    v.notice.hitId = hitId;
    v.notice.bar = bar;
    v.notice.hasHit = hasHit ? 1 : 0;
    v.notice.setSampleIdPrefix (sound->id);
    v.notice.role = role;
    v.notice.gain = v.gain;
    // The notice is pushed when the voice first produces a sample, in renderVoiceSamples.
    v.noticePending = true;
}

void VoiceEngine::renderChunk (juce::AudioBuffer<float>& output, float vozedad, int chunkOffset, int chunkLength) noexcept
{
    if (chunkOffset < 0)
        return;
    int n = std::min (output.getNumSamples() - chunkOffset, chunkLength);
    if (n < 0)
        return;
    // n is also capped by maxBlockSize and the scratch size, which limit every buffer a voice
    // writes into.
    n = std::min ({ n, maxBlockSize, scratch.getNumSamples() });
    if (n <= 0)
        return;
    // Output channels beyond the second are left untouched.
    const int channels = std::min (output.getNumChannels(), 2);
    if (channels <= 0)
        return;

    RenderContext context;
    context.outputChannels = channels;
    for (int c = 0; c < channels; ++c)
        context.output[c] = output.getWritePointer (c);
    context.chunkOffset = chunkOffset;
    context.chunkLength = n;
    context.vozedad = vozedad;

    effects.beginBlock (static_cast<std::uint64_t> (n));

    // Voices are taken in their usual order, a batch at a time: each voice's own stages only
    // touch that voice, so shaping a batch together changes nothing, while the sends and the
    // output still receive the voices one after another in order.
    const std::size_t batchLimit = batchStorage.size() / (2 * static_cast<std::size_t> (maxBlockSize));
    RenderedVoice batch[maxBatchVoices];
    std::size_t batched = 0;
    const auto flush = [&] {
        finishVoices (context, batch, batched);
        batched = 0;
    };
    // The release bank goes first, which fixes the order of the sends and the mix.
    for (auto* bank : { &releasing, &primary })
        for (auto& voice : *bank)
        {
            if (voice.isFree())
                continue;
            // batchLimit is zero only after releaseScratch has emptied batchStorage.
            if (batchLimit == 0)
            {
                renderVoice (context, voice);
                continue;
            }
            // Each slot holds maxBlockSize left samples followed by maxBlockSize right samples.
            float* slot = batchStorage.data() + batched * 2 * static_cast<std::size_t> (maxBlockSize);
            batch[batched] = renderVoiceSamples (context, voice, slot, slot + maxBlockSize);
            if (++batched == batchLimit)
                flush();
        }
    flush();

    SignalView view;
    view.channelCount = static_cast<std::size_t> (channels);
    for (int c = 0; c < channels; ++c)
        view.channels[c] = context.output[c] + chunkOffset;
    view.sampleCount = static_cast<std::size_t> (n);
    effects.renderReturns (view);

    // Example: with 300 samples left to skip and n = 256, the whole chunk bypasses the bus stage;
    // in the next chunk 44 are skipped and the stage processes the rest.
    const std::uint64_t skip = std::min<std::uint64_t> (busSkipSamples, static_cast<std::uint64_t> (n));
    busSkipSamples -= skip;
    if (skip == static_cast<std::uint64_t> (n))
        return;
    texture.processBus (view.slice (skip, static_cast<std::size_t> (n) - skip), busShaping, clamp01 (vozedad));
}

void VoiceEngine::renderVoice (const RenderContext& context, SampleVoice& voice) noexcept
{
    // The scratch buffer must have two channels and room for the chunk, because both pointers are
    // handed out whether the voice is mono or stereo.
    if (voice.isFree() || scratch.getNumChannels() < 2 || scratch.getNumSamples() < context.chunkLength)
        return;
    RenderedVoice rendered = renderVoiceSamples (context, voice, scratch.getWritePointer (0), scratch.getWritePointer (1));
    finishVoices (context, &rendered, 1);
}

VoiceEngine::RenderedVoice VoiceEngine::renderVoiceSamples (const RenderContext& context, SampleVoice& voice,
                                                            float* left, float* right) noexcept
{
    RenderedVoice rendered;
    rendered.voice = &voice;
    const PreparedSample& sound = *voice.sample;
    const int frames = sound.audio.getNumSamples();
    const int soundChannels = sound.audio.getNumChannels();
    const int n = context.chunkLength;

    // The first sample this voice writes in the chunk, limited to [0, n].
    const int a = voice.startOffset < 0 ? 0 : std::min (voice.startOffset, n);
    int z = n;
    if (voice.fading)
    {
        // A finished fade renders nothing; otherwise rendering stops where the remaining fade
        // ends, e.g. fadeStart 100, 480 fade samples left and n 256 give z = 256.
        if (voice.fadeLength <= 0 || voice.fadeCount >= voice.fadeLength)
            z = 0;
        else if (voice.fadeStart < n)
            z = static_cast<int> (std::min<long long> (n, static_cast<long long> (voice.fadeStart) + voice.fadeLength
                                                              - voice.fadeCount));
    }

    // A mono sound feeds both channels the same signal and every per-channel state starts at
    // zero, so both channels stay identical: one is computed and read for both (bit-exact).
    const int voiceChannels = soundChannels >= 2 ? 2 : 1;

    int j = 0;
    if (frames > 0 && soundChannels > 0 && a < z)
    {
        // For a mono sound both pointers address channel 0.
        const float* src[2] { sound.audio.getReadPointer (0), sound.audio.getReadPointer (std::min (1, soundChannels - 1)) };
        const InterpolationRun run { voice.rate, voice.gain, frames };
        j = voiceChannels > 1 ? interpolate<2> (src, left, right, a, z, voice.position, run)
                              : interpolate<1> (src, left, nullptr, a, z, voice.position, run);
    }

    rendered.start = a;
    rendered.length = j;
    // The view starts at a and covers only the j samples written, which can be fewer than z - a
    // when the sound ends.
    rendered.view.channels[0] = left + a;
    rendered.view.channels[1] = voiceChannels > 1 ? right + a : nullptr;
    rendered.view.channelCount = static_cast<std::size_t> (voiceChannels);
    rendered.view.sampleCount = static_cast<std::size_t> (j);

    if (j > 0 && voice.noticePending)
    {
        voice.notice.blockStartSeconds = blockStartSeconds;
        // Example: block start 2.0 s, chunkOffset 128, a 64 at 48000 Hz gives 2.004 s.
        voice.notice.startSeconds = blockStartSeconds + std::max (0, context.chunkOffset + a) / sampleRate;
        pushTriggerNotice (voice.notice);
        voice.noticePending = false;
    }
    return rendered;
}

// Shaping, envelope and effects of rendered voices, then their mix into the output in order.
// Each stage only touches the voice itself (the effects' sends arrive in voice order), so
// running a stage for several voices together gives what running them one by one does.
void VoiceEngine::finishVoices (const RenderContext& context, RenderedVoice* voices, std::size_t count) noexcept
{
    for (std::size_t done = 0; done < count;)
    {
        // renderChunk passes at most its batch limit, but the loop splits any larger count into
        // groups of maxBatchVoices.
        const std::size_t batch = std::min<std::size_t> (count - done, maxBatchVoices);
        VoiceShapingJob shaping[maxBatchVoices];
        FxVoiceJob fxJobs[maxBatchVoices];
        std::size_t jobs = 0;
        for (std::size_t b = done; b < done + batch; ++b)
            if (voices[b].length > 0)
            {
                SampleVoice& voice = *voices[b].voice;
                shaping[jobs] = { voices[b].view, &voice.shaping };
                fxJobs[jobs] = { voices[b].view, &voice.fxState, voice.fx, static_cast<std::uint64_t> (voices[b].start) };
                ++jobs;
            }

        texture.processVoices (shaping, jobs, clamp01 (context.vozedad));
        for (std::size_t b = done; b < done + batch; ++b)
            applyEnvelope (voices[b]);
        effects.processVoices (fxJobs, jobs);
        for (std::size_t b = done; b < done + batch; ++b)
            mixVoice (context, voices[b]);
        done += batch;
    }
}

void VoiceEngine::applyEnvelope (const RenderedVoice& rendered) noexcept
{
    SampleVoice& voice = *rendered.voice;
    const int a = rendered.start;
    const SignalView& view = rendered.view;
    const int voiceChannels = static_cast<int> (view.channelCount);
    for (int i = 0; i < rendered.length; ++i)
    {
        // A stretch at a gain of exactly 1 (and not yet fading) leaves the samples as they are:
        // they come out of float arithmetic, so they are never signalling NaNs, and under the
        // audio thread's flush-to-zero never denormals.
        auto run = static_cast<std::int64_t> (std::min<std::uint64_t> (voice.envelope.unityRun(),
                                                                        static_cast<std::uint64_t> (rendered.length - i)));
        if (voice.fading)
            run = std::min<std::int64_t> (run, std::max (voice.fadeStart - (a + i), 0));
        if (run > 0)
        {
            voice.envelope.skip (static_cast<std::uint64_t> (run));
            // The loop's own increment supplies the last step of the run.
            i += static_cast<int> (run) - 1;
            continue;
        }

        float w = voice.envelope.next();
        if (voice.fading && a + i >= voice.fadeStart)
        {
            if (voice.fadeLength > 0 && voice.fadeCount < voice.fadeLength)
            {
                // x falls from 1 to 0 over the fade, e.g. a length of 4 gives 1, 2/3, 1/3, 0, so
                // the last faded sample is silent.
                const float x = static_cast<float> (std::max (voice.fadeLength - voice.fadeCount - 1, 0))
                                / static_cast<float> (std::max (voice.fadeLength - 1, 1));
                w *= smoothstep (x);
                ++voice.fadeCount;
            }
            else
            {
                w = 0.0f;
            }
        }
        for (int c = 0; c < voiceChannels; ++c)
        {
            float& sample = view.channels[c][i];
            // A weight that is not positive, including NaN, writes an exact zero instead of
            // multiplying.
            sample = w > 0.0f ? sample * w : 0.0f;
        }
    }
}

void VoiceEngine::mixVoice (const RenderContext& context, const RenderedVoice& rendered) noexcept
{
    SampleVoice& voice = *rendered.voice;
    const int frames = voice.sample->audio.getNumSamples();
    const int j = rendered.length;
    if (j > 0)
    {
        const int voiceChannels = static_cast<int> (rendered.view.channelCount);
        for (int c = 0; c < context.outputChannels; ++c)
            juce::FloatVectorOperations::add (context.output[c] + context.chunkOffset + rendered.start,
                                              rendered.view.channels[std::min (c, voiceChannels - 1)], j);
    }

    // Written as a negation so that a NaN position also counts as ended.
    const bool ended = ! (voice.position < static_cast<double> (frames));
    const bool fadeDone = voice.fading && (voice.fadeLength <= 0 || voice.fadeCount >= voice.fadeLength);
    if (ended || fadeDone)
    {
        voice.release();
        return;
    }
    // A voice that continues starts from the beginning of the next chunk, and a fade already under
    // way goes on from there.
    voice.startOffset = 0;
    if (voice.fading)
        voice.fadeStart = 0;
}

void VoiceEngine::killAllVoices() noexcept
{
    // Every voice in both banks is freed at once with no fade.
    for (auto* bank : { &primary, &releasing })
        for (auto& voice : *bank)
            voice.release();
}

void VoiceEngine::fadeSilencedVoices (std::uint32_t audibleMask) noexcept
{
    // fadeVoiceIfSilenced is applied to the primary bank first, then to the release bank.
    for (auto& voice : primary)
        fadeVoiceIfSilenced (voice, audibleMask, sampleRate);
    for (auto& voice : releasing)
        fadeVoiceIfSilenced (voice, audibleMask, sampleRate);
}

void VoiceEngine::pushTriggerNotice (const HitTriggerNotice& notice) noexcept
{
    // Without a queue the notice is dropped.
    if (noticeQueue != nullptr)
        noticeQueue->push (notice);
}

int VoiceEngine::activeVoiceCount() const noexcept
{
    int count = 0;
    // Counts the non-free voices across both banks.
    for (const auto* bank : { &primary, &releasing })
        for (const auto& voice : *bank)
            count += voice.isFree() ? 0 : 1;
    return count;
}

} // namespace veldmoran
