/*
 * Checks an export request before anything is rendered and turns it into a frame count. Each check
 * stops at the first failure and, when error is given, stores its text there through refuse;
 * success clears error. computeExportFrameCount runs the full snapshot validation first, so its
 * arithmetic only sees a finite, positive tempo and sample rate.
 */
#include "export/ExportRules.h"

#include <cmath>

namespace veldmoran
{
namespace
{
bool refuse (juce::String* error, const char* text)
{
    if (error != nullptr)
        *error = text;
    return false;
}

bool isPowerOfTwo (int v) noexcept
{
    // A power of two has one set bit, so clearing its lowest bit with v & (v - 1) leaves zero: 8 &
    // 7 is 0, while 6 & 5 is 4.
    return v > 0 && (v & (v - 1)) == 0;
}

constexpr std::uint64_t exportEventLimit = 32768;
constexpr std::uint64_t maxPatternExportEvents = 512;
} // namespace

bool validateLongFormExportSettings (const LongFormSettings& settings, juce::String* error)
{
    if (! isValidLongFormLength (settings.length))
        return refuse (error, "Long-form export length is not supported");
    if (settings.maxEventsPerBar == 0 || settings.maxEventsPerBar > maxLongFormEventsPerBar)
        return refuse (error, "Long-form export exceeds the 128-event-per-bar limit");
    // A length of 0 is budgeted as 256 bars.
    const std::uint64_t bars = settings.length == 0 ? 256 : settings.length;
    // Divided rather than multiplied, so no product can overflow.
    if (bars > exportEventLimit / settings.maxEventsPerBar)
        return refuse (error, "Long-form export exceeds the 32768-event limit");
    if (error != nullptr)
        error->clear();
    return true;
}

bool ExportSnapshot::validate (const ExportSettings& settings, juce::String* error) const
{
    // The recipe's long-form settings are passed only when a recipe is attached; without one the
    // long-form checks are skipped.
    return validateExportSnapshot (*this, longFormRecipe != nullptr ? &longFormRecipe->settings() : nullptr, settings, error);
}

bool validateExportSnapshot (const ExportSnapshot& snapshot, const LongFormSettings* recipeSettings,
                             const ExportSettings& settings, juce::String* error)
{
    const auto& pattern = snapshot.pattern;
    std::string patternError;
    if (! pattern.validate (&patternError))
    {
        if (error != nullptr)
            *error = "Invalid pattern: " + juce::String (patternError);
        return false;
    }
    if (pattern.events.size() > maxPatternExportEvents)
        return refuse (error, "Pattern exceeds the 512-event export limit");
    // On failure the long-form check has already written its own text into error.
    if (recipeSettings != nullptr && ! validateLongFormExportSettings (*recipeSettings, error))
        return false;

    const double rate = settings.sampleRate;
    if (! std::isfinite (rate) || rate < 1000.0 || rate > 384000.0)
        return refuse (error, "Export sample rate must be between 1 kHz and 384 kHz");
    if (! std::isfinite (settings.bpm) || settings.bpm <= 0.0 || settings.bpm > 1000.0)
        return refuse (error, "Export tempo must be greater than zero and at most 1000 BPM");
    if (settings.numerator < 1 || settings.numerator > 64 || settings.denominator < 1 || settings.denominator > 64
        || ! isPowerOfTwo (settings.denominator))
        return refuse (error, "Export time signature is outside the supported range");
    if (settings.maxBlockSize < 1 || settings.maxBlockSize > 65536)
        return refuse (error, "Export block size must be between 1 and 65536 frames");
    if (settings.frameLimit < 1)
        return refuse (error, "Export frame limit must be positive");
    if (! std::isfinite (snapshot.unify))
        return refuse (error, "UNIFY amount is not finite");
    if (! std::isfinite (snapshot.species) || snapshot.species < 0.0f || snapshot.species > 1.0f)
        return refuse (error, "SPECIES amount must be finite and inside 0..1");
    for (const auto rank : snapshot.roleSample)
        if (rank > 64)
            return refuse (error, "Role sample rank exceeds the 64-candidate limit");
    // Checked last, once the tempo and signature it depends on have passed.
    const double loop = snapshot.loopLengthQuarters (settings);
    if (! std::isfinite (loop) || loop <= 0.0)
        return refuse (error, "Export loop duration is invalid");

    if (error != nullptr)
        error->clear();
    return true;
}

std::optional<std::int64_t> computeExportFrameCount (const ExportSnapshot& snapshot, const ExportSettings& settings,
                                                     juce::String* error)
{
    if (! snapshot.validate (settings, error))
        return std::nullopt;

    // Quarters per bar × bars × seconds per quarter × sample rate: with 4 quarters per bar at 120
    // BPM and 48000 Hz, one bar is 4 × 0.5 × 48000 = 96000 frames.
    const double x = barQuarters (settings) * (double) snapshot.exportBars() * 60.0 / settings.bpm * settings.sampleRate;
    // The upper bound is 2^63, the first double outside int64, so the cast below cannot overflow.
    if (! std::isfinite (x) || x < 1.0 || x >= 9223372036854775808.0)
    {
        refuse (error, "Export frame count is invalid");
        return std::nullopt;
    }
    // Rounded up so a fractional last frame is still rendered: 95999.2 becomes 96000.
    const auto frames = (std::int64_t) std::ceil (x);
    if (frames > settings.frameLimit)
    {
        refuse (error, "Export exceeds the configured frame limit");
        return std::nullopt;
    }
    if (error != nullptr)
        error->clear();
    return frames;
}
} // namespace veldmoran
