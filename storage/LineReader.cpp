#include "storage/LineReader.h"

#include <exception>
#include <limits>
#include <new>
#include <stdexcept>

namespace {

// Drops what was read of a line too long for memory, and the rest of it.
LineRead skipLine(std::istream& in, std::string& line) {
    std::string().swap(line);
    in.clear();
    try {
        in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    } catch (const std::exception&) {
        // A read error while skipping; the next read finds the stream failed.
    }
    return LineRead::tooLong;
}

}  // namespace

LineRead readWholeLine(std::istream& in, std::string& line) {
    if (!in.good()) {
        return LineRead::end;
    }
    // std::getline answers a failed allocation by setting badbit, which would look like the end
    // of the input; with badbit among the stream's exceptions the failure itself comes through.
    if ((in.exceptions() & std::ios::badbit) == 0) {
        in.exceptions(in.exceptions() | std::ios::badbit);
    }
    try {
        std::getline(in, line);
    } catch (const std::bad_alloc&) {
        return skipLine(in, line);
    } catch (const std::length_error&) {
        return skipLine(in, line);
    } catch (const std::exception&) {
        // A read error: the stream stays failed and the input ends here.
        return LineRead::end;
    }
    return in ? LineRead::line : LineRead::end;
}
