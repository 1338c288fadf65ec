/*
 * Computes one SoundFeatures record from a mono or stereo span. The channels are first folded to a
 * single mono buffer, then level, zero-crossing, envelope, dynamic-range, transient, spectral and
 * pitch measures are filled in, in that order. The time-domain helpers share a TimeDomain view of
 * that buffer with its rate and peak. measureTransient reads crestFactor, so it must run after
 * analyseSound sets it, and estimatePitch takes the flatness that measureSpectrum produces.
 * Spectra are summed over Hann-windowed frames through a radix-2 FftPlan, which fftInPlace also
 * uses.
 */
#include "library/SoundAnalysis.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace veldmoran
{
namespace
{
constexpr double pi = std::numbers::pi;

double clamp01 (double x) noexcept { return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x); }

// Halves away from zero.
double nearest (double x) noexcept { return std::round (x); }

float finiteOrZero (float v) noexcept { return std::isfinite (v) ? v : 0.0f; }

// Returns 1 for an input of 0 or 1; for example, 1000 gives 1024 and 1024 stays 1024.
std::uint64_t smallestPowerOfTwoAtLeast (std::uint64_t v) noexcept
{
    std::uint64_t p = 1;
    while (p < v)
        p *= 2;
    return p;
}

// Radix-2 transform of one power-of-two size on split real and imaginary arrays. The twiddles of
// each stage follow the recurrence w <- w x (cos t, sin t) from 1; they are the same in every
// block, so they are computed once per plan and the butterflies have no dependency chain.
// Complex products are written out: std::complex's operator* takes a slow NaN-recovery path.
class FftPlan
{
public:
    // j counts in bit-reversed order alongside i, so for n = 8 the table is 0,4,2,6,1,5,3,7. The
    // twiddle arrays hold len / 2 entries per stage, which totals n - 1: for n = 8, the stages 2,
    // 4 and 8 sit at offsets 0, 1 and 3.
    explicit FftPlan (std::size_t size)
        : n (size), bitReverse (size), twRe (size > 1 ? size - 1 : 0), twIm (twRe.size())
    {
        for (std::size_t i = 0, j = 0; i < n; ++i)
        {
            bitReverse[i] = j;
            std::size_t bit = n >> 1;
            // Reversed increment: the carry ripples from the top bit downward, clearing set bits
            // until it reaches the first clear one, which the next line sets.
            for (; (j & bit) != 0; bit >>= 1)
                j ^= bit;
            j ^= bit;
        }
        // Stage of block length len keeps its len / 2 twiddles at offset len / 2 - 1.
        for (std::size_t len = 2; len <= n; len <<= 1)
        {
            // The negative angle gives the forward transform, with kernel e^(-2πik/len).
            const double theta = -2.0 * pi / static_cast<double> (len);
            const double stepRe = std::cos (theta), stepIm = std::sin (theta);
            double wRe = 1.0, wIm = 0.0;
            for (std::size_t k = 0, at = len / 2 - 1; k < len / 2; ++k, ++at)
            {
                twRe[at] = wRe;
                twIm[at] = wIm;
                const double nextRe = wRe * stepRe - wIm * stepIm;
                wIm = wRe * stepIm + wIm * stepRe;
                wRe = nextRe;
            }
        }
    }

    std::size_t reversed (std::size_t i) const noexcept { return bitReverse[i]; }

    // Input already in bit-reversed order.
    void butterflies (double* re, double* im) const noexcept
    {
        for (std::size_t len = 2; len <= n; len <<= 1)
        {
            const auto halfLen = len / 2;
            const double* tr = twRe.data() + halfLen - 1;
            const double* ti = twIm.data() + halfLen - 1;
            for (std::size_t block = 0; block < n; block += len)
            {
                double* aRe = re + block;
                double* aIm = im + block;
                double* bRe = re + block + halfLen;
                double* bIm = im + block + halfLen;
                std::size_t k = 0;
#if defined(__SSE2__)
                // Two butterflies at a time; the same operations in the same order as the scalar loop.
                for (; k + 2 <= halfLen; k += 2)
                {
                    // Unaligned loads, because the twiddle offset halfLen - 1 and the block
                    // offsets need not be 16-byte aligned.
                    const __m128d wr = _mm_loadu_pd (tr + k), wi = _mm_loadu_pd (ti + k);
                    const __m128d br = _mm_loadu_pd (bRe + k), bi = _mm_loadu_pd (bIm + k);
                    const __m128d vr = _mm_sub_pd (_mm_mul_pd (br, wr), _mm_mul_pd (bi, wi));
                    const __m128d vi = _mm_add_pd (_mm_mul_pd (br, wi), _mm_mul_pd (bi, wr));
                    const __m128d ur = _mm_loadu_pd (aRe + k), ui = _mm_loadu_pd (aIm + k);
                    _mm_storeu_pd (aRe + k, _mm_add_pd (ur, vr));
                    _mm_storeu_pd (aIm + k, _mm_add_pd (ui, vi));
                    _mm_storeu_pd (bRe + k, _mm_sub_pd (ur, vr));
                    _mm_storeu_pd (bIm + k, _mm_sub_pd (ui, vi));
                }
#endif
                for (; k < halfLen; ++k)
                {
                    const double vRe = bRe[k] * tr[k] - bIm[k] * ti[k];
                    const double vIm = bRe[k] * ti[k] + bIm[k] * tr[k];
                    const double uRe = aRe[k], uIm = aIm[k];
                    aRe[k] = uRe + vRe;
                    aIm[k] = uIm + vIm;
                    bRe[k] = uRe - vRe;
                    bIm[k] = uIm - vIm;
                }
            }
        }
    }

private:
    std::size_t n;
    std::vector<std::size_t> bitReverse;
    std::vector<double> twRe, twIm;
};

// Fills the level, envelope, dynamic and transient values from the stored mono signal.
struct TimeDomain
{
    // This is a reference, so a TimeDomain must not outlive the mono buffer it was built from.
    const std::vector<float>& x;
    double rate;
    double peak;
};

// Runs a one-pole follower over |x|. Attack is the time from the envelope's first reaching 10% of
// its maximum to its first reaching 90%, both searched up to the maximum. Decay is the time from
// the maximum to the first later fall to 10%.
void measureEnvelope (const TimeDomain& td, SoundFeatures& f)
{
    const auto n = td.x.size();
    // Coefficients are exp(-1 / (τ·rate)) with τ = 1 ms for rising input and 20 ms for falling
    // input; at 48 kHz the attack coefficient is exp(-1/48) ≈ 0.979.
    const double aA = std::exp (-1.0 / (0.001 * td.rate));
    const double aR = std::exp (-1.0 / (0.02 * td.rate));
    const double oneMinusA = 1.0 - aA, oneMinusR = 1.0 - aR;
    std::vector<float> env (n);
    double follower = 0.0;
    float maxEnv = 0.0f;
    std::size_t p = 0;
    for (std::size_t i = 0; i < n; ++i)
    {
        const double v = std::abs (static_cast<double> (td.x[i]));
        const bool rising = follower < v;
        const double c = rising ? aA : aR;
        follower = (rising ? oneMinusA : oneMinusR) * v + c * follower;
        env[i] = static_cast<float> (follower);
        if (env[i] > maxEnv)
        {
            maxEnv = env[i];
            p = i;
        }
    }
    const double m = maxEnv;
    // For a near-silent signal, attackSeconds and decaySeconds keep their defaults.
    if (m <= 1e-12)
        return;

    // env[p] is the maximum, so the loop always breaks by p. Any sample reaching 90% has also
    // reached 10%, so i10 ≤ i90 and the attack is never negative.
    std::size_t i10 = p, i90 = p;
    bool found10 = false;
    for (std::size_t i = 0; i <= p; ++i)
    {
        if (! found10 && env[i] >= 0.1 * m)
        {
            i10 = i;
            found10 = true;
        }
        if (env[i] >= 0.9 * m)
        {
            i90 = i;
            break;
        }
    }
    f.attackSeconds = static_cast<float> ((static_cast<double> (i90) - static_cast<double> (i10)) / td.rate);

    // If the envelope never falls back to 10%, the decay runs to the last sample.
    std::size_t j = n - 1;
    for (std::size_t i = p + 1; i < n; ++i)
        if (env[i] <= 0.1 * m)
        {
            j = i;
            break;
        }
    f.decaySeconds = static_cast<float> (static_cast<double> (j - p) / td.rate);
}

// Takes RMS over 10 ms windows at half-window hops; the final window is cut short at the end. The
// result is the dB ratio of the 95th to the 10th percentile window, clamped to 0..100. At 48 kHz,
// w = 480 and hop = 240.
void measureDynamicRange (const TimeDomain& td, SoundFeatures& f)
{
    const auto n = td.x.size();
    const auto w = static_cast<std::size_t> (std::max (1.0, nearest (0.01 * td.rate)));
    const auto hop = std::max<std::size_t> (1, w / 2);
    std::vector<double> windows;
    windows.reserve (n / hop + 2);
    for (std::size_t start = 0;; start += hop)
    {
        const auto end = std::min (start + w, n);
        double sum = 0.0;
        for (std::size_t i = start; i < end; ++i)
            sum += static_cast<double> (td.x[i]) * td.x[i];
        windows.push_back (std::sqrt (sum / static_cast<double> (end - start)));
        if (end >= n)
            break;
    }
    // The floor is added to both percentiles, so an all-silent signal gives log10(1) = 0 dB
    // instead of dividing by zero.
    const double floorLevel = std::max (td.peak * 1e-5, 1e-9);
    const double p95 = percentile (windows, 0.95);
    const double p10 = percentile (std::move (windows), 0.10);
    const double db = 20.0 * std::log10 ((floorLevel + p95) / (floorLevel + p10));
    f.dynamicRangeDb = static_cast<float> (std::clamp (db, 0.0, 100.0));
}

// The prefix sums of squares make each window's energy a single subtraction. jump is the largest
// ratio of a 2 ms window's RMS to the RMS of the 20 ms that follow it, stepped a quarter window at
// a time.
void measureTransient (const TimeDomain& td, SoundFeatures& f)
{
    const auto n = td.x.size();
    std::vector<double> s (n + 1);
    s[0] = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        s[i + 1] = s[i] + static_cast<double> (td.x[i]) * td.x[i];

    const auto w2 = static_cast<std::size_t> (std::max (1.0, nearest (0.002 * td.rate)));
    const auto w20 = static_cast<std::size_t> (std::max (1.0, nearest (0.02 * td.rate)));
    const auto step = std::max<std::size_t> (1, w2 / 4);
    const double floorLevel = std::max (td.peak * 1e-5, 1e-9);
    double jump = 1.0;
    for (std::size_t start = 0; start < n; start += step)
    {
        const auto e1 = std::min (start + w2, n);
        const auto e2 = std::min (e1 + w20, n);
        const double r1 = std::sqrt ((s[e1] - s[start]) / static_cast<double> (e1 - start));
        const double r2 = e2 > e1 ? std::sqrt ((s[e2] - s[e1]) / static_cast<double> (e2 - e1)) : 0.0;
        // A window only counts when at least 2 ms follow it and it rises above the floor, so the
        // tail and silence are ignored.
        if (e2 - e1 >= w2 && r1 > floorLevel)
            jump = std::max (jump, r1 / std::max (floorLevel, r2));
        if (e1 >= n)
            break;
    }
    // The crest term maps 1.4..8.4 to 0..1 and the jump term maps 1..6 to 0..1. For example, crest
    // 4.9 and jump 3.5 both give 0.5, so the result is 0.28·0.5 + 0.72·0.5 = 0.5.
    const double crest = f.crestFactor;
    f.transientStrength = static_cast<float> (
        clamp01 (0.28 * clamp01 ((crest - 1.4) / 7.0) + 0.72 * clamp01 ((jump - 1.0) / 5.0)));
}

// A signal that fits in one FFT gets a single frame at 0. Otherwise the frames advance by half an
// FFT, and a final start flush with the end is added. If the estimated count exceeds maxFrames,
// that many starts are spread evenly from 0 to span, or one centred start is used. For example, n
// = 5000 and fftSize = 1024 give 0, 512, …, 3584, then 3976.
std::vector<std::uint64_t> frameStarts (std::uint64_t n, std::uint64_t fftSize, std::uint64_t maxFrames)
{
    std::vector<std::uint64_t> starts;
    if (n <= fftSize)
    {
        starts.push_back (0);
        return starts;
    }
    const auto half = fftSize / 2;
    const auto span = n - fftSize;
    if (span / half + 1 > maxFrames)
    {
        if (maxFrames == 1)
        {
            starts.push_back (span / 2);
            return starts;
        }
        for (std::uint64_t k = 0; k < maxFrames; ++k)
            starts.push_back (static_cast<std::uint64_t> (
                nearest (static_cast<double> (k) / static_cast<double> (maxFrames - 1) * static_cast<double> (span))));
        return starts;
    }
    for (std::uint64_t start = 0; start + fftSize <= n; start += half)
        starts.push_back (start);
    // The flush start makes sure the last samples fall inside a frame.
    if (starts.back() != span)
        starts.push_back (span);
    return starts;
}

// Power is summed, not averaged, over the frames. Every later feature is a ratio or a bin
// position, so the frame count cancels out. Bin 0 (DC) is left out of every measure.
void measureSpectrum (const AnalyzerSettings& settings, const TimeDomain& td, SoundFeatures& f)
{
    const std::uint64_t n = td.x.size();
    const std::uint64_t fftSize = spectrumSize (settings, n);
    const auto half = fftSize / 2;

    std::vector<double> weights (fftSize);
    for (std::uint64_t i = 0; i < fftSize; ++i)
        weights[i] = 0.5 - 0.5 * std::cos (2.0 * pi * static_cast<double> (i) / static_cast<double> (fftSize - 1));

    std::vector<double> power (half + 1, 0.0);
    const FftPlan plan (fftSize);
    std::vector<double> re (fftSize), im (fftSize);
    for (const auto start : frameStarts (n, fftSize, settings.maxFrames))
    {
        std::fill (re.begin(), re.end(), 0.0);
        std::fill (im.begin(), im.end(), 0.0);
        // count is below fftSize only when the whole signal is shorter than the FFT; the rest of
        // the frame stays zero-padded.
        const auto count = std::min (n - start, fftSize);
        for (std::uint64_t i = 0; i < count; ++i)
            re[plan.reversed (i)] = static_cast<double> (td.x[start + i]) * weights[i];
        plan.butterflies (re.data(), im.data());
        for (std::uint64_t k = 0; k <= half; ++k)
            power[k] += re[k] * re[k] + im[k] * im[k];
    }

    // For example, 48000 Hz over a 2048-point FFT gives bins about 23.44 Hz apart.
    const double binHz = td.rate / static_cast<double> (fftSize);
    double total = 0.0, weighted = 0.0, pMax = 0.0;
    for (std::uint64_t k = 1; k <= half; ++k)
    {
        total += power[k];
        weighted += static_cast<double> (k) * binHz * power[k];
        pMax = std::max (pMax, power[k]);
    }
    // The negated comparison also rejects a NaN total. A silent spectrum leaves every spectral
    // field at its default.
    if (! (total > 1e-12))
        return;

    f.centroidHz = static_cast<float> (weighted / total);

    // Rolloff is the centre frequency of the first bin at which the cumulative power reaches
    // rolloffFraction of the total.
    const double rolloffTarget = static_cast<double> (settings.rolloffFraction) * total;
    double running = 0.0;
    for (std::uint64_t k = 1; k <= half; ++k)
    {
        running += power[k];
        if (running >= rolloffTarget)
        {
            f.rolloffHz = static_cast<float> (static_cast<double> (k) * binHz);
            break;
        }
    }

    double low = 0.0, mid = 0.0, high = 0.0;
    for (std::uint64_t k = 1; k <= half; ++k)
    {
        const double hz = static_cast<double> (k) * binHz;
        // Each bin goes to one band by its centre frequency: below lowBandHz, below highBandHz, or
        // above.
        if (hz < settings.lowBandHz)
            low += power[k];
        else if (hz < settings.highBandHz)
            mid += power[k];
        else
            high += power[k];
    }
    f.lowRatio = static_cast<float> (clamp01 (low / total));
    f.midRatio = static_cast<float> (clamp01 (mid / total));
    f.highRatio = static_cast<float> (clamp01 (high / total));

    // Flatness is the geometric mean over the arithmetic mean of the bin powers. It is near 1 for
    // an even spectrum and near 0 for a single strong bin. The small e keeps log finite for empty
    // bins.
    const double e = std::max (pMax * 1e-12, 1e-12);
    double logSum = 0.0, sum = 0.0;
    for (std::uint64_t k = 1; k <= half; ++k)
    {
        logSum += std::log (power[k] + e);
        sum += power[k] + e;
    }
    const auto bins = static_cast<double> (half);
    const double geometric = std::exp (logSum / bins);
    const double arithmetic = sum / bins;
    f.flatness = static_cast<float> (clamp01 (geometric / arithmetic));
}
} // namespace

