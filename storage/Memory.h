#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// How much memory the relations of a run may take. Statements whose results would pass it
// are refused before anything is built, as if the allocation had failed, instead of letting
// the process run out of memory (or be killed for it). The budget is the process's: one for
// the run, whatever engine asks. Nothing here prints or ends the run.
namespace memory {

// The bytes the process may still take, measured now: the smallest of three quarters of the
// machine's memory, the address-space limit, the data-segment limit and the room left in each
// memory control group the process belongs to, each less what the process (or the group)
// already uses. With setBudget, the chosen number instead.
std::size_t budget();

// Sets a fixed budget for the relations of the catalog (the page, and tests); 0 restores the
// measured one.
void setBudget(std::size_t bytes);

// Checks, and only checks, that `more` bytes would fit; allocates and keeps nothing. Refuses
// by throwing std::bad_alloc when they would not: with a chosen budget, on top of `inUse`
// bytes of the catalog; otherwise in what the process may still take, which already counts
// the catalog (and everything else the process uses).
void requireRoom(std::size_t inUse, std::size_t more);

namespace detail {

// The directories of the memory control groups that hold the process, innermost first, found
// from the text of /proc/self/mountinfo and of /proc/self/cgroup: the group of version 2 and
// the one of version 1 with the memory controller, each with the groups above it up to the
// root of its mount.
struct ControlGroup {
    std::string directory;
    bool version2 = false;
};
std::vector<ControlGroup> controlGroups(std::string_view mountinfo, std::string_view cgroups);

// The room left in the tightest of these groups: its limit less its usage, not counting the
// file cache it could give back. The largest size when no group sets a limit.
std::size_t controlGroupRoom(const std::vector<ControlGroup>& groups);

}  // namespace detail

}  // namespace memory
