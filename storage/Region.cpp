/*
 * Places a reference-counted header and its pieces in one block: obtain builds it, take hands out
 * pieces by advancing an offset, and the drop that brings the count to zero frees everything.
 */
#include "storage/Region.h"

#include <cassert>
#include <limits>
#include <new>

namespace {

// The header stands at the start of the memory, the pieces after it.
constexpr std::size_t headerBytes = Region::roundUp(sizeof(Region), Region::alignment);

}  // namespace

Region* Region::obtain(std::size_t bytes) {
    // Keeps the rounding and the header's addition below from wrapping round to a small length.
    if (bytes > std::numeric_limits<std::size_t>::max() / 2) {
        throw std::bad_alloc();
    }
    const std::size_t length = headerBytes + roundUp(bytes, alignment);
    void* memory = ::operator new(length);
    return new (memory) Region(static_cast<char*>(memory) + headerBytes, length - headerBytes);
}

void Region::drop(Region* region) noexcept {
    if (region == nullptr || --region->refs_ != 0) {
        return;
    }
    region->~Region();
    ::operator delete(region);
}

void* Region::take(std::size_t bytes) noexcept {
    bytes = roundUp(bytes, alignment);
    assert(bytes <= room());
    char* const piece = pieces_ + used_;
    used_ += bytes;
    return piece;
}
