// Rendering a bar runs on the audio thread: it must not allocate. This binary
// replaces every global operator new and delete and counts the calls made
// while a render is under watch.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "../LongFormTestSupport.h"

namespace
{
// Set only while countAllocations runs its work, so allocations made by the test framework and by
// setup are not counted.
std::atomic<bool> watching { false };
// Reset and read only by countAllocations; atomic so operators called from any thread can count.
std::atomic<long> allocations { 0 };
std::atomic<long> deallocations { 0 };

// Backs every replaced operator new: counts while watching, then takes malloc for ordinary
// alignment and posix_memalign for larger alignment, so all blocks can go back through free.
void* allocate (std::size_t size, std::size_t alignment, bool nothrow)
{
    if (watching.load (std::memory_order_relaxed))
        allocations.fetch_add (1, std::memory_order_relaxed);
    // Asking for one byte makes a zero-size request still return a non-null pointer, as operator
    // new requires.
    if (size == 0)
        size = 1;
    void* p = nullptr;
    if (alignment <= alignof (std::max_align_t))
        p = std::malloc (size);
    else if (posix_memalign (&p, alignment, size) != 0)
        p = nullptr;
    // Throwing forms report failure with bad_alloc; the nothrow forms return nullptr.
    if (p == nullptr && ! nothrow)
        throw std::bad_alloc();
    return p;
}

void release (void* p) noexcept
{
    // Deleting a null pointer is not counted as a deallocation.
    if (p != nullptr && watching.load (std::memory_order_relaxed))
        deallocations.fetch_add (1, std::memory_order_relaxed);
    // free accepts blocks from both malloc and posix_memalign, so this one function backs every
    // delete form.
    std::free (p);
}

// The alignment the plain forms pass, which keeps them on the malloc path.
constexpr std::size_t plain = alignof (std::max_align_t);
} // namespace

// clang-format off
void* operator new (std::size_t n) { return allocate (n, plain, false); }
void* operator new[] (std::size_t n) { return allocate (n, plain, false); }
void* operator new (std::size_t n, const std::nothrow_t&) noexcept { return allocate (n, plain, true); }
void* operator new[] (std::size_t n, const std::nothrow_t&) noexcept { return allocate (n, plain, true); }
// The aligned forms pass their alignment on, so over-aligned requests reach posix_memalign and are
// counted like the rest.
void* operator new (std::size_t n, std::align_val_t a) { return allocate (n, static_cast<std::size_t> (a), false); }
void* operator new[] (std::size_t n, std::align_val_t a) { return allocate (n, static_cast<std::size_t> (a), false); }
void* operator new (std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate (n, static_cast<std::size_t> (a), true); }
void* operator new[] (std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate (n, static_cast<std::size_t> (a), true); }
// Every delete form, sized, aligned or nothrow, ignores the size and alignment and frees through
// release.
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }
// clang-format on

