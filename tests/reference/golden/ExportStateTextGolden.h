#pragma once

// Written by tests/reference/export_state_text.py from the written rules; do not edit.

namespace veldmoran::test
{
struct StateTextCase { const char* name; unsigned long long seed; int bars; double bpm, rate; int numerator, denominator;
                       float unify, species; int recipeLength; const char* dnaName; int stateBytes; const char* text; };
// recipeLength -1: a plain pattern. The state is the first stateBytes of stateTextBlock ("Hi" for -2).
inline constexpr unsigned char stateTextBlock[] = { 11, 48, 85, 122, 159, 196, 233, 14, 51, 88, 125, 162, 199, 236, 17, 54, 91, 128, 165, 202, 239, 20, 57, 94, 131, 168, 205, 242, 23, 60, 97, 134, 171, 208, 245, 26, 63, 100, 137, 174, 211 };
inline constexpr StateTextCase stateTextCases[] = {
    { "pattern", 4711, 4, 120.0, 48000.0, 4, 4, 0.62f, 0.15f, -1, "", 41,
      "VELDMORAN_DRUMS_STATE_V1\nseed=4711\nbars=4\nbpm=120.000000\nsample_rate=48000.00\ntime_signature=4/4\nunify=0.620000\nprocessor_state_base64=41.K.SU58Iwo6vLX0mnGydD1rEfkp76TjiWChZyxeAOgY3pPWuF+PVhtNM" },
    { "endless", 77, 256, 97.125, 44100.0, 7, 8, 1.5f, 0.3333333f, 0, "House", 7,
      "VELDMORAN_DRUMS_STATE_V1\nseed=77\nbars=256\nbpm=97.125000\nsample_rate=44100.00\ntime_signature=7/8\nunify=1.000000\nspecies=0.333333\nlong_form=endless-capture\nrhythm_dna=House\nprocessor_state_base64=7.K.SU58IwoC" },
    { "finite", 9, 64, 133.3333333, 96000.0, 3, 4, -0.2f, 0.0f, 64, "  Night\r\nBus  ", -2,
      "VELDMORAN_DRUMS_STATE_V1\nseed=9\nbars=64\nbpm=133.333333\nsample_rate=96000.00\ntime_signature=3/4\nunify=0.000000\nspecies=0.000000\nlong_form=finite\nrhythm_dna=Night  Bus\nprocessor_state_base64=2.HkF" },
    { "finite 256", 31, 256, 120.0, 48000.0, 4, 4, 0.5f, 0.25f, 256, "", 3,
      "VELDMORAN_DRUMS_STATE_V1\nseed=31\nbars=256\nbpm=120.000000\nsample_rate=48000.00\ntime_signature=4/4\nunify=0.500000\nspecies=0.250000\nlong_form=finite\nprocessor_state_base64=3.K.SU" },
    { "breaks only", 1, 1, 60.0, 1000.0, 1, 64, 0.0f, 0.5f, -1, " \r\n \n", 0,
      "VELDMORAN_DRUMS_STATE_V1\nseed=1\nbars=1\nbpm=60.000000\nsample_rate=1000.00\ntime_signature=1/64\nunify=0.000000\nprocessor_state_base64=0." },
};
} // namespace veldmoran::test
