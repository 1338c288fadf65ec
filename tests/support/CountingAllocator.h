#pragma once

// Replaces every global allocation function (and, with glibc, malloc and friends) so that a
// test can count the allocations made while `counting` is set. Include in exactly one file of
// a standalone test binary.
//
// Under AddressSanitizer nothing is replaced: its own allocator must serve every allocation
// (operator new replaced over it reaches its malloc through frames it does not expect, and its
// leak and mismatch checks lose track). It reports every allocation, malloc and operator new
// alike, to a hook instead, so the counting holds there as well.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <thread>

namespace
{
std::atomic<bool> counting { false };
// When set, only allocations of this thread count (other threads of the process, such as
// timers and workers, may allocate at any time).
std::atomic<std::thread::id> countingThread {};

[[maybe_unused]] void countOnlyThisThread() noexcept
{
    countingThread.store (std::this_thread::get_id());
}
std::atomic<std::uint64_t> allocations { 0 };

void note() noexcept
{
    if (counting.load (std::memory_order_relaxed)
        && (countingThread.load (std::memory_order_relaxed) == std::thread::id {}
            || countingThread.load (std::memory_order_relaxed) == std::this_thread::get_id()))
        allocations.fetch_add (1, std::memory_order_relaxed);
}

#if defined(__SANITIZE_ADDRESS__)
#define KV_ASAN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_ASAN_ALLOCATOR 1
#endif
#endif

#if defined(__GLIBC__) && ! defined(KV_ASAN_ALLOCATOR) && ! defined(__SANITIZE_THREAD__)
#define KV_HOOK_MALLOC 1
#endif
} // namespace

#if KV_ASAN_ALLOCATOR
// Declared here: GCC ships no <sanitizer/allocator_interface.h>.
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*) (const volatile void*, std::size_t),
                                                           void (*) (const volatile void*));
namespace
{
void noteSanitizerAllocation (const volatile void*, std::size_t) { note(); }
void noteSanitizerRelease (const volatile void*) {}
[[maybe_unused]] const int sanitizerHooks
    = __sanitizer_install_malloc_and_free_hooks (&noteSanitizerAllocation, &noteSanitizerRelease);
} // namespace
#else

#if KV_HOOK_MALLOC
extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void __libc_free (void*);

void* malloc (std::size_t n)
{
    note();
    return __libc_malloc (n);
}
void* calloc (std::size_t a, std::size_t b)
{
    note();
    return __libc_calloc (a, b);
}
void* realloc (void* p, std::size_t n)
{
    note();
    return __libc_realloc (p, n);
}
void* aligned_alloc (std::size_t alignment, std::size_t n)
{
    note();
    return __libc_memalign (alignment, n);
}
void* memalign (std::size_t alignment, std::size_t n)
{
    note();
    return __libc_memalign (alignment, n);
}
int posix_memalign (void** out, std::size_t alignment, std::size_t n)
{
    note();
    void* p = __libc_memalign (alignment, n);
    if (p == nullptr)
        return 12; // ENOMEM
    *out = p;
    return 0;
}
void free (void* p)
{
    __libc_free (p);
}
}
#endif

namespace
{
void* allocate (std::size_t n)
{
    note();
    if (void* p = std::malloc (n == 0 ? 1 : n))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t n, std::align_val_t alignment)
{
    note();
    const auto a = static_cast<std::size_t> (alignment);
    void* p = nullptr;
    if (::posix_memalign (&p, a < sizeof (void*) ? sizeof (void*) : a, n == 0 ? 1 : n) == 0)
        return p;
    throw std::bad_alloc();
}
} // namespace

// The counting happens in note(); malloc itself may also count when hooked, which only
// makes the test stricter (any allocation at all fails it).
void* operator new (std::size_t n) { return allocate (n); }
void* operator new[] (std::size_t n) { return allocate (n); }
void* operator new (std::size_t n, const std::nothrow_t&) noexcept
{
    try { return allocate (n); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t n, const std::nothrow_t&) noexcept
{
    try { return allocate (n); } catch (...) { return nullptr; }
}
void* operator new (std::size_t n, std::align_val_t a) { return allocateAligned (n, a); }
void* operator new[] (std::size_t n, std::align_val_t a) { return allocateAligned (n, a); }
void* operator new (std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try { return allocateAligned (n, a); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try { return allocateAligned (n, a); } catch (...) { return nullptr; }
}
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
#endif
