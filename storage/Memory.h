#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// How much memory the relations of a run may take. Statements whose results would pass it
// are refused before anything is built, as if the allocation had failed, instead of letting
// the process run out of memory (or be killed for it). Each engine owns its Budget, which its
// Session sets; nothing here prints or ends the run.
namespace memory {

// The control groups of the process that set a limit; see detail::controlGroups.
struct ControlGroup {
    std::string directory;
    bool version2 = false;
};

class Budget {
  public:
    // The bytes the process may still take, measured now: the smallest of the machine's share
    // (detail::machineBudget, found at the first measure), the address-space limit, the
    // data-segment limit and the room left in each memory control group the process belongs to,
    // each less what the process (or the group) already uses. With set, the chosen number instead.
    std::size_t bytes();

    // Sets a fixed budget for the relations of the catalog (the page, and tests); 0 restores
    // the measured one.
    void set(std::size_t bytes) { chosen_ = bytes; }

    // Checks, and only checks, that `more` bytes would fit; allocates and keeps nothing but
    // what a first measure finds. Refuses by throwing std::bad_alloc when they would not: with
    // a chosen budget, on top of `inUse` bytes of the catalog; otherwise in what the process
    // may still take, which already counts the catalog (and everything else the process uses).
    void requireRoom(std::size_t inUse, std::size_t more);

  private:
    std::size_t measure();

    // The budget set, or 0 for the measured one.
    std::size_t chosen_ = 0;
    // The last measure, and the bytes granted by requireRoom since then.
    std::size_t measured_ = 0;
    std::size_t granted_ = 0;
    // Found at the first measure: the machine's share, and the groups of
    // the process that set a limit (a group's limit is set when it is made, and reading the
    // files of the others at every measure would cost more than it tells).
    bool known_ = false;
    std::size_t machine_ = 0;
    std::vector<ControlGroup> groups_;
};

namespace detail {

// The directories of the memory control groups that hold the process, innermost first, found
// from the text of /proc/self/mountinfo and of /proc/self/cgroup: the group of version 2 and
// the one of version 1 with the memory controller, each with the groups above it up to the
// root of its mount.
std::vector<ControlGroup> controlGroups(std::string_view mountinfo, std::string_view cgroups);

// The share of the machine's memory a run may hold, from the text of /proc/meminfo and what
// the process holds (`resident` bytes) when it is first measured: the smaller of three
// quarters of MemTotal and half of MemAvailable on top of `resident`, so that a session on a
// machine that others use leaves them what they had. Without MemAvailable, three quarters of
// MemTotal; without MemTotal, the largest size.
std::size_t machineBudget(std::string_view meminfo, std::size_t resident);

// The room left in the tightest of these groups: its limit less its usage, not counting the
// file cache it could give back. The largest size when no group sets a limit.
std::size_t controlGroupRoom(const std::vector<ControlGroup>& groups);

}  // namespace detail

}  // namespace memory
