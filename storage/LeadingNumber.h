#pragma once

#include <cstdint>
#include <string_view>

// The decimal number at the start of a text: blanks, an optional sign, digits. A text without
// digits reads as 0; a number beyond the 32-bit range reads as the nearest limit. The orderings
// of a condition compare cells by these numbers.
std::int32_t leadingNumber(std::string_view text);
