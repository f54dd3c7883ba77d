// Every hint is true of the statement it follows: generated sessions of slips and statements,
// run with hints on, and each hint printed checked against the line, the catalog before and
// after it, the statement's outcome and the files of the run.
//
// The hints are read from standard error as a person sees them, and told apart by the hint
// table itself: storage/Messages.h is read at run time, so every text of namespace hint (one
// added later too) is known, and a printed line that no text of the table makes is a fault.
// Each hint is then held to what its text claims:
// - generic claims, read from the text: a backquoted part `{k}` is typed in the line, or is a
//   relation or attribute of the catalog before or after, or the NAME.txt of a NAME typed; every
//   name of " Did you mean `X`?" is a relation of the catalog before or a file NAME.txt of the
//   run's folder; "no relation is named `{k}`" only for a name no relation had; "an empty TEMP
//   relation" only when the outcome noted that fallback for that name; "`{k}`, the first
//   relation of the catalog" only when {k} is it and the outcome noted that fallback; "replaced
//   it" only when a relation of that name was there before and exactly one is after; the
//   phrases that say nothing changed (made, removed, changes, runs nothing, did nothing, was not
//   run, does not store) only when the catalog is as it was; "were read by nothing" only for
//   tokens that end the line before its ";"; "the relation holds {k}" names the attributes of
//   the relation the statement made, or "nothing new" when it made none;
// - the claims of each text of the table, keyed by it (see `claims` below): the keyword a
//   token is not and the one meant, the value of INSERT and why it failed or was stored, the
//   comparison and the connective, the relation a CLOSE removed, the file that OPEN looked for
//   or SAVE wrote;
// - at most two hints per statement, and none that says something went wrong after a
//   statement that ran to its end with no note and nothing left unread.
// Hints with no claim beyond the generic ones are listed in `noClaimOfTheirOwn`. Beside it,
// each session's standard output and exit status with hints equal those without, in the exact
// face (--hints), with --keep-going and in the guided face.
//
// Each session is made a line at a time against the catalog of its run (the keep-going face
// for even sessions, the guided one for odd ones), then run again in the other faces: CREATE
// TABLE (touching commas and parentheses, a missing comma, a type taken apart, tokens after
// the list, a name in use), INSERT (quoted INTEGER values, bare text, words, long text, a key
// held, a value too many or too few, a value split by a blank, a missing or near relation,
// VALUES FROM RELATION), assignments and SHOW over select, project, rename, union, difference
// and product (`=` for `==`, AND and OR, unquoted literals, touching parentheses, a missing
// blank before ";", missing and near names, incompatible operands, rename counts, a group
// after a list, a left group, tokens left over), `=` for `<-`, keywords in another case and
// near ones, CLOSE, OPEN and SAVE of held, missing, near and odd names (and files with a
// byte-order mark, or named with .txt), UPDATE and DELETE, empty lines, help and quit words.
//
// DBMS_HINT_SESSIONS=N runs N sessions instead of 10000, and DBMS_HINT_START=S starts the
// generator at S. A failure names the start value of the session that failed, so that
// DBMS_HINT_START=that DBMS_HINT_SESSIONS=1 runs it alone, the face, its lines and the hint.
// The slices run side by side: ctest --test-dir build -R '^Slice/HintTruth\.' -j "$(nproc)"
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/Shell.h"
#include "engine/DBEngine.h"
#include "language/Outcome.h"
#include "language/Tokens.h"
#include "storage/Messages.h"
#include "tests/unit/Capture.h"

namespace {

using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

// A small generator of random numbers (splitmix64): the same start value gives the same
// numbers on every machine.
class Random {
  public:
    explicit Random(std::uint64_t start) : state_(start) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
    bool percent(unsigned p) { return below(100) < p; }
    template <typename List>
    const auto& pick(const List& items) {
        return items[below(std::size(items))];
    }

  private:
    std::uint64_t state_;
};

std::uint64_t fromEnvironment(const char* name, std::uint64_t otherwise) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == 0) {
        return otherwise;
    }
    return std::strtoull(text, nullptr, 0);
}

Lines strings(const std::vector<std::string_view>& views) {
    return {views.begin(), views.end()};
}

std::string upper(std::string_view word) {
    std::string result(word);
    for (char& c : result) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return result;
}

std::string lower(std::string_view word) {
    std::string result(word);
    for (char& c : result) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// The hint table, as storage/Messages.h writes it

struct Template {
    std::string name;
    std::string text;
    std::size_t literal = 0;  // characters that are not a part {k}
    std::size_t lines = 1;
};

std::vector<Template> readHintTable() {
    std::ifstream in(std::string(DBMS_SOURCE_DIR) + "/storage/Messages.h");
    const std::string source(std::istreambuf_iterator<char>(in), {});
    std::vector<Template> table;
    const std::size_t start = source.find("namespace hint {");
    if (start == std::string::npos) {
        return table;
    }
    const std::string marker = "inline constexpr Hint ";
    for (std::size_t at = source.find(marker, start); at != std::string::npos;
         at = source.find(marker, at)) {
        at += marker.size();
        const std::size_t open = source.find('{', at);
        Template entry;
        entry.name = source.substr(at, open - at);
        bool quoted = false;
        std::size_t i = open + 1;
        for (; i < source.size() && (quoted || source[i] != '}'); ++i) {
            const char c = source[i];
            if (!quoted) {
                quoted = c == '"';
            } else if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < source.size()) {
                const char escaped = source[++i];
                entry.text += escaped == 'n' ? '\n' : escaped;
            } else {
                entry.text += c;
            }
        }
        at = i;
        table.push_back(entry);
    }
    for (Template& entry : table) {
        entry.lines =
            1 + static_cast<std::size_t>(std::count(entry.text.begin(), entry.text.end(), '\n'));
        const std::string& t = entry.text;
        for (std::size_t i = 0; i < t.size(); ++i) {
            if (t[i] == '{' && i + 2 < t.size() && t[i + 2] == '}' &&
                std::isdigit(static_cast<unsigned char>(t[i + 1])) != 0) {
                i += 2;
            } else {
                ++entry.literal;
            }
        }
    }
    // Two lines before one, then the most literal text first: the most particular text wins.
    std::stable_sort(table.begin(), table.end(), [](const Template& a, const Template& b) {
        return a.lines != b.lines ? a.lines > b.lines : a.literal > b.literal;
    });
    return table;
}

const std::vector<Template>& hintTable() {
    static const std::vector<Template> table = readHintTable();
    return table;
}

using Parts = std::array<std::optional<std::string>, 10>;

// Whether `text` from j is what the template from i makes, its parts {k} bound in `parts` (the
// shortest first, none across a line end).
bool matches(std::string_view tpl, std::size_t i, std::string_view text, std::size_t j,
             Parts& parts) {
    while (i < tpl.size()) {
        if (tpl[i] == '{' && i + 2 < tpl.size() && tpl[i + 2] == '}' &&
            std::isdigit(static_cast<unsigned char>(tpl[i + 1])) != 0) {
            const auto k = static_cast<std::size_t>(tpl[i + 1] - '0');
            if (parts[k]) {
                if (text.substr(j, parts[k]->size()) != *parts[k]) {
                    return false;
                }
                j += parts[k]->size();
                i += 3;
                continue;
            }
            for (std::size_t end = j; end <= text.size(); ++end) {
                if (end > j && text[end - 1] == '\n') {
                    break;
                }
                parts[k] = std::string(text.substr(j, end - j));
                if (matches(tpl, i + 3, text, end, parts)) {
                    return true;
                }
            }
            parts[k].reset();
            return false;
        }
        if (j >= text.size() || tpl[i] != text[j]) {
            return false;
        }
        ++i;
        ++j;
    }
    return j == text.size();
}

struct Printed {
    const Template* kind = nullptr;
    Parts parts;
    std::string text;
};

// The hints in what a statement wrote to standard error; a line that no template makes is
// named in `wrong`.
std::vector<Printed> readHints(const std::string& said, std::string& wrong) {
    Lines lines;
    std::istringstream in(said);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) {
            continue;  // the line end before hints that follow an open line
        }
        if (!line.starts_with("hint: ")) {
            wrong += "a line on standard error that is no hint: " + line + "\n";
            continue;
        }
        lines.push_back(line.substr(6));
    }
    std::vector<Printed> hints;
    for (std::size_t at = 0; at < lines.size();) {
        bool found = false;
        for (const Template& entry : hintTable()) {
            if (at + entry.lines > lines.size()) {
                continue;
            }
            std::string text = lines[at];
            for (std::size_t k = 1; k < entry.lines; ++k) {
                text += "\n" + lines[at + k];
            }
            Printed printed{&entry, {}, text};
            if (matches(entry.text, 0, text, 0, printed.parts)) {
                hints.push_back(printed);
                at += entry.lines;
                found = true;
                break;
            }
        }
        if (!found) {
            wrong += "a hint that no text of the table makes: " + lines[at] + "\n";
            ++at;
        }
    }
    return hints;
}

