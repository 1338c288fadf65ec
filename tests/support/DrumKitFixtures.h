#pragma once

// Synthetic drum kits that behave like real ones where the analysis and the
// slicing care: pitched kick sweeps, toms that ring for seconds at 100-200 Hz,
// noise-and-tone snares, claps, metallic hats and a long ride, and a loop with
// known onsets. Written at test time so no sample files are needed.

#include "support/AudioFixtures.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace veldmoran::test
{
enum class KitInstrument
{
    kick,
    snare,
    clap,
    tom,
    closedHat,
    openHat,
    ride,
};

struct KitSound
{
    std::string name; // file stem
    KitInstrument instrument;
    std::vector<float> samples; // mono
};

namespace kit
{
constexpr double twoPi = 6.283185307179586;

// Deterministic white noise in -1..1.
class Noise
{
public:
    explicit Noise (std::uint32_t seed) : state (seed * 2654435761u + 12345u) {}
    double next ()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return (double)(state & 0xffffff) / 8388608.0 - 1.0;
    }

private:
    std::uint32_t state;
};

// A second-order filter from the usual cookbook formulas.
class Biquad
{
public:
    static Biquad highPass (double hz, double q, double rate) { return make (hz, q, rate, false); }
    static Biquad bandPass (double hz, double q, double rate) { return make (hz, q, rate, true); }

    double process (double x)
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

private:
    static Biquad make (double hz, double q, double rate, bool band)
    {
        const double w = twoPi * hz / rate;
        const double alpha = std::sin (w) / (2.0 * q);
        const double c = std::cos (w);
        const double a0 = 1.0 + alpha;
        Biquad f;
        if (band)
        {
            f.b0 = alpha / a0;
            f.b1 = 0.0;
            f.b2 = -alpha / a0;
        }
        else
        {
            f.b0 = (1.0 + c) * 0.5 / a0;
            f.b1 = -(1.0 + c) / a0;
            f.b2 = (1.0 + c) * 0.5 / a0;
        }
        f.a1 = -2.0 * c / a0;
        f.a2 = (1.0 - alpha) / a0;
        return f;
    }

    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
};

inline int frames (double seconds, double rate) { return (int)std::lround (seconds * rate); }

// Brings the loudest sample to `peak`.
inline std::vector<float> normalised (std::vector<double> x, double peak)
{
    double largest = 0.0;
    for (double v : x)
        largest = std::max (largest, std::abs (v));
    std::vector<float> out (x.size ());
    for (std::size_t i = 0; i < x.size (); ++i)
        out[i] = (float)(largest > 0.0 ? x[i] * peak / largest : 0.0);
    return out;
}

// A 1 ms fade-in, as a sampled hit starts.
inline double fadeIn (double t) { return std::min (1.0, t / 0.001); }

// A sine whose pitch glides from startHz down to endHz with time constant glide.
inline std::vector<double> sweep (double seconds, double rate, double startHz, double endHz, double glide,
                                  double decay)
{
    std::vector<double> x ((std::size_t)frames (seconds, rate));
    double phase = 0.0;
    for (std::size_t i = 0; i < x.size (); ++i)
    {
        const double t = (double)i / rate;
        const double hz = endHz + (startHz - endHz) * std::exp (-t / glide);
        x[i] = fadeIn (t) * std::exp (-t / decay) * std::sin (phase);
        phase += twoPi * hz / rate;
    }
    return x;
}

inline std::vector<float> kick (double seconds, double rate, double endHz, double decay, std::uint32_t seed)
{
    auto x = sweep (seconds, rate, endHz + 120.0, endHz, 0.035, decay);
    Noise noise (seed);
    for (std::size_t i = 0; i < x.size (); ++i)
    {
        const double t = (double)i / rate;
        x[i] += 0.25 * noise.next () * std::exp (-t / 0.002); // beater click
    }
    return normalised (std::move (x), 0.9);
}

// A membrane: fundamental plus two faster-dying modes and a short stick noise.
inline std::vector<float> tom (double seconds, double rate, double hz, double decay, std::uint32_t seed)
{
    auto x = sweep (seconds, rate, hz * 1.15, hz, 0.08, decay);
    const auto mode2 = sweep (seconds, rate, hz * 1.59 * 1.1, hz * 1.59, 0.08, decay * 0.35);
    const auto mode3 = sweep (seconds, rate, hz * 2.14 * 1.1, hz * 2.14, 0.08, decay * 0.2);
    Noise noise (seed);
    for (std::size_t i = 0; i < x.size (); ++i)
    {
        const double t = (double)i / rate;
        x[i] += 0.4 * mode2[i] + 0.25 * mode3[i] + 0.15 * noise.next () * std::exp (-t / 0.004);
    }
    return normalised (std::move (x), 0.85);
}

// Shell tone plus wires: noise through a band around a few kilohertz.
inline std::vector<float> snare (double seconds, double rate, double hz, double toneLevel, double noiseLevel,
                                 double noiseDecay, std::uint32_t seed)
{
    auto x = sweep (seconds, rate, hz * 1.2, hz, 0.02, 0.06);
    const auto overtone = sweep (seconds, rate, hz * 1.8 * 1.2, hz * 1.8, 0.02, 0.04);
    Noise noise (seed);
    auto wires = Biquad::bandPass (3500.0, 0.7, rate);
    for (std::size_t i = 0; i < x.size (); ++i)
    {
        const double t = (double)i / rate;
        x[i] = toneLevel * (x[i] + 0.5 * overtone[i]) +
               noiseLevel * fadeIn (t) * std::exp (-t / noiseDecay) * wires.process (noise.next ()) * 3.0;
    }
    return normalised (std::move (x), 0.85);
}

// Several hands a few milliseconds apart, then a short room tail.
inline std::vector<float> clap (double seconds, double rate, std::uint32_t seed)
{
    std::vector<double> x ((std::size_t)frames (seconds, rate));
    Noise noise (seed);
    auto band = Biquad::bandPass (1300.0, 1.2, rate);
    for (std::size_t i = 0; i < x.size (); ++i)
    {
        const double t = (double)i / rate;
        double env = 0.0;
        for (double at : {0.0, 0.011, 0.023})
            if (t >= at)
                env = std::max (env, std::exp (-(t - at) / 0.004));
        if (t >= 0.034)
            env = std::max (env, std::exp (-(t - 0.034) / 0.11));
        x[i] = env * band.process (noise.next ());
    }
    return normalised (std::move (x), 0.8);
}

// Six detuned square waves and noise, high-passed: the classic metallic cymbal.
inline std::vector<float> metal (double seconds, double rate, double highPassHz, double decay, double noiseShare,
                                 std::uint32_t seed)
{
    static constexpr double partials[] = {205.3, 304.4, 369.6, 522.7, 540.0, 800.0};
    std::vector<double> x ((std::size_t)frames (seconds, rate));
    Noise noise (seed);
    auto hp1 = Biquad::highPass (highPassHz, 0.7, rate);
    auto hp2 = Biquad::highPass (highPassHz, 0.7, rate);
    for (std::size_t i = 0; i < x.size (); ++i)
    {
        const double t = (double)i / rate;
        double tone = 0.0;
        for (double hz : partials)
            tone += std::sin (twoPi * hz * 2.7 * t) >= 0.0 ? 1.0 : -1.0;
        const double raw = (1.0 - noiseShare) * tone / 6.0 + noiseShare * noise.next ();
        x[i] = fadeIn (t) * std::exp (-t / decay) * hp2.process (hp1.process (raw));
    }
    return normalised (std::move (x), 0.6);
}

// A ride: dense high partials with a slow wash decay and a short bell.
inline std::vector<float> ride (double seconds, double rate, std::uint32_t seed)
{
    std::vector<double> x ((std::size_t)frames (seconds, rate));
    Noise noise (seed);
    auto hp = Biquad::highPass (2500.0, 0.7, rate);
    static constexpr double bell[] = {563.0, 1129.0, 1688.0};
    static constexpr double wash[] = {3127.0, 3811.0, 4463.0, 5231.0, 6017.0, 7309.0, 8861.0};
    for (std::size_t i = 0; i < x.size (); ++i)
    {
        const double t = (double)i / rate;
        double w = 0.0;
        for (double hz : wash)
            w += std::sin (twoPi * hz * t + hz);
        double b = 0.0;
        for (double hz : bell)
            b += std::sin (twoPi * hz * t);
        x[i] = fadeIn (t) * (std::exp (-t / 1.9) * (0.12 * w + hp.process (noise.next ())) +
                             0.3 * std::exp (-t / 0.35) * b);
    }
    return normalised (std::move (x), 0.7);
}
} // namespace kit

