#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Capture.h"
#include "storage/Relation.h"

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

TEST(Attribute, DisplayFormat) {
    Capture capture;
    column("n", "VARCHAR", {}, 8).display();
    EXPECT_EQ(capture.take(), "-------------\nn\nVARCHAR(8)\n\n-------------\n");
    column("i", "INTEGER", {"1", "2"}, 5).display();
    EXPECT_EQ(capture.take(), "-------------\ni\nINTEGER\n\n1\n2\n-------------\n");
    // The whole text "VARCHAR(20)" is printed unchanged; only a plain VARCHAR gets a length.
    Attribute("d", "VARCHAR(20)", true).display();
    EXPECT_EQ(capture.take(), "-------------\nd\nVARCHAR(20)\n\n-------------\n");
    Attribute("v", "VARCHAR", true).display();
    EXPECT_EQ(capture.take(), "-------------\nv\nVARCHAR(20)\n\n-------------\n");
}

TEST(Attribute, ClearAllValuesKeepsTheDefinition) {
    Attribute a = column("x", "VARCHAR", {"1", "2", "3"}, 7);
    a.clearAllValues();
    EXPECT_EQ(a.getSize(), 0u);
    a.addCell("z");
    EXPECT_EQ(a.getSize(), 1u);
    EXPECT_EQ(a.getName(), "x");
    EXPECT_EQ(a.getType(), "VARCHAR");
    EXPECT_EQ(a.getLength(), 7);
}

TEST(Relation, EmptyRelation) {
    Capture capture;
    Relation r("E");
    EXPECT_EQ(r.getSize(), 0u);
    EXPECT_TRUE(r.getAttributeNames().empty());
    r.display();
    EXPECT_EQ(capture.take(), "--------------------------\nE\n--------------------------\n");
    r.insertTuple(std::vector<std::string>{});
    EXPECT_EQ(capture.take(), "");
    r.insertTuple(std::vector<std::string>{"1"});
    EXPECT_EQ(capture.take(), "Failure to insert: the sizes do not match.");
    r.removeTuple(0);
    EXPECT_EQ(capture.take(), "Failure to delete: the requested index is out of bounds.\n");
}

TEST(Relation, FailureMessagesAndTheirLineEnds) {
    Capture capture;
    Relation r("R", {column("a", "INTEGER", {"1"}), column("b", "INTEGER", {"2"})});
    r.insertTuple(std::vector<std::string>{"1", "2", "3"});
    r.insertTuple(std::vector<std::string>{"1"});
    EXPECT_EQ(capture.take(),
              "Failure to insert: the sizes do not match.Failure to insert: the sizes do not "
              "match.");
    EXPECT_EQ(r.tupleCount(), 1u);

    Relation swapped("S", {column("b", "INTEGER", {"9"}), column("a", "INTEGER", {"8"})});
    r.insertFromRelation(swapped);
    EXPECT_EQ(capture.take(), "Failure to insert: the attributes do not match.");
    Relation otherTypes("T", {column("a", "VARCHAR", {"x"}), column("b", "CHAR", {"y"})});
    r.insertFromRelation(otherTypes);
    EXPECT_EQ(capture.take(), "");
    EXPECT_EQ(r.getTuple(1), (std::vector<std::string>{"x", "y"}));

    r.getAttributeByName("zz");
    EXPECT_EQ(capture.take(), "Failure to return: the requested attribute does not exist.");
    r.removeFromTuple(2, 0);
    EXPECT_EQ(capture.take(), "Failure to delete: the requested index is out of bounds.\n");
}

TEST(Relation, RemoveTuple) {
    Capture capture;
    Relation r("R", {column("a", "INTEGER", {"0", "1", "2", "3", "4"}),
                     column("b", "INTEGER", {"5", "6", "7", "8", "9"})});
    r.removeTuple(4);
    EXPECT_EQ(r.tupleCount(), 4u);
    r.removeTuple(1);
    EXPECT_EQ(r.getTuple(1), (std::vector<std::string>{"2", "7"}));
    EXPECT_EQ(capture.take(), "");
    r.removeTuple(3);
    EXPECT_EQ(capture.take(), "Failure to delete: the requested index is out of bounds.\n");
    EXPECT_EQ(r.tupleCount(), 3u);
}

TEST(Relation, LookupsTakeTheFirstOfDuplicateNames) {
    Relation r("R", {column("x", "INTEGER", {"1"}), column("y", "INTEGER", {"2"}),
                     column("x", "INTEGER", {"3"})});
    EXPECT_EQ(r.getAttributeNames(), (std::vector<std::string>{"x", "y", "x"}));
    EXPECT_EQ(r.getAttributeByName("x").cell(0), "1");
    r.renameAttribute("x", "z");
    EXPECT_EQ(r.getAttributeNames(), (std::vector<std::string>{"z", "y", "x"}));
    // A change made through the found attribute is a change of the relation.
    r.getAttributeByName("x").setValue("33", 0);
    EXPECT_EQ(r.getTuple(0), (std::vector<std::string>{"1", "2", "33"}));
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

}  // namespace