// ---------------------------------------------------------------------------------------------
// One statement, as the checks see it

struct NoteCopy {
    Fault fault;
    Fallback fallback;
    std::string token;
    bool message;
};

struct Step {
    std::string line;
    Lines tokens;
    std::vector<Relation> before;
    std::vector<Relation> after;
    Lines logBefore;
    Lines logAfter;
    std::vector<NoteCopy> notes;
    Lines unread;  // before the final ";"
    Ending ending = Ending::done;
    bool oneRelationPerName = false;
    fs::path folder;
};

const Relation* named(const std::vector<Relation>& catalog, std::string_view name) {
    for (const Relation& r : catalog) {
        if (r.getTableName() == name) {
            return &r;
        }
    }
    return nullptr;
}

std::size_t countNamed(const std::vector<Relation>& catalog, std::string_view name) {
    return static_cast<std::size_t>(
        std::count_if(catalog.begin(), catalog.end(),
                      [&](const Relation& r) { return r.getTableName() == name; }));
}

bool anyAttribute(const std::vector<Relation>& catalog, std::string_view name) {
    return std::any_of(catalog.begin(), catalog.end(),
                       [&](const Relation& r) { return r.isAttribute(name); });
}

bool sameRelation(const Relation& a, const Relation& b) {
    if (a.getTableName() != b.getTableName() || a.attributeCount() != b.attributeCount() ||
        a.tupleCount() != b.tupleCount()) {
        return false;
    }
    for (std::size_t k = 0; k < a.attributeCount(); ++k) {
        const Attribute& x = a.attributeList()[k];
        const Attribute& y = b.attributeList()[k];
        if (x.getName() != y.getName() || x.typeLabel() != y.typeLabel() ||
            x.isKey() != y.isKey()) {
            return false;
        }
    }
    for (std::size_t t = 0; t < a.tupleCount(); ++t) {
        if (a.getTuple(t) != b.getTuple(t)) {
            return false;
        }
    }
    return true;
}

bool unchanged(const Step& step) {
    return step.before.size() == step.after.size() &&
           std::equal(step.before.begin(), step.before.end(), step.after.begin(), sameRelation);
}

// Whether the tokens of `text` stand in the line's tokens one after another, from `at` on.
bool runAt(const Step& step, const Lines& run, std::size_t at) {
    if (run.empty() || at + run.size() > step.tokens.size()) {
        return false;
    }
    return std::equal(run.begin(), run.end(), step.tokens.begin() + static_cast<long>(at));
}

std::optional<std::size_t> runOf(const Step& step, std::string_view text) {
    const Lines run = strings(tokenize(text));
    for (std::size_t at = 0; at < step.tokens.size(); ++at) {
        if (runAt(step, run, at)) {
            return at;
        }
    }
    return std::nullopt;
}

// Tokens that end the line just before its final ";".
bool endsTheLine(const Step& step, std::string_view text) {
    const Lines run = strings(tokenize(text));
    return !step.tokens.empty() && step.tokens.back() == ";" && step.tokens.size() > run.size() &&
           runAt(step, run, step.tokens.size() - 1 - run.size());
}

bool typed(const Step& step, std::string_view text) {
    return (!text.empty() && step.line.find(text) != std::string::npos) || runOf(step, text);
}

bool hasToken(const Step& step, std::string_view token) {
    return std::find(step.tokens.begin(), step.tokens.end(), token) != step.tokens.end();
}

bool fileThere(const Step& step, const std::string& name) {
    std::error_code error;
    return !name.empty() && fs::is_regular_file(step.folder / name, error);
}

bool isStatementKeyword(std::string_view word) {
    constexpr std::array<std::string_view, 9> keywords{
        "INSERT", "CREATE", "DELETE", "UPDATE", "SHOW", "EXIT", "OPEN", "SAVE", "CLOSE"};
    return std::find(keywords.begin(), keywords.end(), word) != keywords.end();
}

bool isForm(std::string_view word) {
    return word == "select" || word == "project" || word == "rename";
}

// The relations INSERT INTO NAME adds to: every one of that name, else the first of the catalog.
std::vector<const Relation*> insertTargets(const Step& step) {
    std::vector<const Relation*> targets;
    for (const Relation& r : step.before) {
        if (step.tokens.size() > 2 && r.getTableName() == step.tokens[2]) {
            targets.push_back(&r);
        }
    }
    if (targets.empty() && !step.before.empty()) {
        targets.push_back(&step.before.front());
    }
    return targets;
}

std::size_t tuplesNamed(const std::vector<Relation>& catalog, std::string_view name) {
    std::size_t count = 0;
    for (const Relation& r : catalog) {
        count += r.getTableName() == name ? r.tupleCount() : 0;
    }
    return count;
}

const Attribute* attributeOf(const Relation* r, std::string_view name) {
    if (r == nullptr || !r->isAttribute(name)) {
        return nullptr;
    }
    return &r->attributeList()[r->findAttribute(name)];
}

// A text value as INSERT stores it: what stands between its first character and its last '"'.
std::string stored(std::string_view value) {
    const std::size_t last = value.rfind('"');
    if (last == 0 || last == std::string_view::npos) {
        return std::string(value.substr(value.empty() ? 0 : 1));
    }
    return std::string(value.substr(1, last - 1));
}

std::string unquoted(std::string_view value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        return std::string(value.substr(1, value.size() - 2));
    }
    return std::string(value);
}

bool isInteger(std::string_view value) {
    std::size_t i = value.starts_with('-') ? 1 : 0;
    if (i == value.size()) {
        return false;
    }
    for (; i < value.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(value[i])) == 0) {
            return false;
        }
    }
    return true;
}

// What "the relation holds {k}" says: the attributes of the relation the statement made, as
// "`a INTEGER`, `b VARCHAR(2)`", "no attributes", or "nothing new" when it made none.
std::string heldByNew(const Step& step) {
    if (step.after.size() <= step.before.size()) {
        return "nothing new";
    }
    const Relation& made = step.after.back();
    std::string list;
    for (std::size_t k = 0; k < made.attributeCount(); ++k) {
        const Attribute& a = made.attributeList()[k];
        list += (k == 0 ? "`" : ", `") + a.getName() + " " + a.typeLabel() + "`";
    }
    return list.empty() ? "no attributes" : list;
}

// ---------------------------------------------------------------------------------------------
// The claims of each hint

using Claim = std::function<std::string(const Step&, const Parts&)>;

std::string part(const Parts& parts, std::size_t k) {
    return parts[k].value_or("");
}

// "" when the claim holds, else what is false.
std::string unless(bool holds, const std::string& what) {
    return holds ? std::string() : what + "\n";
}

std::string keywordClaims(const Step& step, const Parts& p) {
    return unless(!step.tokens.empty() && step.tokens.front() == part(p, 1),
                  "`{1}` is not the line's first token") +
           unless(!isStatementKeyword(part(p, 1)), "`{1}` is a statement keyword") +
           unless(unchanged(step), "the statement changed the catalog");
}

