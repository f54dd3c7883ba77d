/*
 * Scans for the first control character and returns the given view itself if there is none, so
 * only text that needs rewriting is copied into the scratch string.
 */
#include "storage/Visible.h"

namespace {

bool isC0(unsigned char byte) {
    return byte < 0x20 || byte == 0x7F;
}

// Whether the bytes at `at` encode a C1 control character (U+0080 to U+009F).
bool isC1(std::string_view text, std::size_t at) {
    return static_cast<unsigned char>(text[at]) == 0xC2 && at + 1 < text.size() &&
           static_cast<unsigned char>(text[at + 1]) >= 0x80 &&
           static_cast<unsigned char>(text[at + 1]) <= 0x9F;
}

}  // namespace

std::string_view shownText(std::string_view text, bool visible, std::string& scratch) {
    if (!visible) {
        return text;
    }
    std::size_t first = 0;
    while (first < text.size() && !isC0(static_cast<unsigned char>(text[first])) &&
           !isC1(text, first)) {
        ++first;
    }
    if (first == text.size()) {
        return text;
    }
    constexpr char hex[] = "0123456789abcdef";
    // `text` must not view `scratch`, which is overwritten here while `text` is still read.
    scratch.assign(text.substr(0, first));
    for (std::size_t i = first; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (isC0(byte)) {
            scratch += '^';
            // ESC is 0x1B, and 0x1B + 0x40 is 0x5B, '['.
            scratch += byte == 0x7F ? '?' : static_cast<char>(byte + 0x40);
        } else if (isC1(text, i)) {
            const auto code = static_cast<unsigned char>(text[++i]);
            scratch += "\\u00";
            scratch += hex[code >> 4];
            scratch += hex[code & 0xF];
        } else {
            scratch += static_cast<char>(byte);
        }
    }
    return scratch;
}
