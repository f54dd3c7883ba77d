/*
 * Takes from the lead byte a sequence length and the range allowed for the second byte, then
 * checks the following bytes up to the first misfit.
 */
#include "storage/Utf8.h"

namespace utf8 {

Character characterAt(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return {1, true};
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // A byte that cannot begin a sequence counts as one character.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing beyond U+10FFFF
    } else {
        return {1, false};
    }
    // Only the second byte has a narrowed range: E0 80 fails here with length 1, leaving 80 to be
    // read next.
    if (text.size() < 2 || byte(1) < low || byte(1) > high) {
        return {1, false};
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (i >= text.size() || byte(i) < 0x80 || byte(i) > 0xBF) {
            // The i bytes before the misfit count as one character: E2 82 41 gives length 2.
            return {i, false};
        }
    }
    return {length, true};
}

}  // namespace utf8
