#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "storage/CellColumn.h"
#include "storage/Interrupt.h"
#include "storage/Region.h"

// Chunks made in bulk (regions of memory shared by many chunks) and chunks shared within one
// column must behave as chunks of their own: every edit reaches the one column and the one
// position edited, and the memory outlives whichever column goes first.
namespace {

constexpr std::size_t chunk = CellColumn::chunkCells;

std::vector<std::string> cellsOf(const CellColumn& c) {
    std::vector<std::string> cells;
    for (std::size_t i = 0; i < c.size(); ++i) {
        cells.emplace_back(c[i]);
    }
    return cells;
}

CellColumn columnOf(const std::vector<std::string>& cells) {
    CellColumn c;
    for (const std::string& cell : cells) {
        c.push_back(cell);
    }
    return c;
}

// Cells of varied lengths, some empty.
std::vector<std::string> sampleCells(std::size_t n, std::size_t width = 7) {
    std::vector<std::string> cells;
    for (std::size_t i = 0; i < n; ++i) {
        cells.push_back(std::string(i % width, static_cast<char>('a' + i % 26)) +
                        (i % 5 == 0 ? "" : std::to_string(i)));
    }
    return cells;
}

TEST(Region, PiecesAreAlignedAndOutliveTheFirstReference) {
    for (const std::size_t bytes : {std::size_t{100}, std::size_t{5} << 20}) {
        Region* region = Region::obtain(bytes);
        ASSERT_GE(region->room(), bytes);
        auto* first = static_cast<char*>(region->take(3));
        auto* second = static_cast<char*>(region->take(bytes - 2 * Region::alignment));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first) % Region::alignment, 0u);
        EXPECT_EQ(second - first, static_cast<std::ptrdiff_t>(Region::alignment));
        // Every byte is writable; the region lives on while a piece holds it.
        for (std::size_t i = 0; i < bytes - 2 * Region::alignment; ++i) {
            second[i] = 'x';
        }
        region->hold();
        Region::drop(region);
        EXPECT_EQ(second[bytes - 2 * Region::alignment - 1], 'x');
        Region::drop(region);
    }
    Region::drop(nullptr);
}

// Each cell repeated, from an empty column and from one that ends inside a chunk, across
// chunks and across regions of several MiB.
TEST(CellColumn, EachCellRepeatedAsCopiesOfEachCellWouldBe) {
    struct Case {
        std::size_t cells;
        std::size_t width;
        std::size_t times;
        std::size_t before;
    };
    const std::vector<Case> cases = {
        {1, 3, 1, 0},         {3, 4, 1, 0},       {1000, 7, 3, 0},
        {5, 9, chunk + 1, 0}, {7, 6, 1000, 17},   {chunk + 3, 5, 2, chunk - 1},
        {40, 1, chunk, 3},    {3000, 300, 13, 0},
    };
    for (const Case& k : cases) {
        const std::vector<std::string> source = sampleCells(k.cells, k.width);
        const CellColumn from = columnOf(source);
        std::vector<std::string> model = sampleCells(k.before);
        CellColumn c = columnOf(model);
        c.appendEachRepeated(from, k.times, interrupt::Watch());
        for (const std::string& cell : source) {
            model.insert(model.end(), k.times, cell);
        }
        std::size_t bytes = 0;
        for (const std::string& cell : model) {
            bytes += cell.size();
        }
        ASSERT_EQ(c.size(), model.size()) << k.cells << " x " << k.times;
        EXPECT_EQ(c.bytes(), bytes);
        EXPECT_TRUE(cellsOf(c) == model) << k.cells << " x " << k.times;
        // Appends after the bulk ones grow the last chunk or add new ones.
        c.push_back("tail");
        c.appendCopies(from, 0, 3);
        EXPECT_EQ(c[model.size()], "tail");
        EXPECT_EQ(c[c.size() - 1], source[0]);
    }
    // A column repeated into itself reads a copy.
    CellColumn self = columnOf({"a", "bb"});
    self.appendEachRepeated(self, 2, interrupt::Watch());
    EXPECT_TRUE(cellsOf(self) == (std::vector<std::string>{"a", "bb", "a", "a", "bb", "bb"}));
}

