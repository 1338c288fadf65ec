#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace veldmoran
{
// A view of a stream that someone else owns. An audio format's reader deletes the stream it
// was given, also when its constructor throws half-way, so a reader is only ever given one of
// these: the file stays with its owner either way.
//
// Once `shouldStop` answers true the view ends: reads give nothing and it is exhausted, so a
// reader that scans a whole file to count its frames (Ogg, FLAC without a length, MP3) stops
// at its next read instead of decoding hours of sound nobody waits for any more.
class BorrowedInputStream final : public juce::InputStream
{
public:
    // `deleted`, when given, is set true when the view is destroyed.
    BorrowedInputStream (juce::InputStream& source, std::function<bool ()> shouldStop, bool* deleted = nullptr);
    ~BorrowedInputStream () override;

    juce::int64 getTotalLength () override { return source.getTotalLength (); }
    bool isExhausted () override;
    int read (void* destination, int bytes) override;
    juce::int64 getPosition () override { return source.getPosition (); }
    bool setPosition (juce::int64 newPosition) override { return source.setPosition (newPosition); }

    // Once the reader is made, its owner no longer needs to hear of the view's end.
    void forgetDeletionFlag () noexcept { deleted = nullptr; }

private:
    bool stopNow ();

    juce::InputStream& source;
    std::function<bool ()> shouldStop;
    bool* deleted = nullptr;
    bool stopped = false;

    JUCE_DECLARE_NON_COPYABLE (BorrowedInputStream)
};

// A stream that reads as its source, except that at each given position four bytes read as
// `replacement`: a chunk's type can be shown as another of the same length, so a reader walks
// the chunks exactly as before but parses a chunk differently. Owns its source.
class ChunkTypeMaskedStream final : public juce::InputStream
{
public:
    // `positions` in ascending order.
    ChunkTypeMaskedStream (juce::InputStream* ownedSource, std::vector<std::int64_t> positions,
                           std::array<char, 4> replacement);
    ~ChunkTypeMaskedStream () override;

    // Gives the source back, for a reader that failed to open and must not delete it.
    juce::InputStream* releaseSource () noexcept;

    juce::int64 getTotalLength () override { return source->getTotalLength (); }
    bool isExhausted () override { return source->isExhausted (); }
    int read (void* destination, int bytes) override;
    juce::int64 getPosition () override { return source->getPosition (); }
    bool setPosition (juce::int64 newPosition) override { return source->setPosition (newPosition); }

private:
    juce::InputStream* source = nullptr;
    std::vector<std::int64_t> positions;
    std::array<char, 4> replacement;

    JUCE_DECLARE_NON_COPYABLE (ChunkTypeMaskedStream)
};
} // namespace veldmoran
