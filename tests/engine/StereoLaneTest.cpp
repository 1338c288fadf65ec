/*
 * Checks that StereoLane and QuadLane helpers give, lane by lane, the same bits as their scalar
 * forms, and that the scalar helpers in AudioMath keep their edge-case contracts. A shared list of
 * awkward inputs feeds the lane tests. Each input goes through the scalar form and through a lane
 * that holds it beside other inputs, and sameBits compares the two results. The scalar test pins
 * clamping, flushing, finite sums, tanh accuracy and the noise seed step with fixed values.
 */
#include "engine/AudioMath.h"
#include "engine/StereoLane.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

using namespace veldmoran;
using lanes::StereoLane;

namespace
{
// Mixes signed zeros, a subnormal (1e-45), values either side of 1e-20, values at and just past 1,
// huge finite values, both infinities and NaN with a sweep of about 540 steps over [-10, 10], so
// each helper meets its clamp, flush and non-finite branches.
std::vector<float> awkwardValues()
{
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> v { 0.0f, -0.0f, 1e-30f, -1e-30f, 1e-20f, 9.9e-21f, 1e-45f, 0.0003f, -0.0004f, 0.5f, 1.0f, 1.0000001f,
                           -1.0f, 7.9f, 8.0f, -20.0f, 3.4e38f, -3.4e38f, inf, -inf, std::numeric_limits<float>::quiet_NaN() };
    for (float x = -10.0f; x <= 10.0f; x += 0.0371f)
        v.push_back (x);
    return v;
}

bool sameBits (float a, float b)
{
    // Bit equality tells +0 from -0, so a helper that drops the sign of zero fails; any two NaNs
    // count as equal whatever their payload.
    return std::bit_cast<std::uint32_t> (a) == std::bit_cast<std::uint32_t> (b) || (std::isnan (a) && std::isnan (b));
}
} // namespace

// The stereo voice path relies on every lane operation matching the scalar one exactly.
TEST (StereoLane, LaneOperationsMatchScalarBitForBit)
{
    const auto values = awkwardValues();
    for (std::size_t i = 0; i < values.size(); ++i)
    {
        const float a = values[i];
        // A stride of 7 with offset 3 mostly pairs each value with a different partner in the
        // right lane, so a result that depends on the neighbouring lane would show.
        const float b = values[(i * 7 + 3) % values.size()];
        const StereoLane pair (a, b);
        struct Op
        {
            const char* name;
            float (*scalar) (float);
            StereoLane (*lane) (StereoLane);
        };
        const Op ops[] {
            { "flush", [] (float x) { return lanes::flush (x); }, [] (StereoLane x) { return lanes::flush (x); } },
            { "unit", [] (float x) { return lanes::unit (x); }, [] (StereoLane x) { return lanes::unit (x); } },
            { "tanh", [] (float x) { return lanes::tanhApprox (x); }, [] (StereoLane x) { return lanes::tanhApprox (x); } },
            { "finite", [] (float x) { return lanes::finiteOrZero (x); }, [] (StereoLane x) { return lanes::finiteOrZero (x); } },
            { "magnitude", [] (float x) { return lanes::magnitude (x); }, [] (StereoLane x) { return lanes::magnitude (x); } },
        };
        for (const auto& op : ops)
        {
            const StereoLane r = op.lane (pair);
            ASSERT_TRUE (sameBits (r.left(), op.scalar (a))) << op.name << "(" << a << ")";
            ASSERT_TRUE (sameBits (r.right(), op.scalar (b))) << op.name << "(" << b << ")";
        }

        float sa = 0.25f, sb = -0.5f;
        StereoLane state (0.25f, -0.5f);
        // follow updates its state argument in place; the scalar form on each side and the lane
        // form start from the same states (0.25, -0.5) with the same coefficients and must end
        // bit-identical.
        lanes::follow (a, 0.3f, 0.9f, sa);
        lanes::follow (b, 0.3f, 0.9f, sb);
        lanes::follow (pair, 0.3f, 0.9f, state);
        ASSERT_TRUE (sameBits (state.left(), sa) && sameBits (state.right(), sb)) << a << ", " << b;
    }
}

