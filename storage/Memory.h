#pragma once

#include <cstddef>

// How much memory the relations of a run may take. Statements whose results would pass it
// are refused before anything is built, as if the allocation had failed, instead of letting
// the process run out of memory.
namespace memory {

// The budget in bytes: three quarters of the machine's memory, or what setBudget chose.
std::size_t budget();

// Sets the budget; 0 restores the default.
void setBudget(std::size_t bytes);

// Refuses (by throwing std::bad_alloc) when `more` bytes on top of `inUse` pass the budget.
void reserve(std::size_t inUse, std::size_t more);

}  // namespace memory
