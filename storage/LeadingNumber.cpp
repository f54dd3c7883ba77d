/*
 * Tries a quick pass for one to nine plain digits; anything else is parsed again from its first
 * character by the slower general path.
 */
#include "storage/LeadingNumber.h"

#include <limits>

#include "storage/Blank.h"

std::int32_t leadingNumber(std::string_view text) {
    // Most cells are plain digits of a few places.
    if (!text.empty() && text.size() <= 9) {
        std::int32_t value = 0;
        std::size_t i = 0;
        // The cast turns characters below '0' into large values, so one comparison rejects both
        // sides.
        while (i < text.size() && static_cast<unsigned char>(text[i] - '0') < 10) {
            value = value * 10 + (text[i] - '0');
            ++i;
        }
        if (i == text.size()) {
            return value;
        }
    }
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // One past the maximum, 2147483648, so that -2147483648 is still reached exactly.
    constexpr std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        value = value * 10 + (text[i] - '0');
        // Clamping at each digit keeps the 64-bit value from overflowing, however many digits
        // follow.
        if (value > limit) {
            value = limit;
        }
        ++i;
    }
    if (negative) {
        return static_cast<std::int32_t>(-value);
    }
    return value >= limit ? std::numeric_limits<std::int32_t>::max()
                          : static_cast<std::int32_t>(value);
}
