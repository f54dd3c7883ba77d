/*
 * Cuts a stream into lines by searching a private buffer for '\n': at_ and size_ bound the bytes
 * not yet handed out, and refill replaces them only once they are used up. A line that crosses
 * pieces is gathered in the caller's string piece by piece. If that string cannot grow, skipLine
 * moves on past the line's end and the line is reported as too long.
 */
#include "storage/StreamLines.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <string_view>

namespace {

constexpr std::size_t pieceSize = std::size_t{1} << 16;

}  // namespace

bool StreamLines::atHand() const {
    if (at_ != size_) {
        return true;
    }
    return in_.rdbuf() != nullptr && in_.rdbuf()->in_avail() > 0;
}

bool StreamLines::refill() {
    at_ = 0;
    size_ = 0;
    std::streambuf* const source = in_.rdbuf();
    if (ended_ || source == nullptr) {
        ended_ = true;
        return false;
    }
    try {
        const std::streamsize available = source->in_avail();
        const std::streamsize wanted =
            available > 0 ? std::min<std::streamsize>(available, pieceSize) : 1;
        const std::streamsize got = source->sgetn(buffer_.get(), wanted);
        size_ = got > 0 ? static_cast<std::size_t>(got) : 0;
    } catch (const std::exception&) {
        // A read error: the input ends here, as it does for readWholeLine.
        ended_ = true;
        readFailed_ = true;
        return false;
    }
    if (size_ == 0) {
        ended_ = true;
        return false;
    }
    return true;
}

LineRead StreamLines::skipLine(std::string& line) {
    // Swapping with an empty string gives back the memory the partial line held, which clear()
    // need not do.
    std::string().swap(line);
    while (at_ != size_ || refill()) {
        const char* const start = buffer_.get() + at_;
        const void* const newline = std::memchr(start, '\n', size_ - at_);
        if (newline != nullptr) {
            at_ += static_cast<std::size_t>(static_cast<const char*>(newline) - start) + 1;
            return LineRead::tooLong;
        }
        at_ = size_;
    }
    // The input ended inside the long line; it is still reported as too long, and the following
    // call finds nothing left and returns end.
    return LineRead::tooLong;
}

LineRead StreamLines::next(std::string& line) {
    if (plain_) {
        return readWholeLine(in_, line);
    }
    if (buffer_ == nullptr) {
        if (ended_ || !in_.good()) {
            ended_ = true;
            return LineRead::end;
        }
        buffer_.reset(new (std::nothrow) char[pieceSize]);
        if (buffer_ == nullptr) {
            plain_ = true;
            return readWholeLine(in_, line);
        }
    }
    line.clear();
    // Tells a last line without a line end from no line at all: "a\nb" gives two lines, while
    // "a\n" gives one and then the end.
    bool some = false;
    try {
        while (at_ != size_ || refill()) {
            some = true;
            const char* const start = buffer_.get() + at_;
            const std::size_t held = size_ - at_;
            const auto* const newline = static_cast<const char*>(std::memchr(start, '\n', held));
            if (newline != nullptr) {
                const auto length = static_cast<std::size_t>(newline - start);
                line.append(start, length);
                at_ += length + 1;
                return LineRead::line;
            }
            line.append(start, held);
            at_ = size_;
        }
    } catch (const std::bad_alloc&) {
        // at_ has not moved past the bytes whose append failed, so skipLine searches them again
        // and cannot miss their line end.
        return skipLine(line);
    } catch (const std::length_error&) {
        return skipLine(line);
    }
    // The end of input: a last line without a line end is a line too. A read error ends the
    // input without the line it was in.
    return some && !readFailed_ ? LineRead::line : LineRead::end;
}