// Two kicks, two snares, a clap, three toms, two closed hats, an open hat
// and an 8-second ride.
inline std::vector<KitSound> makeTestKit (double rate)
{
    using I = KitInstrument;
    return {
        {"kick", I::kick, kit::kick (0.6, rate, 52.0, 0.14, 1)},
        {"kick 808", I::kick, kit::kick (1.6, rate, 46.0, 0.45, 2)},
        {"snare", I::snare, kit::snare (0.45, rate, 190.0, 0.5, 1.0, 0.1, 3)},
        {"snare 808", I::snare, kit::snare (0.5, rate, 180.0, 1.0, 0.6, 0.07, 4)},
        {"clap", I::clap, kit::clap (0.5, rate, 5)},
        {"tom low", I::tom, kit::tom (2.6, rate, 100.0, 0.55, 6)},
        {"tom mid", I::tom, kit::tom (2.01, rate, 140.0, 0.45, 7)},
        {"tom high", I::tom, kit::tom (2.3, rate, 200.0, 0.42, 8)},
        {"hat closed", I::closedHat, kit::metal (0.12, rate, 7000.0, 0.018, 0.4, 9)},
        {"hat closed tight", I::closedHat, kit::metal (0.09, rate, 8000.0, 0.012, 0.6, 10)},
        {"hat open", I::openHat, kit::metal (1.0, rate, 6500.0, 0.3, 0.4, 11)},
        {"ride", I::ride, kit::ride (8.0, rate, 12)},
    };
}

