#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Capture.h"
#include "language/ParseRecords.h"
#include "language/Parser.h"
#include "storage/LeadingNumber.h"

namespace {

std::vector<std::string> words(std::string_view line) {
    std::vector<std::string> out;
    for (std::string_view token : tokenize(line)) {
        out.emplace_back(token);
    }
    return out;
}

using Words = std::vector<std::string>;

std::vector<std::vector<std::string>> tuplesOf(const Relation& relation) {
    std::vector<std::vector<std::string>> tuples;
    for (std::size_t k = 0; k < relation.tupleCount(); ++k) {
        tuples.push_back(relation.getTuple(k));
    }
    return tuples;
}

// The records CREATE TABLE reads a statement into: each attribute's name, its type text and
// length as written (a sign before the length included), and the keys of the key clause, end up
// in the relation that the statement stores.
TEST(ParseRecords, CreateStoresEachDefinitionAsRead) {
    Capture capture;
    DBEngine engine;
    parse(
        "CREATE TABLE T ( id INTEGER , name VARCHAR(8) , note VARCHAR , code CHAR(+3) ) "
        "PRIMARY KEY ( code , id , missing ) ;",
        engine);
    const Relation* t = engine.findRelation("T");
    ASSERT_NE(t, nullptr);
    const struct {
        const char* name;
        const char* type;
        int length;
        bool key;
    } expected[] = {
        {"id", "INTEGER", 0, true},
        {"name", "VARCHAR", 8, false},
        {"note", "VARCHAR", 0, false},
        {"code", "CHAR", 3, true},
    };
    ASSERT_EQ(t->attributeCount(), std::size(expected));
    for (std::size_t k = 0; k < std::size(expected); ++k) {
        const Attribute& a = t->attributeList()[k];
        EXPECT_EQ(a.getName(), expected[k].name);
        EXPECT_EQ(a.getType(), expected[k].type) << a.getName();
        EXPECT_EQ(a.getLength(), expected[k].length) << a.getName();
        EXPECT_EQ(a.isKey(), expected[k].key) << a.getName();
    }
    // The records of one statement leave nothing behind for the next.
    parse("CREATE TABLE U ( id VARCHAR(2) ) ;", engine);
    EXPECT_FALSE(engine.findRelation("U")->attributeList()[0].isKey());
    EXPECT_EQ(engine.findRelation("U")->attributeList()[0].getLength(), 2);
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

// The key flags of the attributes of the one relation that `statement` creates.
std::vector<bool> keysOf(const char* statement) {
    Capture capture;
    DBEngine engine;
    parse(statement, engine);
    std::vector<bool> keys;
    if (engine.catalog().size() != 1) {
        return keys;
    }
    for (const Attribute& attribute : engine.catalog()[0].attributeList()) {
        keys.push_back(attribute.isKey());
    }
    return keys;
}

// Key flags, type texts and lengths are not shown by any display, so they are read here.
TEST(CreateTable, KeyClause) {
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
        EXPECT_EQ(keysOf(c.statement), c.keys) << c.statement;
    }
}

// Every attribute a key, each named once in the key clause, listed in reverse: 100,000 of them
// took minutes while each name was sought among all the attributes, and take a moment now.
TEST(CreateTable, KeyClauseOfManyAttributes) {
    constexpr int count = 100000;
    std::string statement = "CREATE TABLE t ( ";
    std::string keys;
    for (int i = 0; i < count; ++i) {
        statement += 'a';
        statement += std::to_string(i);
        statement += " INTEGER ";
        keys += i == 0 ? "a" : " , a";
        keys += std::to_string(count - 1 - i);
    }
    statement += ") PRIMARY KEY ( " + keys + " ) ;";
    EXPECT_EQ(keysOf(statement.c_str()), std::vector<bool>(count, true));
}

TEST(CreateTable, TypeTokens) {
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
    EXPECT_FALSE(condition(tooLong.tokens, relation).has_value());
    EXPECT_EQ(capture.take(),
              "Failure to evaluate: a condition may hold at most 1000 comparisons.\n");

    std::ostream discard(nullptr);  // the trace of a thousand comparisons is not needed
    const TestRun quiet(discard);
    const LongCondition longest(maxComparisons);
    const std::optional<Relation> result = condition(longest.tokens, relation);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->tupleCount(), 1u);
}

