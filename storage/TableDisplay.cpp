#include "storage/TableDisplay.h"

#include <algorithm>
#include <string>
#include <vector>

#include "storage/Utf8.h"

namespace {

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
        text.remove_prefix(utf8::characterAt(text).length);
        ++width;
    }
    return width;
}

namespace {

void displayTable(const Relation& relation, Output& output) {
    const std::vector<Attribute>& attributes = relation.attributeList();
    const std::size_t rows = relation.tupleCount();
    std::vector<std::string> headers;
    std::vector<std::size_t> widths;
    headers.reserve(attributes.size());
    widths.reserve(attributes.size());
    for (const Attribute& a : attributes) {
        headers.push_back(headerOf(a));
        std::size_t width = displayWidth(headers.back());
        const std::size_t cells = std::min(rows, a.getSize());
        for (std::size_t i = 0; i < cells; ++i) {
            width = std::max(width, displayWidth(a.cell(i)));
        }
        widths.push_back(width);
    }

    BufferedWriter out(output);
    out.text(relation.getTableName());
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
            const std::string_view text = cell(k);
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

}  // namespace

void displayAttribute(const Attribute& attribute, Output& output) {
    BufferedWriter out(output);
    out.text("-------------\n");
    out.line(attribute.getName());
    out.line(attribute.typeLabel());
    out.text("\n");
    const CellColumn& cells = attribute.cells();
    for (std::size_t i = 0; i < cells.size(); ++i) {
        out.line(cells[i]);
    }
    out.text("-------------\n");
    out.flush();
}

void display(const Relation& relation, DisplayStyle style, Output& output) {
    if (style == DisplayStyle::table) {
        displayTable(relation, output);
        return;
    }
    output.write("--------------------------\n");
    output.line(relation.getTableName());
    for (const Attribute& a : relation.attributeList()) {
        displayAttribute(a, output);
    }
    output.write("--------------------------\n");
}
