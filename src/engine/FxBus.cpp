#include "engine/FxBus.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>

namespace veldmoran
{

namespace
{
std::size_t lineLength (double seconds, double sampleRate) noexcept
{
    const double length = std::ceil (seconds * sampleRate);
    if (! std::isfinite (length) || length < 2.0)
        return 2;
    return static_cast<std::size_t> (length);
}

float readFinite (float x) noexcept
{
    return std::isfinite (x) ? x : 0.0f;
}

void fillZero (std::vector<float>& v) noexcept
{
    std::fill (v.begin(), v.end(), 0.0f);
}

bool isZeroBits (float x) noexcept
{
    return std::bit_cast<std::uint32_t> (x) == 0;
}

// Four-wide forms of readFinite, addFinite and flushState over float data. addFinite works in
// double as the scalar form does (each float widened, summed, clamped, narrowed), so every
// lane gives the scalar result bit for bit.
#if VELDMORAN_STEREO_SSE2
inline __m128 finite4 (__m128 x) noexcept
{
    const __m128 magnitude = _mm_andnot_ps (_mm_set1_ps (-0.0f), x);
    return _mm_and_ps (_mm_cmple_ps (magnitude, _mm_set1_ps (std::numeric_limits<float>::max())), x);
}

inline __m128d finiteDouble2 (__m128d x) noexcept
{
    const __m128d magnitude = _mm_andnot_pd (_mm_set1_pd (-0.0), x);
    return _mm_and_pd (_mm_cmple_pd (magnitude, _mm_set1_pd (std::numeric_limits<double>::max())), x);
}

inline __m128 addFinite2 (__m128d a, __m128d b) noexcept
{
    // Two widened floats never overflow a double, so the sum is finite and only the clamp to
    // the float range remains of the scalar form.
    constexpr double limit = 3.4028234663852886e38;
    const __m128d sum = _mm_add_pd (finiteDouble2 (a), finiteDouble2 (b));
    return _mm_cvtpd_ps (_mm_max_pd (_mm_min_pd (sum, _mm_set1_pd (limit)), _mm_set1_pd (-limit)));
}

// addFinite4 for a and b both known to be finite (bus values, line values times a feedback
// below 1, finite samples times a send amount within 0..1): the checks would keep every lane.
inline __m128 addBothFinite4 (__m128 a, __m128 b) noexcept
{
    constexpr double limit = 3.4028234663852886e38;
    const __m128d top = _mm_set1_pd (limit), bottom = _mm_set1_pd (-limit);
    const __m128d low = _mm_add_pd (_mm_cvtps_pd (a), _mm_cvtps_pd (b));
    const __m128d high = _mm_add_pd (_mm_cvtps_pd (_mm_movehl_ps (a, a)), _mm_cvtps_pd (_mm_movehl_ps (b, b)));
    return _mm_movelh_ps (_mm_cvtpd_ps (_mm_max_pd (_mm_min_pd (low, top), bottom)),
                          _mm_cvtpd_ps (_mm_max_pd (_mm_min_pd (high, top), bottom)));
}

inline __m128 addFinite4 (__m128 a, __m128 b) noexcept
{
    const __m128 low = addFinite2 (_mm_cvtps_pd (a), _mm_cvtps_pd (b));
    const __m128 high = addFinite2 (_mm_cvtps_pd (_mm_movehl_ps (a, a)), _mm_cvtps_pd (_mm_movehl_ps (b, b)));
    return _mm_movelh_ps (low, high);
}

// addFinite4 for a y known to be finite (a filter state after flushState): only d needs the
// check, made on the float (a float is finite exactly when its widened double is).
inline __m128 addFiniteToFinite4 (__m128 y, __m128 d) noexcept
{
    return addBothFinite4 (y, finite4 (d));
}

inline __m128 flush4 (__m128 x) noexcept
{
    return lanes::flush (lanes::QuadLane (x)).v;
}

// Lanes of x that are not all-zero bits (a bit mask, lane 0 lowest); compared as integers so
// that a denormal counts as non-zero whatever the denormal mode.
inline int nonZeroLanes (__m128 x) noexcept
{
    const __m128i zero = _mm_cmpeq_epi32 (_mm_castps_si128 (x), _mm_setzero_si128());
    return _mm_movemask_ps (_mm_castsi128_ps (zero)) ^ 0xf;
}

inline int highestLane (int mask) noexcept
{
    return mask >= 8 ? 3 : (mask >= 4 ? 2 : (mask >= 2 ? 1 : 0));
}
#endif

// bus[i] += source[i] · amount for i < n, the source read as finite; true when any product is
// not zero (a send that wakes the returns).
bool addSend (float* bus, const float* source, float amount, std::size_t n) noexcept
{
    std::size_t i = 0;
    bool sent = false;
#if VELDMORAN_STEREO_SSE2
    const __m128 gain = _mm_set1_ps (amount);
    __m128 any = _mm_setzero_ps();
    for (; i + 4 <= n; i += 4)
    {
        const __m128 product = _mm_mul_ps (finite4 (_mm_loadu_ps (source + i)), gain);
        _mm_storeu_ps (bus + i, addBothFinite4 (_mm_loadu_ps (bus + i), product));
        any = _mm_or_ps (any, _mm_cmpneq_ps (product, _mm_setzero_ps()));
    }
    sent = _mm_movemask_ps (any) != 0;
#endif
    for (; i < n; ++i)
    {
        const float product = readFinite (source[i]) * amount;
        bus[i] = addFinite (bus[i], product);
        sent = sent || product != 0.0f;
    }
    return sent;
}

// out[i] = addFinite (out[i], 0): what mixing in silent returns does to the output.
void addSilence (float* out, std::size_t n) noexcept
{
    std::size_t i = 0;
#if VELDMORAN_STEREO_SSE2
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps (out + i, addFinite4 (_mm_loadu_ps (out + i), _mm_setzero_ps()));
#endif
    for (; i < n; ++i)
        out[i] = addFinite (out[i], 0.0f);
}

// Runs one delay or comb line over count samples: tap[i] gets the value read, the line gets
// send[i] plus that value times feedback. The line is walked in contiguous runs between wraps.
// quiet counts the zeros written last in a row; once it reaches the length, the line is all zero.
void walkLine (std::vector<float>& line, std::uint64_t& position, std::uint64_t& quiet, const float* send,
               float feedback, float* tap, std::size_t count) noexcept
{
    const std::size_t size = line.size();
    std::size_t pos = position < size ? static_cast<std::size_t> (position) : 0;
    for (std::size_t i = 0; i < count;)
    {
        const std::size_t run = std::min (count - i, size - pos);
        float* at = line.data() + pos;
        const float* in = send + i;
        float* read = tap + i;
        std::ptrdiff_t lastNonZero = -1;
        std::size_t t = 0;
#if VELDMORAN_STEREO_SSE2
        const __m128 gain = _mm_set1_ps (feedback);
        for (; t + 4 <= run; t += 4)
        {
            const __m128 y = finite4 (_mm_loadu_ps (at + t));
            _mm_storeu_ps (read + t, y);
            const __m128 w = flush4 (addBothFinite4 (_mm_loadu_ps (in + t), _mm_mul_ps (y, gain)));
            _mm_storeu_ps (at + t, w);
            if (const int lanesSet = nonZeroLanes (w); lanesSet != 0)
                lastNonZero = static_cast<std::ptrdiff_t> (t) + highestLane (lanesSet);
        }
#endif
        for (; t < run; ++t)
        {
            const float y = readFinite (at[t]);
            read[t] = y;
            const float w = flushState (addFinite (in[t], y * feedback));
            at[t] = w;
            if (! isZeroBits (w))
                lastNonZero = static_cast<std::ptrdiff_t> (t);
        }
        quiet = lastNonZero < 0 ? quiet + run : run - 1 - static_cast<std::size_t> (lastNonZero);
        pos += run;
        if (pos >= size)
            pos = 0;
        i += run;
    }
    position = pos;
}

// out[i] = addFinite (out[i], addFinite (d · delayReturn, (((0 + c0) + c1) + c2) + c3) · reverbReturn).
void mixReturns (float* out, const float* delayTap, const float* const* combTaps, float delayGain, float reverbGain,
                 std::size_t n) noexcept
{
    std::size_t i = 0;
#if VELDMORAN_STEREO_SSE2
    for (; i + 4 <= n; i += 4)
    {
        __m128 combSum = _mm_setzero_ps();
        for (std::size_t k = 0; k < 4; ++k)
            combSum = addBothFinite4 (combSum, _mm_loadu_ps (combTaps[k] + i));
        const __m128 wet = addBothFinite4 (_mm_mul_ps (_mm_loadu_ps (delayTap + i), _mm_set1_ps (delayGain)),
                                           _mm_mul_ps (combSum, _mm_set1_ps (reverbGain)));
        _mm_storeu_ps (out + i, addFinite4 (_mm_loadu_ps (out + i), wet));
    }
#endif
    for (; i < n; ++i)
    {
        float combSum = 0.0f;
        for (std::size_t k = 0; k < 4; ++k)
            combSum = addFinite (combSum, combTaps[k][i]);
        out[i] = addFinite (out[i], addFinite (delayTap[i] * delayGain, combSum * reverbGain));
    }
}
} // namespace

void FxBus::prepare (double newSampleRate, std::uint64_t maximumBlock)
{
    prepared = false;
    sampleRate = (std::isfinite (newSampleRate) && newSampleRate > 0.0) ? newSampleRate : 48000.0;
    maxBlock = std::max<std::uint64_t> (maximumBlock, 1);

    for (std::size_t ch = 0; ch < 2; ++ch)
    {
        delaySend[ch].assign (maxBlock, 0.0f);
        reverbSend[ch].assign (maxBlock, 0.0f);
        delayLine[ch].assign (lineLength (delaySeconds, sampleRate), 0.0f);
        const double spread = ch == 0 ? 0.0 : rightCombSpread;
        for (std::size_t k = 0; k < 4; ++k)
            combs[ch].lines[k].assign (lineLength (combSeconds[k] + spread, sampleRate), 0.0f);
    }

    tremoloIncrement = 4.084070449666731 / sampleRate;
    tremoloStepSine = std::sin (tremoloIncrement);
    tremoloStepCosine = std::cos (tremoloIncrement);

    prepared = true;
    reset();
}

void FxBus::reset() noexcept
{
    for (std::size_t ch = 0; ch < 2; ++ch)
    {
        fillZero (delaySend[ch]);
        fillZero (reverbSend[ch]);
        fillZero (delayLine[ch]);
        for (auto& line : combs[ch].lines)
            fillZero (line);
        delayPos[ch] = 0;
        combPos[ch].fill (0);
        delayQuiet[ch] = delayLine[ch].size();
        for (std::size_t k = 0; k < 4; ++k)
            combQuiet[ch][k] = combs[ch].lines[k].size();
    }
    chunkLength = 0;
    chunkOpen = false;
    sendsActive = false;
    sendsSeen = false;
    sentThisChunk = false;
}

bool FxBus::beginBlock (std::uint64_t length) noexcept
{
    if (! prepared || length > maxBlock)
        return false;
    chunkLength = length;
    chunkOpen = true;
    sentThisChunk = false;
    for (std::size_t ch = 0; ch < 2; ++ch)
    {
        std::fill_n (delaySend[ch].begin(), length, 0.0f);
        std::fill_n (reverbSend[ch].begin(), length, 0.0f);
    }
    return true;
}

// What one voice needs from the effects in one chunk, worked out before any sample is touched.
struct FxBus::VoicePlan
{
    SignalView voice;
    VoiceFxState* state = nullptr;
    std::uint64_t start = 0;
    std::uint64_t samples = 0;
    std::size_t channels = 1;
    float k = 0.0f, delay = 0.0f, reverb = 0.0f, depth = 0.0f;
    bool filtering = false, trembling = false, sending = false;
    double phase = 0.0, sine = 0.0, cosine = 1.0;
    float lowpass[2] { 0.0f, 0.0f };
    bool primed[2] { false, false };

