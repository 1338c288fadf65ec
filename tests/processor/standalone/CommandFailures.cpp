// Replaces global operator new so that the n-th allocation inside a command
// throws: every generation and edit command must catch it, leave the groove
// and seed as they were and say so.

#include "processor/VeldmoranAudioProcessor.h"
#include "support/LibraryFixtures.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <thread>

namespace
{
std::atomic<bool> armed { false };
std::atomic<long> remaining { 0 };
std::atomic<bool> fired { false };
// Only the command's own thread fails: the processor's timer and workers allocate at any time,
// and a failure injected there would end the process instead of testing the command.
std::atomic<std::thread::id> armedThread {};

void* allocate (std::size_t n)
{
    if (armed.load (std::memory_order_relaxed) && armedThread.load (std::memory_order_relaxed) == std::this_thread::get_id()
        && remaining.fetch_sub (1) == 0)
    {
        armed.store (false);
        fired.store (true);
        throw std::bad_alloc();
    }
    if (void* p = std::malloc (n == 0 ? 1 : n))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t n) { return allocate (n); }
void* operator new[] (std::size_t n) { return allocate (n); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
// The standard library's own nothrow forms call the forms above; AddressSanitizer serves them
// from its allocator instead, which the delete above would then free with the wrong call.
void* operator new (std::size_t n, const std::nothrow_t&) noexcept
{
    try { return allocate (n); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t n, const std::nothrow_t&) noexcept
{
    try { return allocate (n); } catch (...) { return nullptr; }
}
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }

using namespace veldmoran;

namespace
{
struct Command
{
    const char* name;
    const char* failureText;
    std::function<void (VeldmoranAudioProcessor&, std::uint64_t hitId)> run;
    std::uint64_t hitBar = 0; // the command works on the first hit of this bar
};

RhythmEvent firstHitOfBar (VeldmoranAudioProcessor& processor, std::uint64_t bar)
{
    BarEventBuffer buffer;
    processor.getPublishedRhythm()->recipe->renderBar (bar, buffer);
    return buffer[0];
}
} // namespace

TEST (CommandFailures, EveryAllocationFailureLeavesTheGrooveAsItWas)
{
    const Command commands[] = {
        { "new groove", "New groove failed safely / groove unchanged", [] (auto& p, auto) { p.generateNewGroove(); } },
        { "free random", "Free random groove failed safely / groove unchanged",
          [] (auto& p, auto) { p.generateFreeRandomGroove(); } },
        { "variation", "Variation failed safely / groove unchanged",
          [] (auto& p, auto) { p.generateVariation (VariationFamily::Broken, 2); } },
        { "sound", "Hit edit failed safely / groove unchanged",
          [] (auto& p, auto id) { p.assignHitSample (id, 1, 1); }, 1 },
        { "erase", "Hit edit failed safely / groove unchanged",
          [] (auto& p, auto id) { p.eraseGrooveHit (id, 2); }, 2 },
        { "draw", "Hit edit failed safely / groove unchanged",
          [] (auto& p, auto) {
              const DrawnGroovePoint point { 3, 1.25, 2, 0.7f };
              p.drawGroovePoints (&point, 1);
          } },
        { "keep", "Hit edit failed safely / groove unchanged",
          [] (auto& p, auto id) { p.toggleKeepHit (id, 0); }, 0 },
    };

    for (const auto& command : commands)
    {
        SCOPED_TRACE (command.name);
        test::TempFolder folder;
        VeldmoranAudioProcessor processor (folder.get().getFullPathName());
        processor.publishLibrary (test::makeLibrary ({ test::makeSound ("a", test::makeFeatures (0.1f)),
                                                       test::makeSound ("b", test::makeFeatures (0.9f)) }));

        int failures = 0;
        // Every one of the first allocations, then a widening sample of the later ones.
        for (long n = 0; n < 1000000; n += n < 256 ? 1 : n / 16)
        {
            const auto hitId = firstHitOfBar (processor, command.hitBar).id;
            const auto before = processor.getPublishedRhythm();
            const auto seed = processor.getSeed();
            processor.setStatusText ("before");

            fired = false;
            remaining = n;
            armedThread = std::this_thread::get_id();
            armed = true;
            EXPECT_NO_THROW (command.run (processor, hitId));
            armed = false;

            if (! fired)
                break; // the command ran through
            if (processor.getPublishedRhythm() != before)
                continue; // failed after publishing: the change stands
            ++failures;
            ASSERT_EQ (processor.getSeed(), seed) << "allocation " << n;
            const auto status = processor.getStatusText();
            ASSERT_TRUE (status == command.failureText || status == "before") << status << " at allocation " << n;
        }
        EXPECT_GT (failures, 0);
        EXPECT_NE (processor.getStatusText(), "before"); // the last run succeeded and said so
    }
}
