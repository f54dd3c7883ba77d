#include "app/Hints.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <new>
#include <stdexcept>
#include <system_error>

#include "engine/CommandLog.h"
#include "engine/DBEngine.h"
#include "language/Tokens.h"
#include "storage/Messages.h"
#include "storage/Visible.h"

namespace {

using Tokens = std::vector<std::string_view>;

// The hint's text with {1}, {2}, ... replaced by the parts, in order.
std::string fill(const hint::Hint& entry, std::initializer_list<std::string_view> parts) {
    std::string result;
    const std::string_view text = entry.text;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A placeholder is one digit from 1 to 9 in braces; other braces stay as text. One without
        // a matching part vanishes: {2} with a single part adds nothing. Inserted parts are not
        // scanned again, so braces in a user's token stay as typed.
        if (text[i] == '{' && i + 2 < text.size() && text[i + 2] == '}' && text[i + 1] >= '1' &&
            text[i + 1] <= '9') {
            const auto index = static_cast<std::size_t>(text[i + 1] - '1');
            if (index < parts.size()) {
                result.append(*(parts.begin() + index));
            }
            // With the loop's own step this passes all three characters of the placeholder.
            i += 2;
        } else {
            result += text[i];
        }
    }
    return result;
}

std::string upper(std::string_view word) {
    std::string result(word);
    for (char& c : result) {
        // The cast to unsigned char is needed because std::toupper is undefined for negative
        // values, which bytes above 0x7F can be in a plain char.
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

// Compares with case, so callers spot a wrongly cased form by testing isForm(lower(word)) &&
// !isForm(word).
bool isForm(std::string_view word) {
    return word == "select" || word == "project" || word == "rename";
}

bool isOperator(std::string_view word) {
    return word == "+" || word == "-" || word == "*";
}

bool isStatementKeyword(std::string_view word) {
    // nearKeyword holds the same nine words; the two lists need to change together, or a keyword
    // gets case hints without spelling hints.
    constexpr std::array<std::string_view, 9> keywords{
        "INSERT", "CREATE", "DELETE", "UPDATE", "SHOW", "EXIT", "OPEN", "SAVE", "CLOSE"};
    return std::find(keywords.begin(), keywords.end(), word) != keywords.end();
}

template <std::size_t N>
bool oneOf(std::string_view word, const std::array<std::string_view, N>& words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// Takes the tokens from `from` up to but not including `to`, stopping early at the end of the
// list, with one space between them.
std::string joined(const Tokens& tokens, std::size_t from, std::size_t to) {
    std::string result;
    for (std::size_t i = from; i < to && i < tokens.size(); ++i) {
        if (!result.empty()) {
            result += ' ';
        }
        result.append(tokens[i]);
    }
    return result;
}

// The name must match exactly, case included. The result points into the given vector, so it is
// valid only while that vector is unchanged; null means no such relation.
const HintFacts::Shape* shapeNamed(const std::vector<HintFacts::Shape>& catalog,
                                   std::string_view name) {
    for (const HintFacts::Shape& shape : catalog) {
        if (shape.name == name) {
            return &shape;
        }
    }
    return nullptr;
}

// The word with its letters of Latin-1 (U+00C0 to U+00FF, as UTF-8) taken to the plain letter
// they are written on (ï to i, Ö to O); every other byte as it is.
std::string withoutAccents(std::string_view word) {
    // The plain letter of U+00C0 + k, for k from 0 to 63; '-' where none is.
    constexpr std::string_view plain =
        "AAAAAA-CEEEEIIII"
        "DNOOOOO-OUUUUY--"
        "aaaaaa-ceeeeiiii"
        "dnooooo-ouuuuy-y";
    std::string result;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const auto lead = static_cast<unsigned char>(word[i]);
        if (lead == 0xC3 && i + 1 < word.size()) {
            const auto next = static_cast<unsigned char>(word[i + 1]);
            if (next >= 0x80 && next <= 0xBF && plain[next - 0x80] != '-') {
                result += plain[next - 0x80];
                ++i;
                continue;
            }
        }
        result += word[i];
    }
    return result;
}

// The edit distance of two words, letters compared without case: a letter more, less or
// another, or two neighbours swapped, counts one.
std::size_t distance(std::string_view a, std::string_view b) {
    const auto same = [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    };
    std::vector<std::size_t> twoAgo(b.size() + 1);
    std::vector<std::size_t> previous(b.size() + 1);
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        previous[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            row[j] = std::min({previous[j] + 1, row[j - 1] + 1,
                               previous[j - 1] + (same(a[i - 1], b[j - 1]) ? 0 : 1)});
            if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1])) {
                row[j] = std::min(row[j], twoAgo[j - 2] + 1);
            }
        }
        std::swap(twoAgo, previous);
        std::swap(previous, row);
    }
    return previous[b.size()];
}

