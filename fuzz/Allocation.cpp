// The operator new and delete of the fuzz target and of the fault tests: plain malloc and free,
// with std::bad_alloc thrown when the allocator refuses, the allocation is over the limit of the
// current run, or it is the one a fault test chose to fail.
// AddressSanitizer's own operator new reports a refused allocation as a crash, so without these
// the shell's answer to running out of memory (a message, and the run goes on) could never be
// reached; with them, the run's limit and soft_rss_limit_mb in ASAN_OPTIONS (with
// allocator_may_return_null=1) act like a machine with that much memory.

#include "fuzz/Allocation.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

std::size_t limit = 0;
std::uint64_t counted = 0;
std::uint64_t failing = 0;
bool failed = false;
int paused = 0;

// Refuses the allocations that the limit or the chosen failure stand in the way of.
void admit(std::size_t size) {
    if (paused != 0) {
        return;
    }
    if (limit != 0 && size > limit) {
        throw std::bad_alloc();
    }
    if (failing != 0 && ++counted == failing) {
        failed = true;
        throw std::bad_alloc();
    }
}

void* allocate(std::size_t size) {
    admit(size);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) {
    admit(size);
    const std::size_t align = static_cast<std::size_t>(alignment);
    void* p = nullptr;
    if (posix_memalign(&p, align < sizeof(void*) ? sizeof(void*) : align, size == 0 ? 1 : size) ==
        0) {
        return p;
    }
    throw std::bad_alloc();
}

}  // namespace

void setAllocationLimit(std::size_t bytes) {
    limit = bytes;
}

void failNthAllocation(std::uint64_t n) {
    counted = 0;
    failed = false;
    // Counting goes on past the failure; the largest number stands for "count only".
    failing = n != 0 ? n : UINT64_MAX;
}

std::uint64_t countedAllocations() {
    return counted;
}

bool allocationFailed() {
    return failed;
}

UncountedAllocations::UncountedAllocations() {
    ++paused;
}

UncountedAllocations::~UncountedAllocations() {
    --paused;
}

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocateAligned(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    try {
        return allocateAligned(size, alignment);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    try {
        return allocateAligned(size, alignment);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}