// Whether cells `l` and `r` compare as the operator says, the plain way: texts for == and !=,
// the numbers the cells begin with for the orderings (what atol reads, held to the 32-bit range).
bool comparesPlainly(const std::string& l, const std::string& op, const std::string& r) {
    const std::int32_t a = leadingNumber(l);
    const std::int32_t b = leadingNumber(r);
    return op == "=="   ? l == r
           : op == "!=" ? l != r
           : op == ">=" ? a >= b
           : op == "<=" ? a <= b
           : op == ">"  ? a > b
                        : a < b;
}

bool isOperator(const std::string& op) {
    return op == "==" || op == "!=" || op == ">=" || op == "<=" || op == ">" || op == "<";
}

// A condition evaluated the plain way: a copy of the input loses its failing tuples one by
// one, "&&" filters what the comparison left, "||" unites with the rest evaluated on the input.
Relation evaluatedPlainly(const std::vector<std::string>& t, std::size_t at, const Relation& input,
                          DBEngine& engine) {
    Relation result = input;
    const std::size_t left = input.findAttribute(t[at]);
    const std::string& op = t[at + 1];
    at += 2;
    const std::string& right = t[at];
    const std::size_t rightAttribute = input.findAttribute(right);
    const bool literal = rightAttribute == Relation::npos && right[0] == '"';
    const bool present = rightAttribute != Relation::npos || literal;
    at += present ? 1 : 0;
    if (present && isOperator(op) && left != Relation::npos) {
        std::vector<char> keep(input.tupleCount(), 1);
        for (std::size_t k = 0; k < input.tupleCount(); ++k) {
            const std::string r = literal ? right.substr(1, right.rfind('"') - 1)
                                          : input.attributeList()[rightAttribute][k];
            keep[k] = comparesPlainly(input.attributeList()[left][k], op, r) ? 1 : 0;
        }
        result = input.keepTuples(keep);
    }
    if (at < t.size() && t[at] == "&&") {
        return evaluatedPlainly(t, at + 1, result, engine);
    }
    if (at < t.size() && t[at] == "||") {
        return engine.setUnion(result, evaluatedPlainly(t, at + 1, input, engine));
    }
    return result;
}

// A condition of one to four comparisons over the attributes a, b (INTEGER) and c, with
// unknown attributes and operators among them.
std::vector<std::string> randomCondition(std::mt19937& rng) {
    auto pick = [&](const std::vector<std::string>& from) { return from[rng() % from.size()]; };
    const std::vector<std::string> numbers = {"a", "b", "\"0\"", "\"2\"", "\"3\"", "\"5\"", "4"};
    std::vector<std::string> text;
    const int comparisons = 1 + static_cast<int>(rng() % 4);
    for (int c = 0; c < comparisons; ++c) {
        if (c > 0) {
            text.push_back(pick({"&&", "||"}));
        }
        if (rng() % 3 == 0) {
            text.insert(text.end(), {pick({"c", "zz"}), pick({"==", "!=", "=~"}),
                                     pick({"c", "\"x\"", "\"y\"", "\"\""})});
        } else {
            text.insert(text.end(), {pick({"a", "b"}), pick({"==", "!=", ">=", "<=", ">", "<"}),
                                     pick(numbers)});
        }
    }
    return text;
}

