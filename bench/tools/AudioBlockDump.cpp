// Writes the raw output of the benchmark's audio-block cases, so a change meant to keep the
// sound identical can be checked byte for byte (cmp) against the output before it.
//
//   audio_block_dump <typical|worst> <blocks> <file>
//
// Every block from the first one on is written, channel 0 then channel 1, as native floats.

#include "../AudioBlockCases.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace veldmoran;
using namespace veldmoran::audio_block_cases;

int main (int argc, char** argv)
{
    if (argc != 4 || (std::strcmp (argv[1], "typical") != 0 && std::strcmp (argv[1], "worst") != 0))
    {
        std::fprintf (stderr, "usage: audio_block_dump <typical|worst> <blocks> <file>\n");
        return 2;
    }
    const long blocks = std::strtol (argv[2], nullptr, 10);
    if (blocks <= 0)
    {
        std::fprintf (stderr, "the block count must be positive\n");
        return 2;
    }
    std::FILE* file = std::fopen (argv[3], "wb");
    if (file == nullptr)
    {
        std::fprintf (stderr, "cannot open %s\n", argv[3]);
        return 1;
    }

    VeldmoranAudioProcessor processor { juce::File::getSpecialLocation (juce::File::tempDirectory).getFullPathName() };
    BenchPlayHead head;
    if (std::strcmp (argv[1], "typical") == 0)
        setUpTypical (processor, head);
    else
        setUpWorstCase (processor, head);

    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    bool written = true;
    for (long b = 0; b < blocks && written; ++b)
    {
        processOneBlock (processor, head, buffer, midi);
        for (int c = 0; c < 2 && written; ++c)
            written = std::fwrite (buffer.getReadPointer (c), sizeof (float), kBlock, file) == (std::size_t) kBlock;
    }
    written = std::fclose (file) == 0 && written;
    if (! written)
    {
        std::fprintf (stderr, "writing %s failed\n", argv[3]);
        return 1;
    }
    return 0;
}
