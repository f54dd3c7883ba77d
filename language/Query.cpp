// Conditions, query expressions and the assignment statement.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "engine/TupleSet.h"
#include "language/Parser.h"
#include "language/Syntax.h"
#include "storage/Console.h"

using syntax::drop;
using syntax::frontIs;
using syntax::isQuoted;
using syntax::reportIncomplete;

// ---------------------------------------------------------------------------------------------
// Conditions

namespace {

enum class ConditionShape { complete, incomplete, tooLong };

// Walks the condition's tokens the way evaluation will, without evaluating: every comparison
// reached must have its three tokens, and a connective must have a comparison after it. The
// walk depends only on the relation's attribute names, which every nested evaluation shares.
ConditionShape checkCondition(TokenList tokens, const Relation& relation) {
    int comparisons = 0;
    while (true) {
        if (tokens.size() < 3) {
            return ConditionShape::incomplete;
        }
        if (++comparisons > maxComparisons) {
            return ConditionShape::tooLong;
        }
        tokens = drop(tokens, 2);
        if (relation.isAttribute(tokens.front()) || isQuoted(tokens.front())) {
            tokens = drop(tokens);
        }
        if (frontIs(tokens, "&&") || frontIs(tokens, "||")) {
            tokens = drop(tokens);
            continue;
        }
        return ConditionShape::complete;
    }
}

// Reads a decimal number at the start of a text: blanks, an optional sign, digits. A text
// without digits reads as 0; a number beyond the 32-bit range reads as the nearest limit.
std::int32_t leadingNumber(std::string_view text) {
    // Most cells are plain digits of a few places.
    if (!text.empty() && text.size() <= 9) {
        std::int32_t value = 0;
        std::size_t i = 0;
        while (i < text.size() && static_cast<unsigned char>(text[i] - '0') < 10) {
            value = value * 10 + (text[i] - '0');
            ++i;
        }
        if (i == text.size()) {
            return value;
        }
    }
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                               text[i] == '\v' || text[i] == '\f' || text[i] == '\r')) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    constexpr std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        value = value * 10 + (text[i] - '0');
        if (value > limit) {
            value = limit;
        }
        ++i;
    }
    if (negative) {
        return static_cast<std::int32_t>(-value);
    }
    return value >= limit ? std::numeric_limits<std::int32_t>::max()
                          : static_cast<std::int32_t>(value);
}

enum class Op { eq, ne, ge, le, gt, lt, unknown };

Op operatorOf(std::string_view token) {
    if (token == "==") {
        return Op::eq;
    }
    if (token == "!=") {
        return Op::ne;
    }
    if (token == ">=") {
        return Op::ge;
    }
    if (token == "<=") {
        return Op::le;
    }
    if (token == ">") {
        return Op::gt;
    }
    if (token == "<") {
        return Op::lt;
    }
    return Op::unknown;
}

bool holds(Op op, std::int32_t left, std::int32_t right) {
    switch (op) {
        case Op::ge:
            return left >= right;
        case Op::le:
            return left <= right;
        case Op::gt:
            return left > right;
        case Op::lt:
            return left < right;
        default:
            return false;
    }
}

void requireInteger(const Attribute& attribute) {
    if (!attribute.isInteger()) {
        console::line("Attribute type is not an INTEGER.");
        console::endRun(1);
    }
}

// The tuples that a condition works on: all tuples of the relation it was given, or the
// positions of some of them, in the order in which they stand in the relation that the
// evaluation has built so far. Nested evaluations pass positions instead of copies of
// tuples; the result is copied out once.
using Rows = std::vector<std::size_t>;

struct RowSet {
    bool all = false;
    Rows rows;  // when not all

    static RowSet everything() { return RowSet{true, {}}; }
    static RowSet of(Rows rows) { return RowSet{false, std::move(rows)}; }
};

// Positions are gathered a block at a time without branches, then appended to the result,
// so no scratch of the input's size is written and the result takes only what survives.
constexpr std::size_t blockRows = 2048;

template <typename Test>
void gather(std::size_t from, std::size_t to, const std::size_t* rows, Rows& out, Test& passes) {
    std::size_t block[blockRows];
    while (from < to) {
        const std::size_t stop = std::min(to, from + blockRows);
        std::size_t count = 0;
        for (std::size_t k = from; k < stop; ++k) {
            const std::size_t row = rows != nullptr ? rows[k] : k;
            block[count] = row;
            count += passes(row) ? 1 : 0;
        }
        out.insert(out.end(), block, block + count);
        from = stop;
    }
}

