#pragma once

#include <ostream>
#include <string>
#include <string_view>

// The process's standard streams, as the program's run uses them: the shell's one place that
// knows about the process. A Session writes through an Output (storage/Output.h) over
// std::cout, whose buffer prepareProcess replaces.
namespace console {

// Readies the process for faults of its standard streams, before anything is printed:
// - standard input, output and error that were closed are opened on /dev/null, so that no
//   file opened later takes their place (a closed standard output still counts as one that
//   cannot be written);
// - standard output goes through a buffer that remembers the first write that failed, after
//   which output is dropped while the statements go on;
// - SIGPIPE and SIGXFSZ are ignored, so that a reader that went away and a file-size limit
//   arrive as failed writes instead of ending the process.
void prepareProcess();

// Flushes std::cout and gives the exit status of a run that would end with `status`: 1 when
// standard output (once prepareProcess took it) could not be written, after one line on
// standard error naming the error (the first time only).
int finish(int status);

}  // namespace console
