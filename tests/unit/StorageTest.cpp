#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "Capture.h"
#include "storage/LeadingNumber.h"
#include "storage/Memory.h"
#include "storage/Output.h"
#include "storage/Relation.h"
#include "storage/TableDisplay.h"

namespace {

Attribute column(const std::string& name, const std::string& type,
                 std::initializer_list<const char*> cells, int length = 20) {
    Attribute a(name, type, false, length);
    for (const char* cell : cells) {
        a.addCell(cell);
    }
    return a;
}

TEST(CellColumn, KeepsCellsInOrderThroughEditing) {
    CellColumn c;
    c.push_back("alpha");
    c.push_back("");
    c.push_back("gamma");
    c.erase(1);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0], "alpha");
    EXPECT_EQ(c[1], "gamma");
    c.set(0, "a");
    EXPECT_EQ(c[0], "a");
    EXPECT_EQ(c[1], "gamma");
    CellColumn d;
    d.appendRange(c, 1, 2);
    d.appendRepeated(c, 2);
    ASSERT_EQ(d.size(), 5u);
    EXPECT_EQ(d[0], "gamma");
    EXPECT_EQ(d[3], "a");
    EXPECT_EQ(d[4], "gamma");
}

// Columns are kept in chunks that copies share; every edit must act on the one column alone,
// across chunk boundaries, and searches must find what a plain walk finds.
TEST(CellColumn, ChunksSharedByCopiesChangeOnlyTheColumnEdited) {
    const std::size_t n = 3 * CellColumn::chunkCells + 17;
    std::vector<std::string> model;
    CellColumn c;
    for (std::size_t i = 0; i < n; ++i) {
        model.push_back(std::string(i % 7, 'a') + std::to_string(i % 300));
        c.push_back(model.back());
    }
    auto same = [](const CellColumn& column, const std::vector<std::string>& cells) {
        if (column.size() != cells.size()) {
            return false;
        }
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (column[i] != cells[i]) {
                return false;
            }
        }
        return true;
    };
    ASSERT_TRUE(same(c, model));

    CellColumn copy = c;
    copy.push_back("new");
    copy.set(5, "changed");
    copy.erase(CellColumn::chunkCells);
    EXPECT_TRUE(same(c, model));
    EXPECT_EQ(copy.size(), n);
    EXPECT_EQ(copy[5], "changed");
    EXPECT_EQ(copy[CellColumn::chunkCells], model[CellColumn::chunkCells + 1]);
    EXPECT_EQ(copy[n - 1], "new");

    // Appends from chunk boundaries share whole chunks; a cut inside a chunk copies it.
    CellColumn joined;
    joined.appendRange(c, 0, 2 * CellColumn::chunkCells);
    joined.appendRange(c, 5, 40);
    joined.append(joined);
    std::vector<std::string> expected(model.begin(), model.begin() + 2 * CellColumn::chunkCells);
    expected.insert(expected.end(), model.begin() + 5, model.begin() + 40);
    const std::vector<std::string> once = expected;
    expected.insert(expected.end(), once.begin(), once.end());
    EXPECT_TRUE(same(joined, expected));
    const std::size_t kept = 2 * CellColumn::chunkCells + 3;
    joined.truncate(kept);
    expected.resize(kept);
    EXPECT_TRUE(same(joined, expected));
    joined.push_back(joined[1]);
    expected.push_back(expected[1]);
    EXPECT_TRUE(same(joined, expected));
    EXPECT_TRUE(same(c, model));
    std::size_t bytes = 0;
    for (const std::string& cell : expected) {
        bytes += cell.size();
    }
    EXPECT_EQ(joined.bytes(), bytes);

    // Searched more than once, a column is indexed; cells appended later are found as well.
    for (int round = 0; round < 3; ++round) {
        for (const std::string value : {"aaa3", "17", "", "missing", "aaaaaa293"}) {
            std::vector<std::size_t> found;
            c.findEqual(value, found);
            std::vector<std::size_t> walked;
            for (std::size_t i = 0; i < model.size(); ++i) {
                if (model[i] == value) {
                    walked.push_back(i);
                }
            }
            EXPECT_EQ(found, walked) << value << " in round " << round;
        }
        model.push_back("17");
        c.push_back("17");
        model.push_back("");
        c.push_back("");
    }
}

