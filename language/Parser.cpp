#include "language/Parser.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <istream>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

#include "language/ParseRecords.h"
#include "language/Syntax.h"
#include "storage/Blank.h"
#include "storage/Files.h"
#include "storage/Interrupt.h"
#include "storage/LineReader.h"
#include "storage/Messages.h"
#include "storage/Visible.h"

using syntax::drop;
using syntax::frontIs;
using syntax::isQuoted;
using syntax::reportIncomplete;

// ---------------------------------------------------------------------------------------------
// Statement reader

namespace {

// Splits the rest of `line`, from `at` on, into `tokens` (appended) where it is made of tokens
// with one space between each two: no other byte below 0x21 (so no other blank), no space at
// either end, and no more tokens than `tokens` has room for. False otherwise; `tokens` then
// means nothing. The bytes are looked at eight at a time: where the spaces are comes out as
// bits, so no byte takes a branch of its own.
bool splitAtSpaces(std::string_view line, std::size_t at, std::vector<std::string_view>& tokens) {
    if constexpr (std::endian::native != std::endian::little) {
        return false;
    }
    assert(at >= 8);
    constexpr std::uint64_t ones = 0x0101010101010101U;
    constexpr std::uint64_t high = ones * 0x80;
    const char* const base = line.data();
    std::size_t start = at;
    for (std::size_t i = at; i < line.size(); i += 8) {
        std::uint64_t w = 0;
        const std::size_t rest = line.size() - i;
        if (rest >= 8) {
            std::memcpy(&w, base + i, 8);
        } else {
            // The line's last eight bytes (it has more: `at` is past its first words), those
            // before i shifted out and letters put after its end.
            std::memcpy(&w, base + line.size() - 8, 8);
            w = (w >> (8 * (8 - rest))) | ((ones * 'A') << (8 * rest));
        }
        // Bytes from 0x21 up (0x80 and up by their own top bit), and the spaces.
        const std::uint64_t printable = (((w | high) - ones * 0x21) | w) & high;
        const std::uint64_t other = w ^ (ones * ' ');
        const std::uint64_t spaces = ~(((other & ~high) + ~high) | other) & high;
        if ((printable | spaces) != high) {
            return false;
        }
        for (std::uint64_t bits = spaces; bits != 0; bits &= bits - 1) {
            const std::size_t space = i + static_cast<std::size_t>(std::countr_zero(bits)) / 8;
            if (space == start || tokens.size() == tokens.capacity()) {
                return false;
            }
            tokens.emplace_back(base + start, space - start);
            start = space + 1;
        }
    }
    if (start >= line.size() || tokens.size() == tokens.capacity()) {
        return false;
    }
    tokens.emplace_back(base + start, line.size() - start);
    return true;
}

// Where the token that begins at `p` ends: at its first byte below 0x21 (a space or another
// blank), or at `end`. Eight bytes are looked at a time.
const char* tokenEnd(const char* p, const char* const end) {
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t ones = 0x0101010101010101U;
        constexpr std::uint64_t high = ones * 0x80;
        for (; end - p >= 8; p += 8) {
            std::uint64_t w = 0;
            std::memcpy(&w, p, 8);
            // The lowest byte marked is the first below 0x21 (a borrow only runs upwards).
            const std::uint64_t below = (w - ones * 0x21) & ~w & high;
            if (below != 0) {
                return p + std::countr_zero(below) / 8;
            }
        }
    }
    while (p != end && static_cast<unsigned char>(*p) > ' ') {
        ++p;
    }
    return p;
}

// Whether [p, to) are all digits; `end` (not before `to`) is where the bytes that may be read end.
bool allDigits(const char* p, const char* to, const char* end) {
    if constexpr (std::endian::native == std::endian::little) {
        const auto size = static_cast<std::size_t>(to - p);
        if (size <= 8 && end - p >= 8) {
            constexpr std::uint64_t ones = 0x0101010101010101U;
            constexpr std::uint64_t high = ones * 0x80;
            std::uint64_t w = 0;
            std::memcpy(&w, p, 8);
            // Per byte below 0x80: the top bit of b + 0x50 is set from '0' on, that of b + 0x46
            // from the byte after '9' on.
            const std::uint64_t low = w & ~high;
            const std::uint64_t digits = ((low + ones * 0x50) & ~(low + ones * 0x46) & ~w) & high;
            const std::uint64_t wanted =
                size == 8 ? high : high & ((std::uint64_t{1} << (8 * size)) - 1);
            return (digits & wanted) == wanted;
        }
    }
    for (; p != to; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
    }
    return true;
}

// The values of a known INSERT line (see StatementReader::runKnownInsert), from `at` (after
// its head) on, into `values`: per attribute a number (kind 0) or a quoted text shorter than
// its kind, then " , " or, after the last, " ) ;" and the end of the line. False for a line
// not of that shape.
bool knownValues(std::string_view line, std::size_t at, const std::vector<std::size_t>& kinds,
                 std::string_view* values) {
    const char* const end = line.data() + line.size();
    const char* p = line.data() + at;
    const std::size_t n = kinds.size();
    for (std::size_t k = 0; k < n; ++k) {
        const char* const token = p;
        p = tokenEnd(p, end);
        const auto size = static_cast<std::size_t>(p - token);
        if (kinds[k] == 0) {
            // A number: a sign at most, then digits.
            const char* d = token + (size != 0 && (*token == '-' || *token == '+') ? 1 : 0);
            if (d == p || !allDigits(d, p, end)) {
                return false;
            }
            values[k] = std::string_view(token, size);
        } else {
            // A quoted text, its closing quote the token's last byte, that fits its attribute.
            if (size < 2 || token[0] != '"' || token[size - 1] != '"' || size - 2 >= kinds[k]) {
                return false;
            }
            values[k] = std::string_view(token + 1, size - 2);
        }
        const bool last = k + 1 == n;
        if (last ? end - p != 4 || std::memcmp(p, " ) ;", 4) != 0
                 : end - p < 4 || std::memcmp(p, " , ", 3) != 0) {
            return false;
        }
        p += 3;
    }
    return true;
}

