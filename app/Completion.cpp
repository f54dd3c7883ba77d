#include "app/Completion.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include "engine/DBEngine.h"
#include "language/Parser.h"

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

}  // namespace

std::vector<std::string> completions(std::string_view line, std::size_t start,
                                     std::string_view word, const DBEngine& engine) {
    start = std::min(start, line.size());
    const std::vector<std::string_view> before = tokenize(line.substr(0, start));
    std::vector<std::string> candidates;
    const auto add = [&](std::string_view candidate) {
        if (startsWith(candidate, word)) {
            candidates.emplace_back(candidate);
        }
    };
    const auto addRelations = [&] {
        for (const Relation& r : engine.catalog()) {
            add(r.getTableName());
        }
    };

    const std::size_t position = before.size();
    const std::string_view first = position > 0 ? before.front() : std::string_view();
    const std::string_view last = position > 0 ? before.back() : std::string_view();
    const bool isKeyword = std::find(keywords.begin(), keywords.end(), first) != keywords.end();
    // The word after UPDATE or CLOSE, after INSERT INTO and after DELETE FROM is a relation.
    const bool namesRelation = (position == 1 && (first == "UPDATE" || first == "CLOSE")) ||
                               (first == "INSERT" && position == 2 && last == "INTO") ||
                               (first == "DELETE" && position == 2);

    if (position == 0) {
        // A keyword typed in lower case is a common slip; Tab puts it right.
        for (std::string_view keyword : keywords) {
            if (startsWithIgnoringCase(keyword, word)) {
                candidates.emplace_back(keyword);
            }
        }
    } else if (position == 1 && !isKeyword) {
        add("<-");
    } else if (position == 1 && (first == "INSERT" || first == "CREATE" || first == "DELETE")) {
        add(first == "INSERT" ? "INTO" : first == "CREATE" ? "TABLE" : "FROM");
    } else if (position == 1 && (first == "OPEN" || first == "SAVE")) {
        for (const std::string& name : databaseFiles()) {
            add(name);
        }
    } else if (namesRelation) {
        addRelations();
    } else if (first == "INSERT" && position == 3) {
        add("VALUES");
    } else if (first == "INSERT" && position == 4 && last == "VALUES") {
        add("FROM");
    } else if (first == "INSERT" && position == 5 && last == "FROM") {
        add("RELATION");
    } else if (first == "UPDATE" && position == 2) {
        add("SET");
    } else if (first == "UPDATE" && last == ")") {
        add("WHERE");
    } else if (first == "CREATE") {
        if (last == ")") {
            add("PRIMARY");
        } else if (last == "PRIMARY") {
            add("KEY");
        }
    } else if (first != "OPEN" && first != "SAVE" && first != "EXIT") {
        // Inside an expression or a condition.
        addRelations();
        for (std::string_view op : operators) {
            add(op);
        }
        for (std::string_view token : tokenize(line)) {
            if (const Relation* named = engine.findRelation(token)) {
                for (const Attribute& a : named->attributeList()) {
                    add(a.getName());
                }
            }
        }
    }
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    return candidates;
}
