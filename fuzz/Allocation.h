#pragma once

#include <cstddef>
#include <cstdint>

// An operator new and delete that can be made to fail, for the fuzz target and the fault tests.

// While a limit is set, operator new refuses (throws std::bad_alloc for) any single allocation
// larger than it. Zero means no limit. The fuzzer's own allocations happen outside a run, so
// only the shell meets the limit.
void setAllocationLimit(std::size_t bytes);

// Starts counting the allocations of operator new, and makes the nth one counted from now
// throw std::bad_alloc, once (0: none fails, they are only counted).
void failNthAllocation(std::uint64_t n);
// The allocations counted since the last failNthAllocation, and whether the one chosen to
// fail has been reached.
std::uint64_t countedAllocations();
bool allocationFailed();

// While one lives, allocations are neither counted nor failed nor limited: for the bookkeeping
// of a test in the middle of a run.
class UncountedAllocations {
  public:
    UncountedAllocations();
    ~UncountedAllocations();
    UncountedAllocations(const UncountedAllocations&) = delete;
    UncountedAllocations& operator=(const UncountedAllocations&) = delete;
};
