/*
 * Places each sound on a 2-D map. buildSampleMap turns features into 16-value vectors of logs,
 * clamped ratios and scaled values, and standardises each component. It then takes their
 * covariance, projects onto its two leading principal axes and stretches each axis to -1..1.
 * principalAxis runs a fixed power iteration, first on its own and then with the first axis
 * projected out to find the second. NaN and negative features collapse to fixed values.
 */
#include "library/SampleMap.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace veldmoran
{
namespace
{
double clamp01 (float x) noexcept
{
    // A NaN input maps to 0 so one broken record cannot spread NaN over the whole map.
    return x > 0.0f ? std::min (static_cast<double> (x), 1.0) : 0.0;
}

double positive (float x) noexcept { return x > 0.0f ? static_cast<double> (x) : 0.0; }

double logOnePlusSingle (float x) noexcept
{
    return static_cast<double> (std::log (1.0f + (x > 0.0f ? x : 0.0f)));
}

double dot (const MapVector& a, const MapVector& b) noexcept
{
    double sum = 0.0;
    for (std::size_t i = 0; i < 16; ++i)
        sum += a[i] * b[i];
    return sum;
}

void removeComponent (MapVector& x, const MapVector& a) noexcept
{
    const double along = dot (x, a);
    for (std::size_t i = 0; i < 16; ++i)
        x[i] -= along * a[i];
}

bool normaliseLength (MapVector& x) noexcept
{
    const double m = std::sqrt (std::max (dot (x, x), 0.0));
    if (! (m > 1e-14))
        return false;
    for (auto& v : x)
        v /= m;
    return true;
}

// Fallback when power iteration finds no direction. It takes the coordinate of largest variance,
// weighted by 1 - a_i^2 so that variance along a counts less. If that does not survive projecting
// out a, it takes the first unit vector that does.
MapVector fallbackAxis (const MapMatrix& c, const MapVector* a)
{
    std::size_t best = 0;
    double bestVariance = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < 16; ++i)
    {
        double r = c[i][i];
        if (a != nullptr)
            r *= 1.0 - (*a)[i] * (*a)[i];
        if (r > bestVariance)
        {
            bestVariance = r;
            best = i;
        }
    }

    auto unit = [] (std::size_t k)
    {
        MapVector x {};
        x[k] = 1.0;
        return x;
    };
    MapVector x = unit (best);
    if (a == nullptr)
        return x;
    removeComponent (x, *a);
    if (normaliseLength (x))
        return x;
    for (std::size_t k = 0; k < 16; ++k)
    {
        MapVector y = unit (k);
        removeComponent (y, *a);
        if (normaliseLength (y))
            return y;
    }
    return x;
}
} // namespace

MapVector mapFeatureVector (const SoundFeatures& f)
{
    MapVector v {};
    // NaN or tiny RMS floors at 1e-7, which is -140 dB; for example, 0.1 gives -20 dB.
    const double rms = std::isnan (f.rms) ? 1e-7 : std::max (static_cast<double> (f.rms), 1e-7);
    v[0] = 20.0 * std::log10 (rms);
    // Times are scaled before log(1 + x): 100 ms of duration, 1 ms of attack and 10 ms of decay
    // each give log 2.
    v[1] = std::log (1.0 + 10.0 * positive (f.durationSeconds));
    v[2] = clamp01 (f.transientStrength);
    v[3] = logOnePlusSingle (f.centroidHz);
    v[4] = logOnePlusSingle (f.rolloffHz);
    v[5] = clamp01 (f.flatness);
    v[6] = clamp01 (f.lowRatio);
    v[7] = clamp01 (f.midRatio);
    v[8] = clamp01 (f.highRatio);
    v[9] = clamp01 (f.zeroCrossingRate);
    v[10] = std::log (1.0 + 1000.0 * positive (f.attackSeconds));
    v[11] = std::log (1.0 + 100.0 * positive (f.decaySeconds));
    v[12] = clamp01 (f.noisiness);
    v[13] = f.pitchHz > 0.0f ? std::log (1.0 + static_cast<double> (f.pitchHz)) : 0.0;
    v[14] = positive (f.dynamicRangeDb) / 60.0;
    v[15] = logOnePlusSingle (f.crestFactor);
    return v;
}

void normaliseAxisSign (MapVector& axis)
{
    std::size_t k = 0;
    for (std::size_t i = 1; i < 16; ++i)
        if (std::abs (axis[i]) > std::abs (axis[k]))
            k = i;
    if (axis[k] < 0.0)
        for (auto& v : axis)
            v = -v;
}

