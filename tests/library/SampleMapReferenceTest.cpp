/*
 * Checks the sample map code against golden tables: first the feature vector of each reference
 * sound, then for each reference library its mean, standard deviation, axes, centres, half ranges
 * and 2D points. The golden arrays are flat, so every lookup multiplies an index by a stride:
 * SoundFeatures::count for sound features, 16 for vectors, 4 for the centre table and 2 for
 * points. Libraries lie one after another in librarySounds and points, so running offsets carry
 * from one library to the next.
 */
#include <gtest/gtest.h>

#include "library/SampleMap.h"
#include "reference/golden/SampleMapGolden.h"

#include <array>

using namespace veldmoran;
namespace golden = reference::sample_map;

// Expected values come from tests/reference/sample_map.py, written independently of this code.
namespace
{
// Reads row s of the flat golden feature table; s must be below golden::soundCount or the read
// runs past the table.
SoundFeatures referenceSound (int s)
{
    std::array<float, SoundFeatures::count> values {};
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = golden::soundFeatures[(std::size_t) s * SoundFeatures::count + i];
    return SoundFeatures::fromArray (values);
}
} // namespace

TEST (SampleMapReference, FeatureVectorOfEverySound)
{
    for (int s = 0; s < golden::soundCount; ++s)
    {
        const auto v = mapFeatureVector (referenceSound (s));
        for (std::size_t i = 0; i < 16; ++i)
            EXPECT_NEAR (v[i], golden::featureVectors[(std::size_t) s * 16 + i], 1e-6) << "sound " << s << " dimension " << i;
    }
}

TEST (SampleMapReference, ModelsAndPointsOfSeveralLibraries)
{
    // first moves through librarySounds by each library's size, and pointIndex moves through
    // points by two floats per point, so libraries must be visited in golden order.
    std::size_t first = 0, pointIndex = 0;
    for (int l = 0; l < golden::libraryCount; ++l)
    {
        std::vector<SoundFeatures> library;
        for (int i = 0; i < golden::librarySizes[(std::size_t) l]; ++i)
            library.push_back (referenceSound (golden::librarySounds[first + (std::size_t) i]));
        first += library.size();

        const auto model = buildSampleMap (library);
        ASSERT_TRUE (model.valid);
        for (std::size_t i = 0; i < 16; ++i)
        {
            EXPECT_NEAR (model.mean[i], golden::model_mean[(std::size_t) l * 16 + i], 1e-6) << "library " << l;
            EXPECT_NEAR (model.standardDeviation[i], golden::model_sd[(std::size_t) l * 16 + i], 1e-6) << "library " << l;
        }
        // The axes of libraries with fewer than three distinct sounds are not determined by the data.
        if (l == 0 || l == 4)
        {
            for (std::size_t i = 0; i < 16; ++i)
            {
                EXPECT_NEAR (model.axis1[i], golden::model_axis1[(std::size_t) l * 16 + i], 1e-6) << "library " << l;
                EXPECT_NEAR (model.axis2[i], golden::model_axis2[(std::size_t) l * 16 + i], 1e-6) << "library " << l;
            }
            // model_centre holds four numbers per library, in this order: centre1, centre2,
            // halfRange1, halfRange2.
            EXPECT_NEAR (model.centre1, golden::model_centre[(std::size_t) l * 4 + 0], 1e-6);
            EXPECT_NEAR (model.centre2, golden::model_centre[(std::size_t) l * 4 + 1], 1e-6);
            EXPECT_NEAR (model.halfRange1, golden::model_centre[(std::size_t) l * 4 + 2], 1e-6);
            EXPECT_NEAR (model.halfRange2, golden::model_centre[(std::size_t) l * 4 + 3], 1e-6);
        }
        ASSERT_EQ (model.points.size(), library.size());
        for (const auto& p : model.points)
        {
            // Points are floats and get a 1e-5 tolerance rather than the 1e-6 used for the double
            // model fields; pointIndex / 2 is the point's number counted across all libraries.
            EXPECT_NEAR (p.first, golden::points[pointIndex], 1e-5f) << "library " << l << " point " << pointIndex / 2;
            EXPECT_NEAR (p.second, golden::points[pointIndex + 1], 1e-5f) << "library " << l << " point " << pointIndex / 2;
            pointIndex += 2;
        }
    }
}
