#pragma once

#include <cstddef>

// One allocation for many pieces whose sizes are known before they are written: the chunks of
// cells of a large result, each with its header, offsets and text, one after another. A region
// is shared: each piece taken from it holds a reference (hold), and the memory goes back when
// the last reference is dropped. Nothing here prints.
//
// The memory comes from operator new. Regions mapped on their own and marked for the system's
// large pages (2 MiB) were measured too: they take one page fault per 2 MiB instead of per
// 4 KiB, but where fresh large pages are slow to come by (a virtual machine whose host takes
// free memory back) they cost more than they save, and memory that operator new hands out
// again after a result has gone costs no fault at all.
class Region {
  public:
    // Every piece starts at a multiple of this.
    static constexpr std::size_t alignment = alignof(std::max_align_t);

    // n rounded up to a multiple of `step`, a power of two (n must leave room for it).
    static constexpr std::size_t roundUp(std::size_t n, std::size_t step) {
        return (n + step - 1) & ~(step - 1);
    }

    // A region with room for `bytes` bytes of pieces, holding one reference, the caller's.
    // Throws std::bad_alloc when there is no memory for it.
    static Region* obtain(std::size_t bytes);
    // Adds a reference.
    void hold() noexcept { ++refs_; }
    // Drops a reference; the last one gives the memory back. Null is ignored.
    static void drop(Region* region) noexcept;

    // Bytes still free for pieces.
    std::size_t room() const noexcept { return size_ - used_; }
    // The next `bytes` bytes (rounded up to a multiple of `alignment`), which must fit in room().
    // The memory is uninitialised.
    void* take(std::size_t bytes) noexcept;

    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;

  private:
    Region(char* pieces, std::size_t size) noexcept : pieces_(pieces), size_(size) {}
    ~Region() = default;

    std::size_t refs_ = 1;
    // Where the pieces start, after this header; bytes for pieces, and of them taken.
    char* pieces_ = nullptr;
    std::size_t size_ = 0;
    std::size_t used_ = 0;
};
