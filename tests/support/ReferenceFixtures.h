#pragma once

#include <cstddef>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace test
{
// A signal written by a script under tests/reference, by its path within that folder: raw
// little-endian 32-bit floats, channels interleaved. The folder comes from the build (KV_REFERENCE_DIR).
inline std::vector<float> readReferenceFile (const std::string& relativePath)
{
#ifdef KV_REFERENCE_DIR
    const std::string path = std::string (KV_REFERENCE_DIR) + "/" + relativePath;
#else
    const std::string path = relativePath;
#endif
    std::ifstream in (path, std::ios::binary | std::ios::ate);
    if (! in)
        throw std::runtime_error ("missing reference fixture " + path);
    const auto bytes = static_cast<std::size_t> (in.tellg());
    std::vector<float> samples (bytes / sizeof (float));
    in.seekg (0);
    in.read (reinterpret_cast<char*> (samples.data()), static_cast<std::streamsize> (samples.size() * sizeof (float)));
    return samples;
}

// A fixture sound (an input signal) of tests/reference/fixtures.
inline std::vector<float> readReferenceFixture (const std::string& file)
{
    return readReferenceFile ("fixtures/" + file);
}

// Splits interleaved samples into channels.
inline std::vector<std::vector<float>> deinterleave (const std::vector<float>& interleaved, int channels)
{
    std::vector<std::vector<float>> out ((std::size_t) channels);
    for (std::size_t i = 0; i < interleaved.size(); ++i)
        out[i % (std::size_t) channels].push_back (interleaved[i]);
    return out;
}
} // namespace test