// Copies of one cell, as a product writes its first operand's cells, across chunk ends and
// after a chunk partly filled; empty cells take no text.
TEST(CellColumn, CopiesOfOneCellAcrossChunks) {
    for (const std::string cell : {"", "a", "abcdefghij"}) {
        CellColumn source;
        source.push_back("x");
        source.push_back(cell);
        CellColumn c;
        c.push_back("first");
        const std::size_t times = 2 * CellColumn::chunkCells + 3;
        c.appendCopies(source, 1, times);
        c.appendCopies(source, 0, 5);
        ASSERT_EQ(c.size(), 1 + times + 5) << '"' << cell << '"';
        EXPECT_EQ(c[0], "first");
        for (std::size_t i = 1; i <= times; ++i) {
            ASSERT_EQ(c[i], cell) << '"' << cell << "\" at " << i;
        }
        EXPECT_EQ(c[times + 1], "x");
        EXPECT_EQ(c[times + 5], "x");
        EXPECT_EQ(c.bytes(), 5 + times * cell.size() + 5);
    }
}

// Cells of one to eight digits are worked out eight bytes at a time; every other cell, and a
// cell at the very end of a chunk's text, the slow way. Both must give leadingNumber's value:
// digits of every length, leading zeros, and near-digits (bytes just below '0' and above '9',
// signs, blanks) at every place.
TEST(CellColumn, KeptNumbersOfDigitsAndNearDigits) {
    std::vector<std::string> cells = {"0",        "7",  "00000000",  "99999999",
                                      "12345678", "01", "123456789", "9999999999",
                                      "",         "+5", " 5",        "-5"};
    for (const char odd : {'/', ':', ' ', '-', '+', 'a', '\x80', '\0'}) {
        for (std::size_t length = 1; length <= 9; ++length) {
            for (std::size_t at = 0; at < length; ++at) {
                std::string cell;
                for (std::size_t k = 0; k < length; ++k) {
                    cell += static_cast<char>('0' + (k * 7 + length) % 10);
                }
                cell[at] = odd;
                cells.push_back(cell);
            }
        }
    }
    std::uint32_t state = 1;
    for (int i = 0; i < 5000; ++i) {
        state = state * 1103515245U + 12345U;
        cells.push_back(std::to_string(state % 100000000U >> (state % 24)));
    }
    CellColumn c;
    for (const std::string& cell : cells) {
        c.push_back(cell);
    }
    const std::int32_t* numbers = c.numbers(c.size());
    ASSERT_NE(numbers, nullptr);
    for (std::size_t i = 0; i < cells.size(); ++i) {
        ASSERT_EQ(numbers[i], leadingNumber(cells[i])) << '"' << cells[i] << '"';
    }
}

// A column keeps the numbers its cells begin with once a caller reads enough of it; they must
// follow every edit, and a copy's edits must not reach the column it came from.
TEST(CellColumn, KeptNumbersFollowEveryEdit) {
    const std::size_t n = 2 * CellColumn::chunkCells + 5;
    std::vector<std::string> model;
    CellColumn c;
    for (std::size_t i = 0; i < n; ++i) {
        model.push_back(i % 5 == 0 ? " -" + std::to_string(i) : std::to_string(i) + "x");
        c.push_back(model.back());
    }
    auto expectNumbers = [](const CellColumn& column, const std::vector<std::string>& cells,
                            const char* when) {
        const std::int32_t* numbers = column.numbers(column.size());
        ASSERT_NE(numbers, nullptr) << when;
        ASSERT_EQ(column.size(), cells.size()) << when;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            ASSERT_EQ(numbers[i], leadingNumber(cells[i])) << when << ", cell " << i;
        }
    };
    // A look at a few cells of a long column works out none of them.
    EXPECT_EQ(c.numbers(10), nullptr);
    expectNumbers(c, model, "at first");
    // Once kept, they are there for a look at one cell, and cells appended are added.
    EXPECT_NE(c.numbers(1), nullptr);
    c.push_back("77");
    model.push_back("77");
    EXPECT_NE(c.numbers(1), nullptr);
    expectNumbers(c, model, "after an append");

    CellColumn copy = c;
    copy.set(3, "123");
    std::vector<std::string> copied = model;
    copied[3] = "123";
    expectNumbers(copy, copied, "in a copy after a change");
    expectNumbers(c, model, "in the column copied");

    // A change drops them all: a look at a few cells finds none kept.
    c.erase(0);
    model.erase(model.begin());
    EXPECT_EQ(c.numbers(10), nullptr);
    expectNumbers(c, model, "after an erase");
    c.truncate(CellColumn::chunkCells + 1);
    model.resize(CellColumn::chunkCells + 1);
    EXPECT_EQ(c.numbers(10), nullptr);
    expectNumbers(c, model, "after a truncate");
    const CellColumn moved = std::move(c);
    EXPECT_NE(moved.numbers(1), nullptr);
    expectNumbers(moved, model, "after a move");
}

