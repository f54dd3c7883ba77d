#include "language/Query.h"

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "language/Condition.h"
#include "language/ParseRecords.h"
#include "language/Syntax.h"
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

ExpressionResult incomplete(const Statement& statement) {
    syntax::reportIncomplete(statement.outcome);
    return failure();
}

// A form that ends the run: its message noted, the run ended, evaluation stopped.
ExpressionResult endsRun(const Statement& statement, const Note& note) {
    statement.note(note);
    statement.outcome.endRun();
    return failure();
}

std::vector<std::string> toNames(TokenList tokens) {
    return std::vector<std::string>(tokens.begin(), tokens.end());
}

ExpressionResult evaluate(TokenList w, DBEngine& engine, const Statement& statement, int depth);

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

Operand operandAt(TokenList w, DBEngine& engine, const Statement& statement, int depth,
                  GroupEntry entry) {
    Operand operand;
    if (w.empty()) {
        return operand;
    }
    operand.stored = engine.findRelation(w.front());
    if (operand.stored == nullptr && w.front() == "(") {
        if (entry == GroupEntry::inside) {
            w = drop(w);
            operand.group = evaluate(w, engine, statement, depth + 1 + (frontIs(w, "(") ? 1 : 0));
        } else {
            operand.group = evaluate(w, engine, statement, depth + 1);
        }
    }
    return operand;
}

// What a form gives back in place of its result when its operand is no relation to work on:
// the placeholder when there is no operand, or what a failed group gave. Nothing when the
// operand can be used.
std::optional<ExpressionResult> unusable(Operand& operand, TokenList w,
                                         const Statement& statement) {
    if (!operand.found()) {
        // Silent: an empty TEMP stands for the operand that is not there.
        statement.note(Note{.fallback = Fallback::emptyTemp,
                            .fault = Fault::notARelation,
                            .token = w.empty() ? std::string_view{} : w.front()});
        return placeholder(w);
    }
    if (operand.failed()) {
        return std::move(*operand.group);
    }
    return std::nullopt;
}

// Notes, silently, a group that starts with a form or "(" where `form` reads a name.
void noteGroupOperand(TokenList w, std::string_view form, const DBEngine& engine,
                      const Statement& statement) {
    if (w.size() > 2 && w.front() == "(" && engine.findRelation(w.front()) == nullptr &&
        (w[1] == "select" || w[1] == "project" || w[1] == "rename" || w[1] == "(")) {
        statement.note(Note{.fault = Fault::groupOperand, .token = w[1], .attribute = form});
    }
}

// What the grammar reads of an expression, apart from evaluating it: the tokens after it. The
// tokens end with the statement's ";", which none of these passes.

// After the balanced group at the front (its "("): past its ")", or at the ";" when it is
// not closed.
TokenList afterGroup(TokenList w) {
    int depth = 0;
    for (std::size_t i = 0; i + 1 < w.size(); ++i) {
        if (w[i] == "(") {
            ++depth;
        } else if (w[i] == ")" && --depth == 0) {
            return w.subspan(i + 1);
        }
    }
    return w.last(1);
}

// One token less, but never the ";".
TokenList dropOne(TokenList w) {
    return w.size() > 1 ? drop(w) : w;
}

bool isFormKeyword(std::string_view token) {
    return token == "select" || token == "project" || token == "rename";
}

bool isOperatorToken(std::string_view token) {
    return token == "+" || token == "-" || token == "*";
}

// After a form (its keyword at the front): its list up to the first ")", then a name or a
// group.
TokenList afterForm(TokenList w) {
    w = dropOne(w);
    if (w.size() < 2 || w.front() != "(") {
        return w;
    }
    while (w.size() > 1 && w.front() != ")") {
        w = drop(w);
    }
    w = dropOne(w);
    if (w.size() > 1 && w.front() == "(") {
        return afterGroup(w);
    }
    return dropOne(w);
}

// After an operand: a group, a form or a name.
TokenList afterOperand(TokenList w) {
    if (w.size() < 2) {
        return w;
    }
    if (w.front() == "(") {
        return afterGroup(w);
    }
    return isFormKeyword(w.front()) ? afterForm(w) : drop(w);
}