// token == word, for a word known when compiling: compared in place, without a call.
template <std::size_t size>
bool isWord(std::string_view token, const char (&word)[size]) {
    return token.size() == size - 1 && std::memcmp(token.data(), word, size - 1) == 0;
}

// Notes, silently, a value that INSERT stores as given though its attribute does not fit it:
// a word in an INTEGER attribute, a ")" taken as an INTEGER value, a text longer than its
// VARCHAR(n), or (when the outcome explains) a key value that the attribute holds already.
void noteStoredAsGiven(const Attribute& attribute, std::string_view token, std::size_t position,
                       std::size_t attributes, std::string_view targetName, Outcome& outcome) {
    Note fact{.token = token,
              .position = position,
              .attribute = attribute.getName(),
              .relation = targetName};
    if (attribute.isInteger()) {
        std::string_view digits = token;
        if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
            digits.remove_prefix(1);
        }
        const bool number =
            !digits.empty() &&
            std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (token == ")") {
            fact.fault = Fault::tooFewValues;
            fact.number = attributes;
        } else if (!number) {
            fact.fault = Fault::notANumber;
        }
    } else if (!token.empty() && token.front() == '"' &&
               token.find('"', 1) == std::string_view::npos) {
        // No closing quote: a blank inside the quotes split the value (not `"a",`, whose
        // comma touches it).
        fact.fault = Fault::splitValue;
    } else if (attribute.getType() == "VARCHAR" && attribute.getLength() >= 0 &&
               syntax::unquote(token).size() > static_cast<std::size_t>(attribute.getLength())) {
        fact.fault = Fault::tooLong;
        fact.number = static_cast<std::size_t>(attribute.getLength());
    }
    if (fact.fault == Fault::none && attribute.isKey() && outcome.explains()) {
        const std::string_view value = attribute.isInteger() ? token : syntax::unquote(token);
        for (std::size_t row = 0; row < attribute.getSize(); ++row) {
            if (attribute.cell(row) == value) {
                fact.fault = Fault::repeatedKey;
                break;
            }
        }
    }
    if (fact.fault != Fault::none) {
        outcome.note(fact);
    }
}

// The common insert, as a load or a database file writes it: INSERT INTO name VALUES FROM
// ( v , ... ) ; with one space between tokens, into a relation that exists, one value of the
// right kind for each of its attributes. Such a line is logged and run here without the
// general tokenizer and dispatch, with the same calls in the same order as the general path,
// so that it prints and stores what that path would. Anything else, and any line for which
// `tokens` or `values` would have to grow, is left to the general path: false, and nothing
// has been logged, printed or changed.
bool runPlainInsert(std::string_view line, DBEngine& engine, std::vector<std::string_view>& tokens,
                    std::vector<std::string_view>& values, const Statement& statement) {
    constexpr std::string_view head = "INSERT INTO ";
    constexpr std::size_t first = 6;  // the tokens before the first value
    tokens.clear();
    if (!line.starts_with(head) || tokens.capacity() < first) {
        return false;
    }
    // Views into the line, as the tokenizer gives them: the log finds its words by them.
    tokens.push_back(line.substr(0, 6));
    tokens.push_back(line.substr(7, 4));
    if (!splitAtSpaces(line, head.size(), tokens) || tokens.size() < first ||
        !isWord(tokens[3], "VALUES") || !isWord(tokens[4], "FROM") || !isWord(tokens[5], "(")) {
        return false;
    }
    const std::string_view name = tokens[2];
    const Relation* target = std::as_const(engine).findRelation(name);
    if (target == nullptr) {
        return false;
    }
    // The values as the literal form reads them: one token per attribute, each followed by at
    // most one ",", then ")" and the ";" that ends the line.
    const std::vector<Attribute>& attributes = target->attributeList();
    if (values.capacity() < attributes.size()) {
        return false;
    }
    values.clear();
    std::size_t k = first;
    for (const Attribute& attribute : attributes) {
        if (k == tokens.size()) {
            return false;
        }
        const std::string_view token = tokens[k];
        if (isQuoted(token) == attribute.isInteger()) {
            return false;
        }
        values.push_back(attribute.isInteger() ? token : syntax::unquote(token));
        ++k;
        if (k < tokens.size() && isWord(tokens[k], ",")) {
            ++k;
        }
    }
    if (k + 2 != tokens.size() || !isWord(tokens[k], ")") || !isWord(tokens[k + 1], ";")) {
        return false;
    }
    const std::string_view targetName = target->getTableName();
    // The values' tokens again, now that the line is known to be taken here.
    k = first;
    for (std::size_t p = 0; p < attributes.size(); ++p) {
        noteStoredAsGiven(attributes[p], tokens[k], p, attributes.size(), targetName,
                          statement.outcome);
        k += isWord(tokens[k + 1], ",") ? 2 : 1;
    }
    engine.storeCommands(line, tokens);
    statement.output().write("\nPassing the following arguments to dbEngine: \nCommand: INSERT\n");
    statement.outcome.note(engine.insertValues(targetName, values),
                           Note{.fault = Fault::shape, .relation = targetName});
    return true;
}

}  // namespace

