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

// Ends the run with the given exit status after flushing the output.
[[noreturn]] void endRun(int status);

// Replaces what endRun does after flushing (the default ends the process). A handler must not
// return; the fuzz driver throws to unwind back to its entry point.
using EndRunHandler = void (*)(int status);
void setEndRunHandler(EndRunHandler handler);

}  // namespace console
