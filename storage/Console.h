#pragma once

#include <ostream>
#include <string_view>

// Everything the system prints goes through out(). Standard output is flushed only when the
// shell is about to wait for input and when the run ends, so large outputs stay cheap.
namespace console {

std::ostream& out();

// Redirects all output (tests and the fuzz driver use this); nullptr restores standard output.
void setOutput(std::ostream* stream);

// Writes text as it is.
void write(std::string_view text);

// Writes text, then a line end.
void line(std::string_view text);

// Readies the process for faults of its standard streams, before anything is printed:
// - standard input, output and error that were closed are opened on /dev/null, so that no
//   file opened later takes their place (a closed standard output still counts as one that
//   cannot be written);
// - standard output goes through a buffer that remembers the first write that failed, after
//   which output is dropped while the statements go on;
// - SIGPIPE and SIGXFSZ are ignored, so that a reader that went away and a file-size limit
//   arrive as failed writes instead of ending the process.
void prepareProcess();

// Flushes the output and gives the exit status of a run that would end with `status`: 1 when
// standard output (once prepareProcess took it) could not be written, after one line on
// standard error naming the error (the first time only).
int finish(int status);

// Ends the run with the given exit status (through finish) after flushing the output.
[[noreturn]] void endRun(int status);

// Replaces what endRun does after flushing (the default ends the process). A handler must not
// return; the fuzz driver throws to unwind back to its entry point.
using EndRunHandler = void (*)(int status);
void setEndRunHandler(EndRunHandler handler);

}  // namespace console
