#include "language/Condition.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "engine/Condition.h"
#include "language/Syntax.h"
#include "storage/Messages.h"
#include "storage/Visible.h"

using syntax::drop;
using syntax::frontIs;
using syntax::isQuoted;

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

// The comparison an operator token names; nothing for any other token (such a comparison
// removes nothing).
std::optional<Comparison> comparisonOf(std::string_view token) {
    constexpr struct {
        std::string_view token;
        Comparison comparison;
    } operators[] = {
        {"==", Comparison::equal},  {"!=", Comparison::notEqual}, {">=", Comparison::atLeast},
        {"<=", Comparison::atMost}, {">", Comparison::greater},   {"<", Comparison::less},
    };
    for (const auto& entry : operators) {
        if (entry.token == token) {
            return entry.comparison;
        }
    }
    return std::nullopt;
}

// AND or OR, in any case: a word that stands where a connective would.
bool isConnectiveWord(std::string_view token) {
    const auto sameLetters = [token](std::string_view word) {
        return token.size() == word.size() &&
               std::equal(token.begin(), token.end(), word.begin(), [](char a, char b) {
                   return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 'a' + 'A') : a) == b;
               });
    };
    return sameLetters("AND") || sameLetters("OR");
}

struct Evaluation {
    const Relation& relation;
    const Statement& statement;
    TupleHashing hashing;
    std::string_view relationName;
    bool joinedByOr = false;
};

// The part of `token` after its last ".", when that is an attribute of the relation (a name
// qualified with a relation's, as `Students.sid`); empty otherwise.
std::string_view qualifiedAttribute(std::string_view token, const Relation& relation) {
    const std::size_t dot = token.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == token.size()) {
        return {};
    }
    const std::string_view rest = token.substr(dot + 1);
    return relation.isAttribute(rest) ? rest : std::string_view{};
}

// Whether the attribute may be ordered; else notes the message, and the run ends.
bool requireInteger(const Attribute& attribute, std::string_view token, Evaluation& evaluation) {
    if (attribute.isInteger()) {
        return true;
    }
    evaluation.statement.note(Note{.message = &message::notInteger,
                                   .fault = Fault::typeMismatch,
                                   .token = token,
                                   .attribute = attribute.getName(),
                                   .relation = evaluation.relation.getTableName()});
    evaluation.statement.outcome.endRun();
    return false;
}

// Intended: each comparison prints every token of the condition after its operator, one a
// line, up to the condition's end: the trace users see of every select and UPDATE. Its
// literals come from the line, which may come from a file: they are shown as the data is
// (`visibleControls`, storage/Visible.h).
void traceFrom(TokenList tokens, Output& output, bool visibleControls) {
    std::string trace;
    std::string scratch;
    for (std::string_view token : tokens) {
        trace.append(shownText(token, visibleControls, scratch));
        trace.push_back('\n');
    }
    output.write(trace);
}

// The right side of a comparison: an attribute of the relation, a quoted literal, or neither
// (then it is not a token of the comparison, and nothing is compared).
struct Comparand {
    std::size_t attribute = Relation::npos;
    bool literal = false;
    std::string_view token;

    bool present() const { return attribute != Relation::npos || literal; }
};

Comparand comparandOf(std::string_view token, const Relation& relation) {
    const std::size_t attribute = relation.findAttribute(token);
    return Comparand{attribute, attribute == Relation::npos && isQuoted(token), token};
}

// One comparison over `input`: the tuples that pass it. A comparison that compares nothing
// (an unknown operator or attribute, no right side) passes all of its input. The input is read
// again afterwards when a "||" follows. An ordering over an attribute that is not INTEGER
// gives nothing and ends the run.
RowSet compare(Evaluation& evaluation, std::size_t left, std::string_view leftToken,
               std::optional<Comparison> comparison, const Comparand& right, RowSet& input,
               bool orFollows) {
    const Relation& relation = evaluation.relation;
    if (!right.present() || !comparison || left == Relation::npos) {
        if (orFollows) {
            return input;
        }
        return std::move(input);
    }
    if (isOrdering(*comparison)) {
        if (!requireInteger(relation.attributeList()[left], leftToken, evaluation) ||
            (right.attribute != Relation::npos &&
             !requireInteger(relation.attributeList()[right.attribute], right.token, evaluation))) {
            return RowSet{};
        }
    }
    const CellTest test{left, *comparison, right.attribute,
                        right.literal ? syntax::unquote(right.token) : std::string_view{}};
    return passing(relation, test, input, orFollows ? InputUse::keep : InputUse::consume,
                   evaluation.statement.output().stop());
}