bool StatementReader::learnInsert(std::string_view line, DBEngine& engine) {
    constexpr std::string_view start = "INSERT INTO ";
    constexpr std::string_view middle = " VALUES FROM ( ";
    known_.engine = nullptr;
    if (!line.starts_with(start)) {
        return false;
    }
    std::size_t nameEnd = start.size();
    while (nameEnd < line.size() && static_cast<unsigned char>(line[nameEnd]) > ' ') {
        ++nameEnd;
    }
    if (nameEnd == start.size() || line.substr(nameEnd, middle.size()) != middle) {
        return false;
    }
    const std::size_t position =
        engine.soleRelation(line.substr(start.size(), nameEnd - start.size()));
    if (position == Relation::npos) {
        return false;
    }
    const std::vector<Attribute>& attributes = engine.catalog()[position].attributeList();
    const std::size_t n = attributes.size();
    if (n == 0) {
        return false;
    }
    try {
        known_.head.assign(line.substr(0, nameEnd + middle.size()));
        known_.kinds.resize(n);
        if (values_.capacity() < n) {
            values_.reserve(n);
        }
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    known_.keyed = false;
    for (std::size_t k = 0; k < n; ++k) {
        const Attribute& attribute = attributes[k];
        known_.keyed = known_.keyed || attribute.isKey();
        std::size_t kind = static_cast<std::size_t>(-1);
        if (attribute.isInteger()) {
            kind = 0;
        } else if (attribute.getType() == "VARCHAR" && attribute.getLength() >= 0) {
            kind = static_cast<std::size_t>(attribute.getLength()) + 1;
        }
        known_.kinds[k] = kind;
    }
    known_.engine = &engine;
    known_.version = engine.catalogVersion();
    known_.position = position;
    return true;
}

bool StatementReader::runKnownInsert(std::string_view line, DBEngine& engine) {
    const std::size_t headSize = known_.head.size();
    // An engine made where one known before was, with as many changes, is checked for a
    // relation of as many attributes at the same place.
    if (known_.engine != &engine || known_.version != engine.catalogVersion() ||
        known_.position >= engine.catalog().size() ||
        engine.catalog()[known_.position].attributeCount() != known_.kinds.size() ||
        line.size() <= headSize || std::memcmp(line.data(), known_.head.data(), headSize) != 0) {
        if (!learnInsert(line, engine)) {
            return false;
        }
    }
    if (known_.keyed && outcome_.explains()) {
        // A value that a key holds already would be noted: the general path searches for it.
        return false;
    }
    // The buffer has room for the values (learnInsert made it): resizing allocates nothing.
    values_.resize(known_.kinds.size());
    std::string_view* const values = values_.data();
    if (!knownValues(line, known_.head.size(), known_.kinds, values)) {
        return false;
    }
    // What the general path does for such a line, in the same order: log it (a line that
    // cannot be logged is left to that path, which meets the failure itself), print the echo,
    // store the tuple.
    try {
        engine.storeCommandsLike(line);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    outcome_.begin();
    run_.output.write("\nPassing the following arguments to dbEngine: \nCommand: INSERT\n");
    bool outOfMemory = false;
    try {
        engine.appendTo(known_.position).appendTuple(values);
    } catch (const std::bad_alloc&) {
        outOfMemory = true;
    } catch (const std::length_error&) {
        outOfMemory = true;
    }
    if (outOfMemory) {
        outcome_.undo();
        if (engine.replayDepth() > 0) {
            // The tuple is not in (appendTuple stores all of it or nothing), and the OPEN that
            // replays the line is undone whole, its log with it.
            throw ReplayOutOfMemory{};
        }
        outcome_.note(Note{.message = &message::outOfMemory, .fault = Fault::memory});
    }
    return true;
}

const Outcome& StatementReader::parse(std::string_view line, DBEngine& engine) {
    if (takesKnown_ && runKnownInsert(line, engine)) {
        return outcome_;
    }
    // Running out of memory anywhere in the statement, its logging included, stops only the
    // statement, and is taken back (see DBEngine::beginStatement). A line that could not be
    // logged is not run.
    // A stop (interrupt::Stopped) undoes the statement as an abandoned one is undone; inside
    // OPEN it undoes the replayed line and goes on to stop the statement typed, which is undone
    // whole, every line that its replay ran included (DBEngine::undoWholeStatement), and where
    // the run is told. Clearing a stop asked for is the caller's (Session::runLine). Memory
    // that runs out in a replayed line stops the OPEN in the same way (ReplayOutOfMemory).
    outcome_.begin();
    const bool outermost = engine.replayDepth() == 0;
    const DBEngine::StatementMark mark = engine.beginStatement();
    const Statement statement{run_, outcome_, *this, line};
    bool outOfMemory = false;
    bool stopped = false;
    std::string_view replayOutOfMemory;
    try {
        // The line is logged before it runs, its tokens showing the log where its words
        // begin; a line that cannot be split into tokens is logged as it is, and not run.
        if (runPlainInsert(line, engine, tokens_, values_, statement)) {
            engine.endStatement(mark);
            return outcome_;
        }
        bool tokenized = false;
        try {
            tokenizeInto(line, tokens_);
            tokenized = true;
        } catch (const std::bad_alloc&) {
        } catch (const std::length_error&) {
        }
        if (!tokenized) {
            engine.storeCommands(line);
            throw std::bad_alloc();
        }
        engine.storeCommands(line, tokens_);
        runStatement(tokens_, engine, statement);
    } catch (const std::bad_alloc&) {
        outOfMemory = true;
    } catch (const std::length_error&) {
        outOfMemory = true;
    } catch (const interrupt::Stopped&) {
        if (!outermost) {
            engine.undoStatement(mark, true);
            engine.endStatement(mark);
            throw;
        }
        engine.undoWholeStatement(mark);
        stopped = true;
    } catch (ReplayOutOfMemory& failure) {
        if (!outermost) {
            engine.undoStatement(mark, true);
            engine.endStatement(mark);
            throw;
        }
        engine.undoWholeStatement(mark);
        replayOutOfMemory = failure.file;
        outOfMemory = true;
    }
    if (outOfMemory && !outermost) {
        // A replayed line: the OPEN that replays it stops and is undone whole (see
        // ReplayOutOfMemory); this line goes from the log with the rest.
        engine.undoStatement(mark, true);
        engine.endStatement(mark);
        outcome_.undo();
        throw ReplayOutOfMemory{};
    }
    if (stopped) {
        outcome_.undo();
        run_.output.write("\n");
        outcome_.note(Note{.message = &message::interrupted});
    } else if (!replayOutOfMemory.empty()) {
        outcome_.undo();
        outcome_.note(Note{.message = &message::openOutOfMemory,
                           .part = replayOutOfMemory,
                           .fault = Fault::memory,
                           .token = replayOutOfMemory});
    } else if (outOfMemory) {
        // The statement changed nothing; where a name holds one relation its line goes from the
        // log too, as SAVE keeps what memory holds (a replay with more memory would run it).
        engine.undoStatement(mark, run_.oneRelationPerName);
        outcome_.undo();
        outcome_.note(Note{.message = &message::outOfMemory, .fault = Fault::memory});
    } else if (outcome_.ending() == Ending::endsRun && !outcome_.settled() &&
               run_.reporter.goesOn(outcome_)) {
        engine.undoStatement(mark, true);
        outcome_.undo();
    }
    engine.endStatement(mark);
    return outcome_;
}

bool StatementReader::parseNextLine(std::istream& in, std::string& line, DBEngine& engine) {
    switch (readWholeLine(in, line)) {
        case LineRead::line:
            parse(line, engine);
            return true;
        case LineRead::tooLong:
            reportLineTooLong();
            return true;
        case LineRead::dropped:  // given by a terminal only: nothing to run
            return true;
        case LineRead::end:
            break;
    }
    return false;
}

const Outcome& StatementReader::reportLineTooLong() {
    outcome_.begin();
    outcome_.undo();
    outcome_.note(Note{.message = &message::outOfMemory, .fault = Fault::memory});
    return outcome_;
}

void runStatement(TokenList tokens, DBEngine& engine, const Statement& statement) {
    if (tokens.empty() || tokens.back() != ";") {
        statement.note(Note{.message = &message::missingSemicolon,
                            .fault = Fault::syntax,
                            .token = tokens.empty() ? std::string_view{} : tokens.back()});
        statement.outcome.setUnread(tokens);
        return;
    }
    using Handler = TokenList (*)(TokenList, DBEngine&, const Statement&);
#define DBMS_ECHO(keyword) "\nPassing the following arguments to dbEngine: \nCommand: " keyword "\n"
    constexpr struct {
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
            statement.output().write(entry.echo);
            statement.outcome.setUnread(entry.handler(tokens.subspan(1), engine, statement));
            return;
        }
    }
    if (tokens.size() > 1 && tokens[1] == "<-") {
        statement.output().line("Passing query to dbEngine.");
        statement.outcome.setUnread(query(tokens, engine, statement));
        return;
    }
    statement.note(Note{
        .message = &message::notCommandOrQuery, .fault = Fault::syntax, .token = tokens.front()});
    statement.outcome.setUnread(tokens);
    statement.outcome.endRun();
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

// The attribute list, from after its "(" up to and past its ")": a name and a type token for
// each attribute, one "," before an attribute skipped. Nothing when the statement ends first
// or a length is wrong; its message has then been noted.
std::optional<TokenList> attributeList(TokenList tokens, std::vector<PAttribute>& definitions,
                                       Outcome& outcome) {
    // The previous attribute's name and type, for the note of a missing ",".
    std::string_view previousName;
    std::string_view previousType;
    return syntax::readList(tokens, outcome, [&](TokenList at) -> std::optional<TokenList> {
        if (at.front() == ",") {
            at = drop(at);
        } else if (!previousName.empty() && !previousType.ends_with(',')) {
            // Silent: the attribute is read all the same.
            outcome.note(
                Note{.fault = Fault::missingComma, .token = at.front(), .attribute = previousName});
        }
        if (at.size() < 2) {
            reportIncomplete(outcome);
            return std::nullopt;
        }
        PAttribute definition;
        definition.setPAttributeName(std::string(at.front()));
        if (parseType(at[1], definition) != TypeParse::ok) {
            outcome.note(Note{.message = &message::invalidTypeLength,
                              .fault = Fault::syntax,
                              .token = at[1],
                              .attribute = at.front()});
            return std::nullopt;
        }
        definitions.push_back(std::move(definition));
        previousName = at.front();
        previousType = at[1];
        return drop(at, 2);
    });
}

// The key clause PRIMARY KEY ( name , ... ), when the tokens begin with one: every attribute
// of a listed name becomes a key; a name of no attribute is passed over, and so is a clause
// without its "(". Nothing when the statement ends before the ")"; its message has then been
// noted.
std::optional<TokenList> keyClause(TokenList tokens, std::vector<PAttribute>& definitions,
                                   Outcome& outcome) {
    if (!(frontIs(tokens, "PRIMARY") && tokens.size() > 1 && tokens[1] == "KEY")) {
        return tokens;
    }
    tokens = drop(tokens, 2);
    if (!frontIs(tokens, "(")) {
        return tokens;
    }
    // The attributes by name, so that the clause costs one look-up per listed name whatever
    // the number of attributes.
    std::unordered_multimap<std::string, std::size_t> byName;
    byName.reserve(definitions.size());
    for (std::size_t i = 0; i < definitions.size(); ++i) {
        byName.emplace(definitions[i].getPAttribute(), i);
    }
    return syntax::readList(drop(tokens), outcome, [&](TokenList at) -> std::optional<TokenList> {
        if (at.front() == ",") {
            at = drop(at);
            if (at.empty()) {
                reportIncomplete(outcome);
                return std::nullopt;
            }
        }
        const auto [first, last] = byName.equal_range(std::string(at.front()));
        for (auto named = first; named != last; ++named) {
            definitions[named->second].setPAttributeKey();
        }
        return drop(at);
    });
}

}  // namespace

namespace {

// A syntax error at the front of `tokens`: its message noted; the handler stores nothing.
void syntaxError(const Statement& statement, const message::Message& m, TokenList tokens) {
    statement.note(Note{.message = &m,
                        .fault = Fault::syntax,
                        .token = tokens.empty() ? std::string_view{} : tokens.front()});
}

}  // namespace

TokenList createCMD(TokenList tokens, DBEngine& engine, const Statement& statement) {
    if (!frontIs(tokens, "TABLE")) {
        syntaxError(statement, message::syntaxError1, tokens);
        return tokens;
    }
    tokens = drop(tokens);
    PRelation relation;
    std::string_view nameToken;
    if (!tokens.empty()) {
        nameToken = tokens.front();
        relation.setPRelation(std::string(nameToken));
        tokens = drop(tokens);
    }
    if (!frontIs(tokens, "(")) {
        syntaxError(statement, message::syntaxError2, tokens);
        return tokens;
    }
    std::vector<PAttribute> definitions;
    const std::optional<TokenList> afterList =
        attributeList(drop(tokens), definitions, statement.outcome);
    if (!afterList) {
        return {};
    }
    const std::optional<TokenList> afterKeys =
        keyClause(*afterList, definitions, statement.outcome);
    if (!afterKeys) {
        return {};
    }
    // Where a name holds one relation, a name in use keeps its relation and its typed tuples;
    // the line is taken out of the log, as it made nothing.
    if (statement.run.oneRelationPerName && engine.isRelation(relation.getName())) {
        engine.replaceLastCommand(statement.line, {});
        statement.note(Note{.fault = Fault::nameInUse, .token = nameToken});
        return *afterKeys;
    }
    std::vector<Attribute> attributes;
    attributes.reserve(definitions.size());
    for (const PAttribute& d : definitions) {
        attributes.emplace_back(d.getPAttribute(), d.getPAttributeType(), d.getPAttributeKey(),
                                d.getPAttributeSize());
    }
    engine.createTable(relation.getName(), std::move(attributes));
    return *afterKeys;
}

// ---------------------------------------------------------------------------------------------
// INSERT INTO

namespace {

// The list of the relation's types that follows the messages of a failed literal insert.
// A type is shown as it was declared, so its control characters are shown visibly where the
// run shows them so.
void printExpectedTypes(const Relation& target, Output& output, bool visibleControls) {
    output.write("The values should be: ");
    std::string scratch;
    for (const Attribute& a : target.attributeList()) {
        output.line(shownText(a.typeLabel(), visibleControls, scratch));
    }
}

// A literal insert that ends the run: its note, the list of types, and the end.
TokenList refuseInsert(const Statement& statement, const Note& note, const Relation& target,
                       TokenList tokens) {
    statement.note(note);
    printExpectedTypes(target, statement.output(), statement.run.style.visibleControls);
    statement.outcome.endRun();
    return tokens;
}

// The literal form, from after its "(": one value for each attribute of `target`, in order,
// each followed by at most one ",", then ")". Appends the tuple to every relation named
// `targetName`. Ends the run for a value of the wrong type or too many values.
TokenList insertLiteral(TokenList tokens, const Relation& target, std::string_view targetName,
                        DBEngine& engine, const Statement& statement) {
    std::vector<std::string_view>& values = statement.reader.valueBuffer();
    const std::vector<Attribute>& attributes = target.attributeList();
    values.clear();
    for (const Attribute& attribute : attributes) {
        if (tokens.empty()) {
            reportIncomplete(statement.outcome);
            return tokens;
        }
        const std::string_view token = tokens.front();
        if (attribute.isInteger() == isQuoted(token)) {
            const Note mismatch{
                .message = attribute.isInteger() ? &message::triedString : &message::triedInteger,
                .fault = Fault::typeMismatch,
                .token = token,
                .position = values.size(),
                .attribute = attribute.getName(),
                .relation = targetName};
            return refuseInsert(statement, mismatch, target, tokens);
        }
        noteStoredAsGiven(attribute, token, values.size(), attributes.size(), targetName,
                          statement.outcome);
        values.push_back(attribute.isInteger() ? token : syntax::unquote(token));
        tokens = drop(tokens);
        if (frontIs(tokens, ",")) {
            tokens = drop(tokens);
        }
    }
    if (tokens.empty()) {
        reportIncomplete(statement.outcome);
        return tokens;
    }
    if (tokens.front() != ")") {
        const Note tooMany{.message = &message::tooManyValues,
                           .number = attributes.size(),
                           .fault = Fault::tooManyValues,
                           .token = tokens.front(),
                           .position = values.size(),
                           .relation = targetName};
        return refuseInsert(statement, tooMany, target, tokens);
    }
    statement.outcome.note(engine.insertValues(targetName, values),
                           Note{.fault = Fault::shape, .relation = targetName});
    return drop(tokens);
}

// The RELATION form, from after RELATION: appends the expression's tuples to every relation
// named `targetName`, unless its evaluation failed.
TokenList insertRelation(TokenList tokens, std::string_view targetName, DBEngine& engine,
                         const Statement& statement) {
    ExpressionResult result = expression(tokens, engine, statement);
    if (!result.failed && result.relation.attributeCount() > 0) {
        statement.outcome.note(engine.insertTuples(targetName, result.relation),
                               Note{.fault = Fault::shape, .relation = targetName});
    }
    return result.rest;
}

}  // namespace

TokenList insertCMD(TokenList tokens, DBEngine& engine, const Statement& statement) {
    if (!frontIs(tokens, "INTO")) {
        syntaxError(statement, message::syntaxError1, tokens);
        return tokens;
    }
    tokens = drop(tokens);
    if (tokens.empty()) {
        reportIncomplete(statement.outcome);
        return tokens;
    }
    Failure missing;
    const Relation& target = std::as_const(engine).getTableFromName(tokens.front(), &missing);
    const bool known = !missing;
    statement.outcome.note(missing, Note{.fault = Fault::notARelation, .token = tokens.front()});
    if (!known && engine.catalog().empty()) {
        // Nothing to insert into: the lookup message says so.
        return tokens;
    }
    // Evaluating a RELATION expression adds no relation to the catalog, so `target` stays.
    const std::string_view targetName = target.getTableName();
    tokens = drop(tokens);
    if (tokens.empty() || (tokens.front() == "VALUES" && tokens.size() < 2)) {
        reportIncomplete(statement.outcome);
        return tokens;
    }
    if (!(tokens.front() == "VALUES" && tokens[1] == "FROM")) {
        syntaxError(statement, message::syntaxError2, tokens);
        return tokens;
    }
    tokens = drop(tokens, 2);
    if (tokens.empty()) {
        reportIncomplete(statement.outcome);
        return tokens;
    }
    if (tokens.front() == "(") {
        return insertLiteral(drop(tokens), target, targetName, engine, statement);
    }
    if (tokens.front() == "RELATION") {
        return insertRelation(drop(tokens), targetName, engine, statement);
    }
    // Intended: a form that is neither prints two syntax errors, 3 and then 2.
    syntaxError(statement, message::syntaxError3, tokens);
    syntaxError(statement, message::syntaxError2, tokens);
    return tokens;
}

// ---------------------------------------------------------------------------------------------
// UPDATE

namespace {

// The assignment list, from after its "(" up to and past its ")": each "attribute = value",
// one "," after it skipped. An attribute without "=" prints syntax error 2 and the statement
// goes on with the next token as an attribute. Nothing when the statement ends first; its
// message has then been noted.
std::optional<TokenList> assignmentList(TokenList tokens, const Statement& statement) {
    // Intended: the assignments are collected and never read; UPDATE changes nothing.
    std::vector<PAttribute> assignments;
    std::vector<std::string> assignedValues;
    Outcome& outcome = statement.outcome;
    return syntax::readList(tokens, outcome, [&](TokenList at) -> std::optional<TokenList> {
        PAttribute assignment;
        assignment.setPAttributeName(std::string(at.front()));
        at = drop(at);
        if (at.empty()) {
            reportIncomplete(outcome);
            return std::nullopt;
        }
        if (frontIs(at, "=")) {
            at = drop(at);
            if (at.empty()) {
                reportIncomplete(outcome);
                return std::nullopt;
            }
            assignedValues.emplace_back(at.front());
            at = drop(at);
        } else {
            syntaxError(statement, message::syntaxError2, at);
        }
        if (frontIs(at, ",")) {
            at = drop(at);
        }
        assignments.push_back(std::move(assignment));
        return at;
    });
}

// The clause WHERE ( condition ), when the tokens begin with WHERE and "(": evaluates the
// condition over `target` for its trace; nothing is written back. Prints the incomplete
// statement's message when the ")" is missing.
void whereClause(TokenList tokens, const Relation& target, std::string_view targetName,
                 const DBEngine& engine, const Statement& statement) {
    if (!frontIs(tokens, "WHERE")) {
        return;
    }
    tokens = drop(tokens);
    if (!frontIs(tokens, "(")) {
        return;
    }
    if (const std::optional<syntax::Enclosed> list =
            syntax::upToClose(drop(tokens), statement.outcome)) {
        condition(list->inside, target, statement, engine.tupleHashing(), targetName);
    }
}

}  // namespace

TokenList updateCMD(TokenList tokens, DBEngine& engine, const Statement& statement) {
    if (tokens.empty()) {
        reportIncomplete(statement.outcome);
        return {};
    }
    // The condition only reads the relation, so the catalog's own serves as the target copy.
    Failure missing;
    const Relation& target = std::as_const(engine).getTableFromName(tokens.front(), &missing);
    statement.outcome.note(missing, Note{.fault = Fault::notARelation, .token = tokens.front()});
    const std::string_view targetName = missing ? std::string_view{} : tokens.front();
    if (missing && engine.catalog().empty()) {
        return {};
    }
    tokens = drop(tokens);
    if (tokens.empty()) {
        reportIncomplete(statement.outcome);
        return {};
    }
    if (tokens.front() != "SET") {
        syntaxError(statement, message::syntaxError1, tokens);
        return {};
    }
    tokens = drop(tokens);
    if (frontIs(tokens, "(")) {
        const std::optional<TokenList> afterList = assignmentList(drop(tokens), statement);
        if (!afterList) {
            return {};
        }
        tokens = *afterList;
    }
    whereClause(tokens, target, targetName, engine, statement);
    return {};
}

// ---------------------------------------------------------------------------------------------
// DELETE FROM

TokenList deleteCMD(TokenList tokens, DBEngine& /*engine*/, const Statement& statement) {
    if (!frontIs(tokens, "FROM")) {
        syntaxError(statement, message::syntaxError, tokens);
    }
    // Intended: DELETE FROM reads nothing after the name and changes nothing.
    return {};
}

// ---------------------------------------------------------------------------------------------
// SHOW and EXIT

namespace {

// Logs the statement's line after a blank, so that SAVE, which leaves out the lines that begin
// with SHOW and CLOSE, keeps it.
void keepInFiles(const Statement& statement, DBEngine& engine) {
    if (statement.line.empty() || statement.line.front() == ' ') {
        return;
    }
    std::string kept[1];
    kept[0].reserve(statement.line.size() + 1);
    kept[0] += ' ';
    kept[0] += statement.line;
    engine.replaceLastCommand(statement.line, kept);
}

}  // namespace

TokenList showCMD(TokenList tokens, DBEngine& engine, const Statement& statement) {
    if (!tokens.empty()) {
        if (const Relation* stored = std::as_const(engine).findRelation(tokens.front())) {
            display(*stored, statement.run.style, statement.output());
            return drop(tokens);
        }
    }
    const std::size_t renamings = engine.beginStatement().renamings;
    ExpressionResult result = expression(tokens, engine, statement);
    if (!result.failed) {
        display(result.relation, statement.run.style, statement.output());
    }
    // A SHOW that renamed a stored relation changed the catalog: where a name holds one
    // relation, its line is logged after a blank, which SAVE keeps.
    if (statement.run.oneRelationPerName && engine.beginStatement().renamings > renamings) {
        keepInFiles(statement, engine);
    }
    return result.rest;
}

TokenList exitCMD(TokenList tokens, DBEngine& /*engine*/, const Statement& statement) {
    statement.outcome.exit();
    return tokens;
}

// ---------------------------------------------------------------------------------------------
// OPEN, SAVE and CLOSE

namespace {

// The lines of a file, read a large piece at a time: what readWholeLine gives line by line,
// without its cost per line. A line that lies whole in a piece is given as a view into it,
// valid until the next call; one that crosses pieces is gathered into a string of its own,
// and when that does not fit in the memory left, the line is read to its end and given as
// LineRead::tooLong. The end of the source, or a read error, ends the lines alike.
class FileLines {
  public:
    explicit FileLines(std::streambuf& source)
        : source_(source), piece_(new (std::nothrow) char[pieceSize]) {}

    // Whether there was memory for the piece; without it, nothing can be read.
    bool ready() const { return piece_ != nullptr; }

    LineRead next(std::string_view& line) {
        gathered_.clear();
        bool skipping = false;
        bool any = false;
        while (at_ < size_ || refill()) {
            any = true;
            const char* const start = piece_.get() + at_;
            const auto* const newline =
                static_cast<const char*>(std::memchr(start, '\n', size_ - at_));
            const std::size_t length =
                newline != nullptr ? static_cast<std::size_t>(newline - start) : size_ - at_;
            if (newline != nullptr && !skipping && gathered_.empty()) {
                line = std::string_view(start, length);
                at_ += length + 1;
                return LineRead::line;
            }
            skipping = skipping || !gather(start, length);
            at_ += length;
            if (newline != nullptr) {
                ++at_;
                break;
            }
        }
        line = gathered_;
        if (skipping) {
            return LineRead::tooLong;
        }
        return any ? LineRead::line : LineRead::end;
    }

  private:
    static constexpr std::size_t pieceSize = std::size_t{1} << 16;

    // Appends bytes to the line gathered; false, and nothing kept, when memory runs out.
    bool gather(const char* bytes, std::size_t length) {
        try {
            gathered_.append(bytes, length);
            return true;
        } catch (const std::bad_alloc&) {
        } catch (const std::length_error&) {
        }
        std::string().swap(gathered_);
        return false;
    }

    // Reads the next piece; false at the end of the source, and on every call after it.
    bool refill() {
        if (ended_) {
            return false;
        }
        const std::streamsize got = source_.sgetn(piece_.get(), pieceSize);
        at_ = 0;
        size_ = got > 0 ? static_cast<std::size_t>(got) : 0;
        ended_ = size_ == 0;
        return !ended_;
    }

    std::streambuf& source_;
    std::unique_ptr<char[]> piece_;
    std::size_t at_ = 0;
    std::size_t size_ = 0;
    bool ended_ = false;
    std::string gathered_;
};

// Where a name holds one relation, logs the statement's line without the blanks that lead it,
// so that SAVE, which keeps a line led by a blank, leaves it out: a database file then holds
// no OPEN, whose replayed lines follow it in the log and are saved already, and no SAVE, which
// would write files whenever the file is opened (by the check of the SAVE that wrote it too).
void leaveOutOfFiles(const Statement& statement, DBEngine& engine) {
    const std::string_view line = statement.line;
    std::size_t blanks = 0;
    while (blanks < line.size() && isBlank(line[blanks])) {
        ++blanks;
    }
    if (!statement.run.oneRelationPerName || blanks == 0) {
        return;
    }
    const std::string kept[1] = {std::string(line.substr(blanks))};
    engine.replaceLastCommand(line, kept);
}

}  // namespace

TokenList openCMD(TokenList tokens, DBEngine& engine, const Statement& statement) {
    assert(!tokens.empty());  // the ";" at least
    if (tokens.size() > 2) {
        syntaxError(statement, message::syntaxError, drop(tokens));
    }
    const std::string name(tokens.front());
    leaveOutOfFiles(statement, engine);
    // Only a regular file is read; anything else is a file that cannot be opened.
    InputFile input(name + ".txt", &engine.files());
    if (!input.isOpen()) {
        return tokens;
    }
    if (engine.isReplaying(input.id())) {
        statement.note(Note{.message = &message::openReplaying,
                            .part = tokens.front(),
                            .fault = Fault::limit,
                            .token = tokens.front()});
        return tokens;
    }
    if (engine.replayDepth() >= static_cast<std::size_t>(maxReplayDepth)) {
        statement.note(Note{.message = &message::openTooDeep,
                            .part = tokens.front(),
                            .fault = Fault::limit,
                            .token = tokens.front()});
        return tokens;
    }
    struct Replay {
        DBEngine& engine;
        Replay(DBEngine& e, FileId id) : engine(e) { engine.beginReplay(id); }
        ~Replay() { engine.endReplay(); }
        Replay(const Replay&) = delete;
        Replay& operator=(const Replay&) = delete;
    } replay(engine, input.id());
    // The file's lines get buffers of their own: the tokens of this statement stay as they are.
    StatementReader fileReader(statement.run);
    fileReader.takeKnownInserts(statement.reader.takesKnownInserts());
    // A line of the file that ends the run ends the replay, and this statement ends it too.
    const auto endsTheRun = [&] {
        if (fileReader.outcome().endsTheRun()) {
            statement.outcome.endLike(fileReader.outcome());
            return true;
        }
        return false;
    };
    // Memory that runs out in the replay, a line too long to be read included, stops it; the
    // outermost OPEN names its file for the statement typed, which is undone whole.
    const bool outermost = engine.replayDepth() == 1;
    try {
        FileLines lines(input);
        if (!lines.ready()) {
            std::istream in(&input);
            std::string line;
            for (LineRead read = readWholeLine(in, line); read != LineRead::end;
                 read = readWholeLine(in, line)) {
                if (read == LineRead::tooLong) {
                    throw ReplayOutOfMemory{};
                }
                fileReader.parse(line, engine);
                if (endsTheRun()) {
                    break;
                }
                engine.stopWatch().check();
            }
            return tokens;
        }
        std::string_view line;
        for (LineRead read = lines.next(line); read != LineRead::end; read = lines.next(line)) {
            if (read != LineRead::line) {
                throw ReplayOutOfMemory{};
            }
            fileReader.parse(line, engine);
            if (endsTheRun()) {
                break;
            }
            engine.stopWatch().check();
        }
    } catch (ReplayOutOfMemory& failure) {
        if (outermost) {
            failure.file = tokens.front();
        }
        throw;
    }
    return tokens;
}

TokenList saveCMD(TokenList tokens, DBEngine& engine, const Statement& statement) {
    assert(!tokens.empty());  // the ";" at least
    if (tokens.size() > 2) {
        syntaxError(statement, message::syntaxError, drop(tokens));
    }
    const std::string name(tokens.front());
    leaveOutOfFiles(statement, engine);
    if (!engine.save(name)) {
        statement.note(Note{.message = &message::saveFailed,
                            .part = tokens.front(),
                            .fault = Fault::file,
                            .token = tokens.front()});
    } else {
        statement.note(Note{.fault = Fault::saved, .token = tokens.front()});
    }
    return drop(tokens);
}

TokenList closeCMD(TokenList tokens, DBEngine& engine, const Statement& statement) {
    assert(!tokens.empty());  // the ";" at least
    // Intended: CLOSE takes one token more than OPEN and SAVE before its syntax error.
    if (tokens.size() > 3) {
        syntaxError(statement, message::syntaxError, drop(tokens));
    }
    // Where a name holds one relation, a file saved later closes it too.
    if (statement.run.oneRelationPerName && engine.isRelation(tokens.front())) {
        keepInFiles(statement, engine);
    }
    engine.deleteRelation(tokens.front());
    return drop(tokens);
}
