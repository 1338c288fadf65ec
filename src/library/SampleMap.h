#pragma once

#include "library/SoundAnalysis.h"

#include <array>
#include <utility>
#include <vector>

namespace veldmoran
{
using MapVector = std::array<double, 16>;
using MapMatrix = std::array<MapVector, 16>;

// Two principal axes of the library's standardised feature vectors and one point per sound.
struct SampleMapModel
{
    MapVector mean {};
    MapVector standardDeviation {};
    MapVector axis1 {};
    MapVector axis2 {};
    double centre1 = 0.0;
    double centre2 = 0.0;
    double halfRange1 = 1.0;
    double halfRange2 = 1.0;
    bool valid = false;
    std::vector<std::pair<float, float>> points; // each coordinate in -1..1, input order
};

SampleMapModel buildSampleMap (const std::vector<SoundFeatures>& features);
MapVector mapFeatureVector (const SoundFeatures& features);

// Dominant direction of the covariance by a fixed power iteration, orthogonal to firstAxis when given.
MapVector principalAxis (const MapMatrix& covariance, const MapVector* firstAxis = nullptr);

// Makes the component of largest magnitude positive so a library never comes out mirrored.
void normaliseAxisSign (MapVector& axis);
} // namespace veldmoran
