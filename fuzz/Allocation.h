#pragma once

#include <cstddef>

// While a limit is set, the fuzz target's operator new refuses (throws std::bad_alloc for) any
// single allocation larger than it. Zero means no limit. The fuzzer's own allocations happen
// outside a run, so only the shell meets the limit.
void setAllocationLimit(std::size_t bytes);