// The reasons an INSERT gives for a value ({4}), against a relation it adds to and the value.
std::string reasonOf(const Relation* target, const Parts& p) {
    const std::string& value = part(p, 2);
    const std::string& reason = part(p, 4);
    // The attribute at the value's position, as two attributes may share a name.
    const std::size_t position = std::stoul(part(p, 1));
    const Attribute* attribute =
        position >= 1 && position <= target->attributeCount() &&
                target->attributeList()[position - 1].getName() == part(p, 3)
            ? &target->attributeList()[position - 1]
            : attributeOf(target, part(p, 3));
    const std::string count = std::to_string(target->attributeCount());
    const auto is = [&](const hint::Hint& h) { return reason == h.text; };
    const auto fills = [&](const hint::Hint& h, const std::string& with) {
        std::string text(h.text);
        return reason == text.replace(text.find("{1}"), 3, with);
    };
    if (is(hint::reasonQuoted)) {
        return unless(attribute != nullptr && attribute->isInteger() && value.starts_with('"'),
                      "the value is no quoted value of an INTEGER attribute");
    }
    if (is(hint::reasonBare)) {
        return unless(attribute != nullptr && !attribute->isInteger() && !value.starts_with('"'),
                      "the value is no bare value of a text attribute");
    }
    if (is(hint::reasonBlank)) {
        return unless(value.starts_with('"') && (value.size() == 1 || !value.ends_with('"')),
                      "the value is no text without its closing quote");
    }
    if (fills(hint::reasonTooFew, count)) {
        return unless(value == ")", "the value is not the `)` where a value belongs");
    }
    if (fills(hint::reasonTooMany, count)) {
        return unless(std::stoul(part(p, 1)) > target->attributeCount() &&
                          part(p, 3) == target->getTableName(),
                      "the value is not one past the relation's attributes");
    }
    if (is(hint::reasonNotNumber)) {
        return unless(attribute != nullptr && attribute->isInteger() && !isInteger(value) &&
                          !value.starts_with('"'),
                      "the value is no word for an INTEGER attribute");
    }
    if (is(hint::reasonRepeatedKey)) {
        bool held = false;
        for (std::size_t t = 0; attribute != nullptr && t < attribute->getSize(); ++t) {
            held = held || attribute->cell(t) == (attribute->isInteger() ? value : stored(value));
        }
        return unless(attribute != nullptr && attribute->isKey() && held,
                      "the key attribute held no such value");
    }
    if (attribute != nullptr && fills(hint::reasonTooLong, attribute->typeLabel())) {
        return unless(stored(value).size() > static_cast<std::size_t>(attribute->getLength()),
                      "the value is not longer than its attribute's VARCHAR");
    }
    return "no reason of the table for this relation\n";
}

// INSERT: the value typed, its position, and a reason true of one of the relations it adds to;
// with `stored`, a tuple stored there.
std::string reasonClaims(const Step& step, const Parts& p, bool stored) {
    const std::vector<const Relation*> targets = insertTargets(step);
    if (targets.empty()) {
        return "no relation took the INSERT\n";
    }
    std::string wrong = unless(
        !part(p, 1).empty() && part(p, 1).size() < 4 && isInteger(part(p, 1)) && part(p, 1) != "0",
        "the position {1} is no position");
    if (!wrong.empty()) {
        return wrong;
    }
    std::string reasons;
    for (const Relation* target : targets) {
        const std::string reason = reasonOf(target, p);
        if (reason.empty()) {
            reasons.clear();
            break;
        }
        reasons = reason;
    }
    wrong += reasons;
    const std::string& name = targets.front()->getTableName();
    const std::size_t before = tuplesNamed(step.before, name);
    const std::size_t after = tuplesNamed(step.after, name);
    if (stored) {
        wrong += unless(after > before, "no tuple was stored");
    }
    return wrong + unless(typed(step, part(p, 2)), "the value is not in the line");
}

// The relation that "renamed the attributes of `{1}` itself": held before, and renamed (or
// renamed to the names it had, all of which the line then names).
std::string renamedClaims(const Step& step, const Parts& p) {
    const Relation* was = named(step.before, part(p, 1));
    const Relation* is = named(step.after, part(p, 1));
    if (was == nullptr || is == nullptr) {
        return "`{1}` was no relation before, or is none after\n";
    }
    const Lines names = was->getAttributeNames();
    const bool named = std::all_of(names.begin(), names.end(),
                                   [&](const std::string& n) { return hasToken(step, n); });
    return unless(
        hasToken(step, "rename") && (is->getAttributeNames() != names || (named && !names.empty())),
        "the attributes of `{1}` are as they were");
}

// Whether a line of the log that SAVE writes (none that starts with SAVE, SHOW, OPEN or
// CLOSE) makes a relation of that name: an assignment to it, or its CREATE TABLE.
bool madeByLog(const Step& step, std::string_view name) {
    return std::any_of(step.logBefore.begin(), step.logBefore.end(), [&](const std::string& entry) {
        const Lines t = strings(tokenize(entry));
        for (const char* word : {"SAVE", "SHOW", "OPEN", "CLOSE"}) {
            if (entry.starts_with(word) &&
                (entry.size() == std::strlen(word) || entry[std::strlen(word)] == ' ')) {
                return false;
            }
        }
        return (t.size() > 1 && t[0] == name && t[1] == "<-") ||
               (t.size() > 2 && t[0] == "CREATE" && t[2] == name);
    });
}

