/*
 * Writes a relation as text, either as one bordered table or attribute by attribute between dashed
 * lines. The table layout measures first: each header and shown cell is passed through shownText,
 * and the largest width per attribute fixes the column before anything is written. With fit set,
 * widths are counted in terminal columns, and a table wider than the terminal is written as one
 * block per tuple instead. The table and attribute writers collect their output in a
 * BufferedWriter and flush it before they return.
 */
#include "storage/TableDisplay.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "storage/Utf8.h"
#include "storage/Visible.h"

namespace {

// The code point of a well-formed sequence of `length` bytes at the start of `text`.
char32_t codePoint(std::string_view text, std::size_t length) {
    // Goes through unsigned char because plain char may be signed: 0xE2 would otherwise widen to
    // 0xFFFFFFE2, which the unmasked default case would return.
    const auto byte = [&](std::size_t i) {
        return static_cast<char32_t>(static_cast<unsigned char>(text[i]));
    };
    // The first byte gives its low bits and each following byte six more. For E2 82 AC that is 0x2
    // << 12, 0x02 << 6 and 0x2C, together 0x20AC.
    switch (length) {
        case 2:
            return ((byte(0) & 0x1FU) << 6U) | (byte(1) & 0x3FU);
        case 3:
            return ((byte(0) & 0x0FU) << 12U) | ((byte(1) & 0x3FU) << 6U) | (byte(2) & 0x3FU);
        case 4:
            return ((byte(0) & 0x07U) << 18U) | ((byte(1) & 0x3FU) << 12U) |
                   ((byte(2) & 0x3FU) << 6U) | (byte(3) & 0x3FU);
        default:
            return byte(0);
    }
}

// Both ends belong to the range, so a single character has first equal to last.
struct Range {
    char32_t first;
    char32_t last;
};

// East Asian Wide and Fullwidth characters and the emoji shown as two columns.
constexpr Range wideRanges[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4},
    {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F202}, {0x1F210, 0x1F23B},
    {0x1F240, 0x1F248}, {0x1F250, 0x1F251}, {0x1F260, 0x1F265}, {0x1F300, 0x1F320},
    {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393}, {0x1F3A0, 0x1F3CA},
    {0x1F3CF, 0x1F3D3}, {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F43E},
    {0x1F440, 0x1F440}, {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E},
    {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A}, {0x1F595, 0x1F596}, {0x1F5A4, 0x1F5A4},
    {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC}, {0x1F6D0, 0x1F6D2},
    {0x1F6D5, 0x1F6D7}, {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC}, {0x1F7E0, 0x1F7EB},
    {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945}, {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FAFF},
    {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

// Combining marks and zero-width characters, which take no column of their own.
constexpr Range zeroRanges[] = {
    {0x0300, 0x036F}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F},
    {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xE0100, 0xE01EF},
};

template <std::size_t N>
bool within(char32_t c, const Range (&ranges)[N]) {
    // std::any_of over iterators: the page's compiler has no std::ranges algorithms.
    return std::any_of(std::begin(ranges), std::end(ranges),
                       [c](const Range& range) { return c >= range.first && c <= range.last; });
}

std::string headerOf(const Attribute& a) {
    std::string header = a.getName() + " " + a.typeLabel();
    if (a.isKey()) {
        header += " KEY";
    }
    return header;
}

// A table too wide for the terminal, each tuple as a block of lines:
//
//   -[ RECORD 1 ]----+-----
//   name VARCHAR(10) | Rex
//   age INTEGER      | 3
//   (1 tuple)
void displayRecords(BufferedWriter& out, const std::vector<std::string>& headers,
                    const std::vector<Attribute>& attributes, std::size_t rows,
                    const DisplayStyle& style) {
    const std::size_t columns = style.columns;
    std::size_t labelWidth = 0;
    std::string scratch;
    for (const std::string& header : headers) {
        labelWidth = std::max(labelWidth, terminalWidth(header));
    }
    for (std::size_t i = 0; i < rows; ++i) {
        const std::string title = "-[ RECORD " + std::to_string(i + 1) + " ]";
        out.text(title);
        // The title is plain ASCII, so its size is its width. With a label width of 16, a 13-byte
        // title gets 4 dashes, which puts the "+" above the bar of the lines below.
        if (title.size() < labelWidth + 1) {
            out.repeat('-', labelWidth + 1 - title.size());
        }
        out.text("+");
        const std::size_t used = std::max(title.size(), labelWidth + 1) + 1;
        // The comparison keeps columns - used from wrapping below zero. With used at 18, 23
        // columns give 5 dashes, 80 give the limit of 20, and 18 or fewer give 1.
        out.repeat('-', columns > used ? std::min<std::size_t>(columns - used, 20) : 1);
        out.text("\n");
        for (std::size_t k = 0; k < attributes.size(); ++k) {
            const Attribute& a = attributes[k];
            out.text(headers[k]);
            out.repeat(' ', labelWidth - terminalWidth(headers[k]));
            out.text(" | ");
            out.text(shownText(i < a.getSize() ? a.cell(i) : std::string_view(),
                               style.visibleControls, scratch));
            out.text("\n");
        }
    }
    out.text("(");
    out.text(std::to_string(rows));
    out.text(rows == 1 ? " tuple)\n" : " tuples)\n");
    out.flush();
}

}  // namespace