TEST(Attribute, DisplayFormat) {
    Capture capture;
    displayAttribute(column("n", "VARCHAR", {}, 8), capture.output());
    EXPECT_EQ(capture.take(), "-------------\nn\nVARCHAR(8)\n\n-------------\n");
    displayAttribute(column("i", "INTEGER", {"1", "2"}, 5), capture.output());
    EXPECT_EQ(capture.take(), "-------------\ni\nINTEGER\n\n1\n2\n-------------\n");
    // The whole text "VARCHAR(20)" is printed unchanged; only a plain VARCHAR gets a length.
    displayAttribute(Attribute("d", "VARCHAR(20)", true), capture.output());
    EXPECT_EQ(capture.take(), "-------------\nd\nVARCHAR(20)\n\n-------------\n");
    displayAttribute(Attribute("v", "VARCHAR", true), capture.output());
    EXPECT_EQ(capture.take(), "-------------\nv\nVARCHAR(20)\n\n-------------\n");
}

// A stream whose every write throws, as the fuzz driver's does when a run has printed enough.
struct WriteRefused {};
class RefusingBuffer : public std::streambuf {
  protected:
    std::streamsize xsputn(const char* /*text*/, std::streamsize /*count*/) override {
        throw WriteRefused{};
    }
    int_type overflow(int_type /*c*/) override { throw WriteRefused{}; }
};

TEST(Attribute, DisplayThatCannotWriteThrowsInsteadOfEndingTheProcess) {
    RefusingBuffer refusing;
    std::ostream stream(&refusing);
    stream.exceptions(std::ios::badbit);
    Output output(stream);
    Relation r("R", {Attribute("a", "INTEGER", false, 0), Attribute("b", "VARCHAR", true, 3)});
    r.insertTuple(std::vector<std::string>{"1", "x"});
    for (const DisplayLayout layout : {DisplayLayout::columns, DisplayLayout::table}) {
        EXPECT_THROW(display(r, DisplayStyle{.layout = layout}, output), WriteRefused);
        EXPECT_THROW(displayAttribute(r.attributeList()[0], output), WriteRefused);
    }
}

TEST(Relation, EmptyRelation) {
    Capture capture;
    Relation r("E");
    EXPECT_EQ(r.attributeCount(), 0u);
    EXPECT_TRUE(r.getAttributeNames().empty());
    display(r, DisplayStyle{}, capture.output());
    EXPECT_EQ(capture.take(), "--------------------------\nE\n--------------------------\n");
    EXPECT_TRUE(r.insertTuple(std::vector<std::string>{}));
    EXPECT_FALSE(r.insertTuple(std::vector<std::string>{"1"}));
    EXPECT_EQ(capture.take(), "");
    EXPECT_EQ(r.tupleCount(), 0u);
}

