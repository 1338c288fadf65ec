// libFuzzer target: the rhythm model text reader must never crash, hang or read
// past its input, and whatever it accepts must write and read back equal.
#include "model/RhythmDnaText.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string_view text (reinterpret_cast<const char*> (data), size);
    std::string error;
    const auto model = veldmoran::parseRhythmDna (text, &error);
    if (!model)
    {
        if (error.empty ())
            std::abort (); // every refusal carries a text
        return 0;
    }
    if (!error.empty ())
        std::abort ();

    const std::string written = veldmoran::serializeRhythmDna (*model);
    if (written.empty ())
        std::abort ();
    std::string again;
    const auto reread = veldmoran::parseRhythmDna (written, &again);
    if (!reread || !(*reread == *model) || veldmoran::serializeRhythmDna (*reread) != written)
        std::abort ();
    return 0;
}
