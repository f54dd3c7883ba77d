#pragma once

#include <cstddef>
#include <string_view>

#include "storage/Attribute.h"
#include "storage/Output.h"
#include "storage/Relation.h"

// How relations are displayed: a unit of its own that reads a Relation and writes to the run's
// Output; the relation knows nothing of it.

// Column by column, or as an aligned table (--table).
enum class DisplayLayout { columns, table };

// How a run displays relations: chosen by its Session and handed down with the statement;
// relations keep no style of their own.
struct DisplayStyle {
    DisplayLayout layout = DisplayLayout::columns;
    // How tables fit the terminal (the guided shell): with `fit`, cells are measured by
    // terminalWidth, and a table wider than `columns` (0: no limit) prints each tuple as a
    // block of "attribute | value" lines instead. Off by default: --table measures by
    // displayWidth.
    bool fit = false;
    std::size_t columns = 0;
    // Control characters of names and cells shown visibly (storage/Visible.h): at a terminal.
    bool visibleControls = false;
};

// Prints the relation in the given style.
//
// Columns: a rule, the name, then each attribute as displayAttribute shows it, and a rule.
//
// Table:
//
//   Pets
//   +------------------+-------------+
//   | name VARCHAR(10) | age INTEGER |
//   +------------------+-------------+
//   | Rex              |           3 |
//   +------------------+-------------+
//   (1 tuple)
//
// The header cell of a key attribute ends in " KEY"; INTEGER attributes are aligned to the
// right, every other to the left; no cell is ever cut. A fitted table too wide for its columns
// shows each tuple as a record instead:
//
//   -[ RECORD 1 ]----+-----
//   name VARCHAR(10) | Rex
//   age INTEGER      | 3
//   (1 tuple)
void display(const Relation& relation, DisplayStyle style, Output& output);

// Prints the attribute as the column display shows it: a rule, the name, the type line, an
// empty line, each cell on a line of its own, and a rule; control characters shown visibly
// with `visibleControls` (storage/Visible.h).
void displayAttribute(const Attribute& attribute, Output& output, bool visibleControls = false);

// The number of characters in a text of UTF-8, which the table display measures texts by: one
// for every well-formed sequence, and for bytes that are not, one for each piece that a decoder
// would replace with U+FFFD, so that any bytes at all have a width.
std::size_t displayWidth(std::string_view text);

// The number of terminal columns a text of UTF-8 takes: as displayWidth, but East Asian wide
// and fullwidth characters and emoji count two, and combining marks and zero-width characters
// none (the table of Unicode's East Asian Width, as the C library's wcwidth has it).
std::size_t terminalWidth(std::string_view text);
