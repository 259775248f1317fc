#pragma once
// Counts every heap allocation of the test program. Include it from exactly one source file of a
// program: it replaces the global operator new and delete.

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> Allocations{0};
}

// Never inlined: g++ takes an inlined delete's free() of what this new returned for a mismatched pair.
[[gnu::noinline]] void* operator new(std::size_t n) {
    Allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
