#pragma once

#include <cstddef>
#include <string_view>

// The aligned-table display of relations (--table) is Relation::displayTable, in
// TableDisplay.cpp; this is what it measures texts by.
//
// The number of characters in a text of UTF-8: one for every well-formed sequence, and for
// bytes that are not, one for each piece that a decoder would replace with U+FFFD, so that
// any bytes at all have a width.
std::size_t displayWidth(std::string_view text);