namespace veldmoran
{
namespace
{
using test::makeHouseRecipe;
using test::makeOverride;
using test::makeSettings;

// Counts the allocations and deallocations that `work` makes.
template <typename Work>
std::pair<long, long> countAllocations (Work&& work)
{
    // Counters are reset before watching starts and read after it stops, so only calls made inside
    // work are counted; the pair is allocations, then deallocations.
    allocations = 0;
    deallocations = 0;
    watching = true;
    work();
    watching = false;
    return { allocations.load(), deallocations.load() };
}

struct Case
{
    // Also chooses which extra expectations RenderingABarNeverAllocates applies.
    std::string name;
    LongFormRhythmRecipe recipe;
    // Absolute bar indices rendered for this recipe, in order.
    std::vector<std::uint64_t> bars;
};

std::vector<Case> makeCases()
{
    std::vector<Case> cases;
    // Bars 0..39 are shared by the ordinary cases.
    std::vector<std::uint64_t> firstBars;
    for (std::uint64_t b = 0; b < 40; ++b)
        firstBars.push_back (b);

    // Every groove family in DNA mode, at evolution 0 and at 1.
    for (const auto family : test::allGrooveFamilies)
        for (const double evolution : { 0.0, 1.0 })
            cases.push_back ({ std::string ("dna ") + std::string (grooveFamilyName (family)),
                               makeHouseRecipe (makeSettings (family, LongFormMode::Dna, 0.8, evolution)),
                               firstBars });

    // Free-random mode at activity 0, 0.5 and 1.
    for (const double activity : { 0.0, 0.5, 1.0 })
        cases.push_back ({ "free random",
                           makeHouseRecipe (makeSettings (GrooveFamily::Balanced, LongFormMode::FreeRandom, activity,
                                                          1.0)),
                           firstBars });

    // Built from makeDenseDna (1024); the render test expects buffer.full() to be true on each of
    // its four bars.
    cases.push_back ({ "full bar", LongFormRhythmRecipe (test::makeDenseDna (1024), 9,
                                                         makeSettings (GrooveFamily::Rolling, LongFormMode::Dna, 1.0,
                                                                       1.0),
                                                         {}),
                       { 0, 1, 7, 15 } });

    std::vector<LongFormOverride> overrides;
    // Eight bars with forty overrides each, ids from 1000 and beats k/10 (0.0 to 3.9); sample ids
    // alternate between 256 and 12 characters, so copying the long ones into new strings during a
    // render would allocate.
    for (std::uint64_t bar = 0; bar < 8; ++bar)
    {
        for (std::uint64_t k = 0; k < 40; ++k)
        {
            auto o = makeOverride (bar, 1000 + k, static_cast<double> (k) / 10.0, RhythmRole::Percussion,
                                   k % 3 == 0, k % 5 == 0);
            o.event.sampleId = std::string (k % 2 == 0 ? 256 : 12, static_cast<char> ('a' + k % 26));
            overrides.push_back (o);
        }
    }
    const auto withOverrides = makeHouseRecipe (makeSettings (GrooveFamily::FillDriven), 1, overrides);
    // Kept and suppressed overrides of real generated hits too.
    BarEventBuffer probe;
    // This render runs outside countAllocations, so its allocations are not counted; each
    // collected hit becomes an override with a new sample id, every second one suppressed.
    withOverrides.renderBar (2, probe);
    for (std::size_t i = 0; i < probe.count(); ++i)
    {
        LongFormOverride o;
        o.absoluteBar = 2;
        o.event = probe[i];
        o.event.sampleId = "kept sound";
        o.suppressed = i % 2 == 1;
        overrides.push_back (o);
    }
    cases.push_back ({ "overrides", makeHouseRecipe (makeSettings (GrooveFamily::FillDriven), 1, overrides),
                       { 0, 1, 2, 3, 4, 5, 6, 7, 8 } });
    cases.push_back ({ "overrides free", makeHouseRecipe (makeSettings (GrooveFamily::Balanced,
                                                                          LongFormMode::FreeRandom, 1.0, 0.5),
                                                            1, overrides),
                       { 0, 1, 2, 3, 7 } });

    // Bars at 2^40, just past 2^63 and the two largest uint64 values, so bar arithmetic is
    // exercised at the top of its range.
    const std::vector<std::uint64_t> farBars { 1ull << 40, (1ull << 63) + 15, ~0ull - 1, ~0ull };
    for (const auto mode : { LongFormMode::Dna, LongFormMode::FreeRandom })
        cases.push_back ({ "endless far", makeHouseRecipe (makeSettings (GrooveFamily::PercussionLed, mode, 0.7, 0.9,
                                                                         0)),
                           farBars });

    // The render test does not require hits from this case.
    cases.push_back ({ "beyond the length",
                       makeHouseRecipe (makeSettings (GrooveFamily::Broken, LongFormMode::Dna, 0.5, 0.5, 8)),
                       { 7, 8, 9, ~0ull } });
    return cases;
}

TEST (LongFormNoAllocTest, TheCounterSeesAllocations)
{
    // A vector of 100 ints and an over-aligned array each make one allocation and one release, so
    // both the plain and the aligned paths are shown to be counted.
    const auto [made, freed] = countAllocations ([] {
        std::vector<int> v (100);
        auto* p = new (std::align_val_t (64)) double[4];
        ::operator delete[] (p, std::align_val_t (64));
        EXPECT_EQ (v.size(), 100u);
    });
    EXPECT_EQ (made, 2);
    EXPECT_EQ (freed, 2);
}

TEST (LongFormNoAllocTest, RenderingABarNeverAllocates)
{
    const auto cases = makeCases();
    // Built once, outside the watch, and reused for every render, so only allocations inside
    // renderBar can be counted.
    BarEventBuffer buffer;
    for (const auto& c : cases)
    {
        std::size_t hits = 0;
        std::size_t full = 0;
        // All of a case's bars render inside one watch; hits and full are summed to prove the
        // renders produced events.
        const auto [made, freed] = countAllocations ([&] {
            for (const auto bar : c.bars)
            {
                c.recipe.renderBar (bar, buffer);
                hits += buffer.count();
                full += buffer.full() ? 1 : 0;
            }
        });
        EXPECT_EQ (made, 0) << c.name;
        EXPECT_EQ (freed, 0) << c.name;
        // Only this case may render no hits at all.
        if (c.name != "beyond the length")
        {
            EXPECT_GT (hits, 0u) << c.name;
        }
        if (c.name == "full bar")
        {
            // Every bar of the full-bar case must fill the buffer, and filling it must not
            // allocate either.
            EXPECT_EQ (full, c.bars.size());
        }
    }
}

TEST (LongFormNoAllocTest, HelpersNeverAllocate)
{
    const auto recipe = makeHouseRecipe (makeSettings (GrooveFamily::Minimal));
    // The recipe and the position reference are taken before watching starts, so building them is
    // not counted.
    const auto& position = recipe.dna().positions[3];
    double sink = 0.0;
    // Each helper is called 64 times under watch, with bar as seed, bar and step, so results vary
    // and each path runs.
    const auto [made, freed] = countAllocations ([&] {
        for (std::uint64_t bar = 0; bar < 64; ++bar)
        {
            const auto c = computeBarContext (recipe, bar);
            sink += familyShapedChance (recipe, c, position, RhythmRole::Ghost, 0.4);
            sink += shouldPlaceHit (recipe, c, position, RhythmRole::Subdivision) ? 1.0 : 0.0;
            sink += static_cast<double> (chooseFreeRole (recipe, bar, bar % 32));
            sink += static_cast<double> (pickNextGrooveFamily (bar, RandomTag::newGroove, GrooveFamily::Pocket));
            auto s = makeSeededRandom (bar, 53, 0);
            sink += sampleWeightedValueStrict (recipe.dna().velocityDistributions[0], s, 0.5);
            sink += static_cast<double> (flooredRatio (static_cast<double> (bar), 3.0));
            sink += recipe.hasBar (bar) ? 1.0 : 0.0;
            sink += recipe.findOverride (bar, 1) == nullptr ? 1.0 : 0.0;
        }
    });
    EXPECT_EQ (made, 0);
    EXPECT_EQ (freed, 0);
    // sink above zero shows the helper results were used and not all zero.
    EXPECT_GT (sink, 0.0);
}
} // namespace
} // namespace veldmoran
