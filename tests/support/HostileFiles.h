#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veldmoran::test
{
// Files written byte by byte, so headers can say what the writer of a real file never would.

inline void appendLittleEndian (std::string& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back ((char) ((value >> (8 * i)) & 0xFF));
}

inline void appendBigEndian (std::string& out, std::uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back ((char) ((value >> (8 * i)) & 0xFF));
}

// A RIFF chunk: type, the declared size (little-endian) and the body, padded to even.
inline std::string riffChunk (const std::string& type, const std::string& body, std::uint32_t declared)
{
    std::string out = type.substr (0, 4);
    appendLittleEndian (out, declared, 4);
    out += body;
    if (body.size() % 2 != 0)
        out.push_back ('\0');
    return out;
}

inline std::string riffChunk (const std::string& type, const std::string& body)
{
    return riffChunk (type, body, (std::uint32_t) body.size());
}

// A WAV file of the given chunks, its RIFF size stating exactly what follows.
inline std::string riffWave (const std::string& chunks)
{
    std::string out = "RIFF";
    appendLittleEndian (out, 4 + chunks.size(), 4);
    return out + "WAVE" + chunks;
}

// An AIFF chunk: type, the declared size (big-endian) and the body, padded to even.
inline std::string aiffChunk (const std::string& type, const std::string& body, std::uint32_t declared)
{
    std::string out = type.substr (0, 4);
    appendBigEndian (out, declared, 4);
    out += body;
    if (body.size() % 2 != 0)
        out.push_back ('\0');
    return out;
}

inline std::string aiffChunk (const std::string& type, const std::string& body)
{
    return aiffChunk (type, body, (std::uint32_t) body.size());
}

// The fields of a WAV format chunk as a header states them, free to disagree with each other.
struct WavFormatFields
{
    std::uint16_t formatTag = 1; // 1 integer PCM, 3 float
    std::uint16_t channels = 1;
    std::uint32_t rate = 44100;
    std::uint32_t bytesPerSecond = 88200;
    std::uint16_t blockAlign = 2;
    std::uint16_t bits = 16;
};

// A 16-byte WAV format chunk with the given fields.
inline std::string wavFormatChunk (const WavFormatFields& f)
{
    std::string body;
    appendLittleEndian (body, f.formatTag, 2);
    appendLittleEndian (body, f.channels, 2);
    appendLittleEndian (body, f.rate, 4);
    appendLittleEndian (body, f.bytesPerSecond, 4);
    appendLittleEndian (body, f.blockAlign, 2);
    appendLittleEndian (body, f.bits, 2);
    return riffChunk ("fmt ", body);
}

// The body of a cue chunk that claims `claimed` points and holds `held` of them.
inline std::string wavCuePoints (std::uint32_t claimed, int held)
{
    std::string body;
    appendLittleEndian (body, claimed, 4);
    for (int i = 0; i < held; ++i)
    {
        appendLittleEndian (body, (std::uint64_t)i + 1, 4); // id
        appendLittleEndian (body, (std::uint64_t)i * 100, 4);
        body += "data";
        appendLittleEndian (body, 0, 8);
        appendLittleEndian (body, (std::uint64_t)i * 100, 4);
    }
    return body;
}

// The body of a LIST chunk of cue labels holding one label.
inline std::string wavLabelList ()
{
    std::string label;
    appendLittleEndian (label, 1, 4);
    label += std::string ("Kick", 5);
    return "adtl" + riffChunk ("labl", label);
}

// An AIFF file of the given chunks, its FORM size stating exactly what follows.
inline std::string aiffFile (const std::string& chunks)
{
    std::string out = "FORM";
    appendBigEndian (out, 4 + chunks.size (), 4);
    return out + "AIFF" + chunks;
}

// The format chunk of 16-bit mono at 44100 Hz.
inline std::string aiffFormatChunk (std::uint32_t frames)
{
    std::string comm;
    appendBigEndian (comm, 1, 2);
    appendBigEndian (comm, frames, 4);
    appendBigEndian (comm, 16, 2);
    appendBigEndian (comm, 16383 + 15, 2); // 44100 as an 80-bit float
    appendBigEndian (comm, (std::uint64_t)44100 << 48, 8);
    return aiffChunk ("COMM", comm);
}

// The sound data chunk holding the given big-endian frames.
inline std::string aiffSoundChunk (const std::string& bigEndianFrames)
{
    std::string body;
    appendBigEndian (body, 0, 8);
    return aiffChunk ("SSND", body + bigEndianFrames);
}

// The body of a marker chunk that claims `claimed` markers and holds one.
inline std::string aiffMarkers (std::uint16_t claimed)
{
    std::string body;
    appendBigEndian (body, claimed, 2);
    appendBigEndian (body, 1, 2);
    appendBigEndian (body, 0, 4);
    body += std::string ("\x04kick\0", 6);
    return body;
}

// A 44-byte WAV header with the given format fields, then the data bytes.
inline std::string wavBytes (const WavFormatFields& f, const std::string& data, std::uint32_t declaredDataBytes)
{
    std::string out = "RIFF";
    appendLittleEndian (out, std::min<std::uint64_t> ((std::uint64_t) declaredDataBytes + 36u, 0xFFFFFFFFu), 4);
    out += "WAVE" + wavFormatChunk (f);
    out += "data";
    appendLittleEndian (out, declaredDataBytes, 4);
    return out + data;
}

// An AIFF of the given big-endian frames (an AIFC of 32-bit floats when floatData), its
// sound data chunk before or after its format chunk.
inline std::string aiffBytes (std::uint32_t rate, int channels, int bits, const std::string& data, bool soundFirst,
                              bool floatData = false)
{
    const auto frameBytes = (std::uint64_t) (channels * bits / 8);
    std::string comm = "COMM";
    appendBigEndian (comm, floatData ? 24 : 18, 4);
    appendBigEndian (comm, (std::uint64_t) channels, 2);
    appendBigEndian (comm, frameBytes > 0 ? data.size() / frameBytes : 0, 4);
    appendBigEndian (comm, (std::uint64_t) bits, 2);
    // The rate as an 80-bit extended float: exponent, then the mantissa with its leading one.
    int exponent = 0;
    while ((rate >> (exponent + 1)) != 0)
        ++exponent;
    appendBigEndian (comm, (std::uint64_t) (16383 + exponent), 2);
    appendBigEndian (comm, (std::uint64_t) rate << (63 - exponent), 8);
    if (floatData)
        comm += std::string ("fl32") + '\0' + '\0'; // and an empty name, padded to even
    std::string ssnd = "SSND";
    appendBigEndian (ssnd, 8 + data.size(), 4);
    appendBigEndian (ssnd, 0, 8); // offset and block size
    ssnd += data;
    if (data.size() % 2 != 0)
        ssnd.push_back ('\0');
    const std::string body = std::string (floatData ? "AIFC" : "AIFF") + (soundFirst ? ssnd + comm : comm + ssnd);
    std::string out = "FORM";
    appendBigEndian (out, body.size(), 4);
    return out + body;
}

// A canonical 44-byte PCM WAV header followed by the given data bytes; the data size field
// holds declaredDataBytes, which may be far more than the data that follows.
inline std::string wavBytes (std::uint32_t rate, int channels, int bits, const std::string& data,
                             std::uint32_t declaredDataBytes)
{
    const auto blockAlign = (std::uint32_t) (channels * bits / 8);
    std::string out = "RIFF";
    appendLittleEndian (out, std::min<std::uint64_t> ((std::uint64_t) declaredDataBytes + 36u, 0xFFFFFFFFu), 4);
    out += "WAVEfmt ";
    appendLittleEndian (out, 16, 4);
    appendLittleEndian (out, 1, 2);
    appendLittleEndian (out, (std::uint64_t) channels, 2);
    appendLittleEndian (out, rate, 4);
    appendLittleEndian (out, (std::uint64_t) (std::uint32_t) (rate * blockAlign), 4);
    appendLittleEndian (out, blockAlign, 2);
    appendLittleEndian (out, (std::uint64_t) bits, 2);
    out += "data";
    appendLittleEndian (out, declaredDataBytes, 4);
    return out + data;
}

// 16-bit frames with the bytes of each sample swapped: little-endian to big-endian.
inline std::string toBigEndian16 (const std::string& littleEndian)
{
    std::string out = littleEndian;
    for (std::size_t i = 0; i + 1 < out.size(); i += 2)
        std::swap (out[i], out[i + 1]);
    return out;
}

// A decaying low sine: a kick drum. Frames of 16-bit mono PCM.
inline std::string kickPcm16 (int frames, double rate)
{
    std::string out;
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / rate;
        const double v = 0.8 * std::exp (-8.0 * t) * std::sin (2.0 * juce::MathConstants<double>::pi * 60.0 * t);
        appendLittleEndian (out, (std::uint64_t) (std::uint16_t) (std::int16_t) std::lround (v * 32767.0), 2);
    }
    return out;
}

