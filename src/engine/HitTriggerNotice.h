#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace veldmoran
{

// Announcement of one voice that started sounding, for the user interface.
struct HitTriggerNotice
{
    std::uint64_t hitId = 0; // 0 for sound and role auditions
    std::uint64_t bar = 0;
    std::uint8_t hasHit = 0;
    std::array<char, 17> sampleIdPrefix {}; // up to 16 bytes of the sound's id, always zero-terminated
    std::uint8_t role = 4;
    float gain = 0.0f;
    double startSeconds = 0.0;
    double blockStartSeconds = 0.0;

    // Copies the first 16 bytes of id (fewer when shorter) and zeroes the rest.
    void setSampleIdPrefix (std::string_view id) noexcept;
    std::string_view sampleIdPrefixView() const noexcept;
};

// Lock-free single-producer (audio thread), single-consumer (user interface) queue of notices:
// 257 slots of which 256 are usable. A full queue drops the notice and counts it.
class HitTriggerNoticeQueue
{
public:
    static constexpr int slotCount = 257;
    static constexpr int usableSlots = slotCount - 1;

    HitTriggerNoticeQueue() noexcept = default;
    HitTriggerNoticeQueue (const HitTriggerNoticeQueue&) = delete;
    HitTriggerNoticeQueue& operator= (const HitTriggerNoticeQueue&) = delete;

    // Writer side: false (and one more drop) when the queue is full.
    bool push (const HitTriggerNotice& notice) noexcept;

    // Reader side: copies up to min(capacity, 2147483647) ready notices in order; returns the count.
    int read (HitTriggerNotice* destination, std::size_t capacity) noexcept;
    // Reader side: marks up to 256 ready notices as read without copying them; returns the count.
    int discard() noexcept;

    int numReady() const noexcept { return fifo.getNumReady(); }
    std::uint64_t drops() const noexcept { return dropCount.load (std::memory_order_relaxed); }

private:
    juce::AbstractFifo fifo { slotCount };
    std::array<HitTriggerNotice, slotCount> slots {};
    std::atomic<std::uint64_t> dropCount { 0 };
};

} // namespace veldmoran