    bool serial() const noexcept { return filtering || trembling; }
};

namespace
{
// Sixteen lanes per pass: the filter's dependency chain is long, and four independent
// registers of lanes keep the processor busy while each waits.
constexpr std::size_t fxLanes = 16;
constexpr std::size_t fxQuads = fxLanes / 4;
constexpr std::size_t fxStretch = 64;
constexpr std::size_t fxPlanned = 16;
} // namespace

// Voice channels of one serial pass: lane l holds channel channel[l] of plan plan[l].
struct FxBus::LanePack
{
    std::size_t used = 0;
    std::size_t plan[fxLanes] {};
    std::size_t channel[fxLanes] {};
};

int FxBus::planVoice (SignalView voice, VoiceFxState& state, const FxQuad& fx, std::uint64_t start, VoicePlan& plan) const noexcept
{
    if (! prepared || ! chunkOpen || ! voice.isUsable())
        return -1;
    const std::uint64_t n = voice.sampleCount;
    if (start > chunkLength || n > chunkLength - start)
        return -1;
    if (n == 0)
        return 0;

    plan = VoicePlan {};
    plan.voice = voice;
    plan.state = &state;
    plan.start = start;
    plan.samples = n;
    plan.channels = voice.channelCount;
    const float cutoff = unitOr (fx[0], 1.0f);
    plan.delay = unitOr (fx[1], 0.0f);
    plan.reverb = unitOr (fx[2], 0.0f);
    plan.depth = unitOr (fx[3], 0.0f);
    plan.filtering = cutoff < 1.0f;
    plan.trembling = plan.depth > 0.0f;
    plan.sending = plan.delay > 0.0f || plan.reverb > 0.0f;
    if (! plan.filtering && ! plan.trembling && ! plan.sending)
        return 0;

    if (plan.filtering)
    {
        const double nyquistish = std::max (std::min (0.45 * sampleRate, 18000.0), 0.1);
        const double low = std::min (nyquistish, 60.0);
        const double fc = low * std::pow (nyquistish / std::max (low, 0.1), static_cast<double> (cutoff));
        plan.k = static_cast<float> (std::clamp (1.0 - std::exp (-twoPi * fc / sampleRate), 0.0, 1.0));
    }

    double p = std::isfinite (state.phase) ? std::fmod (state.phase, twoPi) : 0.0;
    if (p < 0.0)
        p += twoPi;
    plan.phase = p;
    // The sine of the advancing phase by rotation in double precision, seeded from the phase on
    // every call: the same values as a per-sample sine to float precision, at a fraction of the cost.
    if (plan.trembling)
    {
        plan.sine = std::sin (p);
        plan.cosine = std::cos (p);
    }
    for (std::size_t ch = 0; ch < 2; ++ch)
    {
        plan.lowpass[ch] = state.lowpass[ch];
        plan.primed[ch] = state.primed[ch];
    }
    return 1;
}

// The filter and the tremolo of one plan for sample i, written out per channel.
void FxBus::stepVoice (VoicePlan& v, std::uint64_t i) const noexcept
{
    const float a = v.trembling ? 1.0f + static_cast<float> (v.sine) * v.depth * 0.15f : 1.0f;
    for (std::size_t ch = 0; ch < v.channels; ++ch)
    {
        float& sample = v.voice.channels[ch][i];
        float x = readFinite (sample);
        if (v.filtering)
        {
            float& y = v.lowpass[ch];
            if (v.primed[ch] && std::isfinite (y))
                y = flushState (addFinite (y, (x - y) * v.k));
            else
            {
                y = flushState (x);
                v.primed[ch] = true;
            }
            x = y;
        }
        if (v.trembling)
            x = readFinite (x * a);
        sample = x;
    }
    if (v.trembling)
        advanceTremolo (v.phase, v.sine, v.cosine);
}

inline void FxBus::advanceTremolo (double& phase, double& sine, double& cosine) const noexcept
{
    phase += tremoloIncrement;
    if (phase >= twoPi)
        phase -= twoPi;
    const double nextSine = sine * tremoloStepCosine + cosine * tremoloStepSine;
    cosine = cosine * tremoloStepCosine - sine * tremoloStepSine;
    sine = nextSine;
}

// The filter and tremolo of several voices side by side, one voice channel per lane, each lane
// doing the float and double operations of stepVoice in the same order. The first sample goes
// through stepVoice, so that from the second on every filtering lane is primed and finite.
void FxBus::runSerial (VoicePlan* plans, std::size_t count) noexcept
{
    bool placed[fxPlanned] {};
    for (std::size_t p = 0; p < count; ++p)
        if (plans[p].serial())
            stepVoice (plans[p], 0);
        else
            placed[p] = true;

    for (std::size_t lead = 0; lead < count; ++lead)
    {
        if (placed[lead])
            continue;
        const VoicePlan& like = plans[lead];
        LanePack pack;
        for (std::size_t p = lead; p < count; ++p)
        {
            const VoicePlan& v = plans[p];
            if (placed[p] || v.samples != like.samples || v.filtering != like.filtering || v.trembling != like.trembling
                || pack.used + v.channels > fxLanes)
                continue;
            for (std::size_t ch = 0; ch < v.channels; ++ch)
            {
                pack.plan[pack.used] = p;
                pack.channel[pack.used] = ch;
                ++pack.used;
            }
            placed[p] = true;
        }
        runPack (plans, pack);
    }
}

void FxBus::runPack (VoicePlan* plans, const LanePack& pack) noexcept
{
    const VoicePlan& like = plans[pack.plan[0]];
    const std::uint64_t n = like.samples;
    if (n <= 1)
        return;

    alignas (16) float samples[fxStretch * fxLanes] {};
    alignas (16) float gain[fxStretch * fxLanes] {};
    alignas (16) float lowpass[fxLanes] {};
    alignas (16) float k[fxLanes] {};
    for (std::size_t l = 0; l < pack.used; ++l)
    {
        lowpass[l] = plans[pack.plan[l]].lowpass[pack.channel[l]];
        k[l] = plans[pack.plan[l]].k;
    }

#if VELDMORAN_STEREO_SSE2
    __m128 y[fxQuads], kk[fxQuads];
    for (std::size_t q = 0; q < fxQuads; ++q)
    {
        y[q] = _mm_load_ps (lowpass + 4 * q);
        kk[q] = _mm_load_ps (k + 4 * q);
    }
#endif

    // The voices of the pack, each with its first lane and its lane count.
    std::size_t voices = 0;
    std::size_t firstLane[fxLanes] {}, voiceLanes[fxLanes] {};
    double phase[fxLanes] {}, sine[fxLanes] {}, cosine[fxLanes] {};
    float depth[fxLanes] {};
    for (std::size_t l = 0; l < pack.used; ++l)
        if (pack.channel[l] == 0)
        {
            const VoicePlan& v = plans[pack.plan[l]];
            firstLane[voices] = l;
            voiceLanes[voices] = v.channels;
            phase[voices] = v.phase;
            sine[voices] = v.sine;
            cosine[voices] = v.cosine;
            depth[voices] = v.depth;
            ++voices;
        }

    for (std::uint64_t from = 1; from < n; from += fxStretch)
    {
        const auto count = static_cast<std::size_t> (std::min<std::uint64_t> (fxStretch, n - from));
        for (std::size_t l = 0; l < pack.used; ++l)
        {
            const float* source = plans[pack.plan[l]].voice.channels[pack.channel[l]] + from;
            for (std::size_t i = 0; i < count; ++i)
                samples[i * fxLanes + l] = source[i];
        }

        // The tremolo gain per sample, by each voice's own rotation (once per voice, not per
        // channel); the voices' rotations are interleaved, as each is a chain of dependent steps.
        if (like.trembling)
            for (std::size_t i = 0; i < count; ++i)
                for (std::size_t w = 0; w < voices; ++w)
                {
                    const float a = 1.0f + static_cast<float> (sine[w]) * depth[w] * 0.15f;
                    for (std::size_t c = 0; c < voiceLanes[w]; ++c)
                        gain[i * fxLanes + firstLane[w] + c] = a;
                    advanceTremolo (phase[w], sine[w], cosine[w]);
                }

#if VELDMORAN_STEREO_SSE2
        for (std::size_t i = 0; i < count; ++i)
        {
            float* row = samples + i * fxLanes;
            const float* rowGain = gain + i * fxLanes;
            for (std::size_t q = 0; q < fxQuads; ++q)
            {
                __m128 x = finite4 (_mm_load_ps (row + 4 * q));
                if (like.filtering)
                {
                    y[q] = flush4 (addFiniteToFinite4 (y[q], _mm_mul_ps (_mm_sub_ps (x, y[q]), kk[q])));
                    x = y[q];
                }
                if (like.trembling)
                    x = finite4 (_mm_mul_ps (x, _mm_load_ps (rowGain + 4 * q)));
                _mm_store_ps (row + 4 * q, x);
            }
        }
#else
        for (std::size_t i = 0; i < count; ++i)
            for (std::size_t l = 0; l < fxLanes; ++l)
            {
                float& sample = samples[i * fxLanes + l];
                float x = readFinite (sample);
                if (like.filtering)
                {
                    lowpass[l] = flushState (addFinite (lowpass[l], (x - lowpass[l]) * k[l]));
                    x = lowpass[l];
                }
                if (like.trembling)
                    x = readFinite (x * gain[i * fxLanes + l]);
                sample = x;
            }
#endif

        for (std::size_t l = 0; l < pack.used; ++l)
        {
            float* dest = plans[pack.plan[l]].voice.channels[pack.channel[l]] + from;
            for (std::size_t i = 0; i < count; ++i)
                dest[i] = samples[i * fxLanes + l];
        }
    }

#if VELDMORAN_STEREO_SSE2
    for (std::size_t q = 0; q < fxQuads; ++q)
        _mm_store_ps (lowpass + 4 * q, y[q]);
#endif
    for (std::size_t l = 0; l < pack.used; ++l)
        plans[pack.plan[l]].lowpass[pack.channel[l]] = lowpass[l];
    for (std::size_t w = 0; w < voices; ++w)
    {
        VoicePlan& v = plans[pack.plan[firstLane[w]]];
        v.phase = phase[w];
        v.sine = sine[w];
        v.cosine = cosine[w];
    }
}

// The sends of one voice (after its filter and tremolo) and the state it keeps.
void FxBus::finishVoice (const VoicePlan& v) noexcept
{
    // Any non-zero send wakes the returns.
    bool active = false;
    const float* left = v.voice.channels[0];
    const float* right = v.channels > 1 ? v.voice.channels[1] : left;
    const auto n = static_cast<std::size_t> (v.samples);
    for (const auto& [amount, bus] : { std::pair { v.delay, &delaySend }, std::pair { v.reverb, &reverbSend } })
        if (amount > 0.0f)
        {
            active = addSend ((*bus)[0].data() + v.start, left, amount, n) || active;
            active = addSend ((*bus)[1].data() + v.start, right, amount, n) || active;
        }

    for (std::size_t ch = 0; ch < 2; ++ch)
    {
        v.state->lowpass[ch] = v.lowpass[ch];
        v.state->primed[ch] = v.primed[ch];
    }
    if (active)
    {
        sendsActive = true;
        sendsSeen = true;
        sentThisChunk = true;
    }
    if (v.trembling)
        v.state->phase = v.phase;
}

bool FxBus::processVoice (SignalView voice, VoiceFxState& state, const FxQuad& fx, std::uint64_t start) noexcept
{
    VoicePlan plan;
    const int planned = planVoice (voice, state, fx, start, plan);
    if (planned <= 0)
        return planned == 0;
    runSerial (&plan, 1);
    finishVoice (plan);
    return true;
}

void FxBus::processVoices (const FxVoiceJob* jobs, std::size_t count) noexcept
{
    if (jobs == nullptr)
        return;
    VoicePlan plans[fxPlanned];
    for (std::size_t done = 0; done < count;)
    {
        std::size_t planned = 0;
        for (; done < count && planned < fxPlanned; ++done)
            if (jobs[done].state != nullptr
                && planVoice (jobs[done].voice, *jobs[done].state, jobs[done].fx, jobs[done].start, plans[planned]) > 0)
                ++planned;
        runSerial (plans, planned);
        for (std::size_t p = 0; p < planned; ++p)
            finishVoice (plans[p]);
    }
}

bool FxBus::linesSilent() const noexcept
{
    for (std::size_t ch = 0; ch < 2; ++ch)
    {
        if (delayQuiet[ch] < delayLine[ch].size())
            return false;
        for (std::size_t k = 0; k < 4; ++k)
            if (combQuiet[ch][k] < combs[ch].lines[k].size())
                return false;
    }
    return true;
}

bool FxBus::renderReturns (SignalView output) noexcept
{
    if (! prepared || ! chunkOpen || ! output.isUsable() || output.sampleCount != chunkLength)
        return false;

    // With nothing sent and every line at exact zero, running the lines would only write zeros
    // and mix silence in: only the effect of that mix on the output and the line positions remain.
    if (sendsActive && ! sentThisChunk && linesSilent())
        sendsActive = false;

    if (sendsActive)
    {
        constexpr std::size_t stretch = 256;
        alignas (16) float delayTap[stretch];
        alignas (16) float combTap[4][stretch];
        const float* const combTaps[4] { combTap[0], combTap[1], combTap[2], combTap[3] };

        for (std::size_t j = 0; j < 2; ++j)
        {
            float* out = j < output.channelCount ? output.channels[j] : nullptr;
            for (std::uint64_t from = 0; from < chunkLength; from += stretch)
            {
                const auto count = static_cast<std::size_t> (std::min<std::uint64_t> (stretch, chunkLength - from));
                walkLine (delayLine[j], delayPos[j], delayQuiet[j], delaySend[j].data() + from, delayFeedback, delayTap, count);
                for (std::size_t k = 0; k < 4; ++k)
                    walkLine (combs[j].lines[k], combPos[j][k], combQuiet[j][k], reverbSend[j].data() + from,
                              combFeedback[k], combTap[k], count);
                if (out != nullptr)
                    mixReturns (out + from, delayTap, combTaps, delayReturn, reverbReturn, count);
            }
        }
    }
    else if (sendsSeen)
    {
        for (std::size_t j = 0; j < 2; ++j)
        {
            delayPos[j] = (delayPos[j] + chunkLength) % delayLine[j].size();
            delayQuiet[j] += chunkLength;
            for (std::size_t k = 0; k < 4; ++k)
            {
                combPos[j][k] = (combPos[j][k] + chunkLength) % combs[j].lines[k].size();
                combQuiet[j][k] += chunkLength;
            }
            if (j < output.channelCount)
                addSilence (output.channels[j], static_cast<std::size_t> (chunkLength));
        }
    }

    chunkLength = 0;
    chunkOpen = false;
    return true;
}

} // namespace veldmoran