// The relation is tried with a first attribute that repeats (then "||" matches the tuples that
// only its second side passes by value), with one of distinct texts that all read as the number
// 0, and with one of distinct numbers (then those tuples are told apart by that attribute).
TEST(Condition, AgreesWithThePlainEvaluationOnRandomConditions) {
    enum class First { repeating, distinctTexts, distinctNumbers };
    for (const First first : {First::repeating, First::distinctTexts, First::distinctNumbers}) {
        std::mt19937 rng(11);
        // Few distinct values, so that tuples repeat and unions meet equal tuples.
        std::vector<Attribute> attributes = {Attribute("a", "INTEGER", false, 0),
                                             Attribute("b", "INTEGER", false, 0),
                                             Attribute("c", "VARCHAR", false, 5)};
        if (first != First::repeating) {
            attributes.insert(attributes.begin(), Attribute("id", "VARCHAR", false, 5));
        }
        Relation relation("R", attributes);
        const std::vector<std::string> letters = {"x", "y", "z"};
        for (int i = 0; i < 300; ++i) {
            std::vector<std::string> tuple = {std::to_string(rng() % 6), std::to_string(rng() % 4),
                                              letters[rng() % 3]};
            if (first != First::repeating) {
                std::string id = first == First::distinctTexts ? "t" : "";
                id += std::to_string(i);
                tuple.insert(tuple.begin(), id);
            }
            relation.insertTuple(tuple);
        }
        DBEngine engine;
        Capture capture;
        for (int round = 0; round < 400; ++round) {
            const std::vector<std::string> text = randomCondition(rng);
            const std::vector<std::string_view> tokens(text.begin(), text.end());
            const std::optional<Relation> result = condition(tokens, relation);
            const Relation expected = evaluatedPlainly(text, 0, relation, engine);
            ASSERT_TRUE(result.has_value());
            std::string shown =
                "(first attribute " + std::to_string(static_cast<int>(first)) + ") ";
            for (const std::string& token : text) {
                shown += token + " ";
            }
            EXPECT_EQ(result->getTableName(), expected.getTableName()) << shown;
            EXPECT_EQ(tuplesOf(*result), tuplesOf(expected)) << shown;
            capture.take();
        }
    }
}

// Cells for the marking of whole columns to meet: numbers with signs, blanks and leading zeros,
// numbers past the 32-bit range, empty and non-numeric cells, and texts of every length around
// the eight and sixteen bytes that are compared a word at a time, with near misses among them.
// The first entries are drawn most often, so that comparisons pass most tuples, some or few.
const std::vector<std::string> numberCells = {
    "3",          "1",           "0",          "5",   "2",     "-1",          "007",
    "+4",         " 2",          "",           "abc", "12abc", "99999999999", "-99999999999",
    "2147483647", "-2147483648", "2147483648", "-0",  "\t-3x", "- 3",
};
const std::vector<std::string> textCells = {
    "paris",
    "rome",
    "",
    "parix",
    "abcdefgh",
    "abcdefgX",
    "abcdefghi",
    "abcdefghijklmnop",
    "abcdefghijklmnoX",
    "abcdefghijklmnopq",
    "abcdefghijklmnopqrst",
    "pari",
};

// A cell of `pool`, the first ones most often.
const std::string& skewedPick(const std::vector<std::string>& pool, std::mt19937& rng) {
    const std::size_t roll = rng() % 100;
    const std::size_t k = roll < 60 ? rng() % 3 : roll < 90 ? rng() % 6 : rng() % pool.size();
    return pool[k];
}

// A condition of one to five comparisons over a, b (INTEGER) and c, against each other and
// against literals drawn from the cells, with an unknown attribute among them.
std::vector<std::string> markedCondition(std::mt19937& rng) {
    const std::vector<std::string> operators = {"==", "!=", ">=", "<=", ">", "<"};
    const auto literal = [&](const std::vector<std::string>& pool) {
        return "\"" + pool[rng() % pool.size()] + "\"";
    };
    std::vector<std::string> text;
    const int comparisons = 1 + static_cast<int>(rng() % 5);
    for (int c = 0; c < comparisons; ++c) {
        if (c > 0) {
            text.emplace_back(rng() % 2 == 0 ? "&&" : "||");
        }
        const std::string& op = operators[rng() % operators.size()];
        const bool ordering = op != "==" && op != "!=";
        const int kind = static_cast<int>(rng() % 10);
        if (!ordering && kind < 4) {
            text.insert(text.end(),
                        {kind == 0 ? "zz" : "c", op, kind == 1 ? "c" : literal(textCells)});
        } else {
            const std::string left = rng() % 2 == 0 ? "a" : "b";
            const std::string right = kind < 6 ? literal(numberCells) : rng() % 2 == 0 ? "a" : "b";
            text.insert(text.end(), {left, op, right});
        }
    }
    return text;
}

