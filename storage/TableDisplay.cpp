// Relations printed as aligned tables (--table):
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

#include "storage/TableDisplay.h"

#include <algorithm>
#include <string>
#include <vector>

#include "storage/Console.h"
#include "storage/Relation.h"
#include "storage/Visible.h"

namespace {

DisplayStyle currentStyle = DisplayStyle::columns;

// The number of bytes that make the character at the start of a non-empty text: a well-formed
// UTF-8 sequence, or else, as a decoder replaces them, the longest start of one that is
// well-formed so far, or a single byte.
std::size_t characterLength(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // A byte below 0x80 is a character of its own, and a byte that cannot begin a sequence
    // counts as one character too.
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
        return 1;
    }
    if (text.size() < 2 || byte(1) < low || byte(1) > high) {
        return 1;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (i >= text.size() || byte(i) < 0x80 || byte(i) > 0xBF) {
            return i;
        }
    }
    return length;
}

std::string headerOf(const Attribute& a) {
    std::string header = a.getName() + " " + a.typeLabel();
    if (a.isKey()) {
        header += " KEY";
    }
    return header;
}

}  // namespace

std::size_t displayWidth(std::string_view text) {
    std::size_t width = 0;
    while (!text.empty()) {
        text.remove_prefix(characterLength(text));
        ++width;
    }
    return width;
}

void setDisplayStyle(DisplayStyle style) {
    currentStyle = style;
}

DisplayStyle displayStyle() {
    return currentStyle;
}

void Relation::displayTable() const {
    const std::size_t rows = tupleCount();
    std::vector<std::string> headers;
    std::vector<std::size_t> widths;
    headers.reserve(attributes.size());
    widths.reserve(attributes.size());
    std::string scratch;
    for (const Attribute& a : attributes) {
        headers.emplace_back(shownText(headerOf(a), scratch));
        std::size_t width = displayWidth(headers.back());
        const std::size_t cells = std::min(rows, a.getSize());
        for (std::size_t i = 0; i < cells; ++i) {
            width = std::max(width, displayWidth(shownText(a.cell(i), scratch)));
        }
        widths.push_back(width);
    }

    console::BufferedWriter out;
    out.text(shownText(tableName, scratch));
    out.text("\n");
    if (attributes.empty()) {
        out.text("(no attributes)\n(0 tuples)\n");
        out.flush();
        return;
    }
    const auto border = [&] {
        for (const std::size_t width : widths) {
            out.text("+");
            out.repeat('-', width + 2);
        }
        out.text("+\n");
    };
    // One row of cells; cell(k) gives attribute k's text, rightAligned(k) its alignment.
    const auto row = [&](auto&& cell, auto&& rightAligned) {
        for (std::size_t k = 0; k < attributes.size(); ++k) {
            const std::string_view text = shownText(cell(k), scratch);
            const std::size_t padding = widths[k] - displayWidth(text);
            out.text("| ");
            if (rightAligned(k)) {
                out.repeat(' ', padding);
                out.text(text);
            } else {
                out.text(text);
                out.repeat(' ', padding);
            }
            out.text(" ");
        }
        out.text("|\n");
    };
    border();
    row([&](std::size_t k) { return std::string_view(headers[k]); },
        [](std::size_t) { return false; });
    border();
    for (std::size_t i = 0; i < rows; ++i) {
        row(
            [&](std::size_t k) {
                const Attribute& a = attributes[k];
                return i < a.getSize() ? a.cell(i) : std::string_view();
            },
            [&](std::size_t k) { return attributes[k].getType() == "INTEGER"; });
    }
    if (rows > 0) {
        border();
    }
    out.text("(");
    out.text(std::to_string(rows));
    out.text(rows == 1 ? " tuple)\n" : " tuples)\n");
    out.flush();
}