// " Did you mean `A`?" (or "`A` or `B`") for the nearest of the names, "" when none is near.
std::string nearest(std::string_view word, const std::vector<std::string>& names) {
    const std::string plain = withoutAccents(word);
    const std::size_t limit = std::max<std::size_t>(1, std::min<std::size_t>(3, plain.size() / 3));
    std::vector<std::pair<std::size_t, std::string>> near;
    for (const std::string& name : names) {
        const std::size_t d = distance(plain, withoutAccents(name));
        if (d <= limit && name != word &&
            std::none_of(near.begin(), near.end(),
                         [&](const auto& n) { return n.second == name; })) {
            near.emplace_back(d, name);
        }
    }
    if (near.empty()) {
        return {};
    }
    std::stable_sort(near.begin(), near.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    std::string list = "`" + near[0].second + "`";
    if (near.size() > 1) {
        list += " or `" + near[1].second + "`";
    }
    return fill(hint::didYouMean, {list});
}

// Reads the catalog from before the statement, so a relation the statement itself added is not
// suggested.
std::vector<std::string> relationNames(const HintFacts& facts) {
    std::vector<std::string> names;
    names.reserve(facts.before.size());
    for (const HintFacts::Shape& shape : facts.before) {
        names.push_back(shape.name);
    }
    return names;
}

// What the statement's expression left unread, as its outcome tells: a group where a form
// reads only a name, else the tokens after the expression (a left group's part read first).
void expressionHints(const HintFacts& facts, std::vector<std::string>& out) {
    bool grouped = false;
    std::string leftRead;
    for (const HintFacts::Fact& fact : facts.facts) {
        if (fact.fault == Fault::groupOperand) {
            out.push_back(fill(hint::groupOperand, {fact.attribute, fact.token}));
            grouped = true;
        } else if (fact.fault == Fault::leftGroup) {
            // Splitting and joining again puts single spaces between the tokens, whatever spacing
            // the noted text had.
            const Tokens read = tokenize(fact.token);
            leftRead = joined(read, 0, read.size());
        }
    }
    // Tokens that are only ")" are read by nobody, but leave nothing out.
    const bool meaningful = std::any_of(facts.unread.begin(), facts.unread.end(),
                                        [](std::string_view token) { return token != ")"; });
    // A group hint already explains why tokens were left over, so they are not reported a second
    // time.
    if (grouped || !meaningful) {
        return;
    }
    const std::string left = joined(facts.unread, 0, facts.unread.size());
    if (!leftRead.empty()) {
        out.push_back(fill(hint::leftGroup, {leftRead, left}));
    } else {
        out.push_back(fill(hint::unreadTokens, {left}));
    }
}

// Every attribute name of the catalog before the statement.
bool anyAttribute(const HintFacts& facts, std::string_view name) {
    // Looks through every relation, not just those the condition reads, so a name known anywhere
    // in the catalog keeps the quoting hint away.
    return std::any_of(facts.before.begin(), facts.before.end(), [&](const HintFacts::Shape& s) {
        return std::find(s.attributes.begin(), s.attributes.end(), name) != s.attributes.end();
    });
}

// Whether the text holds a typographic quote (U+2018, U+2019, U+201C or U+201D).
bool hasCurlyQuote(std::string_view text) {
    constexpr std::array<std::string_view, 4> quotes{"\u2018", "\u2019", "\u201c", "\u201d"};
    return std::any_of(quotes.begin(), quotes.end(), [text](std::string_view quote) {
        return text.find(quote) != std::string_view::npos;
    });
}

// The text with its typographic quotes made plain double quotes.
std::string plainQuotes(std::string_view text) {
    std::string result(text);
    for (const auto& [curly, plain] : std::array<std::pair<std::string_view, std::string_view>, 4>{
             {{"\u201c", "\""}, {"\u201d", "\""}, {"\u2018", "\""}, {"\u2019", "\""}}}) {
        for (std::size_t at = result.find(curly); at != std::string::npos;
             at = result.find(curly, at + plain.size())) {
            result.replace(at, curly.size(), plain);
        }
    }
    return result;
}

// "`Students`" for an operand named as typed, else "its operand" (a group).
std::string operandNamed(const std::string& name) {
    return name.empty() ? std::string(hint::itsOperand.text) : "`" + name + "`";
}

// " Did you mean ...?" over the attributes of the stored operand that the fact names, "" for
// a group or none near.
std::string nearAttribute(const HintFacts& facts, const HintFacts::Fact& fact) {
    const HintFacts::Shape* operand =
        fact.relation.empty() ? nullptr : shapeNamed(facts.before, fact.relation);
    return operand == nullptr ? std::string() : nearest(fact.token, operand->attributes);
}

// The conditions' facts, as evaluation noted them: `=`, AND/OR, and a right side that is
// neither an attribute of the catalog nor a double-quoted literal.
void conditionHints(const HintFacts& facts, std::vector<std::string>& out) {
    for (const HintFacts::Fact& fact : facts.facts) {
        const std::string& token = fact.token;
        if (fact.fault == Fault::notAComparison && token == "=") {
            out.push_back(fill(hint::singleEquals, {}));
        } else if (fact.fault == Fault::wordConnective) {
            out.push_back(fill(hint::wordConnective, {token, upper(token) == "AND" ? "&&" : "||"}));
        } else if (fact.fault == Fault::notAttributeNotQuoted && !fact.attribute.empty()) {
            out.push_back(fill(hint::attributeQualified, {token, fact.attribute}));
        } else if (fact.fault == Fault::notAttributeNotQuoted && fact.printed) {
            out.push_back(fill(hint::attributeMissing,
                               {token, operandNamed(fact.relation), nearAttribute(facts, fact)}));
        } else if (fact.fault == Fault::notAttributeNotQuoted && hasCurlyQuote(token)) {
            out.push_back(fill(hint::curlyQuotes, {token, plainQuotes(token)}));
        } else if (fact.fault == Fault::notAttributeNotQuoted && !token.empty() &&
                   token.front() != '"' && !anyAttribute(facts, token)) {
            std::string bare = token;
            if (bare.size() >= 2 && bare.front() == '\'' && bare.back() == '\'') {
                bare = bare.substr(1, bare.size() - 2);
            }
            out.push_back(fill(hint::unquotedSide, {token, "\"" + bare + "\""}));
        }
    }
}

// Why a quoted text is longer than VARCHAR(length): lengths count bytes, which is news when
// its characters (UTF-8) would fit.
std::string tooLong(const std::string& token, std::size_t length) {
    const std::string type = "VARCHAR(" + std::to_string(length) + ")";
    const std::string_view text =
        std::string_view(token).substr(1, token.size() >= 2 ? token.size() - 2 : 0);
    const auto characters =
        static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
            return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        }));
    if (characters <= length && characters < text.size()) {
        return fill(hint::reasonTooLongBytes,
                    {type, std::to_string(characters), std::to_string(text.size())});
    }
    return fill(hint::reasonTooLong, {type});
}

