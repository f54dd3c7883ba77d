#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The fault tests' own versions of the calls that write and put files in place (write to a
// file, fsync, fchmod, linkat, renameat) and of openat. They pass every call on to the system,
// except the one a test chose to fail.
namespace systemCalls {

// Starts counting those calls (writes to standard output and error aside), and makes the nth
// one counted from now fail, once (0: none fails, they are only counted).
void failNth(std::uint64_t n);
// Stops counting and failing.
void stop();
// The names of the calls counted since failNth, in order, and whether the chosen one failed.
const std::vector<std::string>& counted();
bool failed();

// While set, opening a file without a name (O_TMPFILE) fails, as on a file system that cannot
// make one.
void refuseAnonymousFiles(bool refuse);

}  // namespace systemCalls
