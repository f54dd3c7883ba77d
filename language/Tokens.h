#pragma once

#include <span>
#include <string_view>
#include <vector>

// A statement's tokens, consumed from the front. The views point into the statement line, which
// must outlive them.
using TokenList = std::span<const std::string_view>;

// The tokens of `line`: its runs of characters other than the blanks of storage/Blank.h, in
// order. Prints nothing.
std::vector<std::string_view> tokenize(std::string_view line);

// The same into `tokens`, which is cleared first and keeps its capacity from call to call. Can
// throw std::bad_alloc (parse catches it); `tokens` is then left empty or partly filled.
void tokenizeInto(std::string_view line, std::vector<std::string_view>& tokens);