TEST(Relation, RefusalsChangeNothingAndPrintNothing) {
    Capture capture;
    Relation r("R", {column("a", "INTEGER", {"1"}), column("b", "INTEGER", {"2"})});
    EXPECT_FALSE(r.insertTuple(std::vector<std::string>{"1", "2", "3"}));
    EXPECT_FALSE(r.insertTuple(std::vector<std::string>{"1"}));
    EXPECT_EQ(r.tupleCount(), 1u);

    // Tuples of another relation are taken by position, whatever its names and types.
    Relation otherTypes("T", {column("b", "VARCHAR", {"x", "z"}), column("c", "CHAR", {"y", ""})});
    r.appendTuplesOf(otherTypes);
    EXPECT_EQ(capture.take(), "");
    EXPECT_EQ(r.getAttributeNames(), (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(r.tupleCount(), 3u);
    EXPECT_EQ(r.getTuple(1), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(r.getTuple(2), (std::vector<std::string>{"z", ""}));
    r.appendTuplesOf(r);
    EXPECT_EQ(r.tupleCount(), 6u);
    EXPECT_EQ(r.getTuple(5), (std::vector<std::string>{"z", ""}));
    r.dropTuplesFrom(2);
    EXPECT_EQ(r.tupleCount(), 2u);
    EXPECT_EQ(r.attributeList()[1].getSize(), 2u);

    EXPECT_FALSE(r.renameAttribute("zz", "q"));
    EXPECT_EQ(r.getAttributeNames(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(capture.take(), "");
}

TEST(Relation, LookupsTakeTheFirstOfDuplicateNames) {
    Relation r("R", {column("x", "INTEGER", {"1"}), column("y", "INTEGER", {"2"}),
                     column("x", "INTEGER", {"3"})});
    EXPECT_EQ(r.getAttributeNames(), (std::vector<std::string>{"x", "y", "x"}));
    EXPECT_EQ(r.attributeList()[r.findAttribute("x")].cell(0), "1");
    r.renameAttribute("x", "z");
    EXPECT_EQ(r.getAttributeNames(), (std::vector<std::string>{"z", "y", "x"}));
    EXPECT_EQ(r.attributeList()[r.findAttribute("x")].cell(0), "3");
    std::vector<std::string> names = {"p", "q", "r"};
    r.takeAttributeNames(names);
    EXPECT_EQ(r.getAttributeNames(), (std::vector<std::string>{"p", "q", "r"}));
    EXPECT_EQ(r.getTuple(0), (std::vector<std::string>{"1", "2", "3"}));
}

TEST(Relation, CopiesAreIndependent) {
    Relation r("R", {column("a", "INTEGER", {"1"})});
    Relation copy = r;
    copy.insertTuple(std::vector<std::string>{"2"});
    copy.setTableName("C");
    EXPECT_EQ(r.tupleCount(), 1u);
    EXPECT_EQ(r.getTableName(), "R");
    EXPECT_EQ(copy.tupleCount(), 2u);
}

// The address space the process has mapped, as the address-space limit counts it.
std::size_t mappedBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

TEST(MemoryBudget, IsTheAddressSpaceLimitLessWhatTheProcessUses) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer maps most of the address space for itself";
#endif
    constexpr std::size_t mib = std::size_t{1} << 20;
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &old), 0);
    const std::size_t room = 256 * mib;
    struct rlimit tight = old;
    tight.rlim_cur = mappedBytes() + room;
    if (old.rlim_max != RLIM_INFINITY && tight.rlim_cur > old.rlim_max) {
        GTEST_SKIP() << "the hard limit leaves less room than the test needs";
    }
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &tight), 0);
    memory::Budget budget;
    const std::size_t before = budget.bytes();
    std::size_t during = 0;
    {
        // Memory in use, touched so that every measure of it counts it.
        std::vector<char> block(64 * mib, 1);
        during = budget.bytes();
    }
    ::setrlimit(RLIMIT_AS, &old);
    // What the process maps moves by a few pages between two reads of it (the heap grows or
    // is given back, a stream's buffer comes and goes), so the bounds allow for that.
    constexpr std::size_t pages = std::size_t{64} << 10;
    EXPECT_LE(before, room + pages);
    EXPECT_GT(before, room - 16 * mib);
    EXPECT_LE(during, before - 60 * mib);
}

// With a chosen budget, the memory already in use counts: a request that would fit on its
// own is refused when what is in use leaves it too little room.
TEST(MemoryBudget, ChosenBudgetCountsWhatIsInUse) {
    struct Request {
        std::size_t inUse;
        std::size_t more;
        bool fits;
    };
    constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    memory::Budget budget;
    budget.set(1000);
    for (const Request& r :
         {Request{0, 1000, true}, Request{900, 100, true}, Request{901, 100, false},
          Request{0, 1001, false}, Request{1000, 0, true}, Request{1001, 0, false},
          Request{500, none, false}, Request{none, 1, false}}) {
        bool refused = false;
        try {
            budget.requireRoom(r.inUse, r.more);
        } catch (const std::bad_alloc&) {
            refused = true;
        }
        EXPECT_EQ(refused, !r.fits) << r.inUse << " in use, " << r.more << " more";
    }
    budget.set(0);
    EXPECT_NO_THROW(budget.requireRoom(0, 1000));
}