TEST (StereoLane, ScalarHelpersKeepTheirContracts)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ (clamp01 (-0.5f), 0.0f);
    EXPECT_EQ (clamp01 (1.5f), 1.0f);
    EXPECT_EQ (clamp01 (0.25f), 0.25f);
    // Non-finite input maps to 0 rather than to the nearer bound, so infinity gives 0, not 1.
    EXPECT_EQ (clamp01 (inf), 0.0f);
    EXPECT_EQ (clamp01 (nan), 0.0f);
    // The flush threshold lies between 1e-21 and 1e-20: smaller magnitudes of either sign become
    // 0, 1e-20 itself is kept, and NaN or infinity also become 0.
    EXPECT_EQ (flushState (1e-21f), 0.0f);
    EXPECT_EQ (flushState (-1e-21f), 0.0f);
    EXPECT_EQ (flushState (1e-20f), 1e-20f);
    EXPECT_EQ (flushState (nan), 0.0f);
    EXPECT_EQ (flushState (-inf), 0.0f);
    // addFinite takes double operands: a NaN term leaves the other (2), infinity minus infinity
    // gives 0, a finite sum past float range (6e38) gives the largest float, and a sum that
    // overflows double (2e308) gives 0.
    EXPECT_EQ (addFinite (nan, 2.0), 2.0f);
    EXPECT_EQ (addFinite (inf, -inf), 0.0f);
    EXPECT_EQ (addFinite (3e38, 3e38), 3.4028234663852886e38f);
    EXPECT_EQ (addFinite (1e308, 1e308), 0.0f);
    EXPECT_EQ (unitOr (nan, 0.7f), 0.7f);
    EXPECT_EQ (unitOr (2.0f, 0.7f), 1.0f);

    // About 108 000 points over [-20, 20]; the worst absolute error against double-precision tanh
    // must stay below 5e-7.
    double worst = 0.0;
    for (float x = -20.0f; x <= 20.0f; x += 0.00037f)
        worst = std::max (worst, std::abs (static_cast<double> (accurateTanh (x)) - std::tanh (static_cast<double> (x))));
    EXPECT_LT (worst, 5e-7);
    EXPECT_NEAR (accurateTanh (inf), 1.0f, 1e-6);
    EXPECT_NEAR (accurateTanh (-inf), -1.0f, 1e-6);
    EXPECT_TRUE (std::isnan (accurateTanh (nan)));

    std::uint32_t s = 0;
    const float first = xorshiftNoise (s); // 0 is replaced by the fixed seed
    // The expected state is one xorshift step (shifts 13, 17, 5) taken from the fixed seed, so the
    // zero seed is swapped before the step.
    EXPECT_EQ (s, [] {
        std::uint32_t x = 0x6d2b79f5u;
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    }());
    EXPECT_GE (first, -1.0f);
    EXPECT_LE (first, 1.0f);
}

// The voice stages run four independent voice channels per register: every lane must give the
// scalar result for its own value, whatever its neighbours hold.
TEST (StereoLane, FourLanesMatchScalarBitForBit)
{
    const auto values = awkwardValues();
    for (std::size_t i = 0; i < values.size(); ++i)
    {
        // Sixteen-byte alignment matches the four-float width that loadQuad and storeQuad move.
        alignas (16) float in[4];
        for (std::size_t l = 0; l < 4; ++l)
            in[l] = values[(i * (2 * l + 1) + 5 * l) % values.size()];
        const lanes::QuadLane quad = lanes::loadQuad (in);
        struct Op
        {
            const char* name;
            float (*scalar) (float);
            lanes::QuadLane (*lane) (lanes::QuadLane);
        };
        // Besides the helpers, the arithmetic entry checks that QuadLane operators round each
        // multiply, subtract, add and divide exactly as scalar float does.
        const Op ops[] {
            { "flush", [] (float x) { return lanes::flush (x); }, [] (lanes::QuadLane x) { return lanes::flush (x); } },
            { "unit", [] (float x) { return lanes::unit (x); }, [] (lanes::QuadLane x) { return lanes::unit (x); } },
            { "tanh", [] (float x) { return lanes::tanhApprox (x); }, [] (lanes::QuadLane x) { return lanes::tanhApprox (x); } },
            { "finite", [] (float x) { return lanes::finiteOrZero (x); },
              [] (lanes::QuadLane x) { return lanes::finiteOrZero (x); } },
            { "arithmetic", [] (float x) { return (x * 0.7f - 0.25f) / (x + 3.0f); },
              [] (lanes::QuadLane x) { return (x * lanes::QuadLane (0.7f) - lanes::QuadLane (0.25f)) / (x + lanes::QuadLane (3.0f)); } },
        };
        for (const auto& op : ops)
        {
            alignas (16) float out[4];
            lanes::storeQuad (out, op.lane (quad));
            // Each lane is compared with the scalar result for its own input, so a lane shuffle or
            // a cross-lane leak is reported with its lane number.
            for (std::size_t l = 0; l < 4; ++l)
                ASSERT_TRUE (sameBits (out[l], op.scalar (in[l]))) << op.name << "(" << in[l] << ") in lane " << l;
        }
    }
}
