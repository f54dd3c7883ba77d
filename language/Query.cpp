#include "language/Query.h"

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "language/Condition.h"
#include "language/Notes.h"
#include "language/ParseRecords.h"
#include "language/Syntax.h"
#include "storage/Console.h"
#include "storage/Messages.h"

using syntax::drop;
using syntax::frontIs;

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
    syntax::reportIncomplete();
    return failure();
}

std::vector<std::string> toNames(TokenList tokens) {
    return std::vector<std::string>(tokens.begin(), tokens.end());
}

ExpressionResult evaluate(TokenList w, DBEngine& engine, int depth);

// Where a group's expression is read from. Intended: rename reads it from after the group's
// "(" and counts a "(" there as one more level; select, project and the right operand of an
// operator read it from the "(" itself, as a group.
enum class GroupEntry { atParenthesis, inside };

// The operand at the front of `w`: a stored relation's name, or a group that is evaluated one
// level deeper; neither for any other token or none.
struct Operand {
    Relation* stored = nullptr;
    std::optional<ExpressionResult> group;

    bool found() const { return stored != nullptr || group.has_value(); }
    bool failed() const { return group.has_value() && group->failed; }
    Relation& relation() { return stored != nullptr ? *stored : group->relation; }
};

Operand operandAt(TokenList w, DBEngine& engine, int depth, GroupEntry entry) {
    Operand operand;
    if (w.empty()) {
        return operand;
    }
    operand.stored = engine.findRelation(w.front());
    if (operand.stored == nullptr && w.front() == "(") {
        if (entry == GroupEntry::inside) {
            w = drop(w);
            operand.group = evaluate(w, engine, depth + 1 + (frontIs(w, "(") ? 1 : 0));
        } else {
            operand.group = evaluate(w, engine, depth + 1);
        }
    }
    return operand;
}

// What a form gives back in place of its result when its operand is no relation to work on:
// the placeholder when there is no operand, or what a failed group gave. Nothing when the
// operand can be used.
std::optional<ExpressionResult> unusable(Operand& operand, TokenList w) {
    if (!operand.found()) {
        notes::missingRelation(w.empty() ? "" : w.front(), notes::Fallback::emptyTemp);
        return placeholder(w);
    }
    if (operand.failed()) {
        return std::move(*operand.group);
    }
    return std::nullopt;
}

ExpressionResult selectionForm(TokenList w, DBEngine& engine, int depth) {
    w = drop(w);
    if (!frontIs(w, "(")) {
        return placeholder(w);
    }
    const std::optional<syntax::Enclosed> list = syntax::upToClose(drop(w));
    if (!list) {
        return failure();
    }
    const TokenList conditionTokens = list->inside;
    w = list->after;
    Operand operand = operandAt(w, engine, depth, GroupEntry::atParenthesis);
    if (std::optional<ExpressionResult> instead = unusable(operand, w)) {
        return std::move(*instead);
    }
    std::optional<Relation> selected = condition(conditionTokens, operand.relation());
    if (!selected) {
        return failure();
    }
    // Intended: the rest given back skips only the operand's first token, also when that is a
    // group's "(", where project gives back what follows the group. Nothing reads either rest.
    return finish(drop(w), std::move(*selected));
}

ExpressionResult projectionForm(TokenList w, DBEngine& engine, int depth) {
    w = drop(w);
    if (!frontIs(w, "(")) {
        message::print(message::projectionSyntax);
        console::endRun(1);
    }
    const std::optional<syntax::Enclosed> list = syntax::upToClose(drop(w));
    if (!list) {
        return failure();
    }
    const std::vector<std::string> names = toNames(list->inside);
    w = list->after;
    Operand operand = operandAt(w, engine, depth, GroupEntry::atParenthesis);
    if (std::optional<ExpressionResult> instead = unusable(operand, w)) {
        return std::move(*instead);
    }
    return finish(operand.stored != nullptr ? drop(w) : operand.group->rest,
                  engine.projection(names, operand.relation()));
}

// The names of rename's list, from after its "(" up to and past the ")"; nothing when the
// statement ends first (its message has then been printed).
std::optional<std::vector<std::string>> renameList(TokenList& w) {
    std::vector<std::string> names;
    const std::optional<TokenList> rest =
        syntax::readList(w, [&](TokenList at) -> std::optional<TokenList> {
            // One "," is skipped before each name.
            if (at.front() == ",") {
                at = drop(at);
                if (at.empty()) {
                    syntax::reportIncomplete();
                    return std::nullopt;
                }
            }
            names.emplace_back(at.front());
            return drop(at);
        });
    if (!rest) {
        return std::nullopt;
    }
    w = *rest;
    return names;
}

ExpressionResult renameForm(TokenList w, DBEngine& engine, int depth) {
    w = drop(w);
    if (!frontIs(w, "(")) {
        message::print(message::renameSyntax);
        console::endRun(1);
    }
    w = drop(w);
    const std::optional<std::vector<std::string>> names = renameList(w);
    if (!names) {
        return failure();
    }
    Operand operand = operandAt(w, engine, depth, GroupEntry::inside);
    if (std::optional<ExpressionResult> instead = unusable(operand, w)) {
        return std::move(*instead);
    }
    // A stored relation is itself renamed.
    Relation renamed = engine.rename(*names, operand.relation());
    return finish(operand.stored != nullptr ? drop(w) : drop(w, 2), std::move(renamed));
}

ExpressionResult twoOperandForm(TokenList w, DBEngine& engine, int depth) {
    // Evaluating the right operand never changes the catalog, so the left operand can be
    // read where it is stored.
    const Relation* left = engine.findRelation(w.front());
    if (left != nullptr) {
        w = drop(w);
    } else {
        // Intended: a group as the left operand is not evaluated; its first name is looked up
        // (a missing one says so, and the first relation in memory is used).
        w = drop(w);  // the "(" of a group
        // A group needs its first name and at least one token after it; the statement's last
        // token cannot be both.
        if (w.size() < 2) {
            return incomplete();
        }
        if (notes::listening() && !engine.isRelation(w.front())) {
            notes::missingRelation(w.front(), notes::Fallback::firstRelation);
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
    Operand right = operandAt(w, engine, depth, GroupEntry::atParenthesis);
    if (std::optional<ExpressionResult> instead = unusable(right, w)) {
        return std::move(*instead);
    }
    if (op == "+") {
        return finish(w, engine.setUnion(*left, right.relation()));
    }
    if (op == "-") {
        return finish(w, engine.setDiff(*left, right.relation()));
    }
    return finish(w, engine.crossProduct(*left, right.relation()));
}

ExpressionResult evaluate(TokenList w, DBEngine& engine, int depth) {
    if (depth > maxNesting) {
        message::print(message::nestedTooDeep);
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
    notes::missingRelation(front, notes::Fallback::emptyTemp);
    return placeholder(w);
}

}  // namespace

// The depth counts the groups open at the front of the list, a group that begins there included.
ExpressionResult expression(TokenList tokens, DBEngine& engine) {
    return evaluate(tokens, engine, frontIs(tokens, "(") ? 1 : 0);
}

TokenList query(TokenList tokens, DBEngine& engine) {
    // The line was dispatched here for its "<-" as second token.
    assert(tokens.size() > 1 && tokens[1] == "<-");
    const PRelation target(std::string(tokens.front()));
    ExpressionResult result = expression(drop(tokens, 2), engine);
    if (result.failed) {
        return result.rest;
    }
    result.relation.setTableName(target.getName());
    engine.createTable(std::move(result.relation));
    return result.rest;
}