// The condition at the front of `tokens` over `input`: its first comparison, then "&&" with
// the rest over what passed, or "||" with the rest over the same input. The connectives group
// from the right. Stops, giving nothing, once the run ends.
RowSet evaluateCondition(TokenList tokens, RowSet input, Evaluation& evaluation) {
    // checkCondition walked these tokens first: every comparison reached has its three.
    assert(tokens.size() >= 3);
    const Relation& relation = evaluation.relation;
    const std::string_view leftToken = tokens[0];
    const std::size_t left = relation.findAttribute(leftToken);
    const std::optional<Comparison> comparison = comparisonOf(tokens[1]);
    if (!comparison) {
        // Silent: an operator that is no comparison compares nothing.
        evaluation.statement.note(Note{
            .fallback = Fallback::nothingDone, .fault = Fault::notAComparison, .token = tokens[1]});
    }
    tokens = drop(tokens, 2);
    if (left == Relation::npos) {
        evaluation.statement.note(Note{.message = &message::attributeNotFound,
                                       .fallback = Fallback::nothingDone,
                                       .fault = Fault::notAttributeNotQuoted,
                                       .token = leftToken,
                                       .attribute = qualifiedAttribute(leftToken, relation),
                                       .relation = relation.getTableName(),
                                       .other = evaluation.relationName});
    }
    traceFrom(tokens, evaluation.statement.output(),
              evaluation.statement.run.style.visibleControls);

    const Comparand right = comparandOf(tokens.front(), relation);
    if (right.present()) {
        tokens = drop(tokens);
    } else {
        // Silent: a right side that is neither an attribute nor quoted compares nothing.
        evaluation.statement.note(Note{.fallback = Fallback::nothingDone,
                                       .fault = Fault::notAttributeNotQuoted,
                                       .token = right.token,
                                       .attribute = qualifiedAttribute(right.token, relation),
                                       .relation = relation.getTableName()});
    }
    const bool orFollows = frontIs(tokens, "||");
    if (!tokens.empty() && isConnectiveWord(tokens.front())) {
        // Silent: a connective written as a word ends the condition there.
        evaluation.statement.note(Note{.fault = Fault::wordConnective, .token = tokens.front()});
    }
    RowSet passed = compare(evaluation, left, leftToken, comparison, right, input, orFollows);
    if (evaluation.statement.outcome.endsTheRun()) {
        return passed;
    }

    if (frontIs(tokens, "&&")) {
        return evaluateCondition(drop(tokens), std::move(passed), evaluation);
    }
    if (orFollows) {
        RowSet rest = evaluateCondition(drop(tokens), std::move(input), evaluation);
        if (evaluation.statement.outcome.endsTheRun()) {
            return rest;
        }
        evaluation.joinedByOr = true;
        return uniteRows(relation, std::move(passed), rest, evaluation.hashing,
                         evaluation.statement.output().stop());
    }
    return passed;
}

}  // namespace

std::optional<Relation> condition(TokenList tokens, const Relation& relation,
                                  const Statement& statement, TupleHashing hashing,
                                  std::string_view relationName) {
    switch (checkCondition(tokens, relation)) {
        case ConditionShape::incomplete:
            syntax::reportIncomplete(statement.outcome);
            return std::nullopt;
        case ConditionShape::tooLong:
            statement.note(Note{.message = &message::tooManyComparisons, .fault = Fault::limit});
            return std::nullopt;
        case ConditionShape::complete:
            break;
    }
    Evaluation evaluation{relation, statement, hashing, relationName};
    RowSet passed = evaluateCondition(tokens, RowSet::everything(), evaluation);
    if (statement.outcome.endsTheRun()) {
        return std::nullopt;
    }
    Relation result = tuplesAt(relation, passed);
    if (evaluation.joinedByOr) {
        // As the union of relations names its result.
        result.setTableName("TEMP");
    }
    return result;
}
