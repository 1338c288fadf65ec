/*
 * Turns a ribbon seed into a curving organism path. The seed, or without one a mix of index,
 * reshape count, groove seed and ribbonTag, yields fifteen values in 0..1 that set angle,
 * direction, centre, radii and scale. Form 0, the only form for unseeded ribbons, bends two cubic
 * segments around the centre. Seeds pick form seed % 10, and forms 1 to 9 come from localForm in a
 * local frame that is rotated, mirrored and moved into unit space. place maps unit space into the
 * field, and the control list can be cut at any fraction to show growth.
 */
#include "view/OrganismRibbon.h"
#include "view/ViewHitLayout.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace veldmoran
{
namespace
{
constexpr double pi = juce::MathConstants<double>::pi;

struct Vec
{
    double x = 0.0, y = 0.0;
};

Vec operator+ (Vec a, Vec b) { return { a.x + b.x, a.y + b.y }; }
Vec operator- (Vec a, Vec b) { return { a.x - b.x, a.y - b.y }; }
Vec operator* (Vec a, double k) { return { a.x * k, a.y * k }; }
Vec lerp (Vec a, Vec b, double t) { return a + (b - a) * t; }
Vec polar (double radius, double angle) { return { radius * std::cos (angle), radius * std::sin (angle) }; }

// A curve of cubic segments given as 3D + 1 control points.
using Controls = std::vector<Vec>;

// Converts a parametric curve into 12 cubic segments. It samples t = 0, 1/12, ..., 1 and sets each
// handle one third of a step (1/36) along the derivative with respect to t, so neighbouring
// segments meet with matching tangents. The result always has 1 + 12 x 3 = 37 points.
Controls sampledCurve (auto&& pointAndDerivative)
{
    Controls c;
    Vec previous, previousDerivative;
    for (int k = 0; k <= 12; ++k)
    {
        const auto [p, d] = pointAndDerivative ((double) k / 12.0);
        if (k == 0)
            c.push_back (p);
        else
        {
            c.push_back (previous + previousDerivative * (1.0 / 36.0));
            c.push_back (p - d * (1.0 / 36.0));
            c.push_back (p);
        }
        previous = p;
        previousDerivative = d;
    }
    return c;
}

Controls localForm (int form, const std::array<double, 15>& r)
{
    using PD = std::pair<Vec, Vec>;
    switch (form)
    {
        case 1:
            return { { -0.32, 0.22 }, { -0.32, -0.15 }, { -0.04, -0.23 }, { 0, 0 }, { 0.04, 0.23 }, { 0.32, 0.15 }, { 0.32, -0.22 } };
        case 2:
        {
            // Four equal arcs of an ellipse with half-axes a and b. theta is 1.275..1.4375 rad, so
            // the whole arc spans 5.1..5.75 rad, short of a full turn. k is the usual cubic arc
            // handle factor and comes to about 0.45 for theta 1.3.
            const double a = 0.3, b = 0.47 + 0.1 * r[6];
            const double theta = (0.65 * r[7] + 5.1) / 4.0;
            const double k = 4.0 / 3.0 * std::tan (theta / 4.0);
            const auto at = [&] (double phi) { return Vec { a * std::cos (phi), b * std::sin (phi) }; };
            const auto tangent = [&] (double phi) { return Vec { -a * std::sin (phi), b * std::cos (phi) }; };
            Controls c { at (0.0) };
            for (int s = 0; s < 4; ++s)
            {
                const double p0 = s * theta, p1 = (s + 1) * theta;
                c.push_back (at (p0) + tangent (p0) * k);
                c.push_back (at (p1) - tangent (p1) * k);
                c.push_back (at (p1));
            }
            return c;
        }
        case 3:
            return { { -0.34, 0 }, { -0.29, -0.28 }, { -0.16, -0.28 }, { -0.11, 0 }, { -0.06, 0.28 },
                     { 0.06, 0.28 }, { 0.11, 0 }, { 0.16, -0.28 }, { 0.29, -0.28 }, { 0.34, 0 } };
        case 4:
            return { { -0.3, 0.26 }, { -0.3, 0.03 }, { -0.3, -0.26 }, { -0.1, -0.26 }, { 0.1, -0.26 }, { 0.1, 0.2 }, { 0.27, 0.2 } };
        // Inward spiral: the radius falls from 0.32 to 0.08 while the angle turns 1.3 to 1.6
        // times. The derivative applies the product rule with drho/dt = -0.24 and dphi/dt = w.
        case 5:
            return sampledCurve ([&] (double t) {
                const double w = (0.6 * r[5] + 2.6) * pi, phi = w * t, rho = 0.32 - 0.24 * t;
                return PD { polar (rho, phi), { -0.24 * std::cos (phi) - rho * w * std::sin (phi), -0.24 * std::sin (phi) + rho * w * std::cos (phi) } };
            });
        case 6:
            return sampledCurve ([&] (double t) {
                const double w = 1.85 * pi, s = w * t - 0.5 * pi;
                return PD { { 0.32 * std::sin (s), 0.23 * std::sin (2 * s) }, { 0.32 * w * std::cos (s), 0.46 * w * std::cos (2 * s) } };
            });
        case 7:
            return sampledCurve ([&] (double t) {
                const double w = (r[5] + 5.0) * pi, phase = pi * r[6] + w * t;
                return PD { { 0.68 * t - 0.34, 0.18 * std::sin (phase) }, { 0.68, 0.18 * w * std::cos (phase) } };
            });
        case 8:
            return sampledCurve ([&] (double t) {
                const double g = 5.65 * t, rho = 0.245 + 0.06 * std::cos (3 * g), dRho = -0.18 * std::sin (3 * g);
                return PD { polar (rho, g), { 5.65 * (dRho * std::cos (g) - rho * std::sin (g)), 5.65 * (dRho * std::sin (g) + rho * std::cos (g)) } };
            });
        case 9:
            return sampledCurve ([&] (double t) {
                const double a = pi * r[5] + 4.4 * t, b = pi * r[6] + 7.3 * t;
                return PD { { 0.28 * std::sin (a), 0.24 * std::sin (b) }, { 0.28 * 4.4 * std::cos (a), 0.24 * 7.3 * std::cos (b) } };
            });
        default:
            return {};
    }
}
} // namespace

// Uses the same seed % 10 as buildRibbonPath's form choice. Forms 0 to 4 give 1.0, form 7 gives
// 0.55, and forms 5, 6, 8 and 9 give 0.65; for example, seed 17 gives 0.55.
float ribbonWidthFactor (std::uint64_t seed) noexcept
{
    const auto form = seed % 10;
    return form < 5 ? 1.0f : (form == 7 ? 0.55f : 0.65f);
}

juce::Path buildRibbonPath (juce::Rectangle<float> field, std::size_t index, RibbonSeed seed, float progress,
                            std::uint64_t reshapeCount, std::uint64_t grooveSeed)
{
    auto s = seed.hasSeed ? seed.seed
                          : fmix64 (((std::uint64_t) index + 1) * 0x9e3779b97f4a7c15ull ^ reshapeCount * 0x94d049bb133111ebull
                                    ^ grooveSeed ^ ribbonTag);
    std::array<double, 15> r {};
    for (auto& value : r)
    {
        // Each value steps the state by a constant, runs it through fmix64 and keeps the top 24
        // bits divided by 2^24 - 1, so it lies in 0..1 inclusive. A top field of 16777215 gives
        // exactly 1.0.
        s = fmix64 (s + 0xbf58476d1ce4e5b9ull);
        value = (double) (s >> 40) / 16777215.0;
    }

    const double a0 = 2 * pi * r[0];
    const double g = r[1] < 0.5 ? -1.0 : 1.0;
    const double sweep = (3.25 * r[2] + 1.9) * g;
    const Vec centre { 0.475 + 0.05 * r[3], 0.475 + 0.05 * r[4] };
    const double rho0 = 0.28 + 0.08 * r[5], rho1 = 0.27 + 0.1 * r[6];
    const Vec radial = polar (1.0, a0), side = polar (1.0, a0 + pi / 2);
    const double scale = 0.78 + 0.22 * r[8];

    const int form = seed.hasSeed ? (int) (seed.seed % 10) : 0;
    Controls unit;
    // p0 and p6 sit on circles of radius rho0 and rho1 at angles a0 and a0 + sweep. p3 - along, p3
    // and p3 + along lie on one line, so the joint at p3 has no kink. h = ±pi/2 turns the end
    // handles across the radius, in the sweep's direction.
    if (form == 0)
    {
        const double h = g * pi / 2;
        const Vec p0 = centre + polar (rho0, a0);
        const Vec p6 = centre + polar (rho1, a0 + sweep);
        const double v = a0 + sweep / 2 + (r[7] - 0.5) * 0.95;
        const Vec p3 = centre + polar (0.16 + 0.12 * r[8], v);
        const Vec along = polar (0.09 + 0.04 * r[14], (r[13] - 0.5) * 1.1 + h + v);
        const Vec p1 = p0 + polar (0.1 + 0.07 * r[10], (r[9] - 0.5) * 0.6 + a0 + h);
        const Vec p5 = p6 - polar (0.1 + 0.07 * r[12], (r[11] - 0.5) * 0.6 + a0 + sweep + h);
        unit = { p0, p1, p3 - along, p3, p3 + along, p5, p6 };
    }
    else
    {
        for (const auto& local : localForm (form, r))
            unit.push_back (centre + radial * local.x + side * (local.y * scale * g));
    }

    // Margins are 0.15 m at the sides and 0.14 m top and bottom, where m is the shorter side. For
    // a 400 x 300 field at the origin the spans are 310 and 216, and (0.5, 0.5) lands at (200,
    // 150). Clamping the control points keeps the whole curve inside, since a cubic stays within
    // its control points' hull.
    const double m = std::min (field.getWidth(), field.getHeight());
    const double spanX = std::max (0.0, (double) field.getWidth() - 0.30 * m);
    const double spanY = std::max (0.0, (double) field.getHeight() - 0.28 * m);
    const auto place = [&] (Vec u) {
        return juce::Point<float> ((float) (field.getX() + 0.15 * m + std::clamp (u.x, 0.02, 0.98) * spanX),
                                   (float) (field.getY() + 0.14 * m + std::clamp (u.y, 0.02, 0.98) * spanY));
    };

    juce::Path path;
    // A list with fewer than four points gives no segment. grown counts the visible segments: 2
    // segments at progress 0.6 give 1.2, which draws the first whole and the second up to t = 0.2.
    // Progress 0 returns an empty path.
    const int segments = (int) (unit.size() - 1) / 3;
    const double grown = (double) segments * std::clamp ((double) progress, 0.0, 1.0);
    if (segments == 0 || grown <= 0.0)
        return path;
    path.startNewSubPath (place (unit[0]));
    for (int k = 0; k < segments; ++k)
    {
        Vec p0 = unit[(size_t) (3 * k)], p1 = unit[(size_t) (3 * k + 1)], p2 = unit[(size_t) (3 * k + 2)], p3 = unit[(size_t) (3 * k + 3)];
        if ((double) (k + 1) > grown)
        {
            const double t = grown - k;
            if (t <= 0.0)
                break;
            // de Casteljau: keep the part up to t.
            const Vec a = lerp (p0, p1, t), b = lerp (p1, p2, t), c = lerp (p2, p3, t);
            const Vec d = lerp (a, b, t), e = lerp (b, c, t);
            p1 = a;
            p2 = d;
            p3 = lerp (d, e, t);
            path.cubicTo (place (p1), place (p2), place (p3));
            break;
        }
        path.cubicTo (place (p1), place (p2), place (p3));
    }
    return path;
}
} // namespace veldmoran