// One comparison: the tuples of the input that pass, in their order. An input that nothing
// reads afterwards is thinned out where it stands.
template <typename Test>
RowSet filter(RowSet& input, bool keepInput, std::size_t tuples, Test&& passes) {
    if (input.all) {
        Rows kept;
        gather(0, tuples, nullptr, kept, passes);
        return RowSet::of(std::move(kept));
    }
    if (keepInput) {
        Rows kept;
        gather(0, input.rows.size(), input.rows.data(), kept, passes);
        return RowSet::of(std::move(kept));
    }
    Rows& rows = input.rows;
    std::size_t count = 0;
    for (const std::size_t row : rows) {
        rows[count] = row;
        count += passes(row) ? 1 : 0;
    }
    rows.resize(count);
    return RowSet::of(std::move(rows));
}

struct Evaluation {
    const Relation& relation;
    bool joinedByOr = false;
};

RowSet evaluateCondition(TokenList tokens, RowSet input, Evaluation& evaluation) {
    const Relation& relation = evaluation.relation;
    const std::string_view leftName = tokens[0];
    const Op op = operatorOf(tokens[1]);
    tokens = drop(tokens, 2);

    const std::size_t leftIndex = relation.findAttribute(leftName);
    if (leftIndex == Relation::npos) {
        console::out() << "Failure to return: the requested attribute does not exist.";
    }
    {
        std::string trace;
        for (std::string_view token : tokens) {
            trace.append(token);
            trace.push_back('\n');
        }
        console::write(trace);
    }

    const std::string_view rightToken = tokens.front();
    const std::size_t rightIndex = relation.findAttribute(rightToken);
    const bool rightIsAttribute = rightIndex != Relation::npos;
    const bool rightIsLiteral = !rightIsAttribute && isQuoted(rightToken);
    if (rightIsAttribute || rightIsLiteral) {
        tokens = drop(tokens);
    }
    const bool orFollows = frontIs(tokens, "||");
    const std::size_t tuples = relation.tupleCount();

    RowSet result;
    if ((rightIsAttribute || rightIsLiteral) && op != Op::unknown && leftIndex != Relation::npos) {
        const Attribute& left = relation.attributeList()[leftIndex];
        const CellColumn& cells = left.cells();
        const bool ordering = op != Op::eq && op != Op::ne;
        if (ordering) {
            requireInteger(left);
            if (rightIsAttribute) {
                requireInteger(relation.attributeList()[rightIndex]);
            }
        }
        if (rightIsAttribute) {
            const CellColumn& right = relation.attributeList()[rightIndex].cells();
            switch (op) {
                case Op::eq:
                    result = filter(input, orFollows, tuples,
                                    [&](std::size_t k) { return cells[k] == right[k]; });
                    break;
                case Op::ne:
                    result = filter(input, orFollows, tuples,
                                    [&](std::size_t k) { return cells[k] != right[k]; });
                    break;
                default:
                    result = filter(input, orFollows, tuples, [&](std::size_t k) {
                        return holds(op, leadingNumber(cells[k]), leadingNumber(right[k]));
                    });
                    break;
            }
        } else if (ordering) {
            // A literal reads as the same number for every tuple.
            const std::int32_t value = leadingNumber(syntax::unquote(rightToken));
            result = filter(input, orFollows, tuples, [&](std::size_t k) {
                return holds(op, leadingNumber(cells[k]), value);
            });
        } else {
            const std::string_view value = syntax::unquote(rightToken);
            if (op == Op::eq && input.all) {
                Rows found;
                cells.findEqual(value, found);
                result = RowSet::of(std::move(found));
            } else if (op == Op::eq) {
                result = filter(input, orFollows, tuples,
                                [&](std::size_t k) { return cells[k] == value; });
            } else {
                result = filter(input, orFollows, tuples,
                                [&](std::size_t k) { return cells[k] != value; });
            }
        }
    } else if (orFollows) {
        result = input;
    } else {
        // Nothing is compared, and no || reads the input again.
        std::swap(result, input);
    }

    if (frontIs(tokens, "&&")) {
        return evaluateCondition(drop(tokens), std::move(result), evaluation);
    }
    if (orFollows) {
        // The union of what this comparison kept and what the rest keeps of the same input:
        // first these tuples, then those of the rest that are equal to none before them.
        RowSet rest = evaluateCondition(drop(tokens), std::move(input), evaluation);
        evaluation.joinedByOr = true;
        if (result.all) {
            // Every tuple of the rest stands among these already.
            return result;
        }
        if (rest.all) {
            rest.rows.resize(tuples);
            for (std::size_t k = 0; k < tuples; ++k) {
                rest.rows[k] = k;
            }
        }
        const std::vector<char> fresh = newTuples(relation, result.rows, rest.rows);
        for (std::size_t k = 0; k < rest.rows.size(); ++k) {
            if (fresh[k] != 0) {
                result.rows.push_back(rest.rows[k]);
            }
        }
    }
    return result;
}

}  // namespace

