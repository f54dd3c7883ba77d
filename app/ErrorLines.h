#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The lines that the program writes on standard error about its history file and its dump,
// in one place (docs/files.md lists them). Each is one line, ended by a line end.
namespace errorLines {

inline std::string quoted(std::string_view name) {
    std::string text = "'";
    text.append(name);
    text += '\'';
    return text;
}

// The history file cannot be used (opened, or it is no regular file); `why` says why.
inline std::string historyUnusable(std::string_view file, std::string_view why) {
    return "dbms: cannot use " + quoted(file) + " as the history file: " + std::string(why) + "\n";
}

// Only the last `lines` lines of the history file fitted in memory.
inline std::string historyReadInPart(std::string_view file, std::size_t lines) {
    return "dbms: the history file " + quoted(file) + " does not fit in memory; only its last " +
           std::to_string(lines) + " lines were read\n";
}

// The same, when even that line does not fit in memory.
inline constexpr const char* historyReadInPartShort =
    "dbms: the history file does not fit in memory; only its last lines were read\n";

// The dump file could not be written whole: a write failed or memory ran out.
inline std::string dumpNotWritten(std::string_view file) {
    return "dbms: could not write the dump to " + quoted(file) + "; the file is as it was\n";
}

// The dump on standard output (--dump -) did not fit in memory and was cut short.
inline constexpr std::string_view dumpCutShort =
    "dbms: the dump on standard output is cut short: the catalog does not fit in memory\n";

}  // namespace errorLines