// After the expression: a form; or a name, or a group's "(" and first name, then an operator
// and its operand.
TokenList afterExpression(TokenList w) {
    if (w.size() < 2) {
        return w;
    }
    if (isFormKeyword(w.front())) {
        return afterForm(w);
    }
    w = w.front() == "(" ? dropOne(dropOne(w)) : drop(w);
    if (w.size() > 1 && isOperatorToken(w.front())) {
        return afterOperand(drop(w));
    }
    return w;
}

ExpressionResult selectionForm(TokenList w, DBEngine& engine, const Statement& statement,
                               int depth) {
    w = drop(w);
    if (!frontIs(w, "(")) {
        return placeholder(w);
    }
    const std::optional<syntax::Enclosed> list = syntax::upToClose(drop(w), statement.outcome);
    if (!list) {
        return failure();
    }
    const TokenList conditionTokens = list->inside;
    w = list->after;
    noteGroupOperand(w, "select", engine, statement);
    Operand operand = operandAt(w, engine, statement, depth, GroupEntry::atParenthesis);
    if (std::optional<ExpressionResult> instead = unusable(operand, w, statement)) {
        return std::move(*instead);
    }
    std::optional<Relation> selected =
        condition(conditionTokens, operand.relation(), statement, engine.tupleHashing(),
                  operand.stored != nullptr ? w.front() : std::string_view{});
    if (!selected) {
        return failure();
    }
    // Intended: the rest given back skips only the operand's first token, also when that is a
    // group's "(", where project gives back what follows the group. Nothing reads either rest.
    return finish(drop(w), std::move(*selected));
}

// Notes, silently, each name of project's list that the operand lacks (the projection left it
// out); its commas are no names.
void noteProjectMissing(TokenList names, const Relation& operand, std::size_t kept,
                        std::string_view operandName, const Statement& statement) {
    for (const std::string_view name : names) {
        if (name != "," && !operand.isAttribute(name)) {
            statement.note(Note{.number = kept,
                                .fault = Fault::projectMissing,
                                .token = name,
                                .other = operandName});
        }
    }
}

ExpressionResult projectionForm(TokenList w, DBEngine& engine, const Statement& statement,
                                int depth) {
    w = drop(w);
    if (!frontIs(w, "(")) {
        return endsRun(statement, Note{.message = &message::projectionSyntax,
                                       .fault = Fault::syntax,
                                       .token = w.empty() ? std::string_view{} : w.front()});
    }
    const std::optional<syntax::Enclosed> list = syntax::upToClose(drop(w), statement.outcome);
    if (!list) {
        return failure();
    }
    const std::vector<std::string> names = toNames(list->inside);
    w = list->after;
    noteGroupOperand(w, "project", engine, statement);
    Operand operand = operandAt(w, engine, statement, depth, GroupEntry::atParenthesis);
    if (std::optional<ExpressionResult> instead = unusable(operand, w, statement)) {
        return std::move(*instead);
    }
    Relation projected = engine.projection(names, operand.relation());
    noteProjectMissing(list->inside, operand.relation(), projected.attributeCount(),
                       operand.stored != nullptr ? w.front() : std::string_view{}, statement);
    return finish(operand.stored != nullptr ? drop(w) : operand.group->rest, std::move(projected));
}