// Takes the smallest power of two covering the signal, capped at maxFftSize and raised to at least
// minFftSize. With bounds 512..4096, 1500 frames give 2048 and 100 frames give 512.
std::uint64_t spectrumSize (const AnalyzerSettings& settings, std::uint64_t numFrames) noexcept
{
    const auto size = smallestPowerOfTwoAtLeast (std::min (settings.maxFftSize, numFrames));
    return std::max (settings.minFftSize, std::min (size, settings.maxFftSize));
}

std::vector<std::uint64_t> spectrumFrameStarts (std::uint64_t numFrames, std::uint64_t fftSize, std::uint64_t maxFrames)
{
    // Degenerate sizes return one frame at 0, so frameStarts never divides by a zero half.
    if (fftSize < 2 || maxFrames < 1)
        return { 0 };
    return frameStarts (numFrames, fftSize, maxFrames);
}

// The order here defines the indices that fromArray reads back, so the two must change together.
std::array<float, SoundFeatures::count> SoundFeatures::toArray() const noexcept
{
    return { rms, peak, durationSeconds, transientStrength, centroidHz, rolloffHz,
             flatness, lowRatio, midRatio, highRatio, zeroCrossingRate, attackSeconds,
             decaySeconds, noisiness, tonality, pitchHz, dynamicRangeDb, crestFactor };
}

