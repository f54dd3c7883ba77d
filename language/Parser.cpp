#include "language/Parser.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <deque>
#include <istream>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "language/Syntax.h"
#include "storage/Console.h"
#include "storage/Files.h"
#include "storage/LineReader.h"

using syntax::drop;
using syntax::frontIs;
using syntax::isQuoted;
using syntax::reportIncomplete;

namespace {

// The characters that separate tokens: blank, tab, vertical tab, form feed, carriage return
// and newline.
constexpr auto blanks = [] {
    std::array<bool, 256> table{};
    for (unsigned char c : {' ', '\t', '\v', '\f', '\r', '\n'}) {
        table[c] = true;
    }
    return table;
}();

bool isBlank(char c) {
    return blanks[static_cast<unsigned char>(c)];
}

void tokenizeInto(std::string_view line, std::vector<std::string_view>& tokens) {
    tokens.clear();
    // A line of n bytes holds at most n / 2 + 1 tokens.
    tokens.reserve(line.size() / 2 + 1);
    const char* p = line.data();
    const char* const end = p + line.size();
    while (p != end) {
        while (p != end && isBlank(*p)) {
            ++p;
        }
        const char* start = p;
        while (p != end && !isBlank(*p)) {
            ++p;
        }
        if (p != start) {
            tokens.emplace_back(start, static_cast<std::size_t>(p - start));
        }
    }
}

void reportOutOfMemory() {
    console::line("Failure to execute: the statement needs more memory than is available.");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Statement reader

std::vector<std::string_view> tokenize(std::string_view line) {
    std::vector<std::string_view> tokens;
    tokenizeInto(line, tokens);
    return tokens;
}

void displayTokenList(TokenList tokens) {
    console::line("TokenList: ");
    for (std::string_view token : tokens) {
        console::line(token);
    }
}

namespace {

// One token buffer for each level of OPEN inside OPEN (the first level is 1), kept from line to
// line so that a statement costs no allocation of its own.
std::vector<std::string_view>& tokenBuffer(std::size_t level) {
    static std::deque<std::vector<std::string_view>> buffers;
    if (buffers.size() < level) {
        buffers.emplace_back();
    }
    return buffers[level - 1];
}

}  // namespace

void parse(std::string_view line, DBEngine& engine) {
    static std::size_t depth = 0;
    struct Level {
        std::size_t& depth;
        explicit Level(std::size_t& d) : depth(++d) {}
        ~Level() { --depth; }
        Level(const Level&) = delete;
        Level& operator=(const Level&) = delete;
    } level(depth);
    // Running out of memory anywhere in the statement, its logging included, stops only the
    // statement; a statement that would end the run but is abandoned instead (--keep-going)
    // stops here too. Either is taken back (see DBEngine::beginStatement). A line that could
    // not be logged is not run.
    const DBEngine::StatementMark mark = engine.beginStatement();
    try {
        // The line is logged before it runs, its tokens showing the log where its words
        // begin; a line that cannot be split into tokens is logged as it is, and not run.
        std::vector<std::string_view>& tokens = tokenBuffer(depth);
        bool tokenized = false;
        try {
            tokenizeInto(line, tokens);
            tokenized = true;
        } catch (const std::bad_alloc&) {
        } catch (const std::length_error&) {
        }
        if (!tokenized) {
            engine.storeCommands(line);
            throw std::bad_alloc();
        }
        engine.storeCommands(line, tokens);
        par_line(tokens, engine);
    } catch (const std::bad_alloc&) {
        engine.undoStatement(mark, false);
        reportOutOfMemory();
    } catch (const std::length_error&) {
        engine.undoStatement(mark, false);
        reportOutOfMemory();
    } catch (const StatementAbandoned&) {
        engine.undoStatement(mark, true);
    }
    engine.endStatement(mark);
}

void reportLineTooLong() {
    reportOutOfMemory();
}

bool parseNextLine(std::istream& in, std::string& line, DBEngine& engine) {
    switch (readWholeLine(in, line)) {
        case LineRead::line:
            parse(line, engine);
            return true;
        case LineRead::tooLong:
            reportLineTooLong();
            return true;
        case LineRead::end:
            break;
    }
    return false;
}

void par_line(TokenList tokens, DBEngine& engine) {
    if (tokens.empty() || tokens.back() != ";") {
        console::line("ERROR! missing semicolon ");
        return;
    }
    using Handler = TokenList (*)(TokenList, DBEngine&);
#define DBMS_ECHO(keyword) "\nPassing the following arguments to dbEngine: \nCommand: " keyword "\n"
    static constexpr struct {
        std::string_view keyword;
        Handler handler;
        std::string_view echo;  // written before the statement runs
    } dispatch[] = {
        {"INSERT", insertCMD, DBMS_ECHO("INSERT")}, {"CREATE", createCMD, DBMS_ECHO("CREATE")},
        {"DELETE", deleteCMD, DBMS_ECHO("DELETE")}, {"UPDATE", updateCMD, DBMS_ECHO("UPDATE")},
        {"SHOW", showCMD, DBMS_ECHO("SHOW")},       {"EXIT", exitCMD, DBMS_ECHO("EXIT")},
        {"OPEN", openCMD, DBMS_ECHO("OPEN")},       {"SAVE", saveCMD, DBMS_ECHO("SAVE")},
        {"CLOSE", closeCMD, DBMS_ECHO("CLOSE")},
    };
#undef DBMS_ECHO
    for (const auto& entry : dispatch) {
        if (tokens.front() == entry.keyword) {
            console::write(entry.echo);
            entry.handler(tokens.subspan(1), engine);
            return;
        }
    }
    if (tokens.size() > 1 && tokens[1] == "<-") {
        console::line("Passing query to dbEngine.");
        query(tokens, engine);
        return;
    }
    console::line("Not a valid command or query.");
    console::endRun(1);
}

// ---------------------------------------------------------------------------------------------
// CREATE TABLE

namespace {

enum class TypeParse { ok, badLength };

// Takes a type token apart: the text before the first "(" and the signed decimal length right
// after it. A token without "(" is a type without a length.
TypeParse parseType(std::string_view token, PAttribute& attribute) {
    if (token == "INTEGER") {
        attribute.setPAttributeType("INTEGER");
        return TypeParse::ok;
    }
    const std::size_t open = token.find('(');
    attribute.setPAttributeType(std::string(token.substr(0, open)));
    if (open == std::string_view::npos) {
        return TypeParse::ok;
    }
    std::string_view digits = token.substr(open + 1);
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        if (!digits.empty() && digits.front() == '-') {
            return TypeParse::badLength;
        }
    }
    std::int32_t length = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
    if (error != std::errc()) {
        return TypeParse::badLength;
    }
    (void)end;
    attribute.setPAttributeSize(length);
    return TypeParse::ok;
}

}  // namespace

TokenList createCMD(TokenList tokens, DBEngine& engine) {
    if (!frontIs(tokens, "TABLE")) {
        console::line("Syntax error! 1");
        return tokens;
    }
    tokens = drop(tokens);
    PRelation relation;
    if (!tokens.empty()) {
        relation.setPRelation(std::string(tokens.front()));
        tokens = drop(tokens);
    }
    if (!frontIs(tokens, "(")) {
        console::line("Syntax error! 2");
        return tokens;
    }
    tokens = drop(tokens);

    std::vector<PAttribute> definitions;
    while (true) {
        if (tokens.empty()) {
            reportIncomplete();
            return tokens;
        }
        if (tokens.front() == ")") {
            break;
        }
        PAttribute definition;
        if (tokens.front() == ",") {
            tokens = drop(tokens);
        }
        if (tokens.size() < 2) {
            reportIncomplete();
            return tokens;
        }
        definition.setPAttributeName(std::string(tokens.front()));
        if (parseType(tokens[1], definition) != TypeParse::ok) {
            console::line("Syntax error! invalid type length.");
            return tokens;
        }
        tokens = drop(tokens, 2);
        definitions.push_back(std::move(definition));
    }
    tokens = drop(tokens);  // the ")" that ends the attribute list

    if (frontIs(tokens, "PRIMARY") && tokens.size() > 1 && tokens[1] == "KEY") {
        tokens = drop(tokens, 2);
        if (frontIs(tokens, "(")) {
            tokens = drop(tokens);
            while (true) {
                if (tokens.empty()) {
                    reportIncomplete();
                    return tokens;
                }
                if (tokens.front() == ")") {
                    break;
                }
                if (tokens.front() == ",") {
                    tokens = drop(tokens);
                    if (tokens.empty()) {
                        reportIncomplete();
                        return tokens;
                    }
                }
                for (PAttribute& definition : definitions) {
                    if (definition.getPAttribute() == tokens.front()) {
                        definition.setPAttributeKey();
                    }
                }
                tokens = drop(tokens);
            }
        }
    }

    std::vector<Attribute> attributes;
    attributes.reserve(definitions.size());
    for (const PAttribute& d : definitions) {
        attributes.emplace_back(d.getPAttribute(), d.getPAttributeType(), d.getPAttributeKey(),
                                d.getPAttributeSize());
    }
    engine.createTable(relation.getName(), std::move(attributes));
    return tokens;
}

// ---------------------------------------------------------------------------------------------
// INSERT INTO

namespace {

void printExpectedTypes(const Relation& target) {
    std::ostream& o = console::out();
    o << "The values should be: ";
    for (const Attribute& a : target.attributeList()) {
        o << a.typeLabel() << '\n';
    }
}

[[noreturn]] void typeMismatch(std::string_view tried, const Relation& target) {
    console::out() << "Incorrect type matching. Tried to insert " << tried << ".\n";
    printExpectedTypes(target);
    console::endRun(1);
}

}  // namespace

TokenList insertCMD(TokenList tokens, DBEngine& engine) {
    if (!frontIs(tokens, "INTO")) {
        console::line("Syntax error! 1");
        return tokens;
    }
    tokens = drop(tokens);
    if (tokens.empty()) {
        reportIncomplete();
        return tokens;
    }
    const Relation* found = std::as_const(engine).findRelation(tokens.front());
    const bool known = found != nullptr;
    const Relation& target = known ? *found : engine.getTableFromName(tokens.front());
    if (!known && engine.catalog().empty()) {
        // Nothing to insert into: the lookup message says so.
        return tokens;
    }
    const std::string_view targetName = target.getTableName();
    tokens = drop(tokens);
    if (tokens.empty() || (tokens.front() == "VALUES" && tokens.size() < 2)) {
        reportIncomplete();
        return tokens;
    }
    if (!(tokens.front() == "VALUES" && tokens[1] == "FROM")) {
        console::line("Syntax error! 2");
        return tokens;
    }
    tokens = drop(tokens, 2);
    if (tokens.empty()) {
        reportIncomplete();
        return tokens;
    }

    if (tokens.front() == "(") {
        tokens = drop(tokens);
        const std::vector<Attribute>& attributes = target.attributeList();
        thread_local std::vector<std::string_view> values;
        values.clear();
        for (const Attribute& attribute : attributes) {
            if (tokens.empty()) {
                reportIncomplete();
                return tokens;
            }
            const std::string_view token = tokens.front();
            if (attribute.isInteger()) {
                if (isQuoted(token)) {
                    typeMismatch("string", target);
                }
                values.push_back(token);
            } else {
                if (!isQuoted(token)) {
                    typeMismatch("integer", target);
                }
                values.push_back(syntax::unquote(token));
            }
            tokens = drop(tokens);
            if (frontIs(tokens, ",")) {
                tokens = drop(tokens);
            }
        }
        if (tokens.empty()) {
            reportIncomplete();
            return tokens;
        }
        if (tokens.front() != ")") {
            console::out() << "Too many values trying to be inserted. Only insert "
                           << attributes.size() << " values.";
            printExpectedTypes(target);
            console::endRun(1);
        }
        engine.insertValues(targetName, values);
        return drop(tokens);
    }

    if (tokens.front() == "RELATION") {
        ExpressionResult result = expression(drop(tokens), engine);
        if (result.failed) {
            return result.rest;
        }
        if (result.relation.getSize() > 0) {
            engine.insertTuples(targetName, result.relation);
        }
        return result.rest;
    }

    console::line("Syntax error! 3");
    console::line("Syntax error! 2");
    return tokens;
}

// ---------------------------------------------------------------------------------------------
// UPDATE

TokenList updateCMD(TokenList tokens, DBEngine& engine) {
    if (tokens.empty()) {
        reportIncomplete();
        return {};
    }
    const bool known = engine.isRelation(tokens.front());
    // The condition only reads the relation, so the catalog's own serves as the target copy.
    const Relation& target = engine.getTableFromName(tokens.front());
    if (!known && engine.catalog().empty()) {
        return {};
    }
    tokens = drop(tokens);
    if (tokens.empty()) {
        reportIncomplete();
        return {};
    }
    if (tokens.front() != "SET") {
        console::line("Syntax error! 1");
        return {};
    }
    tokens = drop(tokens);

    PAttribute assignment;
    std::vector<PAttribute> assignments;
    std::vector<std::string> assignedValues;
    if (frontIs(tokens, "(")) {
        tokens = drop(tokens);
        while (true) {
            if (tokens.empty()) {
                reportIncomplete();
                return {};
            }
            if (tokens.front() == ")") {
                break;
            }
            assignment.setPAttributeName(std::string(tokens.front()));
            tokens = drop(tokens);
            if (tokens.empty()) {
                reportIncomplete();
                return {};
            }
            if (frontIs(tokens, "=")) {
                tokens = drop(tokens);
                if (tokens.empty()) {
                    reportIncomplete();
                    return {};
                }
                assignedValues.emplace_back(tokens.front());
                tokens = drop(tokens);
            } else {
                console::line("Syntax error! 2");
            }
            if (frontIs(tokens, ",")) {
                tokens = drop(tokens);
            }
            assignments.push_back(assignment);
            assignment.setPAttributeName("~");
        }
        tokens = drop(tokens);
    }

    if (frontIs(tokens, "WHERE")) {
        tokens = drop(tokens);
        if (frontIs(tokens, "(")) {
            tokens = drop(tokens);
            std::size_t end = 0;
            while (end < tokens.size() && tokens[end] != ")") {
                ++end;
            }
            if (end == tokens.size()) {
                reportIncomplete();
                return {};
            }
            // The selected tuples are computed for the trace; nothing is written back.
            condition(tokens.first(end), target, engine);
        }
    }
    return {};
}

// ---------------------------------------------------------------------------------------------
// DELETE FROM

TokenList deleteCMD(TokenList tokens, DBEngine& /*engine*/) {
    if (!frontIs(tokens, "FROM")) {
        console::line("Syntax error!");
        return {};
    }
    tokens = drop(tokens);
    PRelation relation;
    if (!tokens.empty()) {
        relation.setPRelation(std::string(tokens.front()));
    }
    return {};
}

// ---------------------------------------------------------------------------------------------
// SHOW and EXIT

TokenList showCMD(TokenList tokens, DBEngine& engine) {
    if (!tokens.empty()) {
        if (const Relation* stored = engine.findRelation(tokens.front())) {
            stored->display();
            return drop(tokens);
        }
    }
    ExpressionResult result = expression(tokens, engine);
    if (!result.failed) {
        result.relation.display();
    }
    return tokens;
}

TokenList exitCMD(TokenList /*tokens*/, DBEngine& /*engine*/) {
    console::endRun(0);
}

// ---------------------------------------------------------------------------------------------
// OPEN, SAVE and CLOSE

TokenList openCMD(TokenList tokens, DBEngine& engine) {
    if (tokens.size() > 2) {
        console::line("Syntax error!");
    }
    const std::string file = std::string(tokens.front()) + ".txt";
    // Only a regular file is read; anything else is a file that cannot be opened.
    InputFile input(file);
    if (!input.isOpen()) {
        return tokens;
    }
    if (engine.isReplaying(input.id())) {
        console::line("Failure to open: " + file + " is already being replayed.");
        return tokens;
    }
    if (engine.replayDepth() >= static_cast<std::size_t>(maxReplayDepth)) {
        console::line("Failure to open: " + file + " would nest more than " +
                      std::to_string(maxReplayDepth) + " files being replayed.");
        return tokens;
    }
    struct Replay {
        DBEngine& engine;
        Replay(DBEngine& e, FileId id) : engine(e) { engine.beginReplay(id); }
        ~Replay() { engine.endReplay(); }
        Replay(const Replay&) = delete;
        Replay& operator=(const Replay&) = delete;
    } replay(engine, input.id());
    std::istream in(&input);
    std::string line;
    while (parseNextLine(in, line, engine)) {
    }
    return tokens;
}

TokenList saveCMD(TokenList tokens, DBEngine& engine) {
    if (tokens.size() > 2) {
        console::line("Syntax error!");
    }
    const std::string name(tokens.front());
    if (!engine.save(name)) {
        console::line("Failure to save: could not write " + name + ".txt.");
    }
    return drop(tokens);
}

TokenList closeCMD(TokenList tokens, DBEngine& engine) {
    if (tokens.size() > 3) {
        console::line("Syntax error!");
    }
    engine.deleteRelation(tokens.front());
    return drop(tokens);
}
