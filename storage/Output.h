#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

#include "storage/Interrupt.h"

// The output of one run. Everything a statement prints goes through the Output that its run
// (a Session) owns and hands down by reference; nothing in storage/, engine/ or language/
// keeps a stream of its own. The stream is flushed only by its owner (the shell flushes when
// it is about to wait for input and when the run ends), so large outputs stay cheap.
class Output {
  public:
    explicit Output(std::ostream& stream) : stream_(&stream) {}

    // Writes text as it is, straight into the stream's buffer. A stream that takes less than
    // all of it is put in its bad state. A stream that throws passes the exception on.
    void write(std::string_view text);
    // Writes text, then a line end.
    void line(std::string_view text) {
        write(text);
        write("\n");
    }
    // Whether the last byte written was a line end (or nothing was written yet): a note that
    // follows an open message (one without its line end) must start a line of its own.
    bool atLineStart() const { return atLineStart_; }
    void flush() { stream_->flush(); }
    std::ostream& stream() { return *stream_; }
    // The stop that the displays look at when they write (storage/Interrupt.h); none unless
    // the run's Session gives one.
    void watchStop(interrupt::Watch stop) { stop_ = stop; }
    const interrupt::Watch& stop() const { return stop_; }

  private:
    std::ostream* stream_;
    bool atLineStart_ = true;
    interrupt::Watch stop_;
};

// Text gathered and written to an Output in large pieces, for output made of many small ones
// such as the cells of a relation. The writer ends with flush(): what is left when it goes out
// of scope without one (a statement stopped by an exception) is dropped, since writing can
// throw and a destructor must not.
class BufferedWriter {
  public:
    explicit BufferedWriter(Output& output) : output_(output) { buffer_.reserve(flushSize); }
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
    // Also a safe point of a stop (the Output's Watch), before anything more is written.
    void flush() {
        output_.stop().check();
        output_.write(buffer_);
        buffer_.clear();
    }

  private:
    static constexpr std::size_t flushSize = std::size_t{1} << 16;
    Output& output_;
    std::string buffer_;
};
