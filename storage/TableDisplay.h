#pragma once

#include <cstddef>
#include <string_view>

#include "storage/Attribute.h"
#include "storage/Output.h"
#include "storage/Relation.h"

// How relations are displayed: a unit of its own that reads a Relation and writes to the run's
// Output; the relation knows nothing of it.

// Column by column, or as an aligned table (--table). The style is the run's, chosen once by
// its Session and handed down with the statement; relations keep no style of their own.
enum class DisplayStyle { columns, table };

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
// right, every other to the left; no cell is ever cut.
void display(const Relation& relation, DisplayStyle style, Output& output);

// Prints the attribute as the column display shows it: a rule, the name, the type line, an
// empty line, each cell on a line of its own, and a rule.
void displayAttribute(const Attribute& attribute, Output& output);

// The number of characters in a text of UTF-8, which the table display measures texts by: one
// for every well-formed sequence, and for bytes that are not, one for each piece that a decoder
// would replace with U+FFFD, so that any bytes at all have a width.
std::size_t displayWidth(std::string_view text);
