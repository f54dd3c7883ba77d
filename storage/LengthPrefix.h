#pragma once

#include <cstddef>

// Lengths written before a text in packed buffers: seven bits a byte, low bits first, the top
// bit set on every byte but the last.
namespace lengthPrefix {

inline constexpr std::size_t maxSize = 10;

// The number of bytes the prefix of `length` takes (1 to maxSize).
inline std::size_t size(std::size_t length) {
    std::size_t bytes = 1;
    while (length >= 0x80) {
        length >>= 7;
        ++bytes;
    }
    return bytes;
}

// Writes the prefix of `length` at `out`, which must have room for size(length) bytes, and
// gives the number of bytes written.
inline std::size_t write(char* out, std::size_t length) {
    std::size_t written = 0;
    do {
        unsigned char byte = static_cast<unsigned char>(length & 0x7f);
        length >>= 7;
        if (length != 0) {
            byte |= 0x80;
        }
        out[written++] = static_cast<char>(byte);
    } while (length != 0);
    return written;
}

// Reads a prefix at `in`, moving `in` past it. The bytes must hold a whole prefix.
inline std::size_t read(const char*& in) {
    std::size_t length = 0;
    int shift = 0;
    unsigned char byte = 0;
    do {
        byte = static_cast<unsigned char>(*in++);
        length |= static_cast<std::size_t>(byte & 0x7f) << shift;
        shift += 7;
    } while ((byte & 0x80) != 0);
    return length;
}

}  // namespace lengthPrefix
