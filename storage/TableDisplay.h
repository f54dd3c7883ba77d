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

// The number of terminal columns a text of UTF-8 takes: as displayWidth, but East Asian wide
// and fullwidth characters and emoji count two, and combining marks and zero-width characters
// none (the table of Unicode's East Asian Width, as the C library's wcwidth has it).
std::size_t terminalWidth(std::string_view text);

// How tables fit the terminal (the guided shell): with `fit`, cells are measured by
// terminalWidth, and a table wider than `columns` (0: no limit) prints each tuple as a block
// of "attribute | value" lines instead. Off by default: --table measures by displayWidth.
void setTableFitting(bool fit, std::size_t columns);
