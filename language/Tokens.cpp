/*
 * Splits a line in one forward pass, alternately skipping blanks and taking a run of other
 * characters as a view; tokenize is tokenizeInto with a fresh vector.
 */
#include "language/Tokens.h"

#include "storage/Blank.h"

std::vector<std::string_view> tokenize(std::string_view line) {
    std::vector<std::string_view> tokens;
    tokenizeInto(line, tokens);
    return tokens;
}

void tokenizeInto(std::string_view line, std::vector<std::string_view>& tokens) {
    tokens.clear();
    // A line of n bytes holds at most n / 2 + 1 tokens.
    tokens.reserve(line.size() / 2 + 1);
    const char* p = line.data();
    const char* const end = p + line.size();
    while (p != end) {
        while (p != end && isBlank(*p)) {
            ++p;
        }
        const char* start = p;
        while (p != end && !isBlank(*p)) {
            ++p;
        }
        // Equal only when blanks end the line: for "a " the second round reaches the end with
        // nothing to take, and no empty token is added.
        if (p != start) {
            tokens.emplace_back(start, static_cast<std::size_t>(p - start));
        }
    }
}
