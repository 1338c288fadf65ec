#pragma once

#include "library/PreparedSample.h"
#include "library/SampleLibrarySnapshot.h"

#include <memory>
#include <string>
#include <vector>

namespace veldmoran::test
{
// A sound with an id and analysis values but no audio; enough for the
// ranking, the choice and the publication.
inline std::shared_ptr<const PreparedSample> makeSound (const std::string& id, const SoundFeatures& features = {})
{
    auto sample = std::make_shared<PreparedSample>();
    sample->id = id;
    sample->sourcePath = "/sounds/" + juce::String (id) + ".wav";
    sample->features = features;
    return sample;
}

// Features that give a clearly different role fit per tone value 0..1.
inline SoundFeatures makeFeatures (float tone)
{
    SoundFeatures f;
    f.rms = 0.05f + 0.3f * tone;
    f.peak = 0.2f + 0.7f * tone;
    f.durationSeconds = 0.05f + 1.5f * tone;
    f.transientStrength = 1.0f - tone;
    f.centroidHz = 200.0f + 6000.0f * tone;
    f.rolloffHz = 400.0f + 9000.0f * tone;
    f.flatness = tone;
    f.lowRatio = 1.0f - tone;
    f.midRatio = 0.3f;
    f.highRatio = tone;
    f.zeroCrossingRate = 0.02f + 0.3f * tone;
    f.attackSeconds = 0.001f + 0.02f * tone;
    f.decaySeconds = 0.05f + 0.8f * tone;
    f.noisiness = tone;
    f.tonality = 1.0f - tone;
    f.crestFactor = 2.0f + 4.0f * (1.0f - tone);
    f.dynamicRangeDb = 20.0f;
    return f;
}

inline std::shared_ptr<const SampleLibrarySnapshot> makeLibrary (const std::vector<std::shared_ptr<const PreparedSample>>& sounds)
{
    LibraryEntries entries (sounds.begin(), sounds.end());
    return buildLibrarySnapshot (std::move (entries));
}
} // namespace veldmoran::test