// Why the statement refused a value for an attribute of `type`.
std::string refusal(std::string_view token, const std::string& type, std::size_t attributes) {
    if (token == ")") {
        return fill(hint::reasonTooFew, {std::to_string(attributes)});
    }
    if (type == "INTEGER") {
        return fill(hint::reasonQuoted, {});
    }
    if (hasCurlyQuote(token)) {
        return fill(hint::reasonCurly, {});
    }
    if (token.front() != '"') {
        return fill(hint::reasonBare, {});
    }
    return fill(hint::reasonBlank, {});
}

// The tuples of the relations of that name.
std::size_t tuplesNamed(const std::vector<HintFacts::Shape>& catalog, std::string_view name) {
    std::size_t count = 0;
    for (const HintFacts::Shape& shape : catalog) {
        count += shape.name == name ? shape.tuples : 0;
    }
    return count;
}

// INSERT INTO name VALUES FROM ( ... ), as its outcome tells: the values stored as given, in
// order, then the first value that made the statement fail.
void insertHints(const HintFacts& facts, std::vector<std::string>& out) {
    for (const HintFacts::Fact& fact : facts.facts) {
        // A tuple that was not stored (the statement was stopped, or the relation has
        // another width) stored no value, as given or not.
        const bool storedFact = fact.fault == Fault::notANumber || fact.fault == Fault::tooLong ||
                                fact.fault == Fault::repeatedKey;
        if (fact.position == Note::none ||
            (storedFact &&
             tuplesNamed(facts.after, fact.relation) <= tuplesNamed(facts.before, fact.relation))) {
            continue;
        }
        const HintFacts::Shape* target = shapeNamed(facts.before, fact.relation);
        const std::string position = std::to_string(fact.position + 1);
        const std::string& token = fact.token;
        switch (fact.fault) {
            case Fault::notANumber:
                out.push_back(fill(hint::insertStored, {position, token, fact.attribute,
                                                        fill(hint::reasonNotNumber, {})}));
                break;
            case Fault::tooLong:
                out.push_back(fill(hint::insertStored,
                                   {position, token, fact.attribute, tooLong(token, fact.number)}));
                break;
            case Fault::repeatedKey:
                out.push_back(fill(hint::insertStored, {position, token, fact.attribute,
                                                        fill(hint::reasonRepeatedKey, {})}));
                break;
            case Fault::splitValue:
                out.push_back(fill(hint::insertValue,
                                   {position, token, fact.attribute, fill(hint::reasonBlank, {})}));
                return;
            case Fault::tooFewValues:
                out.push_back(fill(hint::insertValue,
                                   {position, token, fact.attribute,
                                    fill(hint::reasonTooFew, {std::to_string(fact.number)})}));
                return;
            case Fault::typeMismatch:
                if (target != nullptr && fact.position < target->types.size()) {
                    out.push_back(fill(
                        hint::insertValue,
                        {position, token, fact.attribute,
                         refusal(token, target->types[fact.position], target->attributes.size())}));
                }
                return;
            case Fault::tooManyValues:
                if (target != nullptr && token != ";") {
                    out.push_back(fill(
                        hint::insertValue,
                        {position, token, fact.relation,
                         fill(hint::reasonTooMany, {std::to_string(target->attributes.size())})}));
                }
                return;
            default:
                break;
        }
    }
}

// The attributes of the relation a CREATE TABLE added, as "`a INTEGER,`, `b VARCHAR(0)`".
std::string madeOf(const HintFacts& facts) {
    // Sizes alone tell whether a relation was added, and the last one is then taken as the new
    // one, so this relies on additions going to the end of the catalog.
    if (facts.after.size() <= facts.before.size()) {
        return "nothing new";
    }
    const HintFacts::Shape& made = facts.after.back();
    std::string list;
    for (std::size_t k = 0; k < made.attributes.size(); ++k) {
        list += (k == 0 ? "`" : ", `") + made.attributes[k] + " " + made.types[k] + "`";
    }
    return list.empty() ? "no attributes" : list;
}

