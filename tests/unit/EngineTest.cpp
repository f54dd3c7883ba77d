/*
 * Tests the engine on relations that make builds and tuplesOf reads back as plain lists of texts.
 * The catalog tests check lookup by name, the order of relations and the command log. The operator
 * tests hold union and difference against slow versions written straight from the definitions,
 * over small, random and large operands and with all tuples hashed alike. The budget tests run
 * statements through parse while a Capture takes what is printed, and the database file tests each
 * work in a fresh current directory, since the file names they use are relative.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "Capture.h"
#include "app/Shell.h"
#include "engine/Condition.h"
#include "engine/DBEngine.h"
#include "engine/TupleMatch.h"
#include "language/Parser.h"
#include "storage/Memory.h"

namespace {

using Tuples = std::vector<std::vector<std::string>>;

// The attributes are all of type INTEGER, yet tests put other texts in them too, as the operators
// compare cells as texts. Repeated tuples are kept.
Relation make(const std::string& name, const std::vector<std::string>& attributes,
              const Tuples& tuples) {
    std::vector<Attribute> columns;
    columns.reserve(attributes.size());
    for (const std::string& a : attributes) {
        columns.emplace_back(a, "INTEGER", false, 0);
    }
    Relation r(name, columns);
    for (const auto& t : tuples) {
        r.insertTuple(t);
    }
    return r;
}

// Lists compare with == in order and with repetitions, so a test that uses this fixes both.
Tuples tuplesOf(const Relation& r) {
    Tuples result;
    for (std::size_t i = 0; i < r.tupleCount(); ++i) {
        result.push_back(r.getTuple(i));
    }
    return result;
}

// Union and difference by their definitions: the first operand's tuples in order, then each
// tuple of the second that is not there yet; the first's tuples that the second lacks.
Tuples unionByDefinition(const Tuples& first, const Tuples& second) {
    Tuples result = first;
    // Starts with the first operand's values, and insert then tells whether a value is new. So {1,
    // 2, 1} with {3, 2, 3, 4} gives {1, 2, 1, 3, 4}: repetitions in the first stay, those in the
    // second count once.
    std::set<std::vector<std::string>> present(first.begin(), first.end());
    for (const auto& t : second) {
        if (present.insert(t).second) {
            result.push_back(t);
        }
    }
    return result;
}

// One occurrence in the second takes out all repetitions in the first: {1, 2, 1, 3} less {1, 9}
// leaves {2, 3}.
Tuples differenceByDefinition(const Tuples& first, const Tuples& second) {
    Tuples result;
    const std::set<std::vector<std::string>> removed(second.begin(), second.end());
    for (const auto& t : first) {
        if (!removed.contains(t)) {
            result.push_back(t);
        }
    }
    return result;
}

TEST(Catalog, DuplicateNamesAndFirstMatch) {
    Capture capture;
    DBEngine engine;
    // A name in use is not refused: both relations R stay, at positions 0 and 1, and the lookup
    // below finds the first.
    engine.createTable(make("R", {"a"}, {{"1"}}));
    engine.createTable(make("R", {"a"}, {{"2"}}));
    engine.createTable(make("S", {"a", "b"}, {}));
    EXPECT_EQ(engine.getTableFromName("R").getTuple(0), (std::vector<std::string>{"1"}));

    // Unlike a lookup, an insert reaches all relations of the name, and so does deleteRelation
    // further down, which leaves S alone in the catalog.
    engine.insertValues("R", std::vector<std::string>{"9"});
    EXPECT_EQ(tuplesOf(engine.catalog()[0]), (Tuples{{"1"}, {"9"}}));
    EXPECT_EQ(tuplesOf(engine.catalog()[1]), (Tuples{{"2"}, {"9"}}));
    // A relation of another width refuses the tuple, and says so as a value; a missing name
    // is no failure.
    const Failure refused = engine.insertValues("S", std::vector<std::string>{"1"});
    EXPECT_EQ(refused.message, &message::insertSizes);
    EXPECT_EQ(refused.count, 1u);
    EXPECT_FALSE(engine.insertValues("missing", std::vector<std::string>{"1"}));
    EXPECT_FALSE(engine.insertValues("R", std::vector<std::string>{"3"}));

    // A change through the stored relation is seen by the next lookup; a copy's is not.
    engine.findRelation("S")->insertTuple(std::vector<std::string>{"4", "5"});
    // S stands at position 2, behind the two R. This makes a copy with tuples of its own, so the
    // stored S still has one.
    Relation copy = engine.catalog()[2];
    copy.insertTuple(std::vector<std::string>{"6", "7"});
    EXPECT_EQ(engine.getTableFromName("S").tupleCount(), 1u);

    engine.deleteRelation("R");
    EXPECT_FALSE(engine.isRelation("R"));
    EXPECT_EQ(engine.catalog().size(), 1u);
    EXPECT_EQ(capture.take(), "");
}

TEST(Catalog, MissingNameFallsBackToTheFirstRelation) {
    Capture capture;
    DBEngine engine;
    Failure missing;
    // With an empty catalog there is no first relation to fall back to, so the lookup gives an
    // empty TEMP, which does not enter the catalog.
    const Relation& none = engine.getTableFromName("Z", &missing);
    EXPECT_EQ(missing.message, &message::relationNotFound);
    EXPECT_EQ(missing.fallback, Fallback::emptyTemp);
    EXPECT_EQ(none.getTableName(), "TEMP");
    EXPECT_EQ(none.attributeCount(), 0u);
    EXPECT_TRUE(engine.catalog().empty());

    loadDemonstration(engine);
    missing = {};
    EXPECT_EQ(engine.getTableFromName("Z", &missing).getTableName(), "Food");
    EXPECT_EQ(missing.fallback, Fallback::firstRelation);
    // Cleared again, so that the check after the next lookup shows that a name that is found
    // reports nothing.
    missing = {};
    EXPECT_EQ(engine.getTableFromName("MoarFood", &missing).getTableName(), "MoarFood");
    EXPECT_FALSE(missing);
    // Nothing is printed: the statement's outcome tells the shell.
    EXPECT_EQ(capture.take(), "");
}

// The index must answer every lookup as a walk of the catalog from its start would, and the
// running total must equal the sum of the relations' footprints, through any mix of changes.
TEST(Catalog, IndexAgreesWithAWalkOfTheCatalog) {
    Capture capture;
    DBEngine engine;
    // The seed is fixed, so a step that fails comes up again in the next run.
    std::mt19937 rng(11);
    const std::vector<std::string> names = {"R", "S", "T", "U"};
    // The reference answer is the address of the first relation with the name, or null. Comparing
    // addresses also catches an index that still points to where a relation stood before a
    // deletion moved it.
    auto walk = [&](const std::string& name) -> const Relation* {
        for (const Relation& r : engine.catalog()) {
            if (r.getTableName() == name) {
                return &r;
            }
        }
        return nullptr;
    };
    for (int step = 0; step < 3000; ++step) {
        const std::string& name = names[rng() % names.size()];
        // Creating has two of the six values and deleting one, so a name can stand for several
        // relations at once, which is where an index and a walk could disagree.
        switch (rng() % 6) {
            case 0:
            case 1:
                engine.createTable(make(name, {"a"}, {{std::to_string(step)}}));
                break;
            case 2:
                engine.deleteRelation(name);
                break;
            case 3:
                engine.insertValues(name, std::vector<std::string>{std::to_string(step)});
                break;
            case 4:
                // A change made through the relation handed out is counted too.
                if (Relation* r = engine.findRelation(name)) {
                    // The cell is 0 to 49 bytes long, so the running total is tried with cells of
                    // many sizes.
                    r->insertTuple(std::vector<std::string>{std::string(step % 50, 'x')});
                }
                break;
            default:
                parse(std::string("X <- ").append(name).append(" + ").append(name).append(" ;"),
                      engine);
                break;
        }
        std::size_t total = 0;
        for (const Relation& r : engine.catalog()) {
            total += r.footprint();
        }
        ASSERT_EQ(engine.catalogFootprint(), total) << "step " << step;
        for (const std::string& n : names) {
            // The cast looks the name up on a const engine, as a reader would, where case 4 asks
            // for a relation to change.
            ASSERT_EQ(static_cast<const DBEngine&>(engine).findRelation(n), walk(n))
                << "step " << step << ", " << n;
            ASSERT_EQ(engine.isRelation(n), walk(n) != nullptr);
        }
    }
    capture.take();
}

TEST(Catalog, ClosingTheFirstOfTwoRelationsOfOneName) {
    Capture capture;
    DBEngine engine;
    engine.createTable(make("R", {"a"}, {{"1"}}));
    engine.createTable(make("S", {"a"}, {{"2"}}));
    engine.createTable(make("R", {"a"}, {{"3"}}));
    engine.createTable(make("T", {"a"}, {{"4"}}));
    // Both R, at positions 0 and 2, go at once. S moves to the front and T to position 1, and
    // lookups must follow them to their new places.
    engine.deleteRelation("R");
    ASSERT_EQ(engine.catalog().size(), 2u);
    EXPECT_FALSE(engine.isRelation("R"));
    EXPECT_EQ(&engine.getTableFromName("S"), engine.catalog().data());
    EXPECT_EQ(&engine.getTableFromName("T"), &engine.catalog()[1]);
    // A new relation of the closed name is found, and an insert reaches it alone.
    engine.createTable(make("R", {"a"}, {{"5"}}));
    engine.insertValues("R", std::vector<std::string>{"6"});
    EXPECT_EQ(tuplesOf(engine.getTableFromName("R")), (Tuples{{"5"}, {"6"}}));
    EXPECT_EQ(tuplesOf(engine.catalog()[0]), (Tuples{{"2"}}));
    EXPECT_EQ(&engine.getTableFromName("R"), &engine.catalog()[2]);
    EXPECT_EQ(capture.take(), "");
}

TEST(Catalog, CommandLogKeepsEveryLineExactly) {
    DBEngine engine;
    // The lines hold a leading blank, a carriage return at the end, a word of 300 bytes and a NUL
    // in the middle; the NUL needs the length 3, as a plain literal would end there.
    const std::vector<std::string> lines = {"", " SHOW x ;\r", std::string(300, 'q'),
                                            std::string("a\0b", 3)};
    for (const std::string& line : lines) {
        engine.storeCommands(line);
    }
    EXPECT_EQ(logLines(engine.getCommands()), lines);
}

// Lines are kept as the words that differ from the line before; every mix of alike and
// different lines, blanks and tabs included, must come back byte for byte.
TEST(Catalog, CommandLogGivesBackLinesKeptAsTheirDifferences) {
    std::mt19937 rng(5);
    const std::vector<std::string> words = {"INSERT",
                                            "INTO",
                                            "t",
                                            "(",
                                            ",",
                                            ";",
                                            "\"a b\"",
                                            "",
                                            "x\ty",
                                            std::string(200, 'w'),
                                            std::string("\0", 1)};
    const std::vector<std::string> gaps = {" ", "  ", "\t", " \t "};
    std::vector<std::string> lines;
    std::string line;
    for (int i = 0; i < 5000; ++i) {
        // Three draws in four change the line before, if it has any bytes; the others start afresh
        // with 0 to 15 words, each behind a gap of its own.
        if (rng() % 4 != 0 && !line.empty()) {
            // Mostly a line like the one before, with one word changed, added or dropped.
            std::string next = line;
            // Below the size, so insert and erase start at a byte that exists, perhaps in the
            // middle of a word. The test for an empty line above also keeps this remainder from
            // dividing by zero.
            const std::size_t at = rng() % next.size();
            switch (rng() % 3) {
                case 0:
                    next.insert(at, words[rng() % words.size()]);
                    break;
                case 1:
                    next.insert(at, gaps[rng() % gaps.size()]);
                    break;
                default:
                    // Takes out 0 to 4 bytes, fewer near the end of the line, so a line can also
                    // repeat unchanged or shrink to nothing.
                    next.erase(at, rng() % 5);
                    break;
            }
            line = next;
        } else {
            line.clear();
            const std::size_t n = rng() % 16;
            for (std::size_t k = 0; k < n; ++k) {
                line += gaps[rng() % gaps.size()] + words[rng() % words.size()];
            }
        }
        lines.push_back(line);
    }
    DBEngine engine;
    for (const std::string& l : lines) {
        engine.storeCommands(l);
    }
    EXPECT_EQ(logLines(engine.getCommands()), lines);
    // The size counts lines as they were given, not the differences they are kept as.
    EXPECT_EQ(engine.getCommands().size(), lines.size());
}

TEST(Operators, ProjectionFollowsTheRequestedOrder) {
    DBEngine engine;
    const Relation r = make("R", {"a", "b", "a"}, {{"1", "2", "3"}, {"1", "2", "3"}});
    // A requested name brings all attributes of that name, in the relation's own order, and an
    // unknown one is skipped: b, zz, a gives b, a, a. Tuples that are equal afterwards are not
    // merged.
    const Relation p = engine.projection({"b", "zz", "a"}, r);
    EXPECT_EQ(p.getTableName(), "R Projection");
    EXPECT_EQ(p.getAttributeNames(), (std::vector<std::string>{"b", "a", "a"}));
    EXPECT_EQ(tuplesOf(p), (Tuples{{"2", "1", "3"}, {"2", "1", "3"}}));
    EXPECT_EQ(engine.projection({"zz"}, r).attributeCount(), 0u);
}

TEST(Operators, RenameChangesTheGivenRelation) {
    Capture capture;
    DBEngine engine;
    Relation r = make("R", {"a", "b"}, {{"1", "2"}});
    // The result is that of changing names one after another, each at the first attribute that
    // bears the old name by then. First a becomes b, giving b, b; then b becomes c at the first
    // place, giving c, b.
    EXPECT_EQ(engine.rename({"b", "c"}, r).getAttributeNames(),
              (std::vector<std::string>{"c", "b"}));
    EXPECT_EQ(r.getAttributeNames(), (std::vector<std::string>{"c", "b"}));
    Relation s = make("S", {"a", "b"}, {});
    // By the same steps an exchange of two names ends where it began: a, b turns into b, b and
    // then into a, b.
    EXPECT_EQ(engine.rename({"b", "a"}, s).getAttributeNames(),
              (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(engine.rename({"p", "q"}, s).getTableName(), "S");

    Failure count;
    // One name for two attributes changes nothing in s, which keeps the p, q given just before;
    // the caller gets a relation without attributes and the reason in count.
    EXPECT_EQ(engine.rename({"p"}, s, &count).attributeCount(), 0u);
    EXPECT_EQ(count.message, &message::renameCount);
    EXPECT_EQ(s.getAttributeNames(), (std::vector<std::string>{"p", "q"}));
    // The statement that asked for it ends the run.
    engine.createTable(make("T", {"a", "b"}, {}));
    // The call above only reported the failure; here it reaches the statement's outcome, and the
    // run's parse turns that into the exception.
    EXPECT_THROW(parse("X <- rename ( p ) T ;", engine), RunEnded);
    EXPECT_EQ(
        capture.take(),
        "Passing query to dbEngine.\nFAILURE TO RENAME: number of attributes do not match.\n");
}

TEST(Operators, UnionKeepsFirstThenNewTuplesOfSecond) {
    Capture capture;
    DBEngine engine;
    const Relation a = make("A", {"x", "y"}, {{"1", "1"}, {"2", "2"}, {"1", "1"}});
    const Relation b = make("B", {"x", "y"}, {{"3", "3"}, {"2", "2"}, {"3", "3"}, {"4", "4"}});
    const Relation u = engine.setUnion(a, b);
    EXPECT_EQ(u.getTableName(), "TEMP");
    EXPECT_EQ(tuplesOf(u), (Tuples{{"1", "1"}, {"2", "2"}, {"1", "1"}, {"3", "3"}, {"4", "4"}}));
    // United with itself, a gains nothing and keeps its own repetition.
    EXPECT_EQ(tuplesOf(engine.setUnion(a, a)), tuplesOf(a));

    // The same names in another order are not compatible. The left operand then comes back whole
    // and under its own name, A, where a union made would be named TEMP.
    const Relation swapped = make("S", {"y", "x"}, {});
    Failure incompatible;
    const Relation refused = engine.setUnion(a, swapped, &incompatible);
    EXPECT_EQ(refused.getTableName(), "A");
    EXPECT_EQ(tuplesOf(refused), tuplesOf(a));
    EXPECT_EQ(incompatible.message, &message::unionIncompatible);
    EXPECT_EQ(incompatible.fallback, Fallback::leftOperand);
    // Values are compared as texts: 5 and 05 differ.
    EXPECT_EQ(engine.setUnion(make("A", {"x"}, {{"5"}}), make("B", {"x"}, {{"05"}})).tupleCount(),
              2u);
}

TEST(Operators, DifferenceRemovesEveryRepetition) {
    Capture capture;
    DBEngine engine;
    const Relation a = make("A", {"x"}, {{"1"}, {"2"}, {"1"}, {"3"}});
    const Relation b = make("B", {"x"}, {{"1"}, {"9"}});
    EXPECT_EQ(tuplesOf(engine.setDiff(a, b)), (Tuples{{"2"}, {"3"}}));
    // Nothing is left of the tuples, but the attribute stays, so this differs from the relation
    // without attributes that a failed rename gives.
    const Relation self = engine.setDiff(a, a);
    EXPECT_EQ(self.getTableName(), "TEMP");
    EXPECT_EQ(self.attributeCount(), 1u);
    EXPECT_EQ(self.tupleCount(), 0u);
    Failure incompatible;
    // C has no tuples to remove, yet it is refused because its attribute is z and not x.
    EXPECT_EQ(tuplesOf(engine.setDiff(a, make("C", {"z"}, {}), &incompatible)), tuplesOf(a));
    EXPECT_EQ(incompatible.message, &message::diffIncompatible);
    EXPECT_EQ(incompatible.fallback, Fallback::leftOperand);
}

// Large operands are matched in groups; the result must still follow the definitions exactly.
TEST(Operators, UnionAndDifferenceOfLargeRelationsFollowTheDefinitions) {
    std::mt19937 rng(7);
    const std::vector<std::string> texts = {
        "", "a", "b", "ab", std::string(200, 'x'), std::string(130, 'y'), "a b"};
    auto randomRelation = [&](const std::string& name, std::size_t tuples) {
        Relation r = make(name, {"p", "q"}, {});
        for (std::size_t i = 0; i < tuples; ++i) {
            // 3000 numbers and 7 texts make 21000 possible tuples, fewer than either operand
            // holds, so both sides are certain to have repetitions.
            r.insertTuple(std::vector<std::string>{std::to_string(rng() % 3000),
                                                   texts[rng() % texts.size()]});
        }
        return r;
    };
    const Relation a = randomRelation("A", 40000);
    const Relation b = randomRelation("B", 30000);
    const Tuples first = tuplesOf(a);
    const Tuples second = tuplesOf(b);

    const Tuples expectedUnion = unionByDefinition(first, second);
    const Tuples expectedDifference = differenceByDefinition(first, second);
    DBEngine engine;
    EXPECT_EQ(tuplesOf(engine.setUnion(a, b)), expectedUnion);
    EXPECT_EQ(tuplesOf(engine.setDiff(a, b)), expectedDifference);
    // These two guard the test itself: if no tuple or all tuples were left, the difference would
    // hardly try the matching.
    EXPECT_GT(expectedDifference.size(), 0u);
    EXPECT_LT(expectedDifference.size(), first.size());
}

// Union and difference against their definitions over random relations of three attributes:
// repetitions within a side, tuples equal across the sides, cells that run together alike
// ("ab" "c" and "a" "bc"), empty sides, sides of a block's size (1024 tuples) and one either
// way, and every tuple hashed alike, so that each one's first candidate in the table differs.
TEST(Operators, UnionAndDifferenceFollowTheDefinitionsCaseByCase) {
    struct Case {
        std::size_t first;
        std::size_t second;
        std::size_t values;  // distinct tuples the two sides draw from
        TupleHashing hashing;
    };
    constexpr TupleHashing byValue = TupleHashing::byValue;
    constexpr TupleHashing allAlike = TupleHashing::allAlike;
    // With 4 values, 1024 tuples a side are nearly all repetitions; with 40000, the two sides
    // seldom share a tuple. The rows hashed alike include one that also crosses the block size.
    const Case cases[] = {
        {0, 0, 10, byValue},         {0, 700, 50, byValue},       {700, 0, 50, byValue},
        {1023, 1024, 900, byValue},  {1024, 1025, 900, byValue},  {1025, 1023, 900, byValue},
        {1024, 1024, 4, byValue},    {3000, 2049, 2500, byValue}, {2049, 3000, 40000, byValue},
        {1025, 1023, 300, allAlike}, {0, 300, 30, allAlike},      {300, 0, 30, allAlike},
    };
    const std::string texts[] = {"", "a", "b", "ab", "c", "bc", "abc", std::string(40, 'x')};
    // The tuple that value v stands for: distinct values give distinct tuples.
    auto tupleOf = [&](std::size_t v) {
        // Splits v into digits of base 8, with the highest part left whole, so no two values share
        // a tuple: 75 is 1 * 64 + 1 * 8 + 3 and gives "1", "ab", "a".
        return std::vector<std::string>{std::to_string(v / 64), texts[v % 8], texts[v / 8 % 8]};
    };
    for (std::size_t c = 0; c < std::size(cases); ++c) {
        const Case& test = cases[c];
        SCOPED_TRACE("case " + std::to_string(c));
        // Each case has a seed of its own, so changing one row leaves the tuples of the others as
        // they were.
        std::mt19937 rng(static_cast<std::mt19937::result_type>(c + 11));
        auto randomRelation = [&](const std::string& name, std::size_t tuples) {
            Relation r = make(name, {"p", "q", "r"}, {});
            for (std::size_t i = 0; i < tuples; ++i) {
                r.insertTuple(tupleOf(rng() % test.values));
            }
            return r;
        };
        const Relation a = randomRelation("A", test.first);
        const Relation b = randomRelation("B", test.second);
        const Tuples ofA = tuplesOf(a);
        const Tuples ofB = tuplesOf(b);
        // The hashing is chosen when the engine is made, and holds for all four operations below.
        DBEngine engine(test.hashing);
        EXPECT_EQ(tuplesOf(engine.setUnion(a, b)), unionByDefinition(ofA, ofB));
        EXPECT_EQ(tuplesOf(engine.setDiff(a, b)), differenceByDefinition(ofA, ofB));
        // The operands change places, so a row with 1023 and 1024 tuples tries the block's edge on
        // both sides.
        EXPECT_EQ(tuplesOf(engine.setUnion(b, a)), unionByDefinition(ofB, ofA));
        EXPECT_EQ(tuplesOf(engine.setDiff(b, a)), differenceByDefinition(ofB, ofA));
    }
}

// With every tuple hashed alike, all of them meet in one run of the matching table, and only
// the comparison of their values tells them apart: union, difference and the "||" of a
// condition must still follow their definitions.
TEST(AllTuplesHashedAlike, TuplesAreStillToldApartByTheirValues) {
    std::mt19937 rng(3);
    auto randomRelation = [&](const std::string& name, std::size_t tuples) {
        Relation r = make(name, {"p", "q"}, {});
        for (std::size_t i = 0; i < tuples; ++i) {
            // 12 numbers and 3 texts allow 36 different tuples, so 300 and 200 draws are sure to
            // repeat some.
            r.insertTuple(
                std::vector<std::string>{std::to_string(rng() % 12), std::string(rng() % 3, 'a')});
        }
        return r;
    };
    const Relation a = randomRelation("A", 300);
    const Relation b = randomRelation("A", 200);
    const Tuples first = tuplesOf(a);
    const Tuples second = tuplesOf(b);

    const Tuples expectedUnion = unionByDefinition(first, second);
    const Tuples expectedDifference = differenceByDefinition(first, second);
    // The tuples that pass the first comparison, then those that pass the second and are equal
    // to none before them.
    Tuples expectedOr;
    for (const auto& t : first) {
        if (t[0] == "1") {
            expectedOr.push_back(t);
        }
    }
    // Starts with what passed the first comparison, where repetitions stay. A tuple from the
    // second comparison then enters only if its value is new, so it is added once however often it
    // occurs.
    std::set<std::vector<std::string>> kept(expectedOr.begin(), expectedOr.end());
    for (const auto& t : first) {
        if (t[1] == "a" && kept.insert(t).second) {
            expectedOr.push_back(t);
        }
    }

    Capture capture;
    DBEngine engine(TupleHashing::allAlike);
    EXPECT_EQ(tuplesOf(engine.setUnion(a, b)), expectedUnion);
    EXPECT_EQ(tuplesOf(engine.setDiff(a, b)), expectedDifference);
    // The engine works without a catalog for the two calls above, but the statement finds its
    // operand by name.
    engine.createTable(a);
    parse("X <- select ( p == \"1\" || q == \"a\" ) A ;", engine);
    // Ends the test here when the statement made no X, because the next line follows the pointer.
    ASSERT_NE(engine.findRelation("X"), nullptr);
    EXPECT_EQ(tuplesOf(*engine.findRelation("X")), expectedOr);
    EXPECT_LT(expectedDifference.size(), first.size());
    EXPECT_LT(expectedOr.size(), first.size());
}

TEST(Operators, ProductVariesTheFirstSlowest) {
    DBEngine engine;
    const Relation a = make("A", {"x"}, {{"1"}, {"2"}});
    const Relation b = make("B", {"x", "y"}, {{"p", "q"}, {"r", "s"}, {"t", "u"}});
    const Relation p = engine.crossProduct(a, b);
    EXPECT_EQ(p.getTableName(), "TEMP");
    // The x of each operand stays an attribute of its own; equal names are neither merged nor
    // matched.
    EXPECT_EQ(p.getAttributeNames(), (std::vector<std::string>{"x", "x", "y"}));
    EXPECT_EQ(tuplesOf(p), (Tuples{{"1", "p", "q"},
                                   {"1", "r", "s"},
                                   {"1", "t", "u"},
                                   {"2", "p", "q"},
                                   {"2", "r", "s"},
                                   {"2", "t", "u"}}));
    const Relation none = engine.crossProduct(make("E", {"e"}, {}), b);
    // The attributes of both operands are there, 1 + 2 = 3, even when there are no tuples to pair.
    EXPECT_EQ(none.attributeCount(), 3u);
    EXPECT_EQ(none.tupleCount(), 0u);
    // An operand without attributes has no tuples.
    EXPECT_EQ(engine.crossProduct(Relation("N"), b).tupleCount(), 0u);
}

TEST(Demonstration, ProductOfFoodAndMoarFood) {
    DBEngine engine;
    loadDemonstration(engine);
    const Relation p =
        engine.crossProduct(engine.getTableFromName("Food"), engine.getTableFromName("MoarFood"));
    EXPECT_EQ(p.getAttributeNames(), (std::vector<std::string>{"Breakfast", "Lunch", "Dinner",
                                                               "Dessert", "MidnightSnack"}));
    ASSERT_EQ(p.tupleCount(), 6u);
    EXPECT_EQ(p.getTuple(0), (std::vector<std::string>{"Pancakes", "Turkey Sandwich", "Steak",
                                                       "IceCreamSundae", "HummusandCarrots"}));
    // Position 5 is the last of 3 * 2: 5 / 2 = 2 picks the third tuple of Food, and 5 % 2 = 1 the
    // second of MoarFood.
    EXPECT_EQ(p.getTuple(5), (std::vector<std::string>{"Biscuits", "Pizza", "Ribs", "ChocolateBar",
                                                       "PotatoChips"}));
}

TEST(MemoryBudget, StatementsPassingItAreRefusedWithoutChange) {
    Capture capture;
    DBEngine engine;
    Relation big = make("A", {"x"}, {});
    for (int i = 0; i < 3000; ++i) {
        big.insertTuple(std::vector<std::string>{std::to_string(i)});
    }
    engine.createTable(big);
    // Set once A is stored, so only the statements below are held to it. A * A would have 3000 *
    // 3000 = 9000000 tuples, and the projection would copy the column once for each x.
    engine.budget().set(1 << 20);
    const char* refused[] = {
        "X <- A * A ;",
        "X <- project ( x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x "
        "x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x "
        "x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x ) A ;",
    };
    for (const char* statement : refused) {
        parse(statement, engine);
        // Taking the text also empties the capture, so each statement is compared with its own
        // message alone.
        EXPECT_EQ(capture.take(),
                  "Passing query to dbEngine.\n"
                  "Failure to execute: the statement needs more memory than is available.\n")
            << statement;
    }
    // The engine still works after the refusals. This union adds no tuple to A's 3000 and fits,
    // and the catalog size of 2 shows that no refused X was stored.
    parse("X <- A + A ;", engine);
    EXPECT_EQ(engine.catalog().size(), 2u);
    EXPECT_EQ(engine.catalog().back().tupleCount(), 3000u);
}

// The relations already stored count against the budget: a union whose own needs fit in it
// is refused when the catalog leaves too little room, and is built when it does not.
TEST(MemoryBudget, TheCatalogInUseCountsAgainstIt) {
    Capture capture;
    DBEngine engine;
    Relation big = make("A", {"x"}, {});
    for (int i = 0; i < 3000; ++i) {
        big.insertTuple(std::vector<std::string>{std::to_string(i)});
    }
    engine.createTable(big);
    const std::size_t inUse = engine.catalogFootprint();
    // What A + A asks for: the cells of the second operand, and the matching of both.
    const std::size_t needs = big.footprint() + std::size_t{12} * 2 * big.tupleCount();
    ASSERT_GT(inUse, 0u);
    // The refused round goes first, because an X that was built would stay in the catalog and
    // count against the next round's budget.
    for (const bool room : {false, true}) {
        // Without room, the limit covers the union and half of what the catalog uses, so the union
        // would fit by itself but not beside A. With room it is met exactly, which must still be
        // enough.
        engine.budget().set(room ? inUse + needs : inUse / 2 + needs);
        parse("X <- A + A ;", engine);
        const std::string printed = capture.take();
        // The message is absent exactly when there is room, so one comparison checks both rounds.
        EXPECT_EQ(printed.find("needs more memory") == std::string::npos, room) << printed;
        EXPECT_EQ(engine.catalog().size(), room ? 2u : 1u);
    }
}

// Each test of database files runs in a directory of its own.
class DatabaseFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // The current directory belongs to the whole process, so it is noted here and put back in
        // TearDown for the tests that follow.
        previous_ = std::filesystem::current_path();
        dir_ = std::filesystem::temp_directory_path() /
               ("dbms-files-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        // Leaves the directory before it is removed, as the process would otherwise stand in one
        // that no longer exists.
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(dir_);
    }
    static std::string read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static std::vector<std::string> listing() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(".")) {
            names.push_back(entry.path().filename().string());
        }
        // A directory is walked in no set order, so the names are sorted to compare with a fixed
        // list.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::filesystem::path previous_;
    std::filesystem::path dir_;
};

// Opening a file twice adds a second relation of each name: lookups keep the first, inserts
// reach both, and CLOSE removes both.
TEST_F(DatabaseFiles, OpenReplaysAddRelationsOfNamesAlreadyThere) {
    Capture capture;
    {
        // The stream is a temporary that closes at the end of this statement, so the text is in
        // the file before OPEN reads it.
        std::ofstream("db.txt") << "CREATE TABLE R ( a INTEGER ) ;\n"
                                   "INSERT INTO R VALUES FROM ( 1 ) ;\n"
                                   "S <- R + R ;\n";
    }
    DBEngine engine;
    parse("OPEN db ;", engine);
    parse("OPEN db ;", engine);
    // The second replay puts its R and S at positions 2 and 3. Its INSERT reaches both R, so the
    // first holds the tuple twice and the second once.
    ASSERT_EQ(engine.catalog().size(), 4u);
    EXPECT_EQ(&engine.getTableFromName("R"), engine.catalog().data());
    EXPECT_EQ(&engine.getTableFromName("S"), &engine.catalog()[1]);
    EXPECT_EQ(tuplesOf(engine.catalog()[0]), (Tuples{{"1"}, {"1"}}));
    EXPECT_EQ(tuplesOf(engine.catalog()[2]), (Tuples{{"1"}}));
    // The second S was computed from the first R, which held the tuple twice by then.
    EXPECT_EQ(tuplesOf(engine.catalog()[3]), (Tuples{{"1"}, {"1"}}));
    // Removes both R, and the two S move up to positions 0 and 1. The insert that follows reaches
    // both of them, each keeping the tuples it had.
    parse("CLOSE R ;", engine);
    EXPECT_FALSE(engine.isRelation("R"));
    ASSERT_EQ(engine.catalog().size(), 2u);
    EXPECT_EQ(&engine.getTableFromName("S"), engine.catalog().data());
    parse("INSERT INTO S VALUES FROM ( 7 ) ;", engine);
    EXPECT_EQ(tuplesOf(engine.catalog()[0]), (Tuples{{"1"}, {"7"}}));
    EXPECT_EQ(tuplesOf(engine.catalog()[1]), (Tuples{{"1"}, {"1"}, {"7"}}));
    capture.take();
}

TEST_F(DatabaseFiles, SaveWritesAllButTheLastAndSkippedEntries) {
    DBEngine engine;
    // SHOW, SAVE and CLOSE entries are left out, but the word must begin the line, be whole and be
    // in capitals: " SHOW t ;", SHOWING and show are written. A tab ends the word as a blank does.
    // The last entry is the SAVE being run.
    for (const char* line : {"CREATE TABLE t ( a INTEGER ) ;", "SHOW t ;", " SHOW t ;", "SHOWING",
                             "SAVE", "show t ;", "CLOSE\tt ;", "SAVE db ;"}) {
        engine.storeCommands(line);
    }
    ASSERT_TRUE(engine.save("db"));
    EXPECT_EQ(read("db.txt"), "CREATE TABLE t ( a INTEGER ) ;\n SHOW t ;\nSHOWING\nshow t ;\n");
    // Nothing but the saved file may be left in the directory, whatever was made on the way.
    EXPECT_EQ(listing(), (std::vector<std::string>{"db.txt"}));
}

TEST_F(DatabaseFiles, FailedWriteLeavesTheOldFileWhole) {
    DBEngine engine;
    engine.storeCommands("first ;");
    engine.storeCommands("SAVE db ;");
    ASSERT_TRUE(engine.save("db"));
    // At 33 bytes and a newline each, these come to 68000 bytes, far past the limit of 100 set
    // below.
    for (int i = 0; i < 2000; ++i) {
        engine.storeCommands("INSERT INTO t VALUES FROM ( 1 ) ;");
    }
    engine.storeCommands("SAVE db ;");

    // Files may grow to 100 bytes only, so the second save fails part way through.
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // A write past the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write returns an error that save can report.
    auto* previousHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit goes down. A process may raise that again up to the hard limit, but
    // without privileges it could not bring back a lowered hard one.
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved = engine.save("db");
    // The limit and the handler are put back before anything is checked, so the output of a
    // failing check and the later tests are not held to 100 bytes.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(saved);
    // The text of the first save is intact, and the listing shows that no half-written file is
    // left beside it.
    EXPECT_EQ(read("db.txt"), "first ;\n");
    EXPECT_EQ(listing(), (std::vector<std::string>{"db.txt"}));
}

TEST_F(DatabaseFiles, SaveIntoAMissingDirectoryFails) {
    DBEngine engine;
    engine.storeCommands("SAVE nowhere/db ;");
    // A missing directory is not made on the way: the save fails, and the listing must show
    // nothing new.
    EXPECT_FALSE(engine.save("nowhere/db"));
    EXPECT_TRUE(listing().empty());
}

}  // namespace
