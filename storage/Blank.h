#pragma once

#include <array>

// The blank characters: space, tab, vertical tab, form feed, carriage return and newline.
// Statements are split into tokens at them, the command log splits its lines into words at
// them, and a number read from a cell may be preceded by them.
inline constexpr std::array<bool, 256> blankCharacters = [] {
    std::array<bool, 256> table{};
    for (const unsigned char c : {' ', '\t', '\v', '\f', '\r', '\n'}) {
        table[c] = true;
    }
    return table;
}();

// Whether `c` is one of the blank characters.
constexpr bool isBlank(char c) {
    return blankCharacters[static_cast<unsigned char>(c)];
}