// Comparisons over whole columns and over the tuples that earlier ones marked, and the unions
// of "||" made from the marks, give what the plain evaluation gives: on relations that end just
// before, at and after the end of a word of 64 tuples and of a chunk of cells, and a larger one,
// with cells that are long or short, numeric or not, on a column whose numbers are kept and on a
// fresh copy that has none, and on a relation that a selection built (its chunks' texts take no
// spare bytes).
TEST(Condition, MarkingAgreesWithThePlainEvaluation) {
    enum class First { repeating, distinctNumbers, distinctTexts };
    std::mt19937 rng(23);
    DBEngine engine;
    Capture capture;
    // The last size passes the block of positions in which marked tuples are copied out.
    for (const std::size_t tuples : {1u, 63u, 64u, 65u, 1023u, 1024u, 1025u, 2100u, 17000u}) {
        for (const First first : {First::repeating, First::distinctNumbers, First::distinctTexts}) {
            Relation relation(
                "R", {Attribute("id", "INTEGER", false, 0), Attribute("a", "INTEGER", false, 0),
                      Attribute("b", "INTEGER", false, 0), Attribute("c", "VARCHAR", false, 20)});
            for (std::size_t i = 0; i < tuples; ++i) {
                const std::string id = first == First::repeating       ? std::to_string(i % 3)
                                       : first == First::distinctTexts ? "t" + std::to_string(i)
                                                                       : std::to_string(i);
                relation.insertTuple(std::vector<std::string>{id, skewedPick(numberCells, rng),
                                                              skewedPick(numberCells, rng),
                                                              skewedPick(textCells, rng)});
            }
            const std::vector<std::string> everything = {"c", "!=", "\"none\""};
            const std::vector<std::string_view> copyAll(everything.begin(), everything.end());
            const std::optional<Relation> rebuilt = condition(copyAll, relation);
            ASSERT_TRUE(rebuilt.has_value());
            ASSERT_EQ(tuplesOf(*rebuilt), tuplesOf(relation));
            for (int round = 0; round < (tuples > 10000 ? 12 : 60); ++round) {
                const std::vector<std::string> text = markedCondition(rng);
                const std::vector<std::string_view> tokens(text.begin(), text.end());
                const Relation fresh = relation;
                const Relation& input = round % 3 == 0   ? fresh
                                        : round % 3 == 1 ? relation
                                                         : *rebuilt;
                const std::optional<Relation> result = condition(tokens, input);
                const Relation expected = evaluatedPlainly(text, 0, relation, engine);
                ASSERT_TRUE(result.has_value());
                std::string shown = std::to_string(tuples) + " tuples, first attribute " +
                                    std::to_string(static_cast<int>(first)) + ": ";
                for (const std::string& token : text) {
                    shown += token + " ";
                }
                EXPECT_EQ(result->getTableName(), expected.getTableName()) << shown;
                EXPECT_EQ(tuplesOf(*result), tuplesOf(expected)) << shown;
                capture.take();
            }
        }
    }
}

