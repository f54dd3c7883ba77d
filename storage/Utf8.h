#pragma once

#include <cstddef>
#include <string_view>

// The one reading of UTF-8 in the system: the table display measures texts by it and the
// catalog dump escapes bytes by it.
namespace utf8 {

struct Character {
    // The bytes the character takes.
    std::size_t length;
    // Whether they are a well-formed sequence (no overlong form, no surrogate, nothing past
    // U+10FFFF); else they are what a decoder replaces with one U+FFFD.
    bool valid;
};

// The character at the start of a non-empty text: a well-formed sequence, or else, as a
// decoder replaces them, the longest start of one that is well-formed so far, or a single byte.
Character characterAt(std::string_view text);

}  // namespace utf8
