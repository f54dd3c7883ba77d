#pragma once

#include <cstddef>
#include <string_view>

// The number of characters that a text shows as: one for every well-formed UTF-8 sequence, and
// one for every byte that is not part of one, so that any bytes at all have a width.
std::size_t displayWidth(std::string_view text);