const HintFacts::Fact* factOf(const HintFacts& facts, Fault fault);

void createHints(const HintFacts& facts, std::vector<std::string>& out) {
    const Tokens& t = facts.tokens;
    if (const HintFacts::Fact* inUse = factOf(facts, Fault::nameInUse)) {
        out.push_back(fill(hint::createNameInUse, {inUse->token}));
        return;
    }
    for (std::size_t i = 4; i + 1 < t.size(); ++i) {
        const std::string_view type = t[i];
        const bool oddComma = type.size() > 1 && type.back() == ',';
        const bool splitLength = (type == "VARCHAR" || type == "CHAR") && t[i + 1] == "(";
        if ((oddComma || splitLength) && t[i - 1] != "(" && t[i - 1] != ",") {
            out.push_back(fill(hint::createType, {type, t[i - 1], madeOf(facts)}));
            return;
        }
    }
    for (const HintFacts::Fact& fact : facts.facts) {
        if (fact.fault == Fault::missingComma) {
            out.push_back(fill(hint::createComma, {fact.attribute, fact.token, madeOf(facts)}));
            return;
        }
    }
    if (!facts.unread.empty()) {
        out.push_back(fill(hint::createUnread,
                           {joined(facts.unread, 0, facts.unread.size()), madeOf(facts)}));
    }
}

void openHints(const HintFacts& facts, std::vector<std::string>& out) {
    const std::string name(facts.tokens[1]);
    if (facts.open.outside) {
        // The name leaves the root of --confine: the file may be there all the same.
        return;
    }
    if (facts.open.there) {
        if (facts.open.byteOrderMark) {
            out.push_back(fill(hint::openByteOrderMark, {name + ".txt"}));
        }
        return;
    }
    if (facts.open.typedThere) {
        out.push_back(fill(hint::openSuffix, {name.substr(0, name.size() - 4)}));
        return;
    }
    out.push_back(fill(hint::openMissing, {name + ".txt", nearest(name, facts.open.stems)}));
}

// The files that OPEN NAME finds: NAME.txt, whether it starts with a byte-order mark, NAME
// itself when it ends with .txt, and the stems of the .txt files beside them.
HintFacts::OpenFiles openFiles(const std::string& name, const confine::Root& root) {
    namespace fs = std::filesystem;
    HintFacts::OpenFiles files;
    if (root.active() && root.resolvedPath(name + ".txt").empty()) {
        files.outside = true;
        return files;
    }
    // Whether `path` is a regular file; its first bytes tell whether it starts with a mark.
    const auto regular = [&](const std::string& path, bool& byteOrderMark) {
        const int fd = root.openFile(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            return false;
        }
        struct stat status {};
        const bool found = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
        std::array<char, 3> start{};
        byteOrderMark = found && ::read(fd, start.data(), start.size()) == 3 &&
                        start == std::array<char, 3>{'\xEF', '\xBB', '\xBF'};
        ::close(fd);
        return found;
    };
    files.there = regular(name + ".txt", files.byteOrderMark);
    if (files.there) {
        return files;
    }
    bool ignored = false;
    files.typedThere = name.ends_with(".txt") && regular(name, ignored);
    std::error_code error;
    for (fs::directory_iterator it(root.directory(), error), end; !error && it != end;
         it.increment(error)) {
        const fs::path& path = it->path();
        if (path.extension() == ".txt") {
            files.stems.push_back(path.stem().string());
        }
    }
    std::sort(files.stems.begin(), files.stems.end());
    return files;
}

// Whether a line of the log that SAVE writes (none that starts with SAVE, SHOW, OPEN or CLOSE)
// makes a relation of that name: its CREATE TABLE, or an assignment to it.
bool savedLineMakes(const DBEngine& engine, std::string_view name) {
    bool makes = false;
    engine.getCommands().forEach([&](std::string_view entry) {
        for (const std::string_view word : {"SAVE", "SHOW", "OPEN", "CLOSE"}) {
            if (CommandLog::startsWithWord(entry, word)) {
                return;
            }
        }
        const Tokens t = tokenize(entry);
        makes = makes || (t.size() > 1 && t[0] == name && t[1] == "<-") ||
                (t.size() > 2 && t[0] == "CREATE" && t[2] == name);
    });
    return makes;
}

constexpr std::array<std::string_view, 7> quits{"quit", "QUIT", "Quit",  "\\q",
                                                "q",    "bye",  "logout"};
constexpr std::array<std::string_view, 8> helps{"help", "HELP",  "Help", "\\h",
                                                "\\?",  ".help", "?",    "man"};

constexpr std::array<std::string_view, 9> statementKeywords{
    "INSERT", "CREATE", "DELETE", "UPDATE", "SHOW", "EXIT", "OPEN", "SAVE", "CLOSE"};
constexpr std::array<std::string_view, 3> forms{"select", "project", "rename"};