SoundFeatures SoundFeatures::fromArray (const std::array<float, count>& v) noexcept
{
    SoundFeatures f;
    f.rms = v[0];
    f.peak = v[1];
    f.durationSeconds = v[2];
    f.transientStrength = v[3];
    f.centroidHz = v[4];
    f.rolloffHz = v[5];
    f.flatness = v[6];
    f.lowRatio = v[7];
    f.midRatio = v[8];
    f.highRatio = v[9];
    f.zeroCrossingRate = v[10];
    f.attackSeconds = v[11];
    f.decaySeconds = v[12];
    f.noisiness = v[13];
    f.tonality = v[14];
    f.pitchHz = v[15];
    f.dynamicRangeDb = v[16];
    f.crestFactor = v[17];
    return f;
}

bool SoundFeatures::allFinite() const noexcept
{
    const auto values = toArray();
    return std::all_of (values.begin(), values.end(), [] (float v) { return std::isfinite (v); });
}

// Accepts only one or two channels with a positive, finite rate and a non-null pointer for each
// channel in use.
bool isAnalysableSpan (const AudioSpan& span) noexcept
{
    if (span.numFrames == 0 || ! std::isfinite (span.sampleRate) || ! (span.sampleRate > 0.0))
        return false;
    if (span.numChannels != 1 && span.numChannels != 2)
        return false;
    return span.channel0 != nullptr && (span.numChannels == 1 || span.channel1 != nullptr);
}

