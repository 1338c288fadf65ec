#pragma once

#include <cstddef>

namespace veldmoran::embedded_fonts
{
// Raw font file bytes, generated into the build from the system's font
// packages (Inter for the interface, DejaVu Sans for symbols Inter lacks).
struct FontData
{
    const unsigned char* data;
    std::size_t size;
};

extern const FontData interLight;
extern const FontData interRegular;
extern const FontData interMedium;
extern const FontData dejaVuSans;
} // namespace veldmoran::embedded_fonts
