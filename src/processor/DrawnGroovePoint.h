#pragma once

#include <cstdint>

namespace veldmoran
{
// One point of a stroke drawn in the groove view.
struct DrawnGroovePoint
{
    std::uint64_t absoluteBar = 0;
    double beat = 0.0; // quarter notes within the bar
    std::uint8_t role = 0;
    float velocity = 1.0f;
};
} // namespace veldmoran