const std::map<std::string, Claim, std::less<>>& claims() {
    static const std::map<std::string, Claim, std::less<>> table{
        {std::string(hint::keywordCase.text),
         [](const Step& s, const Parts& p) {
             return keywordClaims(s, p) +
                    unless(part(p, 2) == upper(part(p, 1)) && isStatementKeyword(part(p, 2)),
                           "{2} is not {1} in upper case, a keyword");
         }},
        {std::string(hint::keywordNear.text),
         [](const Step& s, const Parts& p) {
             return keywordClaims(s, p) +
                    unless(isStatementKeyword(part(p, 2)), "{2} is no statement keyword");
         }},
        {std::string(hint::formCase.text),
         [](const Step& s, const Parts& p) {
             return unless(hasToken(s, part(p, 1)), "`{1}` is no token of the line") +
                    unless(!isForm(part(p, 1)) && isForm(part(p, 2)) &&
                               lower(part(p, 1)) == part(p, 2),
                           "{2} is not the lower case form of `{1}`");
         }},
        {std::string(hint::helpWord.text), keywordClaims},
        {std::string(hint::quitWord.text), keywordClaims},
        {std::string(hint::bareQuery.text),
         [](const Step& s, const Parts& p) {
             return unless(
                        !s.tokens.empty() && s.tokens.front() == part(p, 1) && isForm(part(p, 1)),
                        "{1} is not the form the line starts with") +
                    unless(unchanged(s), "the statement changed the catalog");
         }},
        {std::string(hint::assignEquals.text),
         [](const Step& s, const Parts& p) {
             return unless(s.tokens.size() > 2 && s.tokens[0] == part(p, 1) && s.tokens[1] == "=" &&
                               s.tokens[2] == part(p, 2),
                           "the line is not {1} = {2} ...");
         }},
        {std::string(hint::closeMissing.text),
         [](const Step& s, const Parts& p) {
             return unless(
                 s.tokens.size() > 1 && s.tokens[0] == "CLOSE" && s.tokens[1] == part(p, 1),
                 "the line is no CLOSE of `{1}`");
         }},
        {std::string(hint::leftGroup.text),
         [](const Step& s, const Parts& p) {
             return unless(part(p, 1).starts_with("(") && runOf(s, part(p, 1)).has_value(),
                           "`{1}` is no group of the line") +
                    unless(endsTheLine(s, part(p, 2)), "`{2}` does not end the line");
         }},
        {std::string(hint::unquotedSide.text),
         [](const Step& s, const Parts& p) {
             const std::string& side = part(p, 1);
             bool right = false;
             for (std::size_t i = 1; i < s.tokens.size(); ++i) {
                 const std::string& op = s.tokens[i - 1];
                 right = right || (s.tokens[i] == side &&
                                   (op == "==" || op == "!=" || op == "<" || op == ">" ||
                                    op == "<=" || op == ">=" || op == "="));
             }
             return unless(right, "`{1}` is no right side of a comparison of the line") +
                    unless(!side.starts_with('"') && !anyAttribute(s.before, side),
                           "`{1}` is an attribute or a double-quoted literal") +
                    unless(part(p, 2) == "\"" + unquoted(side) + "\"" ||
                               (side.size() >= 2 && side.front() == '\'' && side.back() == '\'' &&
                                part(p, 2) == "\"" + side.substr(1, side.size() - 2) + "\""),
                           "{2} is not `{1}` in double quotes");
         }},
        {std::string(hint::singleEquals.text),
         [](const Step& s, const Parts& /*p*/) {
             return unless(hasToken(s, "=") && hasToken(s, "select"),
                           "the line has no `=` in a condition");
         }},
        {std::string(hint::wordConnective.text),
         [](const Step& s, const Parts& p) {
             const std::string word = upper(part(p, 1));
             return unless(hasToken(s, part(p, 1)), "`{1}` is no token of the line") +
                    unless((word == "AND" && part(p, 2) == "&&") ||
                               (word == "OR" && part(p, 2) == "||"),
                           "`{1}` is no AND or OR, or `{2}` not its connective");
         }},
        {std::string(hint::groupOperand.text),
         [](const Step& s, const Parts& p) {
             return unless((part(p, 1) == "select" || part(p, 1) == "project") &&
                               hasToken(s, part(p, 1)),
                           "{1} is no select or project of the line") +
                    unless(runOf(s, "( " + part(p, 2)).has_value(), "`( {2}` is not in the line");
         }},
        {std::string(hint::nameTaken.text),
         [](const Step& s, const Parts& p) {
             const std::size_t before = countNamed(s.before, part(p, 1));
             return unless(!s.oneRelationPerName && before > 0 &&
                               countNamed(s.after, part(p, 1)) == before + 1 &&
                               s.tokens.front() == part(p, 1),
                           "no second relation named `{1}` was stored by the line, under the exact "
                           "rules");
         }},
        {std::string(hint::nameReplaced.text),
         [](const Step& s, const Parts& p) {
             return unless(s.oneRelationPerName && s.tokens.front() == part(p, 1),
                           "the line is no assignment to `{1}` where a name holds one relation");
         }},
        {std::string(hint::createNameInUse.text),
         [](const Step& s, const Parts& p) {
             return unless(s.tokens.size() > 2 && s.tokens[0] == "CREATE" &&
                               s.tokens[2] == part(p, 1) && named(s.before, part(p, 1)) != nullptr,
                           "the line is no CREATE TABLE of `{1}`, a relation");
         }},
        {std::string(hint::saveDiffers.text),
         [](const Step& s, const Parts& p) {
             return unless(s.tokens.size() > 1 && s.tokens[0] == "SAVE" &&
                               part(p, 1) == s.tokens[1] + ".txt" && fileThere(s, part(p, 1)),
                           "SAVE wrote no `{1}`");
         }},
        {std::string(hint::closeNotSaved.text),
         [](const Step& s, const Parts& p) {
             return unless(!s.oneRelationPerName && s.tokens.size() > 1 && s.tokens[0] == "CLOSE" &&
                               s.tokens[1] == part(p, 1) && countNamed(s.before, part(p, 1)) > 0 &&
                               countNamed(s.after, part(p, 1)) == 0,
                           "the line closed no relation `{1}` under the exact rules") +
                    unless(s.logAfter.size() == s.logBefore.size() + 1 &&
                               s.logAfter.back().starts_with("CLOSE"),
                           "the log keeps the CLOSE where SAVE writes it (led by a blank)") +
                    unless(madeByLog(s, part(p, 1)), "no line a file saved now holds makes `{1}`");
         }},
        {std::string(hint::renameNotSaved.text),
         [](const Step& s, const Parts& p) {
             return renamedClaims(s, p) +
                    unless(s.logAfter.size() == s.logBefore.size() + 1 &&
                               s.logAfter.back().starts_with("SHOW"),
                           "the log keeps the statement where SAVE writes it") +
                    unless(!s.oneRelationPerName, "a name holds one relation");
         }},
        {std::string(hint::renamedItself.text), renamedClaims},
        {std::string(hint::changesNothing.text),
         [](const Step& s, const Parts& p) {
             return unless((part(p, 1) == "UPDATE" || part(p, 1) == "DELETE") &&
                               s.tokens.front() == part(p, 1),
                           "{1} is not the UPDATE or DELETE the line starts with");
         }},
        {std::string(hint::semicolonJoined.text),
         [](const Step& s, const Parts& p) {
             return unless(!s.tokens.empty() && s.tokens.back() == part(p, 1) &&
                               part(p, 2) + ";" == part(p, 1),
                           "`{1}` is not the last token, {2} with a `;`") +
                    unless(!hasToken(s, ";"), "the line has a `;` token");
         }},
        {std::string(hint::noSemicolon.text),
         [](const Step& s, const Parts& /*p*/) {
             return unless(!s.tokens.empty() && s.tokens.back() != ";",
                           "the line ends with the token `;`, or is empty");
         }},
        {std::string(hint::emptyLine.text),
         [](const Step& s, const Parts& /*p*/) {
             return unless(s.tokens.empty(), "the line has tokens");
         }},
        {std::string(hint::openMissing.text),
         [](const Step& s, const Parts& p) {
             return unless(s.tokens.size() > 1 && s.tokens[0] == "OPEN" &&
                               part(p, 1) == s.tokens[1] + ".txt",
                           "`{1}` is not the file of the OPEN") +
                    unless(!fileThere(s, part(p, 1)), "`{1}` is there");
         }},
        {std::string(hint::openSuffix.text),
         [](const Step& s, const Parts& p) {
             return unless(s.tokens.size() > 1 && s.tokens[0] == "OPEN" &&
                               s.tokens[1] == part(p, 1) + ".txt",
                           "the OPEN is not of {1}.txt") +
                    unless(
                        fileThere(s, part(p, 1) + ".txt") && !fileThere(s, part(p, 1) + ".txt.txt"),
                        "{1}.txt is not there, or {1}.txt.txt is");
         }},
        {std::string(hint::openByteOrderMark.text),
         [](const Step& s, const Parts& p) {
             std::ifstream file(s.folder / part(p, 1), std::ios::binary);
             std::string start(3, '\0');
             const bool read = static_cast<bool>(file.read(start.data(), 3));
             return unless(s.tokens.size() > 1 && s.tokens[0] == "OPEN" &&
                               part(p, 1) == s.tokens[1] + ".txt",
                           "`{1}` is not the file of the OPEN") +
                    unless(read && start == "\xEF\xBB\xBF", "`{1}` starts with no byte-order mark");
         }},
        {std::string(hint::saveOdd.text),
         [](const Step& s, const Parts& p) {
             return unless(s.tokens.size() > 1 && s.tokens[0] == "SAVE" &&
                               part(p, 1) == s.tokens[1] + ".txt" && fileThere(s, part(p, 1)),
                           "SAVE wrote no `{1}`");
         }},
        {std::string(hint::createType.text),
         [](const Step& s, const Parts& p) {
             bool follows = false;
             for (std::size_t at = 1; at < s.tokens.size(); ++at) {
                 follows =
                     follows || (s.tokens[at] == part(p, 1) && s.tokens[at - 1] == part(p, 2));
             }
             return unless(s.tokens.front() == "CREATE" && follows,
                           "`{1}` does not follow `{2}` in a CREATE TABLE");
         }},
        {std::string(hint::createComma.text),
         [](const Step& s, const Parts& p) {
             bool follows = false;
             for (std::size_t at = 0; at + 2 < s.tokens.size(); ++at) {
                 follows =
                     follows || (s.tokens[at] == part(p, 1) && s.tokens[at + 2] == part(p, 2));
             }
             return unless(s.tokens.front() == "CREATE" && follows,
                           "`{2}` does not follow the type of `{1}` in a CREATE TABLE");
         }},
        {std::string(hint::createUnread.text),
         [](const Step& s, const Parts& /*p*/) {
             return unless(s.tokens.front() == "CREATE", "the line is no CREATE TABLE");
         }},
        {std::string(hint::insertValue.text),
         [](const Step& s, const Parts& p) { return reasonClaims(s, p, false); }},
        {std::string(hint::insertStored.text),
         [](const Step& s, const Parts& p) { return reasonClaims(s, p, true); }},
    };
    return table;
}

// The hints whose claims are the generic ones alone (read from their texts above), and those
// that runLine does not reach (the question before leaving, asked only where a person types).
constexpr std::array<std::string_view, 4> noClaimOfTheirOwn{"missingEmpty", "missingFirst",
                                                            "unreadTokens", "didYouMean"};
constexpr std::array<std::string_view, 3> notReachedHere{"leaveUnsavedOne", "leaveUnsaved",
                                                         "leaveMore"};

// The hints that may follow a statement that ran to its end without a note: they tell what it
// did, not that something went wrong, or what the files are (an OPEN of a file that is not
// there does nothing and notes nothing, and so does a CLOSE of a name no relation has).
const std::vector<std::string_view>& tellWhatItDid() {
    static const std::vector<std::string_view> texts{
        hint::nameTaken.text,       hint::closeNotSaved.text, hint::renamedItself.text,
        hint::renameNotSaved.text,  hint::saveOdd.text,       hint::changesNothing.text,
        hint::createType.text,      hint::emptyLine.text,     hint::openByteOrderMark.text,
        hint::openMissing.text,     hint::openSuffix.text,    hint::closeMissing.text,
        hint::leaveUnsavedOne.text, hint::leaveUnsaved.text,  hint::leaveMore.text};
    return texts;
}