// The keyword one letter away from `word` (a letter more, less, another or two
// swapped), case aside; "" for none. Words of fewer than four letters are left alone.
template <std::size_t N>
std::string_view nearWord(std::string_view word, const std::array<std::string_view, N>& keywords) {
    if (word.size() < 4) {
        return {};
    }
    const bool lowerCase = !keywords[0].empty() && std::islower(keywords[0][0]) != 0;
    const std::string up = lowerCase ? lower(word) : upper(word);
    for (const std::string_view keyword : keywords) {
        const bool swapped = up.size() == keyword.size() && [&] {
            std::size_t first = 0;
            while (first < up.size() && up[first] == keyword[first]) {
                ++first;
            }
            return first + 1 < up.size() && up[first] == keyword[first + 1] &&
                   up[first + 1] == keyword[first] &&
                   up.substr(first + 2) == keyword.substr(first + 2);
        }();
        if (up != keyword && (swapped || distance(up, keyword) == 1)) {
            return keyword;
        }
    }
    return {};
}

// A statement that starts with no keyword the reader knows.
bool keywordHints(const Tokens& t, std::vector<std::string>& out, bool summary = false) {
    const std::string_view k = t.front();
    const bool assignment = t.size() > 1 && t[1] == "<-";
    if (assignment) {
        return false;
    }
    if (oneOf(k, quits)) {
        out.push_back(fill(hint::quitWord, {k}));
    } else if (oneOf(k, helps)) {
        out.push_back(fill(summary ? hint::helpSummary : hint::helpWord, {k}));
    } else if (isStatementKeyword(upper(k)) && k != upper(k)) {
        out.push_back(fill(hint::keywordCase, {k, upper(k)}));
    } else if (const std::string_view meant = nearWord(k, statementKeywords); !meant.empty()) {
        out.push_back(fill(hint::keywordNear, {k, meant}));
    } else if (isForm(lower(k)) && !isForm(k)) {
        out.push_back(fill(hint::formCase, {k, lower(k)}));
    } else if (isForm(k)) {
        out.push_back(fill(hint::bareQuery, {k}));
    } else if (t.size() > 2 && t[1] == "=") {
        out.push_back(fill(hint::assignEquals, {k, t[2]}));
    } else {
        return false;
    }
    return true;
}

void missingHints(const HintFacts& facts, std::vector<std::string>& out) {
    std::vector<std::string> seen;
    for (const HintFacts::Missing& missing : facts.missing) {
        const std::string& name = missing.name;
        // Punctuation, operators and form names in any case can be read where a name was expected,
        // but they are not misspelled names. A name that comes up twice is reported once.
        if (name.empty() || name == ";" || name == "(" || name == ")" || isForm(lower(name)) ||
            isOperator(name) || std::find(seen.begin(), seen.end(), name) != seen.end()) {
            continue;
        }
        seen.push_back(name);
        const std::string near = nearest(name, relationNames(facts));
        // The emptiness test protects front(); without a first relation to name, the other text is
        // used.
        if (missing.instead == Fallback::firstRelation && !facts.before.empty()) {
            out.push_back(fill(hint::missingFirst, {name, facts.before.front().name, near}));
        } else {
            out.push_back(fill(hint::missingEmpty, {name, near}));
        }
    }
}

// The fact of that kind that the outcome noted, or nullptr.
const HintFacts::Fact* factOf(const HintFacts& facts, Fault fault) {
    for (const HintFacts::Fact& fact : facts.facts) {
        if (fact.fault == fault) {
            return &fact;
        }
    }
    return nullptr;
}

// A stored relation whose attributes the statement renamed (its outcome says so). SAVE leaves
// out the line of a SHOW (unless a name holds one relation, which keeps it), and keeps every
// other statement's.
void renameHints(const HintFacts& facts, std::vector<std::string>& out) {
    const HintFacts::Fact* renamed = factOf(facts, Fault::renamedStored);
    if (renamed == nullptr) {
        return;
    }
    const bool lineLeftOut = !facts.oneRelationPerName && facts.line.starts_with("SHOW");
    out.push_back(fill(lineLeftOut ? hint::renameNotSaved : hint::renamedItself, {renamed->token}));
}

// The token with a blank put between it and each parenthesis, comma or ";" at its ends.
std::string spacedOut(std::string_view token) {
    const auto separator = [](char c) { return c == '(' || c == ')' || c == ',' || c == ';'; };
    std::string front;
    std::string back;
    while (!token.empty() && separator(token.front())) {
        front += token.front();
        front += ' ';
        token.remove_prefix(1);
    }
    // A ")" that closes a "(" of the word stays with it (VARCHAR(10)).
    const auto unmatched = [](std::string_view word) {
        return std::count(word.begin(), word.end(), ')') >
               std::count(word.begin(), word.end(), '(');
    };
    while (!token.empty() && separator(token.back()) && (token.back() != ')' || unmatched(token))) {
        back.insert(0, std::string(" ") + token.back());
        token.remove_suffix(1);
    }
    std::string middle;
    for (const char c : token) {
        if (c == ',') {
            middle += " , ";
        } else {
            middle += c;
        }
    }
    return front + middle + back;
}

