#pragma once

#include <array>
#include <string_view>

// Every message the system prints to tell the user what went wrong, in one table. The docs
// check (tests/docs/check_docs.py) reads this file and holds it to the table "Every message"
// of docs/language.md, text for text, so the two cannot drift apart.
//
// A message is printed through console::out(), whatever the caller. What happens next (the
// statement stops, a fallback is used, or the run ends) is the caller's part; the comment on
// each message says which, and docs/language.md says it for the user.
namespace message {

// How a message leaves the line: ended, or open for what the caller prints next (a type list,
// or the output of the statement that goes on with a fallback).
enum class End { line, open };

struct Message {
    // The text as printed. Where a part is filled in when printed, the word `slot` stands
    // for it in `text` (NAME for a file name, N for a number).
    std::string_view text;
    End end;
    std::string_view slot = {};
};

// The last token of a line is not ";": the line is not run.
inline constexpr Message missingSemicolon{"ERROR! missing semicolon ", End::line};
// Neither a command nor a query: ends the run.
inline constexpr Message notCommandOrQuery{"Not a valid command or query.", End::line};
// A name that no relation has: the first relation of the catalog is used instead.
inline constexpr Message relationNotFound{
    "FAILURE TO FIND: could not locate a Relation with this name.", End::open};
// A condition's attribute that the relation lacks: the comparison removes nothing.
inline constexpr Message attributeNotFound{
    "Failure to return: the requested attribute does not exist.", End::open};
// Tuples of another width than the relation: they are not stored there.
inline constexpr Message insertSizes{"Failure to insert: the sizes do not match.", End::open};
// Operands of + or - that are not union-compatible: the left operand is the result.
inline constexpr Message unionIncompatible{
    "Failure to union: the relations are not union-compatible.\nreturning the first relation.",
    End::line};
inline constexpr Message diffIncompatible{
    "Failure to diff: the relations are not union-compatible.\nreturning the first relation.",
    End::line};
// The syntax errors of CREATE TABLE, INSERT INTO and UPDATE (1 to 3), and of DELETE FROM and
// of extra tokens in SAVE, OPEN and CLOSE (no number): nothing is stored.
inline constexpr Message syntaxError1{"Syntax error! 1", End::line};
inline constexpr Message syntaxError2{"Syntax error! 2", End::line};
inline constexpr Message syntaxError3{"Syntax error! 3", End::line};
inline constexpr Message syntaxError{"Syntax error!", End::line};
inline constexpr Message invalidTypeLength{"Syntax error! invalid type length.", End::line};
inline constexpr Message incomplete{"Syntax error! the statement ended before it was complete.",
                                    End::line};
// Limits that keep evaluation bounded: nothing is stored.
inline constexpr Message nestedTooDeep{
    "Failure to evaluate: groups nest more than 1000 levels deep.", End::line};
inline constexpr Message tooManyComparisons{
    "Failure to evaluate: a condition may hold at most 1000 comparisons.", End::line};
// Files: nothing is written, or that OPEN does nothing.
inline constexpr Message saveFailed{"Failure to save: could not write NAME.txt.", End::line,
                                    "NAME"};
inline constexpr Message openReplaying{"Failure to open: NAME.txt is already being replayed.",
                                       End::line, "NAME"};
inline constexpr Message openTooDeep{
    "Failure to open: NAME.txt would nest more than 100 files being replayed.", End::line, "NAME"};
// With --keep-going, after the message of a statement that would have ended the run.
inline constexpr Message keptGoing{
    "Without --keep-going the run would have ended here; the statement was undone.", End::line};
// A statement stopped by Ctrl-C (SIGINT) at a terminal: it is undone and the run goes on.
inline constexpr Message interrupted{"Interrupted: the statement was stopped and undone.",
                                     End::line};
// A statement whose result does not fit in memory stops; the run goes on.
inline constexpr Message outOfMemory{
    "Failure to execute: the statement needs more memory than is available.", End::line};
// These end the run; the first three are followed by the list of the relation's types.
inline constexpr Message triedString{"Incorrect type matching. Tried to insert string.", End::line};
inline constexpr Message triedInteger{"Incorrect type matching. Tried to insert integer.",
                                      End::line};
inline constexpr Message tooManyValues{
    "Too many values trying to be inserted. Only insert N values.", End::open, "N"};
inline constexpr Message notInteger{"Attribute type is not an INTEGER.", End::line};
inline constexpr Message projectionSyntax{"Projection syntax incorrect.", End::line};
inline constexpr Message renameSyntax{"Rename syntax incorrect.", End::line};
inline constexpr Message renameCount{"FAILURE TO RENAME: number of attributes do not match.",
                                     End::line};

// Prints the message, with its line end when it has one.
void print(const Message& message);
// The same, with `part` in place of the message's slot.
void print(const Message& message, std::string_view part);

}  // namespace message