// What is false of the hint, "" when nothing is: its generic claims, then its own.
std::string checkHint(const Step& step, const Printed& hint) {
    const std::string& text = hint.kind->text;
    const Parts& p = hint.parts;
    std::string wrong;
    for (std::size_t k = 1; k < p.size(); ++k) {
        const std::string slot = "{" + std::to_string(k) + "}";
        // A part after "write `" is what to write instead, not what was typed.
        if (!p[k] || text.find("`" + slot + "`") == std::string::npos ||
            text.find("write `" + slot + "`") != std::string::npos) {
            continue;
        }
        const std::string& value = *p[k];
        const bool file = value.ends_with(".txt") && typed(step, value.substr(0, value.size() - 4));
        const bool name = named(step.before, value) != nullptr ||
                          named(step.after, value) != nullptr || anyAttribute(step.before, value) ||
                          anyAttribute(step.after, value);
        std::string what = "`";
        what.append(slot).append("` (").append(value).append(
            ") is not in the line, no name of the catalog, no file of a name typed");
        wrong += unless(typed(step, value) || file || name, what);
    }
    static const std::regex suggestion(" Did you mean `([^`]*)`(?: or `([^`]*)`)?\\?");
    for (std::sregex_iterator it(hint.text.begin(), hint.text.end(), suggestion), end; it != end;
         ++it) {
        for (std::size_t g = 1; g <= 2; ++g) {
            if (!(*it)[g].matched) {
                continue;
            }
            const std::string name = (*it)[g].str();
            // An attribute is suggested for a name read as one (project's list, a comparison).
            wrong += unless(named(step.before, name) != nullptr || fileThere(step, name + ".txt") ||
                                anyAttribute(step.before, name),
                            "the suggestion `" + name + "` is no relation, attribute or file");
            wrong += unless(name != part(p, 1), "the suggestion `" + name + "` is the name typed");
        }
    }
    for (const std::string_view phrase :
         {"made nothing", "removed nothing", ", and did nothing", "changes nothing", "runs nothing",
          "was not run", "does not store"}) {
        if (text.find(phrase) != std::string::npos) {
            wrong += unless(unchanged(step), "\"" + std::string(phrase) +
                                                 "\", but the statement changed the catalog");
        }
    }
    // "no relation is named `{k}`" and what stood in for it.
    static const std::regex noRelation("no relation is named `\\{([1-9])\\}`");
    std::smatch m;
    if (std::regex_search(text, m, noRelation)) {
        const std::string missing = part(p, static_cast<std::size_t>(m[1].str()[0] - '0'));
        wrong += unless(named(step.before, missing) == nullptr, "`" + missing + "` was a relation");
        const auto noted = [&](Fallback fallback) {
            return std::any_of(step.notes.begin(), step.notes.end(), [&](const NoteCopy& n) {
                return n.fault == Fault::notARelation && n.token == missing &&
                       n.fallback == fallback;
            });
        };
        if (text.find("an empty TEMP relation") != std::string::npos) {
            wrong += unless(noted(Fallback::emptyTemp),
                            "the outcome noted no empty TEMP for `" + missing + "`");
        }
        static const std::regex first("`\\{([1-9])\\}`, the first relation of the catalog");
        std::smatch f;
        if (std::regex_search(text, f, first)) {
            const std::string used = part(p, static_cast<std::size_t>(f[1].str()[0] - '0'));
            wrong += unless(!step.before.empty() && step.before.front().getTableName() == used,
                            "`" + used + "` is not the first relation of the catalog");
            wrong += unless(noted(Fallback::firstRelation),
                            "the outcome noted no first relation for `" + missing + "`");
        }
    }
    static const std::regex replaced("`\\{([1-9])\\}`[^`]*replaced it");
    if (std::regex_search(text, m, replaced)) {
        const std::string name = part(p, static_cast<std::size_t>(m[1].str()[0] - '0'));
        wrong += unless(named(step.before, name) != nullptr && countNamed(step.after, name) == 1,
                        "no relation `" + name + "` was there before and one after");
    }
    static const std::regex held("holds \\{([1-9])\\}");
    if (std::regex_search(text, m, held)) {
        const std::string list = part(p, static_cast<std::size_t>(m[1].str()[0] - '0'));
        wrong += unless(list == heldByNew(step), "the statement made " + heldByNew(step));
    }
    static const std::regex readByNothing("`\\{([1-9])\\}` were read by nothing");
    if (std::regex_search(text, m, readByNothing)) {
        const std::string tokens = part(p, static_cast<std::size_t>(m[1].str()[0] - '0'));
        wrong += unless(endsTheLine(step, tokens), "`" + tokens + "` does not end the line");
    }
    const auto own = claims().find(text);
    if (own != claims().end()) {
        wrong += own->second(step, p);
    }
    return wrong;
}

// What is false of the hints of one statement.
std::string checkStep(const Step& step, const std::vector<Printed>& hints) {
    std::string wrong =
        unless(hints.size() <= 2, std::to_string(hints.size()) + " hints for one statement");
    const bool plain = step.ending == Ending::done && step.notes.empty() && step.unread.empty();
    for (const Printed& hint : hints) {
        std::string untrue = checkHint(step, hint);
        const auto& told = tellWhatItDid();
        if (plain && claims().contains(hint.kind->text) &&
            std::find(told.begin(), told.end(), hint.kind->text) == told.end()) {
            untrue += "it says something went wrong after a statement done with no note\n";
        }
        if (!untrue.empty()) {
            wrong += "hint (" + hint.kind->name + "): " + hint.text + "\n" + untrue;
        }
    }
    return wrong;
}

// ---------------------------------------------------------------------------------------------
// The runs