// The names of project's list that its operand lacks, as its outcome tells: a comma that
// touches a name first, else the name and the attributes near it.
void projectHints(const HintFacts& facts, std::vector<std::string>& out) {
    if (factOf(facts, Fault::groupOperand) != nullptr) {
        // The group was not evaluated as meant: that hint says why.
        return;
    }
    for (const HintFacts::Fact& fact : facts.facts) {
        if (fact.fault != Fault::projectMissing) {
            continue;
        }
        const std::string operand = operandNamed(fact.relation);
        if (fact.token.find(',') != std::string::npos) {
            out.push_back(fill(hint::projectComma, {fact.token, operand, spacedOut(fact.token)}));
        } else {
            out.push_back(fill(fact.number == 0 ? hint::projectNothing : hint::projectMissing,
                               {fact.token, operand, nearAttribute(facts, fact)}));
        }
    }
}

// Attributes as "a, b".
std::string listed(const std::vector<std::string>& names, std::string_view between) {
    std::string list;
    for (const std::string& name : names) {
        list += (list.empty() ? "" : std::string(between)) + name;
    }
    return list;
}

// Operands of + or - with other attribute names, as the outcome tells: both lists, and the
// rename of a copy of the right one that makes them match when they are as many.
void operandHints(const HintFacts& facts, std::vector<std::string>& out) {
    const HintFacts::Fact* fact = factOf(facts, Fault::incompatibleOperands);
    if (fact == nullptr) {
        return;
    }
    const HintFacts::Shape* left = shapeNamed(facts.before, fact->token);
    const HintFacts::Shape* right = shapeNamed(facts.before, fact->relation);
    if (left == nullptr || right == nullptr) {
        return;
    }
    const std::string leftList = listed(left->attributes, ", ");
    const std::string rightList = listed(right->attributes, ", ");
    if (left->attributes.size() == right->attributes.size() && !left->attributes.empty()) {
        // A name for the copy that no relation has, so that the suggestion works as written.
        std::string spare = "T";
        for (int n = 2; shapeNamed(facts.before, spare) != nullptr; ++n) {
            spare = "T" + std::to_string(n);
        }
        out.push_back(
            fill(hint::operandsRename, {left->name, leftList, right->name, rightList,
                                        fact->attribute, listed(left->attributes, " , "), spare}));
    } else {
        out.push_back(fill(hint::operandsDiffer,
                           {left->name, leftList, right->name, rightList, fact->attribute}));
    }
}

// `NAME <- Stored ;`: a name alone stored an empty relation with no attributes.
void bareNameHints(const HintFacts& facts, std::vector<std::string>& out) {
    const HintFacts::Fact* bare = factOf(facts, Fault::bareName);
    const HintFacts::Shape* copied =
        bare == nullptr ? nullptr : shapeNamed(facts.before, bare->token);
    const Tokens& t = facts.tokens;
    const bool alone = t.size() == 4 || (t.size() == 6 && t[2] == "(" && t[4] == ")");
    const std::string_view target = t[0];
    // Under the exact rules an older relation of the name still wins every lookup.
    const bool holds = facts.oneRelationPerName || shapeNamed(facts.before, t[0]) == nullptr;
    if (copied == nullptr || !alone || !holds || facts.after.empty() ||
        facts.after.back().name != target || !facts.after.back().attributes.empty()) {
        return;
    }
    const std::string list =
        copied->attributes.empty() ? std::string("...") : listed(copied->attributes, " , ");
    out.push_back(fill(hint::bareName, {target, copied->name, list}));
}

void queryHints(const HintFacts& facts, std::vector<std::string>& out) {
    const Tokens& t = facts.tokens;
    if (isForm(lower(t[2])) && !isForm(t[2])) {
        out.push_back(fill(hint::formCase, {t[2], lower(t[2])}));
        return;
    }
    bareNameHints(facts, out);
    if (const HintFacts::Fact* replaced = factOf(facts, Fault::replaced)) {
        out.push_back(fill(hint::nameReplaced, {replaced->token}));
    } else if (!facts.oneRelationPerName && shapeNamed(facts.before, t[0]) != nullptr &&
               facts.after.size() > facts.before.size()) {
        out.push_back(fill(hint::nameTaken, {t[0]}));
    }
    expressionHints(facts, out);
}

void showHints(const HintFacts& facts, std::vector<std::string>& out) {
    expressionHints(facts, out);
}

void closeHints(const HintFacts& facts, std::vector<std::string>& out) {
    const std::string_view name = facts.tokens[1];
    if (shapeNamed(facts.before, name) == nullptr) {
        out.push_back(fill(hint::closeMissing, {name, nearest(name, relationNames(facts))}));
    } else if (!facts.oneRelationPerName && facts.line.starts_with("CLOSE") &&
               facts.closedIsSaved) {
        // SAVE keeps a CLOSE led by a blank; a relation that no saved line makes (the
        // demonstration's) no file brings back.
        out.push_back(fill(hint::closeNotSaved, {name}));
    }
}

