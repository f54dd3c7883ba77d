/*
 * Compares the dump of a catalog, byte for byte, with the JSON expected: one object on a line of
 * its own for each relation, in catalog order, holding the name, the attributes and then the
 * tuples. dumpOf collects the dump of a whole engine in a string, and dumpOfCell puts one cell
 * into a relation of one attribute, so that escaping can be checked by itself. Apart from the
 * first test, which runs statements, relations are handed to createTable directly.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "Capture.h"
#include "app/Dump.h"
#include "app/Shell.h"
#include "engine/DBEngine.h"
#include "language/Parser.h"

namespace {

std::string dumpOf(const DBEngine& engine) {
    std::ostringstream out;
    writeCatalogDump(engine, out);
    return out.str();
}

// The cell goes into the attribute before createTable takes it, so no statement is parsed and the
// bytes reach the dump as given.
std::string dumpOfCell(const std::string& cell) {
    DBEngine engine;
    Attribute attribute("a", "VARCHAR", false, 4);
    attribute.addCell(cell);
    engine.createTable("R", {attribute});
    return dumpOf(engine);
}

TEST(Dump, CatalogInOrderWithKeysTypesEmptyRelationsAndNoAttributes) {
    // Makes its run the latest one, which the free parse below uses, and must therefore outlive
    // those calls.
    Capture capture;
    DBEngine engine;
    loadDemonstration(engine);
    const char* const createPets =
        "CREATE TABLE Pets ( name VARCHAR(10) , age INTEGER , kind CHAR(5) ) PRIMARY KEY ( name ) "
        ";";
    // The last line assigns to Pets, a name already in use. The expected dump has both: the first
    // Pets with its three attributes in its old place, and the projection as a second Pets at the
    // end.
    for (const char* line : {
             createPets,
             "INSERT INTO Pets VALUES FROM ( \"Rex\" , 3 , \"dog\" ) ;",
             "INSERT INTO Pets VALUES FROM ( \"\" , seven , \"a\\b\" ) ;",
             "CREATE TABLE Empty ( ) ;",
             "CREATE TABLE Loose ( note VARCHAR ) ;",
             "Pets <- project ( age ) Pets ;",
         }) {
        parse(line, engine);
    }
    capture.take();
    // Cells are written as strings whatever their attribute's type, so 3 becomes "3" and seven
    // stands in an INTEGER column. CHAR(5) is shown without its length, while a VARCHAR declared
    // without one shows 0.
    EXPECT_EQ(dumpOf(engine),
              "{\"name\": \"Food\", \"attributes\": [{\"name\": \"Breakfast\", \"type\": "
              "\"VARCHAR(20)\", \"key\": true}, {\"name\": \"Lunch\", \"type\": \"VARCHAR(20)\", "
              "\"key\": false}, {\"name\": \"Dinner\", \"type\": \"VARCHAR(20)\", \"key\": "
              "false}], \"tuples\": [[\"Pancakes\", \"Turkey Sandwich\", \"Steak\"], "
              "[\"Waffles\", \"Caesar Salad\", \"Shrimp\"], [\"Biscuits\", \"Pizza\", "
              "\"Ribs\"]]}\n"
              "{\"name\": \"MoarFood\", \"attributes\": [{\"name\": \"Dessert\", \"type\": "
              "\"VARCHAR(20)\", \"key\": true}, {\"name\": \"MidnightSnack\", \"type\": "
              "\"VARCHAR(20)\", \"key\": false}], \"tuples\": [[\"IceCreamSundae\", "
              "\"HummusandCarrots\"], [\"ChocolateBar\", \"PotatoChips\"]]}\n"
              "{\"name\": \"Pets\", \"attributes\": [{\"name\": \"name\", \"type\": "
              "\"VARCHAR(10)\", \"key\": true}, {\"name\": \"age\", \"type\": \"INTEGER\", "
              "\"key\": false}, {\"name\": \"kind\", \"type\": \"CHAR\", \"key\": false}], "
              "\"tuples\": [[\"Rex\", \"3\", \"dog\"], [\"\", \"seven\", \"a\\\\b\"]]}\n"
              "{\"name\": \"Empty\", \"attributes\": [], \"tuples\": []}\n"
              "{\"name\": \"Loose\", \"attributes\": [{\"name\": \"note\", \"type\": "
              "\"VARCHAR(0)\", \"key\": false}], \"tuples\": []}\n"
              "{\"name\": \"Pets\", \"attributes\": [{\"name\": \"age\", \"type\": \"INTEGER\", "
              "\"key\": false}], \"tuples\": [[\"3\"], [\"seven\"]]}\n");
}

TEST(Dump, EmptyCatalogWritesNothing) {
    DBEngine engine;
    EXPECT_EQ(dumpOf(engine), "");
}

TEST(Dump, EscapesKeepEveryByte) {
    struct Case {
        std::string cell;
        std::string written;
    };
    // The case of control bytes gives its length, 4, because the literal would otherwise end at
    // its leading NUL. JSON asks for escapes below 0x20 only, so 0x7F stays as it is.
    const Case cases[] = {
        {"say \"hi\"", R"("say \"hi\"")"},
        {"back\\slash", R"("back\\slash")"},
        {std::string("\x00\x01\x1f\x7f", 4), R"("\u0000\u0001\u001f)"
                                             "\x7f\""},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        // Valid UTF-8 of two, three and four bytes stays as it is.
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
        // Latin-1 text, a stray continuation byte and a sequence cut short.
        {"caf\xe9", R"("caf\udce9")"},
        {"\x80", R"("\udc80")"},
        {"\xe2\x82", R"("\udce2\udc82")"},
        {"\xf0\x9f\x98", R"("\udcf0\udc9f\udc98")"},
        // Overlong forms, encoded surrogates and code points past U+10FFFF are not UTF-8.
        {"\xc0\xaf", R"("\udcc0\udcaf")"},
        {"\xe0\x80\xaf", R"("\udce0\udc80\udcaf")"},
        {"\xed\xa0\x80", R"("\udced\udca0\udc80")"},
        {"\xf4\x90\x80\x80", R"("\udcf4\udc90\udc80\udc80")"},
        {"\xff\xfe", R"("\udcff\udcfe")"},
        // The largest code point and the last before the surrogates are valid.
        {"\xf4\x8f\xbf\xbf\xed\x9f\xbf", "\"\xf4\x8f\xbf\xbf\xed\x9f\xbf\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dumpOfCell(c.cell),
                  "{\"name\": \"R\", \"attributes\": [{\"name\": \"a\", "
                  "\"type\": \"VARCHAR(4)\", \"key\": false}], \"tuples\": [[" +
                      c.written + "]]}\n")
            << "cell " << testing::PrintToString(c.cell);
    }
}

TEST(Dump, NamesAreEscapedLikeCells) {
    DBEngine engine;
    // The byte 0xE9 would begin a sequence of three, but the name ends there, so it is escaped as
    // a stray byte.
    engine.createTable("R\xe9", {Attribute("\"a\"", "VARCHAR", true, 2)});
    EXPECT_EQ(dumpOf(engine),
              "{\"name\": \"R\\udce9\", \"attributes\": [{\"name\": \"\\\"a\\\"\", \"type\": "
              "\"VARCHAR(2)\", \"key\": true}], \"tuples\": []}\n");
}

TEST(Dump, ShortAttributeGivesNullCells) {
    Capture capture;
    DBEngine engine;
    Attribute a("a", "INTEGER", false, 0);
    Attribute b("b", "INTEGER", false, 0);
    a.addCell("1");
    a.addCell("2");
    b.addCell("3");
    engine.createTable("R", {a, b});
    // There are as many tuples as a has cells. The cell that b lacks is written as null without
    // quotes, which no stored text can look like, since texts are always quoted.
    EXPECT_EQ(dumpOf(engine),
              "{\"name\": \"R\", \"attributes\": [{\"name\": \"a\", \"type\": \"INTEGER\", "
              "\"key\": false}, {\"name\": \"b\", \"type\": \"INTEGER\", \"key\": false}], "
              "\"tuples\": [[\"1\", \"3\"], [\"2\", null]]}\n");
}

// The dump is written in pieces; none may be lost or repeated at their seams.
TEST(Dump, LargeRelationIsWrittenWhole) {
    DBEngine engine;
    Attribute a("a", "INTEGER", false, 0);
    std::string tuples;
    for (int i = 0; i < 20000; ++i) {
        a.addCell(std::to_string(i));
        // The expected text grows beside the relation, with a separator before each tuple but the
        // first, so one byte lost or doubled fails the comparison.
        tuples += (i == 0 ? "[\"" : ", [\"") + std::to_string(i) + "\"]";
    }
    engine.createTable("Big", {a});
    // A relation behind the large one shows that the large one's closing brackets and newline come
    // out before the next object starts.
    engine.createTable("After");
    EXPECT_EQ(dumpOf(engine),
              "{\"name\": \"Big\", \"attributes\": [{\"name\": \"a\", \"type\": \"INTEGER\", "
              "\"key\": false}], \"tuples\": [" +
                  tuples + "]}\n{\"name\": \"After\", \"attributes\": [], \"tuples\": []}\n");
}

}  // namespace