// The folder of a session's files, made by the test and removed with it.
class Folder {
  public:
    Folder() : path_(base() / ("dbms-hints-" + std::to_string(::getpid()))) {
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~Folder() {
        std::error_code error;
        fs::remove_all(path_, error);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    const fs::path& path() const { return path_; }
    // Removes every file, then writes those every session starts with: kept.txt, which makes a
    // relation, bom.txt, the same after a UTF-8 byte-order mark, and kept.txt.txt's absence.
    void reset() const {
        std::vector<fs::path> files;
        for (const fs::directory_entry& entry : fs::directory_iterator(path_)) {
            files.push_back(entry.path());
        }
        for (const fs::path& file : files) {
            fs::remove_all(file);
        }
        const std::string kept =
            "CREATE TABLE K ( k INTEGER , w VARCHAR(4) ) PRIMARY KEY ( k ) ;\n"
            "INSERT INTO K VALUES FROM ( 1 , \"one\" ) ;\n";
        std::ofstream(path_ / "kept.txt") << kept;
        std::ofstream(path_ / "bom.txt") << "\xEF\xBB\xBF" << kept;
    }

  private:
    static fs::path base() {
        if (::access("/dev/shm", W_OK | X_OK) == 0) {
            return "/dev/shm";
        }
        return fs::temp_directory_path();
    }

    fs::path path_;
};

// Standard error, where the hints go, gathered while it lives.
class StandardError {
  public:
    StandardError() : before_(std::cerr.rdbuf(text_.rdbuf())) {}
    ~StandardError() { std::cerr.rdbuf(before_); }
    StandardError(const StandardError&) = delete;
    StandardError& operator=(const StandardError&) = delete;
    std::string take() {
        std::string text = text_.str();
        text_.str("");
        return text;
    }

  private:
    std::ostringstream text_;
    std::streambuf* before_;
};

// A budget of memory chosen, not measured: a statement that would grow the catalog past it
// (a product of products, a file opened again and again) is refused alike in every run.
constexpr std::size_t budget = std::size_t{64} << 20;

enum class Face { exact, keepGoing, guided };
constexpr std::array<Face, 3> faces{Face::exact, Face::keepGoing, Face::guided};

const char* faceName(Face face) {
    switch (face) {
        case Face::exact:
            return "the exact face with --hints";
        case Face::keepGoing:
            return "--keep-going --hints";
        default:
            return "the guided face";
    }
}

SessionOptions optionsOf(Face face, bool hints) {
    SessionOptions options{.quiet = true, .memoryBudget = budget};
    if (face == Face::keepGoing) {
        options.keepGoing = true;
    }
    if (face == Face::guided) {
        options = guidedOptions(options, false);
        options.fitTables = false;  // whatever the terminal running the test
    }
    options.hints = hints;
    return options;
}

struct RunResult {
    std::string out;
    int status = 0;
    std::string wrong;  // what was false of a hint, with the statement
};

using NextLine = std::function<std::optional<std::string>(const DBEngine&)>;

// Runs a session in `face`, its lines given by `next` and kept in `typed`; with hints, checks
// those of each statement.
RunResult runSession(Face face, bool hints, const Folder& folder, StandardError& error,
                     const NextLine& next, Lines& typed) {
    folder.reset();
    typed.clear();
    std::ostringstream out;
    RunResult result;
    {
        Session session(optionsOf(face, hints), out);
        EXPECT_TRUE(session.engine().files().set(folder.path().string()));
        session.start();
        error.take();
        while (std::optional<std::string> line = next(session.engine())) {
            typed.push_back(*line);
            Step step;
            if (hints) {
                step.line = *line;
                step.tokens = strings(tokenize(*line));
                step.before = session.engine().catalog();
                step.logBefore = logLines(session.engine().getCommands());
                step.oneRelationPerName = session.options().oneRelationPerName;
                step.folder = folder.path();
            }
            const bool goesOn = session.runLine(*line);
            if (hints) {
                const Outcome& outcome = session.lastOutcome();
                for (const Note& note : outcome.notes()) {
                    step.notes.push_back({note.fault, note.fallback, std::string(note.token),
                                          note.message != nullptr});
                }
                const TokenList unread = outcome.unread();
                for (std::size_t k = 0; k + 1 < unread.size(); ++k) {
                    step.unread.emplace_back(unread[k]);
                }
                step.ending = outcome.ending();
                step.after = session.engine().catalog();
                step.logAfter = logLines(session.engine().getCommands());
                std::string wrong;
                const std::vector<Printed> printed = readHints(error.take(), wrong);
                wrong += checkStep(step, printed);
                if (!wrong.empty() && result.wrong.empty()) {
                    result.wrong = "after `" + *line + "`:\n" + wrong;
                }
            }
            if (!goesOn) {
                break;
            }
        }
        session.output().flush();
        result.status = session.exitStatus();
    }
    error.take();
    result.out = out.str();
    return result;
}

// ---------------------------------------------------------------------------------------------
// The lines of a session

constexpr const char* madeNames[] = {"A", "B", "C", "T"};
constexpr const char* attributeNames[] = {"a", "b", "c"};

// Makes the lines of one session, each against the catalog as the lines before it left it.
class Generator {
  public:
    explicit Generator(std::uint64_t start) : random_(start), length_(4 + random_.below(16)) {}

    std::optional<std::string> next(const DBEngine& engine) {
        if (made_++ >= length_ || cells(engine) > largeCatalog) {
            return std::nullopt;
        }
        std::string line = statement(engine);
        if (random_.percent(4)) {
            line.insert(0, " ");
        }
        return line;
    }

  private:
    static constexpr std::size_t largeCatalog = 3000;
    static std::size_t cells(const DBEngine& engine) {
        std::size_t count = 0;
        for (const Relation& r : engine.catalog()) {
            count += r.attributeCount() * r.tupleCount();
        }
        return count;
    }

    std::string statement(const DBEngine& engine) {
        const std::size_t kind = random_.below(100);
        if (kind < 14) {
            return create(engine);
        }
        if (kind < 34) {
            return insert(engine);
        }
        if (kind < 56) {
            return assignment(engine);
        }
        if (kind < 68) {
            return "SHOW " + expression(engine, "") + end();
        }
        if (kind < 74) {
            return close(engine);
        }
        if (kind < 79 && opens_ < 2) {
            ++opens_;
            return open(engine);
        }
        if (kind < 84) {
            return save();
        }
        if (kind < 88) {
            return change(engine);
        }
        return slip(engine);
    }

    // The end of a statement: " ;" mostly, else the ";" touching the last token or missing.
    std::string end() {
        const std::size_t kind = random_.below(100);
        return kind < 90 ? " ;" : kind < 96 ? ";" : "";
    }

    const Relation* held(const DBEngine& engine) {
        const std::vector<Relation>& catalog = engine.catalog();
        return catalog.empty() ? nullptr : &catalog[random_.below(catalog.size())];
    }
    // A name near `name`: a letter changed, left out, doubled or in another case.
    std::string near(std::string name) {
        const std::size_t at = random_.below(name.size());
        switch (random_.below(4)) {
            case 0:
                name[at] = name[at] == 'x' ? 'y' : 'x';
                break;
            case 1:
                if (name.size() > 1) {
                    name.erase(at, 1);
                }
                break;
            case 2:
                name.insert(at, 1, name[at]);
                break;
            default:
                name[at] = static_cast<char>(std::isupper(static_cast<unsigned char>(name[at])) != 0
                                                 ? std::tolower(name[at])
                                                 : std::toupper(name[at]));
                break;
        }
        return name;
    }
    // The name of a relation held, mostly; else a near one, one to make, or one no relation has.
    std::string name(const DBEngine& engine) {
        const Relation* r = held(engine);
        if (r != nullptr && random_.percent(70)) {
            return r->getTableName();
        }
        if (r != nullptr && random_.percent(40)) {
            return near(r->getTableName());
        }
        return random_.percent(30) ? "Nope" : random_.pick(madeNames);
    }
    std::string target(const DBEngine& engine) {
        const Relation* r = held(engine);
        if (r != nullptr && random_.percent(40)) {
            return r->getTableName();
        }
        return random_.pick(madeNames);
    }
    static std::size_t width(const Relation* r) { return r == nullptr ? 0 : r->attributeCount(); }
    static std::size_t tuples(const Relation* r) { return r == nullptr ? 0 : r->tupleCount(); }

    std::string create(const DBEngine& engine) {
        std::string line = "CREATE TABLE " + target(engine) + (random_.percent(4) ? " (" : " ( ");
        const std::size_t count = random_.below(4);
        std::vector<std::string> names;
        for (std::size_t i = 0; i < count; ++i) {
            names.emplace_back(random_.percent(15) ? random_.pick(attributeNames)
                                                   : attributeNames[i]);
            const char* const types[] = {"INTEGER",       "INTEGER",    "VARCHAR(2)", "VARCHAR(8)",
                                         "VARCHAR ( 4 )", "VARCHAR(0)", "CHAR(3)",    "integer"};
            std::string separator = i == 0 ? "" : " , ";
            const std::size_t odd = random_.below(100);
            if (i > 0 && odd < 8) {
                separator = " ";  // no comma
            } else if (i > 0 && odd < 14) {
                line += ",";  // the comma touches the type
                separator = " ";
            } else if (i > 0 && odd < 17) {
                separator = " ,";
            }
            line += separator + names.back() + " " + random_.pick(types);
        }
        line += random_.percent(4) ? ")" : " )";
        if (count > 0 && random_.percent(35)) {
            line += (random_.percent(8) ? " -> " : " ") + std::string("PRIMARY KEY ( ") +
                    random_.pick(names) + " )";
        }
        if (random_.percent(5)) {
            line += " extra";
        }
        return line + end();
    }

    std::string value(const Attribute& attribute) {
        const char* const integers[] = {"1", "2", "3", "10", "-4"};
        const char* const texts[] = {"\"1\"", "\"x\"", "\"ab\"", "\"\"", "\"one\""};
        return attribute.isInteger() ? random_.pick(integers) : random_.pick(texts);
    }

    std::string insert(const DBEngine& engine) {
        const std::string into = name(engine);
        const Relation* r = engine.findRelation(into);
        const std::size_t kind = random_.below(100);
        const std::string head = random_.percent(3) ? "insert into " : "INSERT INTO ";
        if (kind < 8 && cells(engine) <= 500) {
            return head + into + " VALUES FROM RELATION " + expression(engine, "") + end();
        }
        if (r == nullptr || kind < 12) {
            return head + into + " VALUES FROM ( \"a\" , 2 , \"c\" ) ;";
        }
        Lines values;
        for (const Attribute& attribute : r->attributeList()) {
            values.push_back(value(attribute));
        }
        if (!values.empty() && kind >= 60) {
            const std::size_t at = random_.below(values.size());
            const Attribute& attribute = r->attributeList()[at];
            switch (random_.below(8)) {
                case 0:
                    values[at] = attribute.isInteger() ? "\"" + values[at] + "\"" : "word";
                    break;
                case 1:
                    values[at] = attribute.isInteger() ? "many" : "\"longer-than-eight\"";
                    break;
                case 2:
                    values.emplace_back("1");
                    break;
                case 3:
                    values.pop_back();
                    break;
                case 4:
                    values[at] = attribute.isInteger() ? "'3'" : "\"two words\"";
                    break;
                case 5:
                    values[at] = attribute.isInteger() ? "007" : "'x'";
                    break;
                default:
                    // A value a tuple holds already (a key one, now and then).
                    if (r->tupleCount() > 0) {
                        values[at] = std::string(attribute.cell(0));
                        if (!attribute.isInteger()) {
                            values[at] = "\"" + values[at] + "\"";
                        }
                    }
                    break;
            }
        }
        const bool touching = random_.percent(5);
        std::string line = head + into + " VALUES FROM " + (touching ? "(" : "( ");
        const bool commas = !random_.percent(6);
        for (std::size_t i = 0; i < values.size(); ++i) {
            line += (i > 0 ? (commas ? " , " : random_.percent(50) ? ", " : " ") : "") + values[i];
        }
        return line + (touching ? ")" : " )") + end();
    }

    std::string literal() {
        const char* const literals[] = {"\"1\"", "\"x\"", "3", "'x'", "CS", "\"two", "\"\""};
        return random_.percent(70) ? "\"1\"" : random_.pick(literals);
    }

    std::string condition(const Relation* r) {
        std::string text;
        const std::size_t count = random_.percent(25) ? 2 : 1;
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0) {
                const char* const connectives[] = {" && ", " || ", " AND ", " or ", " And "};
                text += random_.percent(60) ? random_.pick(connectives) : connectives[0];
            }
            const Attribute* left = nullptr;
            if (width(r) > 0 && !random_.percent(10)) {
                left = &r->attributeList()[random_.below(width(r))];
            }
            text += left == nullptr ? std::string("zz") : left->getName();
            const char* const operators[] = {"==", "!=", "<", ">", "=", "<=", ">="};
            text += std::string(" ") + (random_.percent(60) ? "==" : random_.pick(operators));
            if (left != nullptr && random_.percent(15)) {
                text += " " + r->attributeList()[random_.below(width(r))].getName();
            } else {
                text += " " + literal();
            }
        }
        return text;
    }
    std::string names(std::size_t count) {
        std::string text;
        const char* const pool[] = {"a", "b", "c", "x", "y"};
        for (std::size_t i = 0; i < count; ++i) {
            text += (i > 0 ? (random_.percent(5) ? ", " : " , ") : "") +
                    std::string(random_.pick(pool));
        }
        return text;
    }
    std::string partner(const DBEngine& engine, const Relation* r) {
        if (r != nullptr && random_.percent(55)) {
            std::vector<std::string> alike;
            for (const Relation& other : engine.catalog()) {
                if (other.getAttributeNames() == r->getAttributeNames()) {
                    alike.push_back(other.getTableName());
                }
            }
            if (!alike.empty()) {
                return random_.pick(alike);
            }
        }
        return name(engine);
    }
    // "( ", or "(" touching what follows, now and then.
    std::string openParen() { return random_.percent(5) ? "(" : "( "; }
    std::string closeParen() { return random_.percent(5) ? ")" : " )"; }

