#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/DBEngine.h"
#include "language/ParseRecords.h"

// A statement's tokens, consumed from the front. The views point into the statement line.
using TokenList = std::span<const std::string_view>;

// Thrown by a handler of console::endRun that lets the run go on after a statement that would
// end it (--keep-going). parse catches it at the line that was being run, the innermost one
// while OPEN replays a file (so the replay goes on with the next line), and undoes that line
// (DBEngine::undoStatement).
struct StatementAbandoned {};

// Statement reader.
std::vector<std::string_view> tokenize(std::string_view line);
void displayTokenList(TokenList tokens);
void parse(std::string_view line, DBEngine& engine);
void par_line(TokenList tokens, DBEngine& engine);

// Statement handlers: each gets the tokens after its keyword and gives back what it left.
TokenList insertCMD(TokenList tokens, DBEngine& engine);
TokenList createCMD(TokenList tokens, DBEngine& engine);
TokenList deleteCMD(TokenList tokens, DBEngine& engine);
TokenList updateCMD(TokenList tokens, DBEngine& engine);
TokenList showCMD(TokenList tokens, DBEngine& engine);
[[noreturn]] TokenList exitCMD(TokenList tokens, DBEngine& engine);
TokenList openCMD(TokenList tokens, DBEngine& engine);
TokenList saveCMD(TokenList tokens, DBEngine& engine);
TokenList closeCMD(TokenList tokens, DBEngine& engine);

// The outcome of evaluating an expression: the tokens where evaluation stopped and the relation
// it computed. `failed` is set when the statement could not be evaluated at all (its message
// has been printed); the statement then stores nothing.
struct ExpressionResult {
    TokenList rest;
    Relation relation{"TEMP"};
    bool failed = false;
};

ExpressionResult expression(TokenList tokens, DBEngine& engine);
TokenList query(TokenList tokens, DBEngine& engine);

// Evaluates a condition over a relation, which is only read. Gives nothing when the condition
// is incomplete or too long; its message has then been printed.
std::optional<Relation> condition(TokenList tokens, const Relation& relation, DBEngine& engine);

// Limits that keep every statement's evaluation within a bounded stack.
inline constexpr int maxNesting = 1000;      // nested groups of one expression
inline constexpr int maxComparisons = 1000;  // comparisons of one condition
inline constexpr int maxReplayDepth = 100;   // OPEN inside OPEN
