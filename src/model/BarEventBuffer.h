#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "model/LongFormTypes.h"
#include "model/RhythmEvent.h"

namespace veldmoran
{
// One rendered bar of a long form. All slots, and the room for every slot's
// sample id, exist from construction on, so filling the buffer never
// allocates (it is refilled on the audio thread). Used by one thread at a time.
class BarEventBuffer
{
public:
    static constexpr std::size_t capacity = 128;
    static constexpr std::size_t sampleIdRoom = 256;

    BarEventBuffer();
    BarEventBuffer (const BarEventBuffer& other);
    BarEventBuffer& operator= (const BarEventBuffer& other);
    ~BarEventBuffer() = default;

    // Copies the hit into the next slot; false (buffer unchanged) when full or
    // when the sample id does not fit the slot's room.
    bool push (const RhythmEvent& event, std::string_view sampleId) noexcept;

    // Starts a new bar: sets its number and context and empties the slots.
    void reset (std::uint64_t bar, const BarContext& barContext) noexcept;

    std::uint64_t absoluteBar() const noexcept { return bar; }
    const BarContext& context() const noexcept { return barContext; }
    std::size_t count() const noexcept { return used; }
    bool empty() const noexcept { return used == 0; }
    bool full() const noexcept { return used == capacity; }

    std::span<const RhythmEvent> events() const noexcept { return { slots.data(), used }; }
    const RhythmEvent& operator[] (std::size_t index) const noexcept { return slots[index]; }
    const RhythmEvent* begin() const noexcept { return slots.data(); }
    const RhythmEvent* end() const noexcept { return slots.data() + used; }

private:
    std::uint64_t bar = 0;
    BarContext barContext;
    std::array<RhythmEvent, capacity> slots;
    std::size_t used = 0;
};
} // namespace veldmoran
