#include "storage/LineReader.h"

#include <exception>
#include <limits>
#include <new>
#include <stdexcept>

LineRead readLine(std::istream& in, std::string& line) {
    if (!in.good()) {
        return LineRead::end;
    }
    // std::getline answers a failed allocation by setting badbit, which would look like the end
    // of the input; with badbit among the stream's exceptions the failure itself comes through.
    const std::ios::iostate exceptions = in.exceptions();
    bool tooLong = false;
    try {
        in.exceptions(exceptions | std::ios::badbit);
        std::getline(in, line);
    } catch (const std::bad_alloc&) {
        tooLong = true;
    } catch (const std::length_error&) {
        tooLong = true;
    } catch (const std::exception&) {
        // A read error: the stream stays failed and the input ends here.
    }
    if (tooLong) {
        in.clear();
    }
    in.exceptions(exceptions);
    if (tooLong) {
        std::string().swap(line);
        in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        return LineRead::tooLong;
    }
    return in ? LineRead::line : LineRead::end;
}