MapVector principalAxis (const MapMatrix& c, const MapVector* a)
{
    MapVector x {};
    // A fixed, uneven start vector makes the axes repeatable. For example, components 0 and 1
    // start at 1.03125 and 0.453125 before normalising.
    for (std::size_t i = 0; i < 16; ++i)
    {
        const double base = 1.0 / static_cast<double> (i + 1);
        x[i] = (i % 2 == 0) ? base + 0.03125 : base - 0.046875;
    }
    if (a != nullptr)
        removeComponent (x, *a);
    normaliseLength (x);

    for (int round = 0; round < 96; ++round)
    {
        MapVector y {};
        for (std::size_t k = 0; k < 16; ++k)
        {
            double sum = 0.0;
            for (std::size_t i = 0; i < 16; ++i)
                sum += c[k][i] * x[i];
            y[k] = sum;
        }
        // Projecting out the first axis every round stops rounding from drifting back towards it.
        if (a != nullptr)
            removeComponent (y, *a);
        if (normaliseLength (y))
        {
            x = y;
            continue;
        }
        // Only a collapse on the first round uses the fallback. For example, a single sound has an
        // all-zero covariance and gets unit axes 0 and 1. A later collapse keeps the last x.
        if (round == 0)
            x = fallbackAxis (c, a);
        break;
    }
    normaliseAxisSign (x);
    return x;
}

SampleMapModel buildSampleMap (const std::vector<SoundFeatures>& features)
{
    SampleMapModel model;
    if (features.empty())
        return model;

    const std::size_t n = features.size();
    const auto count = static_cast<double> (n);
    std::vector<MapVector> z;
    z.reserve (n);
    for (const auto& f : features)
        z.push_back (mapFeatureVector (f));

    for (const auto& v : z)
        for (std::size_t i = 0; i < 16; ++i)
            model.mean[i] += v[i];
    for (auto& m : model.mean)
        m /= count;

    for (std::size_t i = 0; i < 16; ++i)
    {
        double sum = 0.0;
        for (const auto& v : z)
            sum += (v[i] - model.mean[i]) * (v[i] - model.mean[i]);
        const double sd = std::sqrt (sum / count);
        // Population deviation. A constant feature gets 1, so it standardises to 0 instead of
        // dividing by zero.
        model.standardDeviation[i] = sd < 1e-9 ? 1.0 : sd;
    }

    for (auto& v : z)
        for (std::size_t i = 0; i < 16; ++i)
            v[i] = (v[i] - model.mean[i]) / model.standardDeviation[i];

    // The divisor only scales the matrix, so it does not change the axes; below three sounds, 1
    // avoids dividing by zero.
    const double divisor = n >= 3 ? count - 1.0 : 1.0;
    MapMatrix cov {};
    for (std::size_t i = 0; i < 16; ++i)
        for (std::size_t j = i; j < 16; ++j)
        {
            double sum = 0.0;
            for (const auto& v : z)
                sum += v[i] * v[j];
            cov[i][j] = sum / divisor;
            cov[j][i] = cov[i][j];
        }

    model.axis1 = principalAxis (cov, nullptr);
    model.axis2 = principalAxis (cov, &model.axis1);
    model.valid = true;

    std::vector<double> p1 (n), p2 (n);
    for (std::size_t s = 0; s < n; ++s)
    {
        p1[s] = dot (z[s], model.axis1);
        p2[s] = dot (z[s], model.axis2);
    }
    const auto [min1, max1] = std::minmax_element (p1.begin(), p1.end());
    const auto [min2, max2] = std::minmax_element (p2.begin(), p2.end());
    // Midrange and half span map each axis onto -1..1. For example, projections 2, 4 and 8 give
    // centre 5, half range 3 and points -1, -1/3 and 1. Equal projections keep the 1e-9 floor and
    // all land at 0.
    model.centre1 = (*min1 + *max1) * 0.5;
    model.halfRange1 = std::max ((*max1 - *min1) * 0.5, 1e-9);
    model.centre2 = (*min2 + *max2) * 0.5;
    model.halfRange2 = std::max ((*max2 - *min2) * 0.5, 1e-9);

    model.points.reserve (n);
    for (std::size_t s = 0; s < n; ++s)
        model.points.emplace_back (static_cast<float> ((p1[s] - model.centre1) / model.halfRange1),
                                   static_cast<float> ((p2[s] - model.centre2) / model.halfRange2));
    return model;
}
} // namespace veldmoran
