/*
 * Checks the pieces that a condition is worked out from: splitting a line into tokens, reading the
 * number a text starts with, picking the tuples that pass a comparison, uniting two row sets and
 * copying chosen tuples. The row tests use small relations built by numbers and name tuples by
 * position, so an expected list fixes the order as well as the members. Each comparison case runs
 * over all tuples first and then, through expectSameOverPositions, over a list of positions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "engine/Condition.h"
#include "language/Tokens.h"

namespace {

// A line splits into tokens at exactly the six blank characters, and at no other byte
// (NUL, other control bytes, bytes of UTF-8 such as a no-break space's).
TEST(Blank, TokensSplitAtExactlyTheSixBlankCharacters) {
    std::string splitters;
    for (int c = 0; c < 256; ++c) {
        // A blank in the middle leaves the two tokens a and b; another byte must stay inside a
        // single token of three bytes.
        const std::string line = std::string("a") + static_cast<char>(c) + "b";
        const std::vector<std::string_view> tokens = tokenize(line);
        if (tokens.size() == 2) {
            splitters.push_back(static_cast<char>(c));
        } else {
            EXPECT_EQ(tokens.size(), 1u) << c;
        }
    }
    // The loop rises by byte value, so the blanks are gathered as 9 to 13 and then 32, which is
    // the order of this text.
    EXPECT_EQ(splitters, std::string("\t\n\v\f\r "));
}

// Reading stops at the first character that is no digit, so "12abc" gives 12, and "- 3" gives 0
// because a blank follows the sign. Numbers past the 32-bit range stop at its ends: 2147483648
// gives INT_MAX.
TEST(LeadingNumber, ReadsBlanksSignAndDigits) {
    const struct {
        const char* text;
        std::int32_t value;
    } cases[] = {
        {"0", 0},
        {"123456789", 123456789},
        {"1234567890", 1234567890},
        {" \t\v\f\r\n42", 42},
        {"+7", 7},
        {"-7", -7},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"- 3", 0},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"99999999999999999999", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-99999999999999999999", INT_MIN},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(leadingNumber(c.text), c.value) << '"' << c.text << '"';
    }
}

// Takes the relation column by column; a sets the number of tuples, so b must be at least as long.
Relation numbers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    Relation relation("R",
                      {Attribute("a", "INTEGER", false, 0), Attribute("b", "INTEGER", false, 0)});
    for (std::size_t k = 0; k < a.size(); ++k) {
        relation.insertTuple(std::vector<std::string>{a[k], b[k]});
    }
    return relation;
}

// Over some positions, kept and consumed alike, the same tuples pass as over all tuples, in the
// order of the positions; a kept input stays as it was.
void expectSameOverPositions(const Relation& relation, const CellTest& test,
                             const Rows& passingAll) {
    // The positions are out of ascending order and lack 2, so a result that was sorted or that
    // ignored the input would show. With passingAll {1, 2, 4}, expected becomes {4, 1}.
    const Rows some = {4, 3, 1, 0};
    Rows expected;
    for (const std::size_t row : some) {
        if (std::find(passingAll.begin(), passingAll.end(), row) != passingAll.end()) {
            expected.push_back(row);
        }
    }
    RowSet kept = RowSet::of(some);
    EXPECT_EQ(passing(relation, test, kept, InputUse::keep).rows, expected);
    EXPECT_EQ(kept.rows, some);
    RowSet consumed = RowSet::of(some);
    EXPECT_EQ(passing(relation, test, consumed, InputUse::consume).rows, expected);
}

TEST(Passing, EveryComparisonOverAllTuplesAndOverPositions) {
    // Tuple 4, "x" beside "0", shows two rules at once: it is notEqual, as the texts differ, yet
    // it passes both atLeast and atMost, as "x" counts as the number 0 there.
    const Relation relation = numbers({"1", "5", "3", "5", "x"}, {"5", "5", "2", "9", "0"});
    const struct {
        Comparison comparison;
        std::size_t right;  // Relation::npos: against "3"
        Rows expected;
    } cases[] = {
        {Comparison::equal, 1, {1}},
        {Comparison::notEqual, 1, {0, 2, 3, 4}},
        {Comparison::atLeast, 1, {1, 2, 4}},
        {Comparison::atMost, 1, {0, 1, 3, 4}},
        {Comparison::greater, 1, {2}},
        {Comparison::less, 1, {0, 3}},
        {Comparison::equal, Relation::npos, {2}},
        {Comparison::notEqual, Relation::npos, {0, 1, 3, 4}},
        {Comparison::atLeast, Relation::npos, {1, 2, 3}},
        {Comparison::less, Relation::npos, {0, 4}},
    };
    for (const auto& c : cases) {
        const CellTest test{0, c.comparison, c.right, "3"};
        RowSet all = RowSet::everything();
        const RowSet fromAll = passing(relation, test, all, InputUse::consume);
        EXPECT_FALSE(fromAll.all);
        EXPECT_EQ(fromAll.positions(relation.tupleCount()), c.expected)
            << static_cast<int>(c.comparison) << " " << c.right;

        expectSameOverPositions(relation, test, c.expected);
    }
}

TEST(UniteRows, KeepsTheFirstThenWhatIsNewInValue) {
    // Tuples 0 and 3 are equal in value, and so are 1 and 4. As in a condition, a tuple equal
    // to one of the first set is in the first set itself.
    const Relation relation = numbers({"1", "2", "3", "1", "2"}, {"a", "b", "c", "a", "b"});
    // In the first case 3 is new, 0 equals 3 in value and is dropped, 2 is there already and 1 is
    // new, which gives {2, 3, 1}. Equal tuples within the first set both stay, as 0 and 3 do in
    // the second case.
    const struct {
        RowSet first;
        RowSet second;
        Rows expected;
    } cases[] = {
        {RowSet::of({2}), RowSet::of({3, 0, 2, 1}), {2, 3, 1}},
        {RowSet::of({0, 3}), RowSet::of({3, 4, 1}), {0, 3, 4}},
        {RowSet::of({}), RowSet::everything(), {0, 1, 2}},
        {RowSet::of({4, 1}), RowSet::of({}), {4, 1}},
        {RowSet::of({1, 4}), RowSet::of({0, 4, 2, 3}), {1, 4, 0, 2}},
    };
    for (const auto& c : cases) {
        const RowSet united = uniteRows(relation, c.first, c.second);
        EXPECT_FALSE(united.all);
        EXPECT_EQ(united.rows, c.expected);
    }
    // Everything holds the second set already, so the result keeps the all mark.
    EXPECT_TRUE(uniteRows(relation, RowSet::everything(), RowSet::of({1})).all);
}

TEST(TuplesAt, CopiesThePositionsInTheirOrder) {
    const Relation relation = numbers({"1", "2", "3"}, {"4", "5", "6"});
    const Relation some = tuplesAt(relation, RowSet::of({2, 0}));
    EXPECT_EQ(some.getTableName(), "R");
    ASSERT_EQ(some.tupleCount(), 2u);
    EXPECT_EQ(some.getTuple(0), (std::vector<std::string>{"3", "6"}));
    EXPECT_EQ(some.getTuple(1), (std::vector<std::string>{"1", "4"}));
    EXPECT_EQ(tuplesAt(relation, RowSet::everything()).tupleCount(), 3u);
}

}  // namespace
