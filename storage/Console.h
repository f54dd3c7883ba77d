#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "storage/Interrupt.h"

// Everything the system prints goes through out(). Standard output is flushed only when the
// shell is about to wait for input and when the run ends, so large outputs stay cheap.
namespace console {

// The stream all output goes to: standard output, or the one setOutput chose.
std::ostream& out();

// Redirects all output (tests and the fuzz driver use this); nullptr restores standard output.
void setOutput(std::ostream* stream);

// Writes text as it is. A stream that takes less than all of it is put in its bad state.
void write(std::string_view text);

// Writes text, then a line end.
void line(std::string_view text);

// Text gathered and written (through write) in large pieces, for output made of many small
// ones such as the cells of a relation. The writer ends with flush(): what is left when it goes
// out of scope without one (a statement stopped by an exception) is dropped, since writing
// can throw where a handler stops the run and a destructor must not.
class BufferedWriter {
  public:
    BufferedWriter() { buffer_.reserve(flushSize); }
    ~BufferedWriter() = default;
    BufferedWriter(const BufferedWriter&) = delete;
    BufferedWriter& operator=(const BufferedWriter&) = delete;

    void text(std::string_view t) {
        buffer_ += t;
        if (buffer_.size() >= flushSize) {
            flush();
        }
    }
    // The text, then a line end.
    void line(std::string_view t) {
        buffer_ += t;
        buffer_ += '\n';
        if (buffer_.size() >= flushSize) {
            flush();
        }
    }
    void repeat(char c, std::size_t count) { buffer_.append(count, c); }
    // Also a safe point of a stop (interrupt::check), before anything more is written.
    void flush() {
        interrupt::check();
        write(buffer_);
        buffer_.clear();
    }

  private:
    static constexpr std::size_t flushSize = std::size_t{1} << 16;
    std::string buffer_;
};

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

// Ends the run with the given exit status (through finish) after flushing the output. Every
// error that ends the run comes through here, so a handler can turn it into an unwind.
[[noreturn]] void endRun(int status);

// Replaces what endRun does after flushing (the default ends the process). A handler must not
// return; the fuzz driver, the tests and --keep-going throw to unwind back to their caller.
using EndRunHandler = void (*)(int status);
void setEndRunHandler(EndRunHandler handler);

}  // namespace console
