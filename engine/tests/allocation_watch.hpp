// Allocation watch for one test binary: while an `AllocationWatch` lives, the largest single block and
// the peak of live bytes asked of operator new. Include it in exactly one file of a test binary, since it
// replaces the global operator new and delete.
#pragma once

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

// The replaced operator new hands out malloc blocks, so freeing them with free is right.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace allocation_watch {
inline std::atomic<bool> watching{false};
inline std::atomic<std::size_t> live{0}, peak{0}, largest{0};

inline void note_alloc(void* p, std::size_t n) {
    if (!watching.load(std::memory_order_relaxed)) return;
    const std::size_t now = live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    for (std::size_t old = peak.load(); now > old && !peak.compare_exchange_weak(old, now);) {}
    for (std::size_t old = largest.load(); n > old && !largest.compare_exchange_weak(old, n);) {}
}
inline void note_free(void* p) {
    if (p && watching.load(std::memory_order_relaxed)) live.fetch_sub(std::min(live.load(), malloc_usable_size(p)));
}
}  // namespace allocation_watch

struct AllocationWatch {
    AllocationWatch() {
        allocation_watch::live = 0;
        allocation_watch::peak = 0;
        allocation_watch::largest = 0;
        allocation_watch::watching = true;
    }
    ~AllocationWatch() { allocation_watch::watching = false; }
    std::size_t peak() const { return allocation_watch::peak.load(); }
    std::size_t largest() const { return allocation_watch::largest.load(); }
};

void* operator new(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    allocation_watch::note_alloc(p, n);
    return p;
}
void operator delete(void* p) noexcept {
    allocation_watch::note_free(p);
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    allocation_watch::note_free(p);
    std::free(p);
}