std::optional<Relation> condition(TokenList tokens, const Relation& relation,
                                  [[maybe_unused]] DBEngine& engine) {
    switch (checkCondition(tokens, relation)) {
        case ConditionShape::incomplete:
            reportIncomplete();
            return std::nullopt;
        case ConditionShape::tooLong:
            console::line("Failure to evaluate: a condition may hold at most " +
                          std::to_string(maxComparisons) + " comparisons.");
            return std::nullopt;
        case ConditionShape::complete:
            break;
    }
    Evaluation evaluation{relation};
    const RowSet rows = evaluateCondition(tokens, RowSet::everything(), evaluation);
    Relation result = rows.all ? relation : relation.emptyCopy();
    if (!rows.all) {
        result.appendRows(relation, rows.rows);
    }
    if (evaluation.joinedByOr) {
        // As the union of relations names its result.
        result.setTableName("TEMP");
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Expressions

namespace {

ExpressionResult finish(TokenList rest, Relation relation) {
    return ExpressionResult{rest, std::move(relation), false};
}

ExpressionResult placeholder(TokenList rest) {
    return ExpressionResult{rest, Relation("TEMP")};
}

ExpressionResult failure() {
    return ExpressionResult{{}, Relation("TEMP"), true};
}

ExpressionResult incomplete() {
    reportIncomplete();
    return failure();
}

// Position of the first ")" in the list, or its size when there is none.
std::size_t closingParenthesis(TokenList tokens) {
    std::size_t end = 0;
    while (end < tokens.size() && tokens[end] != ")") {
        ++end;
    }
    return end;
}

std::vector<std::string> toNames(TokenList tokens) {
    return std::vector<std::string>(tokens.begin(), tokens.end());
}

ExpressionResult evaluate(TokenList w, DBEngine& engine, int depth);

ExpressionResult selectionForm(TokenList w, DBEngine& engine, int depth) {
    w = drop(w);
    if (!frontIs(w, "(")) {
        return placeholder(w);
    }
    w = drop(w);
    const std::size_t end = closingParenthesis(w);
    if (end == w.size()) {
        return incomplete();
    }
    const TokenList conditionTokens = w.first(end);
    w = drop(w, end + 1);
    if (w.empty()) {
        return placeholder(w);
    }
    if (const Relation* stored = engine.findRelation(w.front())) {
        std::optional<Relation> selected = condition(conditionTokens, *stored, engine);
        if (!selected) {
            return failure();
        }
        return finish(drop(w), std::move(*selected));
    }
    if (w.front() == "(") {
        ExpressionResult nested = evaluate(w, engine, depth + 1);
        if (nested.failed) {
            return nested;
        }
        std::optional<Relation> selected = condition(conditionTokens, nested.relation, engine);
        if (!selected) {
            return failure();
        }
        return finish(drop(w), std::move(*selected));
    }
    return placeholder(w);
}

ExpressionResult projectionForm(TokenList w, DBEngine& engine, int depth) {
    w = drop(w);
    if (!frontIs(w, "(")) {
        console::line("Projection syntax incorrect.");
        console::endRun(1);
    }
    w = drop(w);
    const std::size_t end = closingParenthesis(w);
    if (end == w.size()) {
        return incomplete();
    }
    const std::vector<std::string> names = toNames(w.first(end));
    w = drop(w, end + 1);
    if (w.empty()) {
        return placeholder(w);
    }
    if (const Relation* stored = engine.findRelation(w.front())) {
        return finish(drop(w), engine.projection(names, *stored));
    }
    if (w.front() == "(") {
        ExpressionResult nested = evaluate(w, engine, depth + 1);
        if (nested.failed) {
            return nested;
        }
        return finish(nested.rest, engine.projection(names, nested.relation));
    }
    return placeholder(w);
}

ExpressionResult renameForm(TokenList w, DBEngine& engine, int depth) {
    w = drop(w);
    if (!frontIs(w, "(")) {
        console::line("Rename syntax incorrect.");
        console::endRun(1);
    }
    w = drop(w);
    std::vector<std::string> names;
    while (true) {
        if (w.empty()) {
            return incomplete();
        }
        if (w.front() == ")") {
            break;
        }
        // One "," is skipped before each name.
        if (w.front() == ",") {
            w = drop(w);
            if (w.empty()) {
                return incomplete();
            }
        }
        names.emplace_back(w.front());
        w = drop(w);
    }
    w = drop(w);
    if (w.empty()) {
        return placeholder(w);
    }
    if (Relation* stored = engine.findRelation(w.front())) {
        // The stored relation itself is renamed.
        Relation renamed = engine.rename(names, *stored);
        return finish(drop(w), std::move(renamed));
    }
    if (w.front() == "(") {
        w = drop(w);
        // The nested expression stands inside the group just opened, and may open one itself.
        ExpressionResult nested = evaluate(w, engine, depth + 1 + (frontIs(w, "(") ? 1 : 0));
        if (nested.failed) {
            return nested;
        }
        w = drop(w);
        Relation renamed = engine.rename(names, nested.relation);
        return finish(w, std::move(renamed));
    }
    return placeholder(w);
}

ExpressionResult twoOperandForm(TokenList w, DBEngine& engine, int depth) {
    // Evaluating the right operand never changes the catalog, so the left operand can be
    // read where it is stored.
    const Relation* left = engine.findRelation(w.front());
    if (left != nullptr) {
        w = drop(w);
    } else {
        w = drop(w);  // the "(" of a group
        // A group needs its first name and at least one token after it; the statement's last
        // token cannot be both.
        if (w.size() < 2) {
            return incomplete();
        }
        left = &engine.getTableFromName(w.front());
        w = drop(w);
    }
    if (w.empty()) {
        return incomplete();
    }
    const std::string_view op = w.front();
    if (op != "+" && op != "-" && op != "*") {
        return placeholder(w);
    }
    w = drop(w);
    if (w.empty()) {
        return incomplete();
    }
    Relation nestedRelation("TEMP");
    const Relation* right = engine.findRelation(w.front());
    if (right == nullptr) {
        if (w.front() != "(") {
            return placeholder(w);
        }
        ExpressionResult nested = evaluate(w, engine, depth + 1);
        if (nested.failed) {
            return nested;
        }
        nestedRelation = std::move(nested.relation);
        right = &nestedRelation;
    }
    if (op == "+") {
        return finish(w, engine.setUnion(*left, *right));
    }
    if (op == "-") {
        return finish(w, engine.setDiff(*left, *right));
    }
    return finish(w, engine.crossProduct(*left, *right));
}

ExpressionResult evaluate(TokenList w, DBEngine& engine, int depth) {
    if (depth > maxNesting) {
        console::line("Failure to evaluate: groups nest more than " + std::to_string(maxNesting) +
                      " levels deep.");
        return failure();
    }
    if (w.empty()) {
        return incomplete();
    }
    const std::string_view front = w.front();
    if (front == "select") {
        return selectionForm(w, engine, depth);
    }
    if (front == "project") {
        return projectionForm(w, engine, depth);
    }
    if (front == "rename") {
        return renameForm(w, engine, depth);
    }
    if (front == "(" || engine.isRelation(front)) {
        return twoOperandForm(w, engine, depth);
    }
    return placeholder(w);
}

}  // namespace

// The depth counts the groups open at the front of the list, a group that begins there included.
ExpressionResult expression(TokenList tokens, DBEngine& engine) {
    return evaluate(tokens, engine, frontIs(tokens, "(") ? 1 : 0);
}

TokenList query(TokenList tokens, DBEngine& engine) {
    const PRelation target(std::string(tokens.front()));
    ExpressionResult result = expression(drop(tokens, 2), engine);
    if (result.failed) {
        return result.rest;
    }
    result.relation.setTableName(target.getName());
    engine.createTable(std::move(result.relation));
    return result.rest;
}