TEST(MemoryBudget, ControlGroupsOfBothVersions) {
    using memory::ControlGroup;
    const std::string mountinfo =
        "25 1 8:1 / / rw,relatime - ext4 /dev/vda rw\n"
        "30 25 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n"
        "31 25 0:27 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu,cpuacct\n"
        "32 25 0:28 /box /mnt/memory\\040v1 rw - cgroup cgroup rw,memory\n";
    const std::string cgroups =
        "4:memory:/box/inner\n2:cpu,cpuacct:/elsewhere\n0::/user.slice/app\n";
    const std::vector<ControlGroup> groups = memory::detail::controlGroups(mountinfo, cgroups);
    std::vector<std::pair<std::string, bool>> found;
    found.reserve(groups.size());
    for (const ControlGroup& g : groups) {
        found.emplace_back(g.directory, g.version2);
    }
    EXPECT_EQ(found, (std::vector<std::pair<std::string, bool>>{
                         {"/sys/fs/cgroup/user.slice/app", true},
                         {"/sys/fs/cgroup/user.slice", true},
                         {"/sys/fs/cgroup", true},
                         {"/mnt/memory v1/inner", false},
                         {"/mnt/memory v1", false},
                     }));

    // The room of each group is its limit less its usage without the inactive file cache; the
    // tightest group counts.
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("dbms-cgroups-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    auto write = [&](const std::string& file, const std::string& text) {
        std::filesystem::create_directories((root / file).parent_path());
        std::ofstream(root / file) << text;
    };
    write("v2/memory.max", "max\n");
    write("v2/app/memory.max", "1000000\n");
    write("v2/app/memory.current", "600000\n");
    write("v2/app/memory.stat", "anon 400000\nfile 200000\ninactive_file 100000\n");
    write("v1/memory.limit_in_bytes", "9223372036854771712\n");
    write("v1/memory.usage_in_bytes", "5000\n");
    write("v1/box/memory.limit_in_bytes", "800000\n");
    write("v1/box/memory.usage_in_bytes", "250000\n");
    write("v1/box/memory.stat", "cache 0\ntotal_inactive_file 50000\n");
    const std::string base = root.string();
    EXPECT_EQ(memory::detail::controlGroupRoom({{base + "/v2/app", true}, {base + "/v2", true}}),
              500000u);
    EXPECT_EQ(memory::detail::controlGroupRoom({{base + "/v1/box", false}, {base + "/v1", false}}),
              600000u);
    EXPECT_EQ(memory::detail::controlGroupRoom(
                  {{base + "/v2/app", true}, {base + "/v1/box", false}, {base + "/none", true}}),
              500000u);
    EXPECT_EQ(memory::detail::controlGroupRoom({{base + "/v2", true}}),
              std::numeric_limits<std::size_t>::max());
    std::filesystem::remove_all(root);
}

// On a 24 GiB machine that others use, a run takes half of what was available when it began
// (on top of what it held then), not three quarters of the machine.
TEST(MemoryBudget, TakesAShareOfWhatIsAvailableAtTheStart) {
    constexpr std::size_t gib = std::size_t{1} << 30U;
    constexpr std::size_t held = 100U << 20U;
    const auto figures = [](std::size_t total, std::size_t available) {
        return "MemTotal:       " + std::to_string(total / 1024) +
               " kB\nMemFree:         1024 kB\nMemAvailable:   " +
               std::to_string(available / 1024) + " kB\nBuffers:  0 kB\n";
    };
    EXPECT_EQ(memory::detail::machineBudget(figures(24 * gib, 8 * gib), held), 4 * gib + held);
    EXPECT_EQ(memory::detail::machineBudget(figures(24 * gib, 23 * gib), held),
              23 * gib / 2 + held);
    // Three quarters of the machine stay the most, however much is available.
    EXPECT_EQ(memory::detail::machineBudget(figures(24 * gib, 24 * gib), 8 * gib), 18 * gib);
    EXPECT_EQ(memory::detail::machineBudget("MemTotal: 4194304 kB\n", held), 3 * gib);
    EXPECT_EQ(memory::detail::machineBudget("", held), std::numeric_limits<std::size_t>::max());
}

}  // namespace
