#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Capture.h"
#include "language/ParseRecords.h"
#include "language/Parser.h"

namespace {

std::vector<std::string> words(std::string_view line) {
    std::vector<std::string> out;
    for (std::string_view token : tokenize(line)) {
        out.emplace_back(token);
    }
    return out;
}

using Words = std::vector<std::string>;

TEST(ParseRecords, FieldsStartAsTilde) {
    const PAttribute attribute;
    EXPECT_EQ(attribute.getPAttribute(), "~");
    EXPECT_EQ(attribute.getPAttributeType(), "~");
    EXPECT_FALSE(attribute.getPAttributeKey());
    EXPECT_EQ(attribute.getPAttributeSize(), 0);
    EXPECT_EQ(PRelation().getName(), "~");
    EXPECT_EQ(POperand().getPOperand(), "~");
    EXPECT_EQ(POp().getPOp(), "~");
    const PComparison comparison;
    EXPECT_EQ(comparison.getLeft().getPOperand(), "~");
    EXPECT_EQ(comparison.getOp().getPOp(), "~");
    EXPECT_EQ(comparison.getRight().getPOperand(), "~");
}

TEST(ParseRecords, SetPComparisonTakesLeftThenOperatorThenRight) {
    PComparison comparison;
    comparison.setPComparison("a", "==", "b");
    EXPECT_EQ(comparison.getLeft().getPOperand(), "a");
    EXPECT_EQ(comparison.getOp().getPOp(), "==");
    EXPECT_EQ(comparison.getRight().getPOperand(), "b");
}

TEST(ParseRecords, CopiesAreIndependent) {
    PAttribute original;
    original.setPAttributeName("a");
    PAttribute copy = original;
    copy.setPAttributeName("b");
    copy.setPAttributeType("VARCHAR");
    copy.setPAttributeKey();
    copy.setPAttributeSize(9);
    EXPECT_EQ(original.getPAttribute(), "a");
    EXPECT_EQ(original.getPAttributeType(), "~");
    EXPECT_FALSE(original.getPAttributeKey());
    EXPECT_EQ(original.getPAttributeSize(), 0);

    PComparison comparison;
    comparison.setPComparison("x", "<", "y");
    PComparison other = comparison;
    other.setPComparison("p", ">", "q");
    EXPECT_EQ(comparison.getLeft().getPOperand(), "x");
    EXPECT_EQ(comparison.getOp().getPOp(), "<");
    EXPECT_EQ(comparison.getRight().getPOperand(), "y");

    PRelation relation("r");
    PRelation renamed = relation;
    renamed.setPRelation("s");
    EXPECT_EQ(relation.getName(), "r");
}

TEST(Tokenize, SplitsAtEveryKindOfWhitespaceOnly) {
    const struct {
        const char* line;
        Words tokens;
    } cases[] = {
        {"", {}},
        {" \t\r\v\f\n ", {}},
        {"SHOW Food ;", {"SHOW", "Food", ";"}},
        {"\t  SHOW   Food\t;\r", {"SHOW", "Food", ";"}},
        {"a\vb\fc\rd\ne", {"a", "b", "c", "d", "e"}},
        {"SHOW Food;", {"SHOW", "Food;"}},
        {"CREATE TABLE t (a INTEGER) ;", {"CREATE", "TABLE", "t", "(a", "INTEGER)", ";"}},
        {"X <- select (a==\"b c\") R;", {"X", "<-", "select", "(a==\"b", "c\")", "R;"}},
        {"insert", {"insert"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(words(c.line), c.tokens) << "line: " << c.line;
    }
}

// Key flags, type texts and lengths are not shown by any display, so they are read here.
TEST(CreateTable, KeyClauseAndTypeTokens) {
    const struct {
        const char* statement;
        std::vector<bool> keys;
    } cases[] = {
        {"CREATE TABLE t ( a INTEGER , b VARCHAR(20) ) PRIMARY KEY ( a ) ;", {true, false}},
        {"CREATE TABLE t ( a INTEGER b VARCHAR(20) ) PRIMARY KEY ( a ) ;", {true, false}},
        {"CREATE TABLE t ( a INTEGER , b VARCHAR(20) ) ;", {false, false}},
        {"CREATE TABLE t ( a INTEGER b INTEGER ) PRIMARY KEY ( a , b ) ;", {true, true}},
        {"CREATE TABLE t ( a INTEGER b INTEGER ) PRIMARY KEY ( , b zz ) ;", {false, true}},
        {"CREATE TABLE t ( a INTEGER b INTEGER ) PRIMARY KEY a ;", {false, false}},
        {"CREATE TABLE t ( a INTEGER b INTEGER ) PRIMARY ( a ) ;", {false, false}},
        {"CREATE TABLE t ( a INTEGER a INTEGER b INTEGER ) PRIMARY KEY ( a ) ;",
         {true, true, false}},
    };
    for (const auto& c : cases) {
        Capture capture;
        DBEngine engine;
        parse(c.statement, engine);
        ASSERT_EQ(engine.catalog().size(), 1u) << c.statement;
        const std::vector<Attribute>& attributes = engine.catalog()[0].attributeList();
        ASSERT_EQ(attributes.size(), c.keys.size()) << c.statement;
        for (std::size_t i = 0; i < attributes.size(); ++i) {
            EXPECT_EQ(attributes[i].isKey(), c.keys[i]) << c.statement << " attribute " << i;
        }
    }

    Capture capture;
    DBEngine engine;
    parse(
        "CREATE TABLE t ( a INTEGER b VARCHAR(20) c INTEGER(5) d CHAR(5) e varchar(10) f TEXT ) ;",
        engine);
    const std::vector<Attribute>& attributes = engine.catalog().at(0).attributeList();
    const struct {
        const char* type;
        int length;
    } types[] = {{"INTEGER", 0}, {"VARCHAR", 20}, {"INTEGER", 5},
                 {"CHAR", 5},    {"varchar", 10}, {"TEXT", 0}};
    ASSERT_EQ(attributes.size(), std::size(types));
    for (std::size_t i = 0; i < attributes.size(); ++i) {
        EXPECT_EQ(attributes[i].getType(), types[i].type) << "attribute " << i;
        EXPECT_EQ(attributes[i].getLength(), types[i].length) << "attribute " << i;
    }
}

// A condition of n comparisons "a == "1" && ..." over a one-tuple relation.
struct LongCondition {
    explicit LongCondition(int n) {
        for (int i = 0; i < n; ++i) {
            if (i > 0) {
                text.emplace_back("&&");
            }
            text.insert(text.end(), {"a", "==", "\"1\""});
        }
        tokens.assign(text.begin(), text.end());
    }
    std::vector<std::string> text;
    std::vector<std::string_view> tokens;
};

TEST(Condition, HoldsAtMostOneThousandComparisons) {
    Attribute a("a", "VARCHAR", false);
    a.addCell("1");
    const Relation relation("R", {a});
    DBEngine engine;
    Capture capture;

    const LongCondition tooLong(maxComparisons + 1);
    EXPECT_FALSE(condition(tooLong.tokens, relation, engine).has_value());
    EXPECT_EQ(capture.take(),
              "Failure to evaluate: a condition may hold at most 1000 comparisons.\n");

    std::ostream discard(nullptr);  // the trace of a thousand comparisons is not needed
    console::setOutput(&discard);
    const LongCondition longest(maxComparisons);
    const std::optional<Relation> result = condition(longest.tokens, relation, engine);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->tupleCount(), 1u);
}

}  // namespace
