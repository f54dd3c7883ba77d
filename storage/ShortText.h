#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Copying and comparing texts that are mostly short (cells, the words of a statement) without
// a call: a text of 4 to 16 bytes is handled as two pieces of 4 or 8 bytes, its first and its
// last, which overlap where the text is shorter than both.
namespace shortText {

namespace detail {

template <typename Word>
struct Ends {
    Word first = 0;
    Word last = 0;
};

// The first and the last Word of a text of at least sizeof(Word) bytes.
template <typename Word>
inline Ends<Word> endsOf(const char* p, std::size_t n) {
    Ends<Word> ends;
    std::memcpy(&ends.first, p, sizeof(Word));
    std::memcpy(&ends.last, p + n - sizeof(Word), sizeof(Word));
    return ends;
}

template <typename Word>
inline void copyEnds(char* to, const char* from, std::size_t n) {
    const Ends<Word> ends = endsOf<Word>(from, n);
    std::memcpy(to, &ends.first, sizeof(Word));
    std::memcpy(to + n - sizeof(Word), &ends.last, sizeof(Word));
}

template <typename Word>
inline bool sameEnds(const char* a, const char* b, std::size_t n) {
    const Ends<Word> x = endsOf<Word>(a, n);
    const Ends<Word> y = endsOf<Word>(b, n);
    return ((x.first ^ y.first) | (x.last ^ y.last)) == 0;
}

}  // namespace detail

// Copies the n bytes at `from` to `to`; the two must not overlap.
inline void copy(char* to, const char* from, std::size_t n) {
    if (n >= 8 && n <= 16) {
        detail::copyEnds<std::uint64_t>(to, from, n);
    } else if (n >= 4 && n < 8) {
        detail::copyEnds<std::uint32_t>(to, from, n);
    } else if (n < 4) {
        for (std::size_t i = 0; i < n; ++i) {
            to[i] = from[i];
        }
    } else {
        std::memcpy(to, from, n);
    }
}

// Whether the n bytes at a and at b are the same.
inline bool equal(const char* a, const char* b, std::size_t n) {
    if (n >= 8 && n <= 16) {
        return detail::sameEnds<std::uint64_t>(a, b, n);
    }
    if (n >= 4 && n < 8) {
        return detail::sameEnds<std::uint32_t>(a, b, n);
    }
    if (n < 4) {
        for (std::size_t i = 0; i < n; ++i) {
            if (a[i] != b[i]) {
                return false;
            }
        }
        return true;
    }
    return std::memcmp(a, b, n) == 0;
}

}  // namespace shortText