    std::string expression(const DBEngine& engine, const std::string& own) {
        std::string x = !own.empty() && random_.percent(50) ? own : name(engine);
        const Relation* r = engine.findRelation(x);
        const std::string y = partner(engine, r);
        const Relation* s = engine.findRelation(y);
        const bool small = tuples(r) * tuples(s) <= 100 && width(r) + width(s) <= 6;
        const std::size_t form = random_.below(100);
        const char* const forms[] = {"select", "SELECT", "Project", "RENAME"};
        if (form < 20) {
            const std::string keyword = random_.percent(4) ? random_.pick(forms) : "select";
            return keyword + " " + openParen() + condition(r) + closeParen() + " " + x;
        }
        if (form < 32) {
            return "project " + openParen() + names(1 + random_.below(2)) + closeParen() + " " + x;
        }
        if (form < 42) {
            // The relation's count of names mostly, else one more or one fewer.
            std::size_t count = width(r);
            if (random_.percent(30)) {
                count = random_.percent(50) || count == 0 ? count + 1 : count - 1;
            }
            return "rename " + openParen() + names(count) + closeParen() + " " + x;
        }
        if (form < 52 || (form < 66 && !small)) {
            return x + " + " + y;
        }
        if (form < 60) {
            return x + " - " + y;
        }
        if (form < 66) {
            return x + " * " + y;
        }
        if (form < 70) {
            return x + " - " + y + " * " + name(engine);  // tokens left over
        }
        if (form < 74 && small) {
            return "( " + x + " - " + y + " ) * " + name(engine);  // a left group
        }
        if (form < 78) {
            return "project ( " + names(1) + " ) ( " + x + " + " + y + " )";  // a group after
        }
        if (form < 82 && small) {
            return "select ( " + condition(r) + " ) " + x + " extra";
        }
        if (form < 86) {
            return "( Nope + " + x + " )";
        }
        if (form < 90) {
            return "select ( " + condition(r) + " ) ( " + near(x) + " - " + y + " )";
        }
        return x;
    }

    std::string assignment(const DBEngine& engine) {
        const std::string to = target(engine);
        const bool own = engine.isRelation(to) && random_.percent(40);
        const std::string arrow = random_.percent(5) ? " = " : " <- ";
        return to + arrow + expression(engine, own ? to : "") + end();
    }

    std::string close(const DBEngine& engine) {
        std::string x = name(engine);
        if (random_.percent(10)) {
            x = random_.percent(50) ? "Food" : "MoarFood";
        }
        const char* const keywords[] = {"CLOSE", "CLOSE", "CLOSE", "close", "CLSOE"};
        return random_.pick(keywords) + (" " + x) + (random_.percent(8) ? " extra ;" : end());
    }

    std::string open(const DBEngine& /*engine*/) {
        const char* const names[] = {"kept", "kept.txt", "bom",    "gone", "kep",
                                     "Kept", "s1",       "s1.txt", "s2"};
        const std::size_t odd = random_.below(100);
        if (odd < 5) {
            return "OPEN ;";
        }
        if (odd < 9) {
            return "OPEN kept extra ;";
        }
        const char* const keywords[] = {"OPEN", "OPEN", "OPEN", "Open", "OPNE"};
        return random_.pick(keywords) + (" " + std::string(random_.pick(names))) + end();
    }

    std::string save() {
        const std::size_t odd = random_.below(100);
        if (odd < 6) {
            return "SAVE ;";
        }
        if (odd < 10) {
            return "SAVE s1 s2 ;";
        }
        const char* const names[] = {"s1", "s2", "s1.txt", "kept"};
        const char* const keywords[] = {"SAVE", "SAVE", "SAVE", "save", "SVAE"};
        return random_.pick(keywords) + (" " + std::string(random_.pick(names))) + end();
    }

    std::string change(const DBEngine& engine) {
        const std::string x = name(engine);
        if (random_.percent(50)) {
            return "UPDATE " + x + " SET ( a = 4 ) WHERE ( a == \"1\" ) ;";
        }
        return "DELETE FROM " + x + " WHERE ( a == \"1\" ) ;";
    }

    std::string slip(const DBEngine& engine) {
        const std::string x = name(engine);
        const char* const lines[] = {"",       "   ",    "help", "quit", "\\q",   "?",     "bye",
                                     "help ;", "QUIT ;", "exit", "Help", "man ;", "logout"};
        switch (random_.below(6)) {
            case 0:
                return random_.pick(lines);
            case 1: {
                const char* const keywords[] = {"show",   "Show",   "SHWO",   "SOHW",
                                                "INSRET", "Delete", "CRAETE", "Exit ;"};
                return random_.pick(keywords) + (" " + x) + " ;";
            }
            case 2: {
                const char* const forms[] = {"select", "project", "rename", "SELECT"};
                return random_.pick(forms) + std::string(" ( a ) ") + x + " ;";
            }
            case 3:
                return "SHOW " + x + " ; SHOW " + x + ";";
            case 4:
                return x + " <- " + x;
            default:
                return "SHOW " + x + " ;";
        }
    }

    Random random_;
    std::size_t length_;
    std::size_t made_ = 0;
    std::size_t opens_ = 0;  // an OPEN of a file saved replays the session so far: two at most
};

// ---------------------------------------------------------------------------------------------
// The test

std::string shown(const Lines& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += "  |" + line + "\n";
    }
    return text;
}

// The lines given again, in order.
NextLine replay(const Lines& lines) {
    auto at = std::make_shared<std::size_t>(0);
    return [at, &lines](const DBEngine& /*engine*/) -> std::optional<std::string> {
        if (*at == lines.size()) {
            return std::nullopt;
        }
        return lines[(*at)++];
    };
}

// Runs the session of `start` in every face, with hints and without; gives what went wrong.
std::string checkSession(std::uint64_t start, const Folder& folder, StandardError& error,
                         Lines& lines) {
    const Face made = start % 2 == 0 ? Face::keepGoing : Face::guided;
    Generator generator(start);
    std::map<Face, RunResult> hinted;
    hinted[made] = runSession(
        made, true, folder, error, [&](const DBEngine& engine) { return generator.next(engine); },
        lines);
    std::string wrong;
    for (const Face face : faces) {
        Lines typed;
        if (face != made) {
            hinted[face] = runSession(face, true, folder, error, replay(lines), typed);
        }
        const RunResult& with = hinted[face];
        const RunResult without = runSession(face, false, folder, error, replay(lines), typed);
        if (!with.wrong.empty()) {
            wrong += "in " + std::string(faceName(face)) + ", a false hint " + with.wrong;
        }
        if (with.out != without.out || with.status != without.status) {
            wrong += "in " + std::string(faceName(face)) + ", standard output or the status (" +
                     std::to_string(with.status) + " with hints, " +
                     std::to_string(without.status) + " without) differs with hints\n";
        }
    }
    return wrong;
}