SoundFeatures analyseSound (const AnalyzerSettings& rawSettings, const AudioSpan& span)
{
    SoundFeatures f;
    if (! isAnalysableSpan (span))
        return f;

    // Idempotent for the services' normalised copies; keeps the FFT sizing safe for any other caller.
    const auto settings = normaliseAnalyzerSettings (rawSettings);
    const auto n = static_cast<std::size_t> (span.numFrames);
    const double rate = span.sampleRate;

    // Fold to mono so that opposite-phase material keeps its energy instead of cancelling.
    std::vector<float> mono (n);
    double sumSquares = 0.0, peak = 0.0;
    auto store = [&] (std::size_t i, double v)
    {
        mono[i] = static_cast<float> (v);
        sumSquares += v * v;
        peak = std::max (peak, std::abs (v));
    };
    if (span.numChannels == 1)
    {
        for (std::size_t i = 0; i < n; ++i)
            store (i, finiteOrZero (span.channel0[i]));
    }
    else
    {
        // When the channels are anti-correlated (c < 0), r is subtracted so that out-of-phase
        // content adds instead of cancelling. The gain makes the mono energy gain²·d equal the
        // mean of the two channel energies. For example, identical channels give d = 4E and gain
        // 0.5, so the mono signal equals l.
        double e0 = 0.0, e1 = 0.0, c = 0.0;
        for (std::size_t i = 0; i < n; ++i)
        {
            const double l = finiteOrZero (span.channel0[i]);
            const double r = finiteOrZero (span.channel1[i]);
            e0 += l * l;
            e1 += r * r;
            c += l * r;
        }
        const double sign = c < 0.0 ? -1.0 : 1.0;
        const double d = e0 + e1 + 2.0 * std::abs (c);
        const double gain = d > 1e-12 ? std::sqrt (0.5 * (e0 + e1) / d) : 0.5;
        for (std::size_t i = 0; i < n; ++i)
        {
            const double l = finiteOrZero (span.channel0[i]);
            const double r = finiteOrZero (span.channel1[i]);
            store (i, (l + sign * r) * gain);
        }
    }

    const double rms = std::sqrt (sumSquares / static_cast<double> (n));
    f.rms = static_cast<float> (rms);
    f.peak = static_cast<float> (peak);
    f.durationSeconds = static_cast<float> (static_cast<double> (n) / rate);
    // The crest factor stays 0 for silence rather than dividing by a near-zero RMS.
    f.crestFactor = rms > 1e-12 ? static_cast<float> (peak / rms) : 0.0f;

    // A sign change counts only when one of its two samples rises above a threshold tied to the
    // peak, so low-level dither near zero is not counted. The rate is taken per adjacent pair, n -
    // 1.
    const double zeroThreshold = std::max (peak * 1e-5, 1e-9);
    std::uint64_t crossings = 0;
    for (std::size_t i = 1; i < n; ++i)
    {
        const double a = mono[i - 1], b = mono[i];
        if ((std::abs (a) > zeroThreshold || std::abs (b) > zeroThreshold) && ((a < 0.0) != (b < 0.0)))
            ++crossings;
    }
    if (n > 1)
        f.zeroCrossingRate = static_cast<float> (static_cast<double> (crossings) / static_cast<double> (n - 1));

    const TimeDomain td { mono, rate, peak };
    measureEnvelope (td, f);
    measureDynamicRange (td, f);
    measureTransient (td, f);
    measureSpectrum (settings, td, f);

    const auto [pitch, confidence] = estimatePitch (mono, rate, settings.minPitchHz, settings.maxPitchHz, f.flatness);
    f.pitchHz = pitch;
    // The weights are 20% zero-crossing rate (doubled, so 0.5 saturates), 65% flatness and 15%
    // lack of pitch confidence. Tonality is the complement.
    f.noisiness = static_cast<float> (clamp01 (0.2 * clamp01 (2.0 * f.zeroCrossingRate) + 0.65 * f.flatness
                                               + 0.15 * (1.0 - static_cast<double> (confidence))));
    f.tonality = static_cast<float> (clamp01 (1.0 - static_cast<double> (f.noisiness)));
    return f;
}

