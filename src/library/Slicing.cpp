/*
 * Splits a mono or stereo span into slices. detectSlices measures a windowed RMS envelope and
 * returns one slice for silent or short input. Otherwise it finds onsets with detectOnsets and
 * places evenly spread forced cuts that snap to suitable onsets, so no slice exceeds the maximum
 * length. It then adds the strongest other onsets while the slice limit allows, and
 * buildSlicesFromCuts turns the ascending cuts into slices. Frame arithmetic saturates instead of
 * wrapping, non-finite samples count as 0, and detectSlices uses its settings exactly as given.
 */
#include "library/Slicing.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace veldmoran
{
namespace
{
constexpr std::uint64_t maxFrames = std::numeric_limits<std::uint64_t>::max ();

// Frame counts stick at the 64-bit maximum or at 0 instead of wrapping.
std::uint64_t addSat (std::uint64_t a, std::uint64_t b)
{
    return a > maxFrames - b ? maxFrames : a + b;
}
std::uint64_t subFloor (std::uint64_t a, std::uint64_t b)
{
    return a > b ? a - b : 0;
}
std::uint64_t mulSat (std::uint64_t a, std::uint64_t b)
{
    if (a == 0 || b == 0)
        return 0;
    return a > maxFrames / b ? maxFrames : a * b;
}

double finiteOrZero (float v)
{
    return std::isfinite (v) ? (double)v : 0.0;
}

// One place that reads the span's layout.
std::uint64_t spanFrames (const AudioSpan& span)
{
    return (std::uint64_t)span.numFrames;
}
std::uint64_t spanChannels (const AudioSpan& span)
{
    return (std::uint64_t)span.numChannels;
}
double spanRate (const AudioSpan& span)
{
    return span.sampleRate;
}
const float* spanChannel (const AudioSpan& span, int c)
{
    return c == 0 ? span.channel0 : span.channel1;
}

bool spanUsable (const AudioSpan& span)
{
    const auto channels = spanChannels (span);
    const double rate = spanRate (span);
    if (spanFrames (span) == 0 || !std::isfinite (rate) || rate <= 0.0 || (channels != 1 && channels != 2))
        return false;
    return spanChannel (span, 0) != nullptr && (channels == 1 || spanChannel (span, 1) != nullptr);
}
} // namespace

SlicingSettings normaliseSlicingSettings (SlicingSettings s)
{
    // Order matters. maxSliceSeconds is bounded below by twice the already clamped minGapSeconds,
    // which is 0.08 s for the 0.04 s default. keepWholeSeconds is bounded above by the clamped
    // maxSliceSeconds.
    if (!std::isfinite (s.sensitivity))
        s.sensitivity = 0.55f;
    s.sensitivity = std::clamp (s.sensitivity, 0.0f, 1.0f);

    if (!std::isfinite (s.minGapSeconds) || s.minGapSeconds <= 0.0)
        s.minGapSeconds = 0.04;
    s.minGapSeconds = std::clamp (s.minGapSeconds, 0.001, 60.0);

    if (!std::isfinite (s.maxSliceSeconds) || s.maxSliceSeconds <= 0.0)
        s.maxSliceSeconds = 2.0;
    s.maxSliceSeconds = std::clamp (s.maxSliceSeconds, 2.0 * s.minGapSeconds, 600.0);

    if (!std::isfinite (s.keepWholeSeconds) || s.keepWholeSeconds < 0.0)
        s.keepWholeSeconds = 2.0;
    s.keepWholeSeconds = std::clamp (s.keepWholeSeconds, 0.0, s.maxSliceSeconds);

    s.maxSlices = std::clamp<std::uint64_t> (s.maxSlices, 1, 4096);
    s.maxSourceFrames = std::max<std::uint64_t> (s.maxSourceFrames, 1);
    s.maxEnvelopeWindows = std::clamp<std::uint64_t> (s.maxEnvelopeWindows, 64, 2000000);

    if (!std::isfinite (s.windowSeconds) || s.windowSeconds <= 0.0)
        s.windowSeconds = 0.01;
    s.windowSeconds = std::clamp (s.windowSeconds, 0.00025, 0.02);

    if (!std::isfinite (s.silenceFloor) || s.silenceFloor < 0.0f)
        s.silenceFloor = 1e-7f;
    s.silenceFloor = std::clamp (s.silenceFloor, 0.0f, 1.0f);
    return s;
}

std::uint64_t secondsToFrameCount (double seconds, double sampleRate, bool upward)
{
    if (!std::isfinite (seconds) || !std::isfinite (sampleRate) || seconds <= 0.0 || sampleRate <= 0.0)
        return 0;
    constexpr double twoTo64 = 18446744073709551616.0;
    // Products at or past 2^64 saturate. upward picks the ceiling over the floor; for example,
    // 0.25 s at 10 Hz gives 3 instead of 2.
    if (sampleRate > twoTo64 / seconds)
        return maxFrames;
    const double v = upward ? std::ceil (seconds * sampleRate) : std::floor (seconds * sampleRate);
    if (!std::isfinite (v) || v >= twoTo64)
        return maxFrames;
    return v <= 0.0 ? 0 : (std::uint64_t)v;
}

double frameMagnitude (const AudioSpan& span, std::uint64_t frame)
{
    const double l = finiteOrZero (spanChannel (span, 0)[frame]);
    if (spanChannels (span) == 1)
        return std::abs (l);
    const double r = finiteOrZero (spanChannel (span, 1)[frame]);
    // Stereo gives the RMS of both channels; for example, 0.5 and 0.5 give 0.5.
    return std::hypot (l, r) * 0.7071067811865476;
}

std::vector<Onset> detectOnsets (const AudioSpan& span, const std::vector<double>& env, std::uint64_t w,
                                 std::uint64_t gap, float sensitivity)
{
    std::vector<Onset> onsets;
    const std::size_t n = env.size ();
    if (n < 2)
        return onsets;

    const std::uint64_t frames = spanFrames (span);
    const double rate = spanRate (span);
    // One-pole follower with a 60 ms time constant, stepped once per window: 10 ms windows give 1
    // - e^(-1/6), about 0.15.
    const double a = std::clamp (1.0 - std::exp (-((double)w / rate) / 0.06), 0.0001, 1.0);

    std::vector<double> nov (n, 0.0);
    double prev = env[0];
    double smooth = env[0];
    for (std::size_t i = 1; i < n; ++i)
    {
        const double l = env[i];
        const double d = std::max (0.001, l);
        // Novelty adds the rise over 78% of the previous window and the rise over the smoothed
        // level. Each is divided by the current level (at least 0.001), so it measures relative
        // jumps. smooth is updated afterwards, so it lags one window.
        nov[i] =
            std::clamp (0.58 * std::max (l - 0.78 * prev, 0.0) / d + 0.42 * std::max (l - smooth, 0.0) / d, 0.0, 1.0);
        smooth += (l - smooth) * a;
        prev = l;
    }

    const double s = (double)sensitivity;
    // Higher sensitivity lowers the threshold from 0.7 to 0.28 and the level floor from -42 to -60
    // dB of full scale. At 0.55 they are 0.469 and -51.9 dB.
    const double t = 0.7 - 0.42 * s;
    const double floorLevel = std::pow (10.0, (-42.0 - 18.0 * s) / 20.0);

    onsets.reserve (std::min<std::size_t> (n / 8 + 1, 8192));
    for (std::size_t u = 1; u < n; ++u)
    {
        const double b = nov[u];
        const double before = nov[u - 1];
        const double after = u + 1 < n ? nov[u + 1] : 0.0;
        // Only a local peak counts. On a plateau, only its last window beats the next one
        // strictly.
        if (!(b >= t && b >= before && b > after) || env[u] < floorLevel)
            continue;

        const std::uint64_t first = mulSat ((std::uint64_t)u, w);
        const std::uint64_t end = std::min (frames, addSat (first, w));
        std::uint64_t position = first;
        double bestRise = -1.0;
        // The onset moves to the frame in its window with the largest magnitude rise; frame 0
        // rises from 0.
        for (std::uint64_t i = first; i < end; ++i)
        {
            const double rise = frameMagnitude (span, i) - (i == 0 ? 0.0 : frameMagnitude (span, i - 1));
            if (rise > bestRise)
            {
                bestRise = rise;
                position = i;
            }
        }
        // A cut within gap of either end would leave a slice shorter than gap.
        if (position < gap || frames - position < gap)
            continue;

        const auto strength = (float)std::clamp ((b - t) * 0.65 / std::max (1.0 - t, 0.001) + 0.35, 0.0, 1.0);
        // Positions grow with the window index, so this difference is never negative. A stronger
        // onset within gap replaces the last one, and a weaker one is dropped.
        if (onsets.empty () || position - onsets.back ().frame >= gap)
            onsets.push_back ({position, strength});
        else if (strength > onsets.back ().strength)
            onsets.back () = {position, strength};
    }
    return onsets;
}

void buildSlicesFromCuts (SliceList& list, std::uint64_t frameCount, const std::vector<SliceCut>& cuts)
{
    list.slices.clear ();
    std::uint64_t start = 0;
    float score = 0.0f;
    std::uint8_t kind = sliceKindFirst;
    for (const auto& cut : cuts)
    {
        // Out-of-range or repeated cuts are skipped. Each slice takes the score and kind of the
        // cut that opens it. For example, 100 frames cut at 40 and 70 give 0..40 (first, score 0),
        // 40..70 and 70..100.
        if (!(start < cut.frame && cut.frame < frameCount))
            continue;
        list.slices.push_back ({start, cut.frame, score, kind});
        start = cut.frame;
        score = cut.score;
        kind = cut.kind;
    }
    if (start < frameCount)
        list.slices.push_back ({start, frameCount, score, kind});
}

SliceList detectSlices (const SlicingSettings& settings, const AudioSpan& span)
{
    SliceList list;
    // Unusable spans give no slices and keep the default status.
    if (!spanUsable (span))
        return list;

    const std::uint64_t n = spanFrames (span);
    const double rate = spanRate (span);
    if (n > settings.maxSourceFrames)
    {
        list.status = sliceStatusTooLong;
        return list;
    }

    // The envelope never has more than maxEnvelopeWindows entries. For example, with byTime 441
    // and 1000 windows, 441000 frames give w 441 and 882000 frames give w 882.
    const std::uint64_t byTime = std::max<std::uint64_t> (1, secondsToFrameCount (settings.windowSeconds, rate, true));
    const std::uint64_t windows = std::max<std::uint64_t> (settings.maxEnvelopeWindows, 1);
    const std::uint64_t byCount = std::max<std::uint64_t> (1, n / windows + (n % windows != 0 ? 1 : 0));
    const std::uint64_t w = std::max (byTime, byCount);
    list.windowFrames = w;

    std::vector<double> envelope;
    envelope.reserve ((std::size_t) (n / w + 1));
    double peak = 0.0;
    for (std::uint64_t start = 0; start < n; start += w)
    {
        const std::uint64_t end = std::min (n, addSat (start, w));
        double sum = 0.0;
        for (std::uint64_t i = start; i < end; ++i)
        {
            const double m = frameMagnitude (span, i);
            sum += m * m;
            peak = std::max (peak, m);
        }
        envelope.push_back (std::sqrt (sum / (double)(end - start)));
        // A short last window averages over its own length. The break also stops start from
        // wrapping when w is huge.
        if (end == n)
            break;
    }

    if (peak <= (double)settings.silenceFloor)
    {
        list.status = sliceStatusSilent;
        list.slices.push_back ({0, n, 0.0f, sliceKindFirst});
        return list;
    }

    const std::uint64_t keepWhole = secondsToFrameCount (settings.keepWholeSeconds, rate, false);
    // A keep-whole length of 0 frames turns this case off.
    if (keepWhole != 0 && n <= keepWhole)
    {
        list.status = sliceStatusKeptWhole;
        list.slices.push_back ({0, n, 0.0f, sliceKindFirst});
        return list;
    }

    for (auto& v : envelope)
        v = std::clamp (v / peak, 0.0, 1.0);

    const std::uint64_t gap = std::max<std::uint64_t> (1, secondsToFrameCount (settings.minGapSeconds, rate, true));
    const std::uint64_t maxLen = std::max (
        std::max<std::uint64_t> (1, secondsToFrameCount (settings.maxSliceSeconds, rate, false)), mulSat (2, gap));

    const auto onsets = detectOnsets (span, envelope, w, gap, settings.sensitivity);

    // need is ceil(n / maxLen). When maxSlices cannot cover it, the cuts stay evenly spread with
    // no onset snapping.
    const std::uint64_t need = n / maxLen + (n % maxLen != 0 ? 1 : 0);
    const std::uint64_t segments = std::max<std::uint64_t> (1, std::min (need, settings.maxSlices));
    list.sliceLimitReached = need > settings.maxSlices;

    std::vector<SliceCut> cuts;
    cuts.reserve ((std::size_t)std::min<std::uint64_t> (settings.maxSlices, 4096));
    std::uint64_t prev = 0;
    for (std::uint64_t j = 1; j < segments; ++j)
    {
        // The remainder goes to the first segments: 10 frames in 3 segments give cuts at 4 and 7.
        const std::uint64_t even = addSat (mulSat (j, n / segments), std::min (n % segments, j));
        SliceCut cut{even, 0.0f, sliceKindForced};
        if (!list.sliceLimitReached)
        {
            const std::uint64_t r = segments - j;
            // With r segments left, lower leaves them room to stay within maxLen and keeps gap
            // after prev. upper keeps this segment within maxLen and leaves gap for each remaining
            // segment.
            const std::uint64_t lower = std::max (addSat (prev, gap), subFloor (n, mulSat (r, maxLen)));
            const std::uint64_t upper = std::min (addSat (prev, maxLen), subFloor (n, mulSat (r, gap)));
            if (lower <= upper)
            {
                const Onset* winner = nullptr;
                double bestRating = 0.0;
                for (const auto& onset : onsets)
                {
                    if (onset.frame < lower || onset.frame > upper)
                        continue;
                    const double distance =
                        onset.frame > even ? (double)(onset.frame - even) : (double)(even - onset.frame);
                    // Being a whole maxLen away costs 0.25, so strength dominates. Ties keep the
                    // earlier onset, and with no candidate the even cut stays.
                    const double rating = (double)onset.strength - 0.25 * distance / (double)maxLen;
                    if (winner == nullptr || rating > bestRating)
                    {
                        winner = &onset;
                        bestRating = rating;
                    }
                }
                if (winner != nullptr)
                    cut = {winner->frame, winner->strength, sliceKindOnset};
            }
        }
        cuts.push_back (cut);
        // The next segment is bounded from the cut actually taken.
        prev = cut.frame;
    }

    std::vector<Onset> byStrength (onsets);
    std::stable_sort (byStrength.begin (), byStrength.end (),
                      [] (const Onset& x, const Onset& y)
                      {
                          if (x.strength != y.strength)
                              return x.strength > y.strength;
                          return x.frame < y.frame;
                      });
    for (const auto& onset : byStrength)
    {
        // cuts + 1 is the slice count, so it never passes maxSlices; after the limit is hit,
        // nothing is added.
        if ((std::uint64_t)cuts.size () + 1 >= settings.maxSlices)
            break;
        const auto at = std::lower_bound (cuts.begin (), cuts.end (), onset.frame,
                                          [] (const SliceCut& c, std::uint64_t f) { return c.frame < f; });
        const std::uint64_t before = at == cuts.begin () ? 0 : std::prev (at)->frame;
        const std::uint64_t after = at == cuts.end () ? n : at->frame;
        // Each extra cut needs gap on both sides, so an onset already at a cut fails and is
        // skipped. Inserting at lower_bound keeps cuts ascending.
        if (onset.frame - before < gap || subFloor (after, onset.frame) < gap)
            continue;
        cuts.insert (at, {onset.frame, onset.strength, sliceKindOnset});
    }

    // Forced cuts still split long input that has no onsets.
    list.status = onsets.empty () ? sliceStatusNoOnsets : sliceStatusOnsets;
    buildSlicesFromCuts (list, n, cuts);
    return list;
}
} // namespace veldmoran
