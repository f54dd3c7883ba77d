#pragma once

#include <cstddef>
#include <istream>
#include <memory>
#include <string>

#include "storage/LineReader.h"

// Reads the lines of a stream as readWholeLine does, giving the same lines, the same
// LineRead for each and the same end, but taking the stream's bytes a large piece at a time
// into a buffer of its own and finding each line end there, instead of going through the
// stream once per line. A piece is never more than the stream has at hand (in_avail, else
// one byte, which waits for input as a line read would), so a pipe that sends a line and
// waits for the answer is answered. Once it has read, it is the stream's only reader. When
// its buffer cannot be had, it reads with readWholeLine instead. Nothing is printed.
class StreamLines {
  public:
    explicit StreamLines(std::istream& in) : in_(in) {}

    // Whether the next line is at hand without waiting for input: some of it has been taken
    // from the stream already, or the stream has bytes at hand.
    bool atHand() const;
    // The next line into `line` (see readWholeLine).
    LineRead next(std::string& line);

  private:
    // Takes the next piece of the stream after the bytes held; false at the end of input or on
    // a read error.
    bool refill();
    // Drops the rest of a line too long for memory, up to its line end.
    LineRead skipLine(std::string& line);

    std::istream& in_;
    std::unique_ptr<char[]> buffer_;
    std::size_t at_ = 0;
    std::size_t size_ = 0;
    // Whether the buffer could not be had (the stream is then read by readWholeLine), and
    // whether the input has ended.
    bool plain_ = false;
    bool ended_ = false;
    bool readFailed_ = false;
};
