/*
 * Implements two stream wrappers that pass length, position and seeking straight to their source.
 * One lends a stream it does not own and can be cut off by a stop callback. The other owns its
 * source and rewrites four-byte chunk types as bytes are read.
 */
#include "platform/InputStreamViews.h"

#include <algorithm>
#include <utility>

namespace veldmoran
{
BorrowedInputStream::BorrowedInputStream (juce::InputStream& s, std::function<bool ()> stop, bool* deletedFlag)
    : source (s), shouldStop (std::move (stop)), deleted (deletedFlag)
{
}

BorrowedInputStream::~BorrowedInputStream ()
{
    if (deleted != nullptr)
        *deleted = true;
}

bool BorrowedInputStream::stopNow ()
{
    // The answer latches: once the callback returns true it is never asked again, so the view
    // stays ended.
    if (!stopped && shouldStop != nullptr && shouldStop ())
        stopped = true;
    return stopped;
}

bool BorrowedInputStream::isExhausted ()
{
    return stopNow () || source.isExhausted ();
}

int BorrowedInputStream::read (void* destination, int bytes)
{
    if (stopNow ())
        return 0;
    return source.read (destination, bytes);
}

ChunkTypeMaskedStream::ChunkTypeMaskedStream (juce::InputStream* ownedSource, std::vector<std::int64_t> at,
                                              std::array<char, 4> with)
    : source (ownedSource), positions (std::move (at)), replacement (with)
{
}

ChunkTypeMaskedStream::~ChunkTypeMaskedStream ()
{
    delete source;
}

juce::InputStream* ChunkTypeMaskedStream::releaseSource () noexcept
{
    return std::exchange (source, nullptr);
}

int ChunkTypeMaskedStream::read (void* destination, int bytes)
{
    // The position before the read places the new bytes in the file, so masks apply by absolute
    // offset whatever seeks came before.
    const auto start = source->getPosition ();
    const int got = source->read (destination, bytes);
    if (got <= 0)
        return got;
    auto* out = static_cast<char*> (destination);
    // Example: positions {12} and 10 bytes read from 14 give [14, 24); the search starts at 11 and
    // finds 12, so bytes 14 and 15 (i = 2, 3) take replacement[2] and replacement[3].
    const auto end = start + got;
    // The first masked type that can overlap [start, end) starts at start - 3 or later.
    for (auto it = std::lower_bound (positions.begin (), positions.end (), start - 3);
         it != positions.end () && *it < end; ++it)
        for (int i = 0; i < 4; ++i)
            if (const auto at = *it + i; at >= start && at < end)
                out[at - start] = replacement[(std::size_t)i];
    return got;
}
} // namespace veldmoran