// Box-averages groups of d samples so the reduced rate r stays at least max(3·maxHz, 6000). It
// then analyses at most 0.75 s with normalised autocorrelation. For example, 48000 Hz with maxHz
// 1000 gives d = 8 and r = 6000.
std::pair<float, float> estimatePitch (const std::vector<float>& mono, double rate,
                                       float minPitchHz, float maxPitchHz, float flatness)
{
    const std::size_t total = mono.size();
    if (total < 8 || ! (rate > 0.0) || ! (minPitchHz > 0.0f) || ! (maxPitchHz > minPitchHz))
        return { 0.0f, 0.0f };

    const double maxHz = maxPitchHz, minHz = minPitchHz;
    const auto d = static_cast<std::size_t> (std::max (1.0, std::trunc (rate / std::max (3.0 * maxHz, 6000.0))));
    const double r = rate / static_cast<double> (d);
    const std::size_t n = std::min ((total + d - 1) / d, static_cast<std::size_t> (std::trunc (0.75 * r)));
    if (n < 8)
        return { 0.0f, 0.0f };

    std::vector<double> y (n);
    double mean = 0.0;
    for (std::size_t j = 0; j < n; ++j)
    {
        const auto from = j * d, to = std::min ((j + 1) * d, total);
        double sum = 0.0;
        for (auto i = from; i < to; ++i)
            sum += mono[i];
        y[j] = sum / static_cast<double> (to - from);
        mean += y[j];
    }
    mean /= static_cast<double> (n);
    double energy = 0.0;
    for (auto& v : y)
    {
        v -= mean;
        energy += v * v;
    }
    if (energy <= 1e-12)
        return { 0.0f, 0.0f };

    // minLag is at least 2, and maxLag is at most n / 2, so every lag is correlated over at least
    // half the samples. With r = 6000 and 50..1000 Hz, the lags run from 6 to min(120, n / 2).
    const auto minLag = static_cast<std::size_t> (std::max (2.0, std::floor (r / maxHz)));
    const auto maxLag = std::min (static_cast<std::size_t> (std::ceil (r / minHz)), n / 2);
    if (! (minLag + 1 < maxLag))
        return { 0.0f, 0.0f };

    std::vector<double> corr (maxLag + 1, 0.0);
    double best = -1.0;
    std::size_t bestLag = minLag;
    for (auto lag = minLag; lag <= maxLag; ++lag)
    {
        double cross = 0.0, ea = 0.0, eb = 0.0;
        for (std::size_t j = 0; j + lag < n; ++j)
        {
            cross += y[j] * y[j + lag];
            ea += y[j] * y[j];
            eb += y[j + lag] * y[j + lag];
        }
        const double root = std::sqrt (ea * eb);
        corr[lag] = root > 1e-12 ? cross / root : 0.0;
        if (corr[lag] > best)
        {
            best = corr[lag];
            bestLag = lag;
        }
    }

    const auto confidence = static_cast<float> (clamp01 (best));
    // A weak peak or a noise-like spectrum yields no pitch, but the confidence is still returned
    // for the noisiness blend.
    if (best < 0.58 || flatness > 0.48f)
        return { 0.0f, confidence };

    const double threshold = std::max (0.92 * best, 0.58);
    std::size_t chosen = bestLag;
    // Takes the shortest lag that is a local maximum within 92% of the best, so a multiple of the
    // period does not win over the period itself.
    for (auto lag = minLag + 1; lag + 1 <= maxLag; ++lag)
        if (corr[lag] >= threshold && corr[lag] >= corr[lag - 1] && corr[lag] > corr[lag + 1])
        {
            chosen = lag;
            break;
        }

    auto lag = static_cast<double> (chosen);
    // Parabolic refinement is used only when both neighbours were computed, and the offset is
    // clamped to half a lag. For example, a = 0.8, b = 0.9 and c = 0.85 give q = -0.15 and a shift
    // of +0.167.
    if (chosen > minLag && chosen < maxLag)
    {
        const double a = corr[chosen - 1], b = corr[chosen], c = corr[chosen + 1];
        const double q = a - 2.0 * b + c;
        if (std::abs (q) > 1e-12)
            lag += std::clamp ((a - c) * 0.5 / q, -0.5, 0.5);
    }

    const double pitch = r / lag;
    if (pitch < minHz || pitch > maxHz)
        return { 0.0f, confidence };
    return { static_cast<float> (pitch), confidence };
}