constexpr int slices = 4;

class HintTruth : public ::testing::TestWithParam<int> {};

TEST_P(HintTruth, EveryHintIsTrueOfTheStatementAndLeavesStandardOutputAlone) {
    const std::uint64_t start = fromEnvironment("DBMS_HINT_START", 20270301);
    const std::uint64_t sessions = fromEnvironment("DBMS_HINT_SESSIONS", 10000);
    const Folder folder;
    StandardError error;
    for (auto i = static_cast<std::uint64_t>(GetParam()); i < sessions; i += slices) {
        Lines lines;
        const std::string wrong = checkSession(start + i, folder, error, lines);
        if (!wrong.empty()) {
            ADD_FAILURE() << "the session of start value " << start + i
                          << " (DBMS_HINT_START=" << start + i
                          << " DBMS_HINT_SESSIONS=1 runs it alone):\n"
                          << shown(lines) << wrong;
            return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Slice, HintTruth, ::testing::Range(0, slices));

// The table that the test reads is the one the program prints from: every text of namespace
// hint is found, and each hint keyed by a claim above is one of them.
TEST(HintTruthTable, TheTestReadsEveryHintOfTheTable) {
    const std::vector<Template>& table = hintTable();
    ASSERT_FALSE(table.empty());
    for (const auto& entry : claims()) {
        const std::string& text = entry.first;
        EXPECT_TRUE(std::any_of(table.begin(), table.end(), [&](const Template& t) {
            return t.text == text;
        })) << text;
    }
    for (const auto list : {std::span<const std::string_view>(noClaimOfTheirOwn),
                            std::span<const std::string_view>(notReachedHere)}) {
        for (const std::string_view name : list) {
            EXPECT_TRUE(std::any_of(table.begin(), table.end(), [&](const Template& t) {
                return t.name == name;
            })) << name;
        }
    }
    Parts parts;
    EXPECT_TRUE(matches(hint::missingFirst.text, 0,
                        "no relation is named `Fod`: the statement used `Food`, the first relation "
                        "of the catalog, instead. Did you mean `Food`?",
                        0, parts));
    EXPECT_EQ(parts[1], "Fod");
    EXPECT_EQ(parts[2], "Food");
    EXPECT_EQ(parts[3], " Did you mean `Food`?");
}

// The checks catch a false hint: a suggestion that is no relation, an empty TEMP that the
// outcome did not note, and "made nothing" after a statement that made a relation.
TEST(HintTruthTable, TheChecksCatchFalseHints) {
    Step step;
    step.line = "SHOW Fod ;";
    step.tokens = strings(tokenize(step.line));
    std::string wrong;
    std::vector<Printed> hints = readHints(
        "hint: no relation is named `Fod`: the statement used an empty TEMP relation instead. "
        "Did you mean `Fool`?\n",
        wrong);
    EXPECT_EQ(wrong, "");
    ASSERT_EQ(hints.size(), 1u);
    const std::string found = checkStep(step, hints);
    EXPECT_NE(found.find("the suggestion `Fool`"), std::string::npos) << found;
    EXPECT_NE(found.find("no empty TEMP"), std::string::npos) << found;

    step.line = "CREATE TABLE A ( a INTEGER ) ;";
    step.tokens = strings(tokenize(step.line));
    step.after.emplace_back();
    hints = readHints(
        "hint: `A` is a relation already, so CREATE TABLE made nothing: INSERT INTO "
        "A adds tuples to it, or CLOSE A ; first to define it anew.\n",
        wrong);
    ASSERT_EQ(hints.size(), 1u);
    EXPECT_NE(checkStep(step, hints).find("made nothing\", but"), std::string::npos);
    readHints("hint: something no table says\n", wrong);
    EXPECT_NE(wrong.find("no text of the table"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// The false hints the sessions above found, one case each

// The hints of each line run in a session of `face` whose files are the folder's.
Lines hintsOf(Face face, const Lines& lines) {
    const Folder folder;
    folder.reset();
    StandardError error;
    std::ostringstream out;
    Session session(optionsOf(face, true), out);
    EXPECT_TRUE(session.engine().files().set(folder.path().string()));
    session.start();
    Lines said;
    for (const std::string& line : lines) {
        session.runLine(line);
        said.push_back(error.take());
    }
    return said;
}

// A line with a ";" token before its last word has a ";" token: the hint that says it has none
// was false.
TEST(FalseHint, ASemicolonTouchingTheLastWordOfALineThatHasOne) {
    const Lines said = hintsOf(Face::keepGoing, {"SHOW Food ; SHOW Food;", "SHOW Food;"});
    EXPECT_EQ(said[0], "hint: " + std::string(hint::noSemicolon.text) + "\n");
    EXPECT_NE(said[1].find("touches the word"), std::string::npos) << said[1];
}

// SAVE keeps a CLOSE led by a blank, and no file brings back a relation that no line it holds
// makes (the demonstration's): "an OPEN of a file saved now brings it back" was false of both.
TEST(FalseHint, ACloseThatFilesRecordOrOfARelationNoFileMakes) {
    const Lines said = hintsOf(Face::keepGoing, {"CLOSE MoarFood ;", "A <- Food + Food ;",
                                                 " CLOSE A ;", "A <- Food + Food ;", "CLOSE A ;"});
    EXPECT_EQ(said[0], "");
    EXPECT_EQ(said[2], "");
    EXPECT_NE(said[4].find("brings `A` back"), std::string::npos) << said[4];
}

// A value that INSERT noted as stored as given is not stored when a later value stops the
// statement, or when the relation refuses the tuple.
TEST(FalseHint, AValueStoredAsGivenByAStatementThatWasUndone) {
    const Lines said = hintsOf(Face::keepGoing, {"CREATE TABLE T ( a VARCHAR(0) , b INTEGER ) ;",
                                                 "INSERT INTO T VALUES FROM ( \"x\" , \"1\" ) ;",
                                                 "INSERT INTO T VALUES FROM ( \"x\" , 1 ) ;"});
    EXPECT_EQ(said[1].find("stored as given"), std::string::npos) << said[1];
    EXPECT_NE(said[1].find("an INTEGER value is written without quotes"), std::string::npos);
    EXPECT_NE(said[2].find("stored as given"), std::string::npos) << said[2];
    // Nor when the relation has another width, and refuses the tuple.
    const Lines wider =
        hintsOf(Face::guided, {"CREATE TABLE C ( a INTEGER , c VARCHAR(0) ) ;", "C <- C * C ;",
                               "INSERT INTO C VALUES FROM ( -4 , \"one\" ) ;"});
    EXPECT_EQ(wider[2].find("stored as given"), std::string::npos) << wider[2];
}

// OPEN reads its file beneath the run's root (--confine); its hints looked in the working
// directory, and said that a file there was not, or named the working directory's files.
TEST(FalseHint, OpenFindsItsFilesBeneathTheRoot) {
    const Lines said =
        hintsOf(Face::keepGoing, {"OPEN kept ;", "OPEN bom ;", "OPEN kept.txt ;", "OPEN kep ;"});
    EXPECT_EQ(said[0], "");
    EXPECT_NE(said[1].find("byte-order mark"), std::string::npos) << said[1];
    EXPECT_NE(said[2].find("OPEN adds .txt itself: write OPEN kept ;"), std::string::npos)
        << said[2];
    EXPECT_NE(said[3].find("Did you mean `kept`?"), std::string::npos) << said[3];
}

// A text value whose comma touches its closing quote is no value split by a blank.
TEST(FalseHint, ACommaTouchingAClosedValueIsNoSplitValue) {
    const Lines said = hintsOf(Face::keepGoing, {"CREATE TABLE T ( a VARCHAR(8) , b INTEGER ) ;",
                                                 "INSERT INTO T VALUES FROM ( \"x\", 1 ) ;",
                                                 "INSERT INTO T VALUES FROM ( \"x y\" , 1 ) ;"});
    EXPECT_EQ(said[1], "");
    EXPECT_NE(said[2].find("a blank inside the quotes"), std::string::npos) << said[2];
}

}  // namespace