// Selections by order keep the numbers of the columns they read; tuples inserted between them
// must be compared by their own numbers (their cells edited or removed are the columns' tests).
TEST(Condition, OrderingsSeeTheTuplesInsertedAfterThem) {
    DBEngine engine;
    Capture capture;
    parse("CREATE TABLE R ( a INTEGER , b INTEGER ) PRIMARY KEY ( a ) ;", engine);
    std::mt19937 rng(5);
    const auto insert = [&](int tuples) {
        for (int i = 0; i < tuples; ++i) {
            std::string line = "INSERT INTO R VALUES FROM ( ";
            line += std::to_string(rng() % 10);
            line += " , ";
            line += std::to_string(rng() % 10);
            line += " ) ;";
            parse(line, engine);
        }
    };
    const auto expectSelection = [&](const std::string& when) {
        parse("X <- select ( a >= \"5\" && b < a ) R ;", engine);
        const Relation* r = engine.findRelation("R");
        const Relation* x = engine.findRelation("X");
        ASSERT_NE(r, nullptr);
        ASSERT_NE(x, nullptr);
        std::vector<std::vector<std::string>> expected;
        for (const auto& tuple : tuplesOf(*r)) {
            const long a = std::atol(tuple[0].c_str());
            if (a >= 5 && std::atol(tuple[1].c_str()) < a) {
                expected.push_back(tuple);
            }
        }
        EXPECT_EQ(tuplesOf(*x), expected) << when;
        EXPECT_GT(expected.size(), 0u) << when;
        parse("CLOSE X ;", engine);
        capture.take();
    };
    insert(1000);
    expectSelection("at first");
    expectSelection("again, from the kept numbers");
    insert(1);
    expectSelection("after one INSERT");
    insert(1500);
    ASSERT_EQ(engine.findRelation("R")->tupleCount(), 2501u);
    expectSelection("after INSERTs past the end of a chunk");
}

// The outcome of a statement tells what a later explanation needs: how it ended, the fallback
// taken, the token at fault and why, the names involved and the tokens nothing read.
TEST(Outcome, TellsHowAStatementEndedAndWhy) {
    DBEngine engine;
    loadDemonstration(engine);
    const struct {
        const char* line;
        Ending ending;
        const message::Message* message;  // of the first note that has one
        Fallback fallback;                // of the first note
        Fault fault;                      // of the first note
        const char* token;                // of the first note
    } cases[] = {
        {"SHOW Food ;", Ending::done, nullptr, Fallback::none, Fault::none, ""},
        {"X <- Food + MoarFood ;", Ending::doneWithFallback, &message::unionIncompatible,
         Fallback::leftOperand, Fault::shape, ""},
        {"INSERT INTO Nope VALUES FROM ( 1 ) ;", Ending::endsRun, &message::relationNotFound,
         Fallback::firstRelation, Fault::notARelation, "Nope"},
        {"SHOW select ( Lunch == Pizza ) Food ;", Ending::doneWithFallback, nullptr,
         Fallback::nothingDone, Fault::notAttributeNotQuoted, "Pizza"},
        {"Y <- nothing ;", Ending::doneWithFallback, nullptr, Fallback::emptyTemp,
         Fault::notARelation, "nothing"},
        {"CREATE TABLE ;", Ending::done, &message::syntaxError2, Fallback::none, Fault::syntax, ""},
        {"SHOW select ( Lunch < \"1\" ) Food ;", Ending::endsRun, &message::notInteger,
         Fallback::none, Fault::typeMismatch, "Lunch"},
        {"EXIT ;", Ending::exit, nullptr, Fallback::none, Fault::none, ""},
    };
    for (const auto& c : cases) {
        std::ostringstream printed;
        TestRun run(printed);
        std::string line = c.line;
        std::istringstream in(line + "\n");
        try {
            run.parseNextLine(in, line, engine);
        } catch (const RunEnded&) {
        }
        const Outcome& outcome = run.lastOutcome();
        EXPECT_EQ(outcome.ending(), c.ending) << c.line;
        if (c.fault == Fault::none) {
            EXPECT_TRUE(outcome.notes().empty()) << c.line;
            continue;
        }
        ASSERT_FALSE(outcome.notes().empty()) << c.line;
        const Note& first = outcome.notes().front();
        EXPECT_EQ(first.message, c.message) << c.line;
        EXPECT_EQ(first.fallback, c.fallback) << c.line;
        EXPECT_EQ(first.fault, c.fault) << c.line;
        EXPECT_EQ(first.token, c.token) << c.line;
    }
    // A type mismatch names the value's position and its attribute; the tokens that nothing
    // read are kept.
    std::ostringstream printed;
    TestRun run(printed);
    std::string line = "INSERT INTO Food VALUES FROM ( \"a\" , 2 , \"c\" ) ;";
    std::istringstream in(line + "\n");
    EXPECT_THROW(run.parseNextLine(in, line, engine), RunEnded);
    const Note& mismatch = run.lastOutcome().notes().back();
    EXPECT_EQ(mismatch.message, &message::triedInteger);
    EXPECT_EQ(mismatch.position, 1u);
    EXPECT_EQ(mismatch.attribute, "Lunch");
    EXPECT_EQ(mismatch.relation, "Food");
    EXPECT_EQ(run.lastOutcome().unread().size(), 5u);  // 2 , "c" ) ;
}

