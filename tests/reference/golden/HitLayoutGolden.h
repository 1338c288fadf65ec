/*
 * Golden data for laying out the groove view's hits: input hits, the field rectangle they sit in,
 * the expected centre and radius of each placed hit, and expected ribbon start and end points
 * under different seeds, reshape values and progress. Placed and RibbonEnd rows name a hit by its
 * position in hits, so a test can feed hits into the layout and compare each output row against
 * these numbers.
 */
#pragma once

// Hit layout and ribbon end points of the groove view, from the independent model in
// tests/reference/hit_layout.py.

#include <cstdint>

namespace veldmoran::reference::hitlayout
{
struct Hit
{
    std::uint64_t id, bar;
    int step, role;
    float velocity;
};

struct Placed
{
    // Position in hits, not a hit id; hits[10], the only hit in bar 1, has no placed row.
    std::size_t index;
    float x, y, radius;
};

struct RibbonEnd
{
    std::size_t index;
    std::uint64_t seed;
    // False exactly in the rows whose seed is 0.
    bool hasSeed;
    std::uint64_t reshape, grooveSeed;
    float progress, startX, startY, endX, endY;
};

// The rectangle the layout fills: left, top, width and height.
inline constexpr float fieldX = 22.5f, fieldY = 48.5f, fieldW = 995.0f, fieldH = 503.0f;

// Rows 2 and 3 share step 2 and role 2 and differ only in id and velocity.
inline constexpr Hit hits[] = {
    { 41u, 0u, 0, 0, 0.899999976f },
    { 7u, 0u, 4, 1, 0.800000012f },
    { 12u, 0u, 2, 2, 0.5f },
    { 13u, 0u, 2, 2, 0.449999988f },
    { 99u, 0u, 8, 0, 1.0f },
    { 5u, 0u, 12, 1, 0.75f },
    { 60u, 0u, 6, 3, 0.200000003f },
    { 61u, 0u, 10, 4, 0.600000024f },
    { 70u, 0u, 14, 5, 0.300000012f },
    { 2u, 0u, 15, 7, 0.649999976f },
    { 80u, 1u, 0, 0, 0.899999976f },
    { 33u, 0u, 3, 2, 0.550000012f },
};

// In organism order.
inline constexpr Placed placed[] = {
    { 0, 522.457153f, 461.917053f, 38.6667938f },
    { 2, 337.987457f, 448.885803f, 30.9388542f },
    { 3, 514.271545f, 156.701904f, 31.5223675f },
    { 11, 430.326599f, 301.807312f, 34.8401031f },
    { 1, 696.204163f, 350.053741f, 34.9602432f },
    { 6, 442.237488f, 410.937134f, 26.2335358f },
    { 4, 350.211304f, 148.214752f, 41.2156868f },
    { 7, 567.357056f, 299.519806f, 38.2899323f },
    { 5, 354.267303f, 318.414703f, 33.1781731f },
    { 8, 562.174683f, 213.980621f, 32.8607521f },
    { 9, 624.654053f, 147.757278f, 38.5196457f },
};

// The last two rows differ only in progress: at 0.5 the start point is unchanged while the end
// point moves.
inline constexpr RibbonEnd ribbons[] = {
    { 0, 0u, false, 0u, 1u, 1.0f, 214.131561f, 312.889404f, 703.685059f, 380.557617f },
    { 2, 0u, false, 3u, 4242u, 1.0f, 320.259064f, 391.430237f, 419.697052f, 182.17836f },
    { 1, 0u, false, 0u, 16777215u, 1.0f, 270.463043f, 236.964676f, 818.131226f, 313.525543f },
    { 0, 1234567890u, true, 0u, 1u, 1.0f, 739.633484f, 225.499725f, 639.548157f, 422.112457f },
    { 0, 1234567897u, true, 0u, 1u, 1.0f, 744.897095f, 405.812805f, 567.076904f, 171.454529f },
    { 0, 1234567897u, true, 0u, 1u, 0.5f, 744.897095f, 405.812805f, 406.401611f, 328.272552f },
};
} // namespace veldmoran::reference::hitlayout
