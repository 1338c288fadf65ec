/*
 * Keeps a notice's sound-id prefix in a fixed zero-terminated buffer, and passes notices from the
 * audio thread to the interface thread through a ring of slots indexed by a juce::AbstractFifo.
 * The writer copies one notice into its slot before finishedWrite publishes it. The reader copies
 * a batch, or skips it, before finishedRead frees those slots.
 */
#include "engine/HitTriggerNotice.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace veldmoran
{

void HitTriggerNotice::setSampleIdPrefix (std::string_view id) noexcept
{
    sampleIdPrefix.fill (0);
    // The last byte is never written, so the terminator survives: a 20-byte id keeps its first 16
    // bytes.
    const std::size_t n = std::min<std::size_t> (id.size(), sampleIdPrefix.size() - 1);
    if (n > 0)
        std::memcpy (sampleIdPrefix.data(), id.data(), n);
}

std::string_view HitTriggerNotice::sampleIdPrefixView() const noexcept
{
    // The search stops before the always-zero last byte, so an id with no zero in its first 16
    // bytes gives a 16-byte view.
    const auto end = std::find (sampleIdPrefix.begin(), sampleIdPrefix.end() - 1, '\0');
    return { sampleIdPrefix.data(), static_cast<std::size_t> (end - sampleIdPrefix.begin()) };
}

bool HitTriggerNoticeQueue::push (const HitTriggerNotice& notice) noexcept
{
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    fifo.prepareToWrite (1, start1, size1, start2, size2);
    if (size1 + size2 < 1)
    {
        dropCount.fetch_add (1, std::memory_order_relaxed);
        return false;
    }
    // Only one slot was requested, so whichever run has a size holds it.
    slots[static_cast<std::size_t> (size1 > 0 ? start1 : start2)] = notice;
    fifo.finishedWrite (1);
    return true;
}

int HitTriggerNoticeQueue::read (HitTriggerNotice* destination, std::size_t capacity) noexcept
{
    if (destination == nullptr || capacity == 0)
        return 0;
    // AbstractFifo counts in int, so larger capacities are cut to INT_MAX.
    const int wanted = static_cast<int> (std::min<std::size_t> (capacity, INT_MAX));
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    fifo.prepareToRead (wanted, start1, size1, start2, size2);
    for (int i = 0; i < size1; ++i)
        destination[i] = slots[static_cast<std::size_t> (start1 + i)];
    for (int i = 0; i < size2; ++i)
        destination[size1 + i] = slots[static_cast<std::size_t> (start2 + i)];
    // Slots are released only after copying, so the writer cannot overwrite notices still being
    // read.
    fifo.finishedRead (size1 + size2);
    return size1 + size2;
}

int HitTriggerNoticeQueue::discard() noexcept
{
    const int ready = std::min (fifo.getNumReady(), usableSlots);
    if (ready > 0)
        fifo.finishedRead (ready);
    return std::max (ready, 0);
}

} // namespace veldmoran