// The whole column repeated shares the chunks that come again; every way of changing a cell
// must change that position alone, in that column alone.
TEST(CellColumn, RepeatedChunksSharedWithinAColumnChangeOnlyThePositionEdited) {
    for (const std::size_t n :
         {std::size_t{1000}, std::size_t{999}, chunk, std::size_t{3}, 2 * chunk + 5}) {
        const std::vector<std::string> source = sampleCells(n);
        const CellColumn from = columnOf(source);
        const std::size_t times = 300;
        CellColumn c;
        c.appendRepeated(from, times);
        std::vector<std::string> model;
        for (std::size_t t = 0; t < times; ++t) {
            model.insert(model.end(), source.begin(), source.end());
        }
        ASSERT_TRUE(cellsOf(c) == model) << n;
        CellColumn copy = c;
        // Position 5 and position 5 + 128 * n share a chunk where n = 1000.
        c.set(5, "changed");
        model[5] = "changed";
        c.erase(7);
        model.erase(model.begin() + 7);
        c.truncate(2 * model.size() / 3);
        model.resize(2 * model.size() / 3);
        c.push_back("last");
        model.emplace_back("last");
        EXPECT_TRUE(cellsOf(c) == model) << n;
        // The copy kept every cell as it was.
        EXPECT_EQ(copy.size(), n * times);
        EXPECT_EQ(copy[5], source[5 % n]);
        EXPECT_EQ(copy[7], source[7 % n]);
        EXPECT_EQ(copy[copy.size() - 1], source[n - 1]);
    }
}

// Columns made in bulk, their copies and the columns that took whole chunks from them can go in
// any order; edits of one never reach the others.
TEST(CellColumn, BulkChunksOutliveTheColumnThatMadeThem) {
    const std::vector<std::string> source = sampleCells(300, 40);
    std::vector<std::string> model;
    for (const std::string& cell : source) {
        model.insert(model.end(), 50, cell);
    }
    for (int order = 0; order < 2; ++order) {
        auto made = std::make_unique<CellColumn>();
        made->appendEachRepeated(columnOf(source), 50, interrupt::Watch());
        CellColumn copy = *made;
        CellColumn part;
        part.appendRange(*made, chunk, 5 * chunk);
        if (order == 0) {
            made.reset();
        } else {
            copy.clear();
            made->set(chunk + 1, "x");
            EXPECT_EQ(part[1], model[chunk + 1]);
            made.reset();
            copy = part;
        }
        part.set(0, "edited");
        part.truncate(2 * chunk + 1);
        EXPECT_EQ(part[0], "edited");
        EXPECT_EQ(part[2 * chunk], model[3 * chunk]);
        if (order == 0) {
            EXPECT_TRUE(cellsOf(copy) == model);
        } else {
            EXPECT_EQ(copy[0], model[chunk]);
        }
    }
}

// A stop between chunks leaves whole chunks of the cells in order, which go like any others.
TEST(CellColumn, EachCellRepeatedStopsBetweenChunks) {
    volatile std::sig_atomic_t flag = 1;
    const CellColumn from = columnOf(sampleCells(10));
    CellColumn c = columnOf({"kept"});
    EXPECT_THROW(c.appendEachRepeated(from, 5000, interrupt::Watch(&flag)), interrupt::Stopped);
    ASSERT_EQ(c.size() % chunk, 0u);
    EXPECT_EQ(c[0], "kept");
    EXPECT_EQ(c[1], from[0]);
    c.truncate(1);
    EXPECT_EQ(c.size(), 1u);
}

// Sizes that cannot be had are refused before anything is appended.
TEST(CellColumn, EachCellRepeatedRefusesWhatCannotBeHad) {
    CellColumn from;
    from.push_back("ab");
    from.push_back(std::string(5 << 20, 'z'));
    CellColumn c;
    c.push_back("kept");
    EXPECT_THROW(c.appendEachRepeated(from, std::numeric_limits<std::size_t>::max() / 2 + 1,
                                      interrupt::Watch()),
                 std::bad_alloc);
    // A chunk of 1024 copies of 5 MiB would pass a chunk's 4 GiB of text.
    CellColumn aligned;
    EXPECT_THROW(aligned.appendEachRepeated(from, 3 * chunk, interrupt::Watch()),
                 std::length_error);
    EXPECT_EQ(aligned.size(), 0u);
    EXPECT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0], "kept");
}

}  // namespace
