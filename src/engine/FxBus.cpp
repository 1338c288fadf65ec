#include "engine/FxBus.h"

#include <algorithm>
#include <cmath>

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
    }
    chunkLength = 0;
    chunkOpen = false;
    sendsActive = false;
}

bool FxBus::beginBlock (std::uint64_t length) noexcept
{
    if (! prepared || length > maxBlock)
        return false;
    chunkLength = length;
    chunkOpen = true;
    for (std::size_t ch = 0; ch < 2; ++ch)
    {
        std::fill_n (delaySend[ch].begin(), length, 0.0f);
        std::fill_n (reverbSend[ch].begin(), length, 0.0f);
    }
    return true;
}

bool FxBus::processVoice (SignalView voice, VoiceFxState& state, const FxQuad& fx, std::uint64_t start) noexcept
{
    if (! prepared || ! chunkOpen || ! voice.isUsable())
        return false;
    const std::uint64_t n = voice.sampleCount;
    if (start > chunkLength || n > chunkLength - start)
        return false;
    if (n == 0)
        return true;

    const float cutoff = unitOr (fx[0], 1.0f);
    const float delay = unitOr (fx[1], 0.0f);
    const float reverb = unitOr (fx[2], 0.0f);
    const float depth = unitOr (fx[3], 0.0f);
    const bool filtering = cutoff < 1.0f;
    const bool trembling = depth > 0.0f;
    const bool sending = delay > 0.0f || reverb > 0.0f;
    if (! filtering && ! trembling && ! sending)
        return true;

    float k = 0.0f;
    if (filtering)
    {
        const double nyquistish = std::max (std::min (0.45 * sampleRate, 18000.0), 0.1);
        const double low = std::min (nyquistish, 60.0);
        const double fc = low * std::pow (nyquistish / std::max (low, 0.1), static_cast<double> (cutoff));
        k = static_cast<float> (std::clamp (1.0 - std::exp (-twoPi * fc / sampleRate), 0.0, 1.0));
    }

    double p = std::isfinite (state.phase) ? std::fmod (state.phase, twoPi) : 0.0;
    if (p < 0.0)
        p += twoPi;
    const double increment = 4.084070449666731 / sampleRate;
    const std::size_t channels = voice.channelCount;

    // The sine of the advancing phase by rotation in double precision, seeded from the phase on
    // every call: the same values as a per-sample sine to float precision, at a fraction of the cost.
    double sine = 0.0, cosine = 1.0;
    const double stepSine = std::sin (increment), stepCosine = std::cos (increment);
    if (trembling)
    {
        sine = std::sin (p);
        cosine = std::cos (p);
    }

    float lowpass[2] { state.lowpass[0], state.lowpass[1] };
    bool primed[2] { state.primed[0], state.primed[1] };
    bool active = false;
    float* delay0 = delaySend[0].data() + start;
    float* delay1 = delaySend[1].data() + start;
    float* reverb0 = reverbSend[0].data() + start;
    float* reverb1 = reverbSend[1].data() + start;

    for (std::uint64_t i = 0; i < n; ++i)
    {
        const float a = trembling ? 1.0f + static_cast<float> (sine) * depth * 0.15f : 1.0f;
        float source[2] { 0.0f, 0.0f };

        for (std::size_t ch = 0; ch < channels; ++ch)
        {
            float& sample = voice.channels[ch][i];
            float x = sample;
            if (filtering || trembling)
            {
                x = readFinite (x);
                if (filtering)
                {
                    float& y = lowpass[ch];
                    if (primed[ch] && std::isfinite (y))
                        y = flushState (addFinite (y, (x - y) * k));
                    else
                    {
                        y = flushState (x);
                        primed[ch] = true;
                    }
                    x = y;
                }
                if (trembling)
                    x = readFinite (x * a);
                sample = x;
            }
            source[ch] = readFinite (x);
        }

        if (sending)
        {
            const float left = source[0];
            const float right = channels > 1 ? source[1] : left;
            // Adds one send pair at this sample; any non-zero send wakes the returns.
            const auto send = [&] (float* bus0, float* bus1, float amount) {
                const float l = left * amount;
                const float r = right * amount;
                bus0[i] = addFinite (bus0[i], l);
                bus1[i] = addFinite (bus1[i], r);
                active = active || l != 0.0f || r != 0.0f;
            };
            if (delay > 0.0f)
                send (delay0, delay1, delay);
            if (reverb > 0.0f)
                send (reverb0, reverb1, reverb);
        }

        if (trembling)
        {
            p += increment;
            if (p >= twoPi)
                p -= twoPi;
            const double nextSine = sine * stepCosine + cosine * stepSine;
            cosine = cosine * stepCosine - sine * stepSine;
            sine = nextSine;
        }
    }

    for (std::size_t ch = 0; ch < 2; ++ch)
    {
        state.lowpass[ch] = lowpass[ch];
        state.primed[ch] = primed[ch];
    }
    sendsActive = sendsActive || active;
    if (trembling)
        state.phase = p;
    return true;
}

bool FxBus::renderReturns (SignalView output) noexcept
{
    if (! prepared || ! chunkOpen || ! output.isUsable() || output.sampleCount != chunkLength)
        return false;

    if (sendsActive)
    {
        for (std::size_t j = 0; j < 2; ++j)
        {
            auto& line = delayLine[j];
            const std::uint64_t delaySize = line.size();
            std::uint64_t dp = delayPos[j];
            auto& set = combs[j];
            std::array<std::uint64_t, 4> cp = combPos[j];
            const float* dsend = delaySend[j].data();
            const float* rsend = reverbSend[j].data();
            float* out = j < output.channelCount ? output.channels[j] : nullptr;

            for (std::uint64_t i = 0; i < chunkLength; ++i)
            {
                const float d = readFinite (line[dp]);
                line[dp] = flushState (addFinite (dsend[i], d * delayFeedback));
                if (++dp >= delaySize)
                    dp = 0;

                float combSum = 0.0f;
                for (std::size_t k = 0; k < 4; ++k)
                {
                    auto& comb = set.lines[k];
                    std::uint64_t& pos = cp[k];
                    const float y = readFinite (comb[pos]);
                    comb[pos] = flushState (addFinite (rsend[i], y * combFeedback[k]));
                    if (++pos >= comb.size())
                        pos = 0;
                    combSum = addFinite (combSum, y);
                }

                if (out != nullptr)
                    out[i] = addFinite (out[i], addFinite (d * delayReturn, combSum * reverbReturn));
            }

            delayPos[j] = dp;
            combPos[j] = cp;
        }
    }

    chunkLength = 0;
    chunkOpen = false;
    return true;
}

} // namespace veldmoran