// Forward, unscaled transform. The radix-2 stages assume a power-of-two length; lengths below 2
// are returned unchanged.
void fftInPlace (std::vector<std::complex<double>>& data)
{
    const std::size_t n = data.size();
    if (n < 2)
        return;
    const FftPlan plan (n);
    std::vector<double> re (n), im (n);
    for (std::size_t i = 0; i < n; ++i)
    {
        re[plan.reversed (i)] = data[i].real();
        im[plan.reversed (i)] = data[i].imag();
    }
    plan.butterflies (re.data(), im.data());
    for (std::size_t i = 0; i < n; ++i)
        data[i] = { re[i], im[i] };
}

// Interpolates linearly between the order statistics around fraction·(count - 1). The fraction is
// clamped to 0..1, and NaN becomes 0. For example, {1,2,3,4,5} at 0.95 gives q = 3.8 and the
// result 4 + 0.8·1 = 4.8. The vector is taken by value, so only the copy is reordered.
double percentile (std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;
    const auto count = values.size();
    fraction = fraction > 0.0 ? std::min (fraction, 1.0) : 0.0;
    const double q = static_cast<double> (count - 1) * fraction;
    const auto i = static_cast<std::size_t> (std::trunc (q));
    std::nth_element (values.begin(), values.begin() + static_cast<std::ptrdiff_t> (i), values.end());
    const double v = values[i];
    // At the last index there is no next value to interpolate toward.
    if (i + 1 > count - 1)
        return v;
    // After nth_element everything past i is >= v; the next order statistic is their minimum.
    const double w = *std::min_element (values.begin() + static_cast<std::ptrdiff_t> (i) + 1, values.end());
    return v + (w - v) * (q - static_cast<double> (i));
}
} // namespace veldmoran