// Counts characters as one column each, whatever their real width. The loop relies on characterAt
// giving a length of at least 1, or the text would never run out.
std::size_t displayWidth(std::string_view text) {
    std::size_t width = 0;
    while (!text.empty()) {
        text.remove_prefix(utf8::characterAt(text).length);
        ++width;
    }
    return width;
}

// Adds up columns per code point: an e followed by U+0301 counts 1 + 0, and U+65E5 counts 2.
// Sequences of one or two bytes skip the tables, because the wide ranges start at U+1100, which
// takes three bytes.
std::size_t terminalWidth(std::string_view text) {
    std::size_t width = 0;
    while (!text.empty()) {
        const std::size_t length = utf8::characterAt(text).length;
        const char32_t c = codePoint(text, length);
        text.remove_prefix(length);
        if (length < 3) {
            // Below U+0800 only the combining marks take no column.
            width += length == 2 && c >= 0x0300 && c <= 0x036F ? 0 : 1;
        } else if (within(c, zeroRanges)) {
        } else {
            width += within(c, wideRanges) ? 2 : 1;
        }
    }
    return width;
}

namespace {

void displayTable(const Relation& relation, const DisplayStyle& style, Output& output) {
    const std::vector<Attribute>& attributes = relation.attributeList();
    const std::size_t rows = relation.tupleCount();
    // Without fit a character counts as one column, so U+65E5 is 1 then and 2 with it; the padding
    // further down must use the same measure as the widths.
    const auto measure = style.fit ? terminalWidth : displayWidth;
    std::vector<std::string> headers;
    std::vector<std::size_t> widths;
    headers.reserve(attributes.size());
    widths.reserve(attributes.size());
    std::string scratch;
    for (const Attribute& a : attributes) {
        // The text from headerOf lives only until the end of this statement, so the list keeps a
        // string of its own.
        headers.emplace_back(shownText(headerOf(a), style.visibleControls, scratch));
        std::size_t width = measure(headers.back());
        // Only cells that will be shown count: a longer attribute is measured up to the tuple
        // count, a shorter one up to its own end.
        const std::size_t cells = std::min(rows, a.getSize());
        for (std::size_t i = 0; i < cells; ++i) {
            width = std::max(width, measure(shownText(a.cell(i), style.visibleControls, scratch)));
        }
        widths.push_back(width);
    }

    BufferedWriter out(output);
    out.text(shownText(relation.getTableName(), style.visibleControls, scratch));
    out.text("\n");
    if (attributes.empty()) {
        out.text("(no attributes)\n(0 tuples)\n");
        out.flush();
        return;
    }
    // Each attribute takes its width plus "| " before and a space after, and the closing bar adds
    // 1: widths 4 and 3 make 1 + 7 + 6 = 14.
    std::size_t total = 1;
    for (const std::size_t width : widths) {
        total += width + 3;
    }
    // A columns value of 0 turns the limit off. The table's name has already been written, so the
    // records follow it in the same writer.
    if (style.fit && style.columns > 0 && total > style.columns) {
        displayRecords(out, headers, attributes, rows, style);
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
            const std::string_view text = shownText(cell(k), style.visibleControls, scratch);
            // widths[k] is the maximum over these same texts, so the subtraction does not go below
            // zero.
            const std::size_t padding = widths[k] - measure(text);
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
    // Headers are aligned left for every attribute; below, only INTEGER cells go to the right.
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
    // Without tuples the border under the headers already closes the table.
    if (rows > 0) {
        border();
    }
    out.text("(");
    out.text(std::to_string(rows));
    out.text(rows == 1 ? " tuple)\n" : " tuples)\n");
    out.flush();
}

}  // namespace

// Writes the name, type and cells one per line. The flush at the end matters to display, which
// writes its closing line straight to the output, past this writer's buffer.
void displayAttribute(const Attribute& attribute, Output& output, bool visibleControls) {
    BufferedWriter out(output);
    std::string scratch;
    out.text("-------------\n");
    out.line(shownText(attribute.getName(), visibleControls, scratch));
    out.line(shownText(attribute.typeLabel(), visibleControls, scratch));
    out.text("\n");
    const CellColumn& cells = attribute.cells();
    for (std::size_t i = 0; i < cells.size(); ++i) {
        out.line(shownText(cells[i], visibleControls, scratch));
    }
    out.text("-------------\n");
    out.flush();
}

void display(const Relation& relation, DisplayStyle style, Output& output) {
    if (style.layout == DisplayLayout::table) {
        displayTable(relation, style, output);
        return;
    }
    output.write("--------------------------\n");
    std::string scratch;
    output.line(shownText(relation.getTableName(), style.visibleControls, scratch));
    for (const Attribute& a : relation.attributeList()) {
        displayAttribute(a, output, style.visibleControls);
    }
    output.write("--------------------------\n");
}
