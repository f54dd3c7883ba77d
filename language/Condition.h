#pragma once

#include <optional>

#include "engine/TupleMatch.h"
#include "language/Statement.h"
#include "language/Tokens.h"
#include "storage/Relation.h"

// Most comparisons of one condition: a bound on its evaluation's stack (the message of the
// table says 1000).
inline constexpr int maxComparisons = 1000;

// Evaluates the condition `tokens` (the tokens between select's or WHERE's parentheses) over
// `relation`, which it only reads: the tuples that pass, in their order, with the relation's
// name, or "TEMP" when a "||" joined comparisons. Prints the trace of every comparison (the
// condition's tokens after its operator, one a line) and notes the message of a missing
// attribute (the comparison then removes nothing). Tuples are matched for "||" by `hashing`.
// Gives nothing when the condition is incomplete or has more than maxComparisons comparisons;
// its message has then been noted and nothing was evaluated.
// Gives nothing, and ends the run (Outcome::endRun), when an ordering compares an attribute
// that is not INTEGER; evaluation stops there.
// `relationName` is the relation's name as typed in the line, when a name was (empty for a
// group): the note of a missing attribute keeps it (Note::other), and the part after a "." of
// a name qualified with a relation's when that is an attribute (Note::attribute).
std::optional<Relation> condition(TokenList tokens, const Relation& relation,
                                  const Statement& statement,
                                  TupleHashing hashing = TupleHashing::byValue,
                                  std::string_view relationName = {});