void statementHints(const HintFacts& facts, std::vector<std::string>& out) {
    const Tokens& t = facts.tokens;
    const std::string_view k = t.front();
    if (t.size() > 2 && t[1] == "<-") {
        queryHints(facts, out);
    } else if (k == "SHOW" && t.size() > 2) {
        showHints(facts, out);
    } else if (k == "INSERT") {
        insertHints(facts, out);
        const auto relation = std::find(t.begin(), t.end(), "RELATION");
        if (relation != t.end()) {
            expressionHints(facts, out);
        }
    } else if (k == "CREATE") {
        createHints(facts, out);
    } else if (k == "UPDATE" || k == "DELETE") {
        out.push_back(fill(hint::changesNothing, {k}));
    } else if (k == "CLOSE" && t.size() > 1) {
        closeHints(facts, out);
    } else if (k == "OPEN" && t.size() > 1) {
        openHints(facts, out);
    } else if (k == "SAVE" && (t.size() == 2 || t.size() > 3)) {
        out.push_back(fill(hint::saveOdd, {std::string(t[1]) + ".txt"}));
    }
    if (k == "SAVE" && t.size() > 1 && !facts.savedDiffers.empty()) {
        out.push_back(fill(hint::saveDiffers, {std::string(t[1]) + ".txt", facts.savedDiffers}));
    }
}

}  // namespace

std::string leavingHint(const std::vector<std::string>& unsaved, bool visibleControls) {
    std::string scratch;
    const auto shown = [&](std::size_t i) {
        return std::string(shownText(unsaved[i], visibleControls, scratch));
    };
    if (unsaved.size() == 1) {
        return fill(hint::leaveUnsavedOne, {shown(0)});
    }
    // Four names are as short as three and "N more".
    constexpr std::size_t named = 3;
    const std::size_t names = unsaved.size() <= named + 1 ? unsaved.size() : named;
    std::string list;
    for (std::size_t i = 0; i < names; ++i) {
        list += i == 0 ? "" : i + 1 == unsaved.size() ? " and " : ", ";
        list += "`" + shown(i) + "`";
    }
    if (names < unsaved.size()) {
        list += " and " + fill(hint::leaveMore, {std::to_string(unsaved.size() - names)});
    }
    return fill(hint::leaveUnsaved, {std::to_string(unsaved.size()), list});
}

bool asksForHelp(const HintFacts& facts) {
    const Tokens& t = facts.tokens;
    return (t.size() == 1 || (t.size() == 2 && t[1] == ";")) && oneOf(t[0], helps);
}

bool standsAlone(std::string_view word) {
    // EXIT counts in any case, the other words only in the spellings listed.
    return oneOf(word, quits) || oneOf(word, helps) || upper(word) == "EXIT";
}

std::vector<HintFacts::Shape> catalogShapes(const DBEngine& engine) {
    std::vector<HintFacts::Shape> shapes;
    shapes.reserve(engine.catalog().size());
    for (const Relation& relation : engine.catalog()) {
        HintFacts::Shape shape{relation.getTableName(), {}, {}, relation.tupleCount()};
        for (const Attribute& attribute : relation.attributeList()) {
            shape.attributes.push_back(attribute.getName());
            shape.types.push_back(attribute.typeLabel());
        }
        shapes.push_back(std::move(shape));
    }
    return shapes;
}

void factsBefore(HintFacts& facts, std::string_view line, const DBEngine& engine) {
    facts.line = line;
    facts.tokens = tokenize(facts.line);
    facts.before = catalogShapes(engine);
    const Tokens& t = facts.tokens;
    if (t.size() > 1 && t[0] == "CLOSE") {
        facts.closedIsSaved = savedLineMakes(engine, t[1]);
    } else if (t.size() > 1 && t[0] == "OPEN") {
        facts.open = openFiles(std::string(t[1]), engine.files());
    }
}

void addOutcome(HintFacts& facts, const Outcome& outcome, const DBEngine& engine) {
    for (const Note& note : outcome.notes()) {
        // A note's names of the catalog may be gone once the catalog changed (a query adds a
        // relation): only INSERT's, with a position, are read, as INSERT adds none.
        const bool named = note.position != Note::none;
        // Views into the line: the operand's name as typed, an attribute's part of a token.
        const bool typed = note.fault == Fault::projectMissing ||
                           note.fault == Fault::incompatibleOperands ||
                           note.fault == Fault::notAttributeNotQuoted;
        const HintFacts::Fact fact{
            note.fault,
            note.position,
            note.number,
            std::string(note.token),
            named || typed || note.fault == Fault::missingComma || note.fault == Fault::groupOperand
                ? std::string(note.attribute)
                : std::string(),
            named   ? std::string(note.relation)
            : typed ? std::string(note.other)
                    : std::string(),
            note.message != nullptr};
        switch (note.fault) {
            case Fault::typeMismatch:
            case Fault::tooManyValues:
            case Fault::notANumber:
            case Fault::tooLong:
            case Fault::splitValue:
            case Fault::repeatedKey:
            case Fault::tooFewValues:
            case Fault::notAComparison:
            case Fault::wordConnective:
            case Fault::missingComma:
            case Fault::groupOperand:
            case Fault::leftGroup:
            case Fault::replaced:
            case Fault::nameInUse:
            case Fault::renamedStored:
            case Fault::projectMissing:
            case Fault::bareName:
            case Fault::incompatibleOperands:
            case Fault::notAttributeNotQuoted:
                facts.facts.push_back(fact);
                break;
            default:
                break;
        }
        if (note.fault == Fault::notARelation) {
            facts.missing.push_back(
                {std::string(note.token), note.fallback == Fallback::firstRelation
                                              ? Fallback::firstRelation
                                              : Fallback::emptyTemp});
        }
    }
    // The tokens before the final ";" that the statement left unread.
    const TokenList unread = outcome.unread();
    for (std::size_t k = 0; k + 1 < unread.size(); ++k) {
        facts.unreadText.emplace_back(unread[k]);
    }
    facts.unread.assign(facts.unreadText.begin(), facts.unreadText.end());
    facts.after = catalogShapes(engine);
}

