#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

namespace veldmoran
{
// Lets an offline render wait for the sounds a state restore is still importing, so a bounce
// started right after a project opens is not rendered silent. Real-time playback never waits.
//
// The import worker publishes the library itself (under the processor mutex and the publish
// mutex) and only then releases the wait, so the audio thread needs neither the message thread
// nor any of the processor's locks: it blocks on this object's event alone.
class RestoreImportWait
{
public:
    // A host that renders offline may wait this long in all for one restore, then gets what is
    // loaded by then.
    static constexpr double budgetMilliseconds = 30000.0;

    enum class Outcome
    {
        nothingAwaited, // no restore import outstanding
        landed,         // released: the import landed or will never land
        interrupted,    // interrupt() ended the wait
        budgetSpent     // this restore's budget is used up
    };

    explicit RestoreImportWait (double budgetMs = budgetMilliseconds) noexcept : budget (budgetMs) {}
    RestoreImportWait (const RestoreImportWait&) = delete;
    RestoreImportWait& operator= (const RestoreImportWait&) = delete;

    // A restore is about to queue an import of its sounds.
    void expect() noexcept;
    // That import has landed, or it never will (cancelled, superseded, workers stopped).
    void release() noexcept;
    // Ends the current wait without forgetting the import (resources released, shutdown).
    void interrupt() noexcept;

    // Audio thread, only while rendering offline: blocks while the expected import has not
    // landed, within what is left of the restore's budget. No lock of the processor, no
    // allocation, no exception.
    Outcome waitForImport() noexcept;

    bool isExpecting() const noexcept { return expected.load() != 0; }
    // True while the audio thread is blocked in waitForImport.
    bool isWaiting() const noexcept { return waiting.load(); }

private:
    const double budget;
    std::atomic<std::uint64_t> expected { 0 }; // ticket of the awaited import, 0 for none
    std::atomic<std::uint64_t> tickets { 0 };
    std::atomic<std::uint64_t> interruptions { 0 };
    std::atomic<bool> waiting { false };
    juce::WaitableEvent landed; // auto-reset; signalled on every release and interruption

    // Audio thread only.
    std::uint64_t budgetTicket = 0;
    double budgetLeftMilliseconds = 0.0;
};
} // namespace veldmoran
