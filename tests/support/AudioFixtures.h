/*
 * Audio fixtures for tests: writing 24-bit WAV files from a per-sample callback, synthesising a
 * repeatable drum-like signal, and finding lame on PATH and using it to encode MP3s.
 */
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <functional>

namespace veldmoran::test
{
// Writes a 24-bit WAV whose sample c of frame i is fill (c, i).
inline bool writeWav (const juce::File& file, double sampleRate, int channels, juce::int64 frames,
                      const std::function<float (int, juce::int64)>& fill)
{
    // The JUCE file output stream starts at the end of an existing file, so without this delete
    // the new data would be appended.
    file.deleteFile ();
    auto stream = file.createOutputStream ();
    if (stream == nullptr)
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get (), sampleRate, (unsigned int)channels, 24, {}, 0));
    if (writer == nullptr)
        return false;
    // On success the writer owns the stream; releasing it here keeps it from being deleted twice.
    stream.release ();

    constexpr int block = 16384;
    juce::AudioBuffer<float> buffer (channels, block);
    for (juce::int64 start = 0; start < frames; start += block)
    {
        // The last block may be short: 20000 frames write 16384, then 3616.
        const int n = (int)std::min<juce::int64> (block, frames - start);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                buffer.setSample (c, i, fill (c, start + i));
        if (!writer->writeFromAudioSampleBuffer (buffer, 0, n))
            return false;
    }
    return true;
}

// A decaying noise-and-tone burst every `spacing` seconds, like a drum loop.
inline float drumLoopSample (double sampleRate, double spacing, juce::int64 frame, int channel = 0)
{
    const double t = (double)frame / sampleRate;
    const double local = std::fmod (t, spacing);
    const auto hit = (juce::int64)std::floor (t / spacing);
    // The tone pitch cycles 60, 100, 140 Hz over successive hits.
    const double tone = std::sin (2.0 * juce::MathConstants<double>::pi * (60.0 + 40.0 * (double)(hit % 3)) * local);
    // Hashing frame and channel makes the noise repeatable for each sample and different on each
    // channel.
    auto noiseState = (juce::uint32) (frame * 2654435761u + (juce::uint32)channel * 97u + 1u);
    noiseState ^= noiseState << 13;
    noiseState ^= noiseState >> 17;
    noiseState ^= noiseState << 5;
    // The low 16 bits map to about -1..1: 0 gives -1 and 65535 gives just under 1.
    const double noise = (double)(noiseState & 0xffff) / 32768.0 - 1.0;
    // The envelope falls by e^-30 per second of local time, so 0.1 s after a hit it is about 0.05
    // of its peak.
    return (float)(0.8 * std::exp (-local * 30.0) * (0.7 * tone + 0.3 * noise));
}

inline bool haveLame ()
{
    // PATH is split on ':', the POSIX separator; empty entries are skipped.
    for (const auto& dir :
         juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", {}))
        if (dir.isNotEmpty () && juce::File (dir).getChildFile ("lame").existsAsFile ())
            return true;
    return false;
}

// Encodes a WAV to MP3 with the lame command-line encoder; extra arguments
// choose bitrate and mode. Returns false when lame is missing or fails.
inline bool encodeMp3 (const juce::File& wav, const juce::File& mp3, const juce::StringArray& extraArgs)
{
    juce::StringArray args{"lame", "--quiet"};
    args.addArray (extraArgs);
    args.add (wav.getFullPathName ());
    args.add (mp3.getFullPathName ());
    juce::ChildProcess process;
    if (!process.start (args))
        return false;
    process.waitForProcessToFinish (60000);
    // A zero exit code alone is not enough: an empty output file also counts as failure.
    return process.getExitCode () == 0 && mp3.getSize () > 0;
}
} // namespace veldmoran::test