namespace {

// Whether the token is a type with its length, as VARCHAR(10), whose parentheses belong to it.
bool isTypeWithLength(std::string_view token) {
    const std::size_t open = token.find('(');
    if (open == 0 || open == std::string_view::npos || token.back() != ')') {
        return false;
    }
    const auto letter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
    const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    const std::string_view length = token.substr(open + 1, token.size() - open - 2);
    return std::all_of(token.begin(), token.begin() + static_cast<std::ptrdiff_t>(open), letter) &&
           std::all_of(length.begin(), length.end(), digit);
}

// The first token, as typed, that a parenthesis touches (`(grade`, `"90")`, `(3,`).
void parenthesisHints(const Tokens& t, std::vector<std::string>& out) {
    for (const std::string_view token : t) {
        if (token.size() > 1 && (token.front() == '(' || token.back() == ')') &&
            !isTypeWithLength(token)) {
            out.push_back(fill(hint::parenthesisTouching, {token, spacedOut(token)}));
            return;
        }
    }
}

// Near misses of the keywords of a query's forms (projet, slect), where a relation's name
// was read: the keyword meant.
void formNearHints(const HintFacts& facts, std::vector<std::string>& out) {
    for (const HintFacts::Missing& missing : facts.missing) {
        const std::string_view meant = nearWord(missing.name, forms);
        if (!meant.empty() && !isForm(lower(missing.name))) {
            out.push_back(fill(hint::keywordNear, {missing.name, meant}));
            return;
        }
    }
}

std::vector<std::string> statementHintsFor(const HintFacts& facts) {
    std::vector<std::string> out;
    const Tokens& t = facts.tokens;
    if (t.empty()) {
        out.push_back(fill(hint::emptyLine, {}));
        return out;
    }
    if (t.back() != ";") {
        if (!keywordHints(t, out, facts.showsSummary)) {
            const std::string_view last = t.back();
            // Where a ";" token stands before the last one, the line has one after all.
            const bool semicolonToken = std::find(t.begin(), t.end(), ";") != t.end();
            if (last.size() > 1 && last.back() == ';' && !semicolonToken) {
                out.push_back(fill(hint::semicolonJoined, {last, last.substr(0, last.size() - 1)}));
            } else {
                out.push_back(fill(hint::noSemicolon, {}));
            }
        }
        return out;
    }
    if (keywordHints(t, out, facts.showsSummary)) {
        return out;
    }
    parenthesisHints(t, out);
    formNearHints(facts, out);
    projectHints(facts, out);
    statementHints(facts, out);
    operandHints(facts, out);
    conditionHints(facts, out);
    missingHints(facts, out);
    renameHints(facts, out);
    return out;
}

constexpr std::string_view noBreak = "\u00a0";

// The text with each non-breaking space shown as \u00a0.
std::string noBreakShown(std::string_view text) {
    std::string result;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t next = std::min(text.find(noBreak, at), text.size());
        result.append(text.substr(at, next - at));
        if (next < text.size()) {
            result += "\\u00a0";
        }
        at = next + noBreak.size();
    }
    return result;
}

}  // namespace

std::vector<std::string> hintsFor(const HintFacts& facts) {
    std::vector<std::string> found = statementHintsFor(facts);
    std::vector<std::string> out;
    if (facts.line.find(noBreak) != std::string::npos) {
        const auto token = std::find_if(facts.tokens.begin(), facts.tokens.end(), [](auto t) {
            return t.find(noBreak) != std::string_view::npos;
        });
        out.push_back(fill(hint::noBreakSpace, {noBreakShown(*token)}));
    }
    for (const std::string& text : found) {
        // A hint that quotes the space would show a fix that looks as the line does.
        if (text.find(noBreak) == std::string::npos) {
            out.push_back(text);
        }
    }
    // At most two lines: the most specific hints come first.
    std::size_t lines = 0;
    std::size_t kept = 0;
    for (; kept < out.size(); ++kept) {
        lines += 1 + static_cast<std::size_t>(std::count(out[kept].begin(), out[kept].end(), '\n'));
        if (lines > 2) {
            break;
        }
    }
    out.resize(std::min(out.size(), std::max<std::size_t>(kept, 1)));
    return out;
}

void printHints(const std::vector<std::string>& hints, Output& output, bool visibleControls) {
    if (hints.empty()) {
        return;
    }
    output.flush();
    if (!output.atLineStart()) {
        std::cerr << '\n';
    }
    std::string scratch;
    for (const std::string& text : hints) {
        std::size_t start = 0;
        while (start <= text.size()) {
            const std::size_t end = std::min(text.find('\n', start), text.size());
            std::cerr << "hint: "
                      << shownText(std::string_view(text).substr(start, end - start),
                                   visibleControls, scratch)
                      << '\n';
            start = end + 1;
        }
    }
    std::cerr.flush();
}
