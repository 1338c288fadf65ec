/*
 * Holds one bar's rhythm events in 128 slots whose sample-id strings have their room reserved at
 * construction. push copies a hit's fields and sample id into the next slot without allocating,
 * and reset starts a new bar by reusing those slots. Copy construction and assignment refill the
 * slots through push, so a copy keeps the reserved room too.
 */
#include "model/BarEventBuffer.h"

namespace veldmoran
{
namespace
{
// Copies every field except sampleId, which push writes into the slot's own string so that its
// reserved room is kept.
void copyHitFields (RhythmEvent& to, const RhythmEvent& from) noexcept
{
    to.id = from.id;
    to.bar = from.bar;
    to.beat = from.beat;
    to.role = from.role;
    to.velocity = from.velocity;
    to.microtiming = from.microtiming;
    to.lockWhole = from.lockWhole;
    to.lockPosition = from.lockPosition;
    to.lockRole = from.lockRole;
    to.lockVelocity = from.lockVelocity;
    to.lockTiming = from.lockTiming;
    to.lockSample = from.lockSample;
    to.lockTexture = from.lockTexture;
    to.lockFx = from.lockFx;
    to.textureBrightness = from.textureBrightness;
    to.textureTransient = from.textureTransient;
    to.textureDecay = from.textureDecay;
    to.textureSaturation = from.textureSaturation;
    to.fxFilterCutoff = from.fxFilterCutoff;
    to.fxDelaySend = from.fxDelaySend;
    to.fxReverbSend = from.fxReverbSend;
    to.fxModulationDepth = from.fxModulationDepth;
}
} // namespace

BarEventBuffer::BarEventBuffer()
{
    // A fresh buffer starts at full intensity.
    barContext.intensity = 1.0;
    for (auto& slot : slots)
        slot.sampleId.reserve (sampleIdRoom);
}

BarEventBuffer::BarEventBuffer (const BarEventBuffer& other) : BarEventBuffer()
{
    *this = other;
}

// Copies into the existing slots so that every slot keeps its reserved room.
BarEventBuffer& BarEventBuffer::operator= (const BarEventBuffer& other)
{
    if (this == &other)
        return *this;

    bar = other.bar;
    barContext = other.barContext;
    // Every event of the source came through push, so each one fits on refill.
    used = 0;
    for (const auto& event : other.events())
        push (event, event.sampleId);
    return *this;
}

bool BarEventBuffer::push (const RhythmEvent& event, std::string_view sampleId) noexcept
{
    // A failed push leaves the slot and the count unchanged.
    if (used >= capacity || sampleId.size() > sampleIdRoom)
        return false;

    auto& slot = slots[used];
    copyHitFields (slot, event);
    // The room is reserved, so this assignment never allocates.
    slot.sampleId.assign (sampleId.data(), sampleId.size());
    ++used;
    return true;
}

void BarEventBuffer::reset (std::uint64_t newBar, const BarContext& newContext) noexcept
{
    bar = newBar;
    barContext = newContext;
    // Older slot contents stay in memory but are hidden, because events() and end() stop at used.
    used = 0;
}
} // namespace veldmoran
