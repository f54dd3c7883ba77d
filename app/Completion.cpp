#include "app/Completion.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include "engine/DBEngine.h"
#include "language/Tokens.h"

namespace {

constexpr std::array<std::string_view, 9> keywords = {
    "CLOSE", "CREATE", "DELETE", "EXIT", "INSERT", "OPEN", "SAVE", "SHOW", "UPDATE"};
constexpr std::array<std::string_view, 3> operators = {"project", "rename", "select"};

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (upper(text[i]) != upper(prefix[i])) {
            return false;
        }
    }
    return true;
}

// The names of the database files (NAME.txt) in the working directory.
std::vector<std::string> databaseFiles() {
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(".", error), end; !error && it != end;
         it.increment(error)) {
        const std::filesystem::path& path = it->path();
        if (path.extension() == ".txt" && it->is_regular_file(error)) {
            names.push_back(path.stem().string());
        }
    }
    return names;
}

// Whether the text, put in the line, is one token as typed: no blank splits it, and no
// control character would act as a key of the line editor or drive the terminal.
bool insertable(std::string_view text) {
    return !text.empty() && std::none_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= ' ' || byte == 0x7F;
    });
}

// What Tab offers, kept when it begins with the word typed so far; a name that cannot be put
// in the line as one token (a file name with a blank) is left out.
class Candidates {
  public:
    explicit Candidates(std::string_view word) : word_(word) {}

    void add(std::string_view candidate) {
        if (startsWith(candidate, word_) && insertable(candidate)) {
            words_.emplace_back(candidate);
        }
    }

    // Kept when it begins with the word typed in any case.
    void addIgnoringCase(std::string_view candidate) {
        if (startsWithIgnoringCase(candidate, word_)) {
            words_.emplace_back(candidate);
        }
    }

    void addRelations(const DBEngine& engine) {
        for (const Relation& r : engine.catalog()) {
            add(r.getTableName());
        }
    }

    // Sorted, without repeats.
    std::vector<std::string> take() {
        std::sort(words_.begin(), words_.end());
        words_.erase(std::unique(words_.begin(), words_.end()), words_.end());
        return std::move(words_);
    }

  private:
    std::string_view word_;
    std::vector<std::string> words_;
};

// Where the word stands in its statement: how many tokens come before it, the first and the
// last of them.
struct Place {
    explicit Place(const std::vector<std::string_view>& before)
        : position(before.size()),
          first(before.empty() ? std::string_view() : before.front()),
          last(before.empty() ? std::string_view() : before.back()) {}
    std::size_t position;
    std::string_view first;
    std::string_view last;
};

bool isStatementKeyword(std::string_view token) {
    return std::find(keywords.begin(), keywords.end(), token) != keywords.end();
}

// A keyword that the grammar of a statement puts after its first token: at `position` (0 for
// any) after `last` (empty for any).
struct FollowingKeyword {
    std::string_view first;
    std::size_t position;
    std::string_view last;
    std::string_view keyword;
};

constexpr std::array<FollowingKeyword, 10> followingKeywords = {{
    {"INSERT", 1, {}, "INTO"},
    {"CREATE", 1, {}, "TABLE"},
    {"DELETE", 1, {}, "FROM"},
    {"INSERT", 3, {}, "VALUES"},
    {"INSERT", 4, "VALUES", "FROM"},
    {"INSERT", 5, "FROM", "RELATION"},
    {"UPDATE", 2, {}, "SET"},
    {"UPDATE", 0, ")", "WHERE"},
    {"CREATE", 0, ")", "PRIMARY"},
    {"CREATE", 0, "PRIMARY", "KEY"},
}};

const FollowingKeyword* followingKeyword(const Place& place) {
    for (const FollowingKeyword& rule : followingKeywords) {
        if (rule.first == place.first && (rule.position == 0 || rule.position == place.position) &&
            (rule.last.empty() || rule.last == place.last)) {
            return &rule;
        }
    }
    return nullptr;
}

// The word after UPDATE or CLOSE, after INSERT INTO and after DELETE FROM is a relation.
bool namesRelation(const Place& place) {
    if (place.position == 1) {
        return place.first == "UPDATE" || place.first == "CLOSE";
    }
    return place.position == 2 &&
           ((place.first == "INSERT" && place.last == "INTO") || place.first == "DELETE");
}

// Whether the word stands inside an expression or a condition: not in a statement whose
// words are all keywords and names (CREATE, OPEN, SAVE, EXIT).
bool inExpression(const Place& place) {
    return place.first != "OPEN" && place.first != "SAVE" && place.first != "EXIT" &&
           place.first != "CREATE";
}

// Relations, the operators, and the attributes of every relation named on the line.
void addExpressionWords(Candidates& candidates, std::string_view line, const DBEngine& engine) {
    candidates.addRelations(engine);
    for (std::string_view op : operators) {
        candidates.add(op);
    }
    for (std::string_view token : tokenize(line)) {
        if (const Relation* named = engine.findRelation(token)) {
            for (const Attribute& a : named->attributeList()) {
                candidates.add(a.getName());
            }
        }
    }
}

}  // namespace

std::vector<std::string> completions(std::string_view line, std::size_t start,
                                     std::string_view word, const DBEngine& engine) {
    start = std::min(start, line.size());
    const Place place(tokenize(line.substr(0, start)));
    Candidates candidates(word);
    if (place.position == 0) {
        // A keyword typed in lower case is a common slip; Tab puts it right.
        for (std::string_view keyword : keywords) {
            candidates.addIgnoringCase(keyword);
        }
    } else if (place.position == 1 && !isStatementKeyword(place.first)) {
        candidates.add("<-");
    } else if (const FollowingKeyword* rule = followingKeyword(place)) {
        candidates.add(rule->keyword);
    } else if (place.position == 1 && (place.first == "OPEN" || place.first == "SAVE")) {
        for (const std::string& name : databaseFiles()) {
            candidates.add(name);
        }
    } else if (namesRelation(place)) {
        candidates.addRelations(engine);
    } else if (inExpression(place)) {
        addExpressionWords(candidates, line, engine);
    }
    return candidates.take();
}