// The facts that only explain a statement are noted where they happen, with no message: the
// statement prints the same whether the shell explains it or not.
TEST(Outcome, NotesSilentFactsWhereTheyHappen) {
    const struct {
        const char* line;
        Fault fault;
        const char* token;
        std::size_t position;  // Note::none where there is none
    } cases[] = {
        {"INSERT INTO P VALUES FROM ( seven , \"a\" ) ;", Fault::notANumber, "seven", 0},
        {"INSERT INTO P VALUES FROM (  7 ,  \"abcd\" ) ;", Fault::tooLong, "\"abcd\"", 1},
        {"INSERT INTO P VALUES FROM ( 1 , \"a\" ) ;", Fault::repeatedKey, "1", 0},
        {"INSERT INTO P VALUES FROM ( 2 , \"New York\" ) ;", Fault::splitValue, "\"New", 1},
        {"INSERT INTO Q VALUES FROM ( 2 ) ;", Fault::tooFewValues, ")", 1},
        {"SHOW select ( id = 1 ) P ;", Fault::notAComparison, "=", Note::none},
        {"SHOW select ( id == \"1\" and id == 2 ) P ;", Fault::wordConnective, "and", Note::none},
        {"CREATE TABLE T ( a INTEGER b INTEGER ) ;", Fault::missingComma, "b", Note::none},
        {"R <- project ( id ) ( select ( id == 1 ) P ) ;", Fault::groupOperand, "select",
         Note::none},
        {"R <- ( P - P ) * Q ;", Fault::leftGroup, "( P - P", Note::none},
    };
    for (const auto& c : cases) {
        std::string printed[2];
        for (const bool explained : {false, true}) {
            DBEngine engine;
            std::ostringstream stream;
            TestRun run(stream);
            run.explain(explained);
            run.parse("CREATE TABLE P ( id INTEGER , city VARCHAR(3) ) PRIMARY KEY ( id ) ;",
                      engine);
            run.parse("CREATE TABLE Q ( a INTEGER , b INTEGER ) ;", engine);
            run.parse("INSERT INTO P VALUES FROM ( 1 , \"a\" ) ;", engine);
            try {
                run.parse(c.line, engine);
            } catch (const RunEnded&) {
            }
            printed[explained ? 1 : 0] = stream.str();
            const auto notes = run.lastOutcome().notes();
            const auto fact = std::find_if(notes.begin(), notes.end(),
                                           [&](const Note& n) { return n.fault == c.fault; });
            // A repeated key costs a search: it is looked for only when explaining.
            if (!explained && c.fault == Fault::repeatedKey) {
                EXPECT_EQ(fact, notes.end()) << c.line;
                continue;
            }
            ASSERT_NE(fact, notes.end()) << c.line;
            EXPECT_EQ(fact->message, nullptr) << c.line;
            EXPECT_EQ(fact->token, c.token) << c.line;
            EXPECT_EQ(fact->position, c.position) << c.line;
        }
        EXPECT_EQ(printed[0], printed[1]) << c.line;
    }
    // The rest an expression gives back is what its grammar leaves: SHOW's included.
    DBEngine engine;
    loadDemonstration(engine);
    std::ostringstream stream;
    TestRun run(stream);
    run.parse("SHOW project ( Lunch ) Food * MoarFood ;", engine);
    ASSERT_EQ(run.lastOutcome().unread().size(), 3u);
    EXPECT_EQ(run.lastOutcome().unread()[0], "*");
}

}  // namespace
