#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class DBEngine;

// The words that Tab may put in place of the word being typed: `line` is the whole line,
// `start` where that word begins in it, `word` what has been typed of it. Statement keywords
// at the start of a line (whatever their case); the next keyword where a statement has one
// (INSERT INTO, VALUES FROM, ...); relation names wherever a relation may stand; the attribute
// names of every relation named anywhere on the line; select, project, rename and <-; the
// database files of the working directory after OPEN and SAVE. A name that would not be one
// token once put in the line (a blank or a control character in it) is never offered, since
// it cannot be quoted. Sorted, without repeats. Only
// reads the engine (and, after OPEN and SAVE, the working directory); prints nothing.
std::vector<std::string> completions(std::string_view line, std::size_t start,
                                     std::string_view word, const DBEngine& engine);