struct TestLoop
{
    std::vector<float> samples;
    std::vector<double> onsetSeconds;
};

// Two bars at 120 bpm: kick, snare and closed hats on every eighth, some
// eighths pushed a little, so onsets are known and not all on a grid.
inline TestLoop makeTestLoop (double rate)
{
    const auto kicks = kit::kick (0.5, rate, 55.0, 0.08, 21);
    const auto snare = kit::snare (0.45, rate, 190.0, 0.5, 1.0, 0.1, 22);
    const auto hat = kit::metal (0.12, rate, 7000.0, 0.018, 0.4, 23);
    const double seconds = 4.0;
    std::vector<double> mix ((std::size_t)kit::frames (seconds, rate), 0.0);
    TestLoop loop;
    const auto add = [&] (const std::vector<float>& sound, double at, double gain)
    {
        const auto first = (std::size_t)kit::frames (at, rate);
        for (std::size_t i = 0; i < sound.size () && first + i < mix.size (); ++i)
            mix[first + i] += gain * sound[i];
    };
    for (int eighth = 0; eighth < 16; ++eighth)
    {
        // A swung feel: every second eighth comes 15 ms late.
        const double at = eighth * 0.25 + (eighth % 2 == 1 ? 0.015 : 0.0);
        const int inBar = eighth % 8;
        const bool kick = inBar == 0 || inBar == 4 || (eighth == 13);
        const bool back = inBar == 2 || inBar == 6;
        add (hat, at, 0.5);
        if (kick)
            add (kicks, at, 0.8);
        if (back)
            add (snare, at, 0.7);
        loop.onsetSeconds.push_back (at);
    }
    loop.samples = kit::normalised (std::move (mix), 0.9);
    return loop;
}

// Writes mono 24-bit WAV files named after the sounds; returns their paths.
inline std::vector<juce::File> writeKit (const juce::File& folder, const std::vector<KitSound>& sounds, double rate)
{
    std::vector<juce::File> files;
    for (const auto& s : sounds)
    {
        const auto file = folder.getChildFile (juce::String (s.name) + ".wav");
        if (writeWav (file, rate, 1, (juce::int64)s.samples.size (),
                      [&] (int, juce::int64 i) { return s.samples[(std::size_t)i]; }))
            files.push_back (file);
    }
    return files;
}
} // namespace veldmoran::test
