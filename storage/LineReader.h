#pragma once

#include <istream>
#include <string>

// What reading one line of a statement stream gave.
enum class LineRead {
    line,     // a line, without its line end
    tooLong,  // a line that does not fit in the memory left; it has been skipped up to its end
    dropped,  // a line given up by the person typing it (Ctrl-C at a terminal); no stream gives it
    end,      // the end of the input, or a read error
};

// Reads the characters up to the next newline into `line` (the newline is removed and nothing
// else is changed; a last line without one is read too). A line that cannot be held whole is
// not given in part: the rest of it is read and dropped, and `line` is left empty. The stream
// keeps badbit among its exceptions afterwards (that is how a failed allocation is told from
// the end of the input). Nothing is printed: the caller reports a line too long.
LineRead readWholeLine(std::istream& in, std::string& line);