// The names of rename's list, from after its "(" up to and past the ")"; nothing when the
// statement ends first (its message has then been noted).
std::optional<std::vector<std::string>> renameList(TokenList& w, Outcome& outcome) {
    std::vector<std::string> names;
    const std::optional<TokenList> rest =
        syntax::readList(w, outcome, [&](TokenList at) -> std::optional<TokenList> {
            // One "," is skipped before each name.
            if (at.front() == ",") {
                at = drop(at);
                if (at.empty()) {
                    syntax::reportIncomplete(outcome);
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

ExpressionResult renameForm(TokenList w, DBEngine& engine, const Statement& statement, int depth) {
    w = drop(w);
    if (!frontIs(w, "(")) {
        return endsRun(statement, Note{.message = &message::renameSyntax,
                                       .fault = Fault::syntax,
                                       .token = w.empty() ? std::string_view{} : w.front()});
    }
    w = drop(w);
    const std::optional<std::vector<std::string>> names = renameList(w, statement.outcome);
    if (!names) {
        return failure();
    }
    Operand operand = operandAt(w, engine, statement, depth, GroupEntry::inside);
    if (std::optional<ExpressionResult> instead = unusable(operand, w, statement)) {
        return std::move(*instead);
    }
    // A stored relation is itself renamed.
    const std::vector<std::string> before = operand.stored != nullptr
                                                ? operand.relation().getAttributeNames()
                                                : std::vector<std::string>();
    Failure failed;
    Relation renamed = engine.rename(*names, operand.relation(), &failed);
    if (failed) {
        statement.outcome.note(
            failed, Note{.fault = Fault::shape, .relation = operand.relation().getTableName()});
        statement.outcome.endRun();
        return failure();
    }
    if (operand.stored != nullptr && renamed.getAttributeNames() != before) {
        statement.note(Note{.fault = Fault::renamedStored, .token = w.front()});
    }
    return finish(operand.stored != nullptr ? drop(w) : drop(w, 2), std::move(renamed));
}

ExpressionResult twoOperandForm(TokenList w, DBEngine& engine, const Statement& statement,
                                int depth) {
    // Evaluating the right operand never changes the catalog, so the left operand can be
    // read where it is stored.
    const Relation* left = engine.findRelation(w.front());
    std::string_view leftName = w.front();
    const bool leftStored = left != nullptr;
    if (left != nullptr) {
        w = drop(w);
    } else {
        // Intended: a group as the left operand is not evaluated; its first name is looked up
        // (a missing one says so, and the first relation in memory is used).
        w = drop(w);  // the "(" of a group
        // A group needs its first name and at least one token after it; the statement's last
        // token cannot be both.
        if (w.size() < 2) {
            return incomplete(statement);
        }
        Failure missing;
        leftName = w.front();
        left = &engine.getTableFromName(w.front(), &missing);
        statement.outcome.note(missing, Note{.fault = Fault::notARelation, .token = w.front()});
        w = drop(w);
    }
    if (w.empty()) {
        return incomplete(statement);
    }
    const std::string_view op = w.front();
    if (op != "+" && op != "-" && op != "*") {
        // Silent: a name with no operator after it stands for an empty TEMP.
        statement.note(Note{.fault = Fault::bareName, .token = leftName});
        return placeholder(w);
    }
    w = drop(w);
    if (w.empty()) {
        return incomplete(statement);
    }
    Operand right = operandAt(w, engine, statement, depth, GroupEntry::atParenthesis);
    if (std::optional<ExpressionResult> instead = unusable(right, w, statement)) {
        return std::move(*instead);
    }
    if (op == "+" || op == "-") {
        Failure incompatible;
        Relation result = op == "+" ? engine.setUnion(*left, right.relation(), &incompatible)
                                    : engine.setDiff(*left, right.relation(), &incompatible);
        statement.outcome.note(incompatible, Note{.fault = Fault::shape,
                                                  .relation = left->getTableName(),
                                                  .other = right.relation().getTableName()});
        if (incompatible && leftStored && right.stored != nullptr) {
            // Silent: the operands as typed, for an explanation.
            statement.note(Note{.fault = Fault::incompatibleOperands,
                                .token = leftName,
                                .attribute = op,
                                .other = w.front()});
        }
        return finish(w, std::move(result));
    }
    return finish(w, engine.crossProduct(*left, right.relation()));
}

ExpressionResult evaluate(TokenList w, DBEngine& engine, const Statement& statement, int depth) {
    if (depth > maxNesting) {
        statement.note(Note{.message = &message::nestedTooDeep, .fault = Fault::limit});
        return failure();
    }
    if (w.empty()) {
        return incomplete(statement);
    }
    const std::string_view front = w.front();
    if (front == "select") {
        return selectionForm(w, engine, statement, depth);
    }
    if (front == "project") {
        return projectionForm(w, engine, statement, depth);
    }
    if (front == "rename") {
        return renameForm(w, engine, statement, depth);
    }
    if (front == "(" || engine.isRelation(front)) {
        return twoOperandForm(w, engine, statement, depth);
    }
    // Silent: an empty TEMP stands for a form that is none of these.
    statement.note(
        Note{.fallback = Fallback::emptyTemp, .fault = Fault::notARelation, .token = front});
    return placeholder(w);
}

}  // namespace

// The depth counts the groups open at the front of the list, a group that begins there included.
// The rest it gives back is what the grammar leaves of the tokens after the expression.
ExpressionResult expression(TokenList tokens, DBEngine& engine, const Statement& statement) {
    ExpressionResult result = evaluate(tokens, engine, statement, frontIs(tokens, "(") ? 1 : 0);
    const TokenList rest = afterExpression(tokens);
    if (frontIs(tokens, "(") && rest.size() < tokens.size()) {
        // Silent: the text read of a left group, from its "(" to the end of the last token read.
        const std::string_view last = tokens[tokens.size() - rest.size() - 1];
        const auto length = static_cast<std::size_t>(last.data() + last.size() - tokens[0].data());
        statement.note(
            Note{.fault = Fault::leftGroup, .token = std::string_view(tokens[0].data(), length)});
    }
    result.rest = rest;
    return result;
}

namespace {

// The text of the line after its first token (" <- expression ;").
std::string afterTarget(std::string_view line, TokenList tokens) {
    const std::string_view target = tokens.front();
    if (!line.empty() && target.data() >= line.data() &&
        target.data() + target.size() <= line.data() + line.size()) {
        return std::string(
            line.substr(static_cast<std::size_t>(target.data() - line.data()) + target.size()));
    }
    std::string rest;
    for (const std::string_view token : tokens.subspan(1)) {
        rest += ' ';
        rest += token;
    }
    return rest;
}

// Where a name holds one relation: the lines that replay an assignment to a name in use as it
// ran (its expression read the catalog with the old relation in it, then the result took the
// old one's place), whichever rule the replay follows. The log keeps them in place of the
// line, so that a database file gives back what memory holds:
// - the old relation closed, then the line, when the expression cannot have read it (no token
//   is the name, and no lookup fell back to the first relation of the catalog);
// - else the line with a spare name as its target, the old relation closed, the result copied
//   under the name (its union with itself: the same attributes and tuples), the spare closed.
// A CLOSE is logged after a blank, so that SAVE keeps it.
std::vector<std::string> replacementLines(std::string_view line, TokenList tokens,
                                          const DBEngine& engine, const Outcome& outcome) {
    const std::string target(tokens.front());
    const std::string rest = afterTarget(line, tokens);
    bool readsTarget = false;
    for (const std::string_view token : tokens.subspan(2)) {
        readsTarget = readsTarget || token == target;
    }
    for (const Note& note : outcome.notes()) {
        readsTarget = readsTarget || note.fallback == Fallback::firstRelation;
    }
    if (!readsTarget) {
        return {" CLOSE " + target + " ;", target + rest};
    }
    std::string spare = target + ".new";
    for (int n = 2; engine.isRelation(spare); ++n) {
        spare = target + ".new" + std::to_string(n);
    }
    return {spare + rest, " CLOSE " + target + " ;", target + " <- " + spare + " + " + spare + " ;",
            " CLOSE " + spare + " ;"};
}

}  // namespace

TokenList query(TokenList tokens, DBEngine& engine, const Statement& statement) {
    // The line was dispatched here for its "<-" as second token.
    assert(tokens.size() > 1 && tokens[1] == "<-");
    const PRelation target(std::string(tokens.front()));
    ExpressionResult result = expression(drop(tokens, 2), engine, statement);
    if (result.failed) {
        return result.rest;
    }
    result.relation.setTableName(target.getName());
    if (statement.run.oneRelationPerName && engine.isRelation(target.getName())) {
        engine.replaceLastCommand(
            statement.line, replacementLines(statement.line, tokens, engine, statement.outcome));
        engine.replaceTable(std::move(result.relation));
        statement.note(Note{.fault = Fault::replaced, .token = tokens.front()});
        return result.rest;
    }
    engine.createTable(std::move(result.relation));
    return result.rest;
}
