#pragma once

#include "engine/DBEngine.h"
#include "language/Statement.h"
#include "language/Tokens.h"
#include "storage/Relation.h"

// Most groups nested in one expression: a bound on its evaluation's stack (the message of the
// table says 1000).
inline constexpr int maxNesting = 1000;

// The outcome of evaluating an expression: the tokens where evaluation stopped and the relation
// it computed. `failed` is set when the statement could not be evaluated at all (its message
// has been noted, and the run may end: see Outcome::endsTheRun); the statement then stores
// nothing.
struct ExpressionResult {
    TokenList rest;
    Relation relation{"TEMP"};
    bool failed = false;
};

// Evaluates the expression at the front of `tokens`: select, project, rename, a stored name or
// a group, with "+", "-" or "*" after a first operand. A form it does not know gives an empty
// relation named "TEMP", not failed.
// Prints what conditions print and notes the failures of the operators (see DBEngine and
// condition), and the message of an incomplete expression or one nested more than maxNesting
// deep (failed).
// The only change it makes to the catalog: rename renames the attributes of a stored relation
// at once (DBEngine::rename; parse undoes it when the statement fails).
// Ends the run (failed, Outcome::endRun) for a project or rename without its "(", for a rename
// of the wrong number of attributes and for an ordering over an attribute that is not INTEGER.
ExpressionResult expression(TokenList tokens, DBEngine& engine, const Statement& statement);

// The assignment "name <- expression": stores the expression's relation under `name` (a new
// relation of the catalog, beside any of the same name), unless its evaluation failed. Gives the
// tokens where evaluation stopped. Prints, notes and ends the run as expression does.
TokenList query(TokenList tokens, DBEngine& engine, const Statement& statement);
