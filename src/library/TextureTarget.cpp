/*
 * Turns a sound's measured features into a TextureTarget and repairs any target so that every
 * field is finite and inside its range. buildTextureTargetFromSound checks the span, analyses it
 * and hands the features to textureTargetFromFeatures. That function clamps the measured values,
 * fills a missing decay or crest from the duration or from peak over rms, derives brightness and
 * saturation, and then runs the result through sanitiseTextureTarget. Unusable input at any stage
 * gives the default target, which is the sanitised default-constructed one with referenceDerived
 * false and blend 0.
 */
#include "library/TextureTarget.h"

#include <algorithm>
#include <cmath>

namespace veldmoran
{
namespace
{
// std::clamp passes a NaN straight through, so every clamp below first swaps non-finite values for
// a fallback.
float finiteOr (float v, float fallback) noexcept { return std::isfinite (v) ? v : fallback; }
} // namespace

TextureTarget makeDefaultTextureTarget()
{
    return sanitiseTextureTarget (TextureTarget {});
}

TextureTarget sanitiseTextureTarget (TextureTarget t)
{
    t.version = 1;
    if (! std::isfinite (t.referenceSampleRate) || t.referenceSampleRate < 1000.0)
        t.referenceSampleRate = 48000.0;
    t.rms = std::clamp (finiteOr (t.rms, 0.16f), 0.001f, 1.0f);
    // std::clamp needs low <= high, and the floor of 20 keeps that true; a 48000 Hz reference
    // gives a top of 24000 Hz.
    const float top = std::max (20.0f, static_cast<float> (t.referenceSampleRate * 0.5));
    t.centroidHz = std::clamp (finiteOr (t.centroidHz, 2200.0f), 20.0f, top);
    // A NaN brightness is rebuilt from the already clamped centroid rather than from a fixed
    // default.
    if (! std::isfinite (t.brightness))
        t.brightness = centroidToBrightness (t.centroidHz, t.referenceSampleRate);
    t.brightness = std::clamp (t.brightness, 0.0f, 1.0f);
    t.transientStrength = std::clamp (finiteOr (t.transientStrength, 0.55f), 0.0f, 1.0f);
    t.decaySeconds = std::clamp (finiteOr (t.decaySeconds, 0.22f), 0.005f, 10.0f);
    t.noisiness = std::clamp (finiteOr (t.noisiness, 0.45f), 0.0f, 1.0f);
    t.crestFactor = std::clamp (finiteOr (t.crestFactor, 3.0f), 1.0f, 32.0f);
    t.saturation = std::clamp (finiteOr (t.saturation, 0.18f), 0.0f, 1.0f);
    t.blend = std::clamp (finiteOr (t.blend, 0.0f), 0.0f, 1.0f);
    // Only targets learned from a reference keep a blend; default and hand-made ones always carry
    // 0.
    if (! t.referenceDerived)
        t.blend = 0.0f;
    return t;
}

float centroidToBrightness (float centroidHz, double sampleRate)
{
    // Example: 48000 Hz gives top = 24000, and a 2200 Hz centroid gives log(73.3) / log(800) ≈
    // 0.64; 30 Hz maps to 0 and the top maps to 1.
    const double top = std::max (sampleRate * 0.5, 60.0);
    double c = centroidHz;
    // Written out so that a NaN centroid or rate falls through to the "not finite" rule.
    if (c < 30.0)
        c = 30.0;
    if (c > top)
        c = top;
    const auto b = static_cast<float> (std::log (c / 30.0) / std::log (top / 30.0));
    if (! std::isfinite (b))
        return 0.0f;
    return std::clamp (b, 0.0f, 1.0f);
}

bool featuresAreUsable (const SoundFeatures& f)
{
    // A silent sound (rms at or below 1e-7) is unusable even when every value is finite.
    return f.allFinite() && f.rms > 1e-7f;
}

TextureTarget textureTargetFromFeatures (const SoundFeatures& f, double sampleRate, float blend)
{
    if (! featuresAreUsable (f))
        return makeDefaultTextureTarget();

    TextureTarget t;
    t.referenceSampleRate = (std::isfinite (sampleRate) && sampleRate >= 1000.0) ? sampleRate : 48000.0;
    t.rms = std::clamp (f.rms, 0.001f, 1.0f);
    const float top = std::max (20.0f, static_cast<float> (t.referenceSampleRate * 0.5));
    t.centroidHz = std::clamp (f.centroidHz, 20.0f, top);
    t.brightness = centroidToBrightness (t.centroidHz, t.referenceSampleRate);
    t.transientStrength = std::clamp (f.transientStrength, 0.0f, 1.0f);
    t.noisiness = std::clamp (f.noisiness, 0.0f, 1.0f);

    // A measured decay of 0.001 s or less is replaced by 35% of the duration within 0.015..3 s, so
    // a 2 s sound gives 0.7 s; a duration of zero or less gives 0.22 s.
    const float decayFallback = f.durationSeconds <= 0.0f ? 0.22f : std::clamp (0.35f * f.durationSeconds, 0.015f, 3.0f);
    t.decaySeconds = std::clamp (f.decaySeconds > 0.001f ? f.decaySeconds : decayFallback, 0.005f, 10.0f);

    const float crestFallback = f.rms > 1e-7f ? f.peak / f.rms : 3.0f;
    t.crestFactor = std::clamp (f.crestFactor >= 1.0f ? f.crestFactor : crestFallback, 1.0f, 32.0f);

    // Noisy, soft-attack, low-crest sounds get more saturation. Example: noisiness 0.45, transient
    // 0.55 and crest 3 give 0.055 + 0.099 + 0.038 + 0.043 ≈ 0.235.
    const float saturation = 0.055f + 0.22f * t.noisiness + 0.085f * (1.0f - t.transientStrength)
                             + 0.055f * (1.0f - std::clamp ((t.crestFactor - 1.0f) / 9.0f, 0.0f, 1.0f));
    t.saturation = std::clamp (saturation, 0.04f, 0.42f);

    t.blend = blend;
    t.referenceDerived = true;
    t.version = 1;
    // The final sanitise also clamps the caller's blend, so a NaN blend becomes 0.
    return sanitiseTextureTarget (t);
}

TextureTarget buildTextureTargetFromSound (const AudioSpan& span, const AnalyzerSettings& settings, float blend)
{
    if (! isAnalysableSpan (span))
        return makeDefaultTextureTarget();
    return textureTargetFromFeatures (analyseSound (settings, span), span.sampleRate, blend);
}
} // namespace veldmoran