// A decaying mid tone: a tom. Frames of unsigned 8-bit mono PCM.
inline std::string tomPcm8 (int frames, double rate)
{
    std::string out;
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / rate;
        const double v = 0.7 * std::exp (-10.0 * t) * std::sin (2.0 * juce::MathConstants<double>::pi * 180.0 * t);
        out.push_back ((char) (std::uint8_t) (128 + std::lround (v * 127.0)));
    }
    return out;
}

inline bool writeBytes (const std::string& nativePath, const std::string& bytes)
{
    std::FILE* f = std::fopen (nativePath.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite (bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose (f) == 0 && ok;
}

inline std::string readBytes (const std::string& nativePath)
{
    std::string out;
    if (std::FILE* f = std::fopen (nativePath.c_str(), "rb"))
    {
        char block[4096];
        for (std::size_t n; (n = std::fread (block, 1, sizeof (block), f)) > 0;)
            out.append (block, n);
        std::fclose (f);
    }
    return out;
}

// Releases anyone blocked opening a named pipe, so a fault that opens one makes a test fail
// rather than hang: armed with a time limit, it then keeps opening the pipe for writing (which
// completes a blocked open) until disarmed. usedForce() tells the test it had to.
class PipeUnblocker
{
public:
    PipeUnblocker (std::string pipePath, int seconds) : path (std::move (pipePath))
    {
        guard = std::thread ([this, seconds] {
            if (disarmed.wait (seconds * 1000))
                return;
            forced = true;
            while (! disarmed.wait (1))
            {
                const int fd = ::open (path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0)
                    ::close (fd);
            }
        });
    }
    ~PipeUnblocker() { disarm(); }
    PipeUnblocker (const PipeUnblocker&) = delete;
    PipeUnblocker& operator= (const PipeUnblocker&) = delete;

    void disarm()
    {
        disarmed.signal();
        if (guard.joinable())
            guard.join();
    }
    bool usedForce() const { return forced.load(); }

private:
    std::string path;
    juce::WaitableEvent disarmed { true };
    std::atomic<bool> forced { false };
    std::thread guard;
};
} // namespace veldmoran::test
