/*
 * Replaces the global operator new and both operator delete forms with malloc/free versions that
 * add to a counter while a flag is set. It then builds a one-sound library snapshot and checks
 * that findSample returns that sound for its id and null for an unknown id, with the counter still
 * at zero.
 */
#include <gtest/gtest.h>

#include "library/SampleLibrarySnapshot.h"

#include <atomic>
#include <cstdlib>
#include <new>

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace
{
std::atomic<bool> counting { false };
std::atomic<int> allocations { 0 };
} // namespace

void* operator new (std::size_t size)
{
    if (counting.load())
        allocations.fetch_add (1);
    // malloc(0) may return null, so a zero-byte request is rounded up to one byte instead of
    // reaching the throw.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void operator delete (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }

using namespace veldmoran;

// The audio thread looks sounds up by id; the lookup must not allocate.
TEST (LibrarySnapshot, FindSampleDoesNotAllocate)
{
    auto sound = std::make_shared<PreparedSample>();
    sound->sourcePath = "/sounds/kick.wav";
    sound->id = makeFileSampleId (sound->sourcePath);
    const auto snapshot = buildLibrarySnapshot ({ sound });
    // Both ids are built as strings before counting starts, so only the two lookups fall inside
    // the counted window.
    const std::string present = sound->id;
    const std::string absent = "ffffffffffffffff";

    counting = true;
    const auto* found = snapshot->findSample (present);
    const auto* missing = snapshot->findSample (absent);
    counting = false;

    EXPECT_EQ (found, sound.get());
    EXPECT_EQ (missing, nullptr);
    EXPECT_EQ (allocations.load(), 0);
}
