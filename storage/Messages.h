#pragma once

#include <array>
#include <string_view>

// Every message the system prints to tell the user what went wrong, in one table. The docs
// check (tests/docs/check_docs.py) reads this file and holds it to the table "Every message"
// of docs/language.md, text for text, so the two cannot drift apart.
//
// Storage and the engine report a failure by naming its message here (see Failure.h); the
// language layer turns it into a note of the statement's outcome (language/Outcome.h), and the
// shell alone prints it. What happens next (the statement stops, a fallback is used, or the
// run ends) is the statement's outcome; the comment on each message says which, and
// docs/language.md says it for the user.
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
// Memory ran out while OPEN replayed NAME.txt (or a file it opened in turn): that OPEN stops at
// the first failure and is undone whole, as a stopped one is; the run goes on.
inline constexpr Message openOutOfMemory{
    "Failure to open: NAME.txt needs more memory than is available; nothing of it was kept.",
    End::line, "NAME"};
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

// The text of a message as printed, in three pieces that need no allocation: the text before
// its slot, `part` in place of the slot (nothing when the message has no slot), the rest, and
// whether a line end follows.
struct Printed {
    std::string_view before;
    std::string_view part;
    std::string_view after;
    bool lineEnd;
};
Printed printed(const Message& message, std::string_view part = {});

}  // namespace message

// The hints of the guided shell (and of --hints): one or two lines on standard error after a
// statement whose outcome is likely not what was meant. They say what the system did and how
// to write what was probably meant; they never change what the statement does. Each line is
// printed after "hint: ". Where a part is filled in, {1}, {2} and {3} stand for it (a token,
// a name, a suggestion). The docs check holds them to the table "Every hint" of
// docs/language.md.
namespace hint {

struct Hint {
    std::string_view text;
};

// A keyword in another case than upper case (show, Show, exit).
inline constexpr Hint keywordCase{
    "`{1}` is no keyword here: statement keywords are upper case; write {2}."};
// A near miss of a statement keyword (SHWO, INSRET, Delete).
inline constexpr Hint keywordNear{"`{1}` is no keyword; did you mean {2}?"};
// A keyword of a query form written in upper case (SELECT, PROJECT, RENAME).
inline constexpr Hint formCase{
    "`{1}` is no keyword: select, project and rename are lower case, and a query is written "
    "NAME <- {2} ... ;"};
// help, quit, \q and their kin: no statement.
inline constexpr Hint helpWord{"`{1}` is no statement; `dbms --help` lists the statements."};
inline constexpr Hint helpSummary{
    "`{1}` is no statement; these are the statements (`dbms --help` lists the options too):"};
inline constexpr Hint quitWord{"`{1}` is no statement; EXIT ; ends the run."};
// A query form at the start of a statement, without a name to store it under.
inline constexpr Hint bareQuery{
    "a query needs a name to store its result: NAME <- {1} ... ; or SHOW {1} ... ; to see it."};
// "=" in place of "<-" as the second token.
inline constexpr Hint assignEquals{"`=` does not store a query; write {1} <- {2} ... ;"};
// A name that no relation has, where a relation is read.
inline constexpr Hint missingEmpty{
    "no relation is named `{1}`: the statement used an empty TEMP "
    "relation instead.{2}"};
inline constexpr Hint missingFirst{
    "no relation is named `{1}`: the statement used `{2}`, the "
    "first relation of the catalog, instead.{3}"};
inline constexpr Hint closeMissing{"no relation is named `{1}`: CLOSE removed nothing.{2}"};
// The tail of the two above when the catalog holds near names.
inline constexpr Hint didYouMean{" Did you mean {1}?"};
// Tokens after a complete form that nothing read.
inline constexpr Hint unreadTokens{
    "the tokens `{1}` were read by nothing: a form ends after its operand.\n"
    "Store a step under a name first (T <- ... ;), then use T."};
inline constexpr Hint leftGroup{
    "a group as the left operand is not evaluated: only `{1}` was read, and `{2}` was "
    "ignored.\nStore the group under a name first (T <- ... ;), then use T."};
// A name of project's list that its operand lacks: left out of the result.
inline constexpr Hint projectMissing{
    "`{1}` is no attribute of {2}, so project left it out of its result.{3}"};
inline constexpr Hint projectNothing{
    "`{1}` is no attribute of {2}, so project kept no attribute: its result is an empty "
    "relation with no attributes.{3}"};
inline constexpr Hint projectComma{
    "`{1}` is one token, as a comma touches it, and no attribute of {2} has that name, so "
    "project left it out; put a blank on both sides of every comma: {3}."};
// What fills {2} of the three above, and of attributeMissing, for an operand that is a group.
inline constexpr Hint itsOperand{"its operand"};
// A relation's name alone after "<-".
inline constexpr Hint bareName{
    "`{2}` alone is no expression, so `{1}` holds an empty relation with no attributes; to "
    "copy it, write {1} <- {2} + {2} ; or {1} <- project ( {3} ) {2} ;"};
// A condition's attribute that its relation lacks.
inline constexpr Hint attributeMissing{
    "`{1}` is no attribute of {2}, so that comparison compared nothing.{3}"};
inline constexpr Hint attributeQualified{
    "`{1}` is no attribute: attribute names are written without their relation's, so that "
    "comparison compared nothing; write `{2}`."};
// Operands of + or - with other attribute names.
inline constexpr Hint operandsDiffer{
    "`{1}` has the attributes ({2}) and `{3}` has ({4}), so {5} gave `{1}` as it is."};
inline constexpr Hint operandsRename{
    "`{1}` has the attributes ({2}) and `{3}` has ({4}), so {5} gave `{1}` as it is.\n"
    "Rename a copy first: {7} <- rename ( {6} ) ( {3} + {3} ) ; then {1} {5} {7}"};
// A parenthesis that touches a word, as typed.
inline constexpr Hint parenthesisTouching{
    "`{1}` is one token, as a parenthesis touches it; write `{2}`: a blank is needed on both "
    "sides of every parenthesis."};
// A line that holds a non-breaking space, shown as \u00a0.
inline constexpr Hint noBreakSpace{
    "the line holds a non-breaking space (shown here as \\u00a0: `{1}`), which is no blank, "
    "so tokens were not split there; type a plain blank in its place."};
// Typographic quotes, pasted from a document, where a double-quoted literal belongs.
inline constexpr Hint curlyQuotes{
    "`{1}` is written in typographic quotes, which are no quotes here, so the comparison "
    "compared nothing; write {2} with the plain double quote."};
// A comparison side that is neither an attribute nor a double-quoted literal.
inline constexpr Hint unquotedSide{
    "`{1}` is neither an attribute nor a double-quoted literal, so "
    "the comparison compared nothing; write {2}."};
inline constexpr Hint singleEquals{
    "`=` is no comparison, so the comparison compared nothing; write `==`."};
inline constexpr Hint wordConnective{
    "`{1}` is no connective, so the condition went wrong from there; write `{2}`."};
// A group where project or select reads only a name.
inline constexpr Hint groupOperand{
    "{1} reads a relation's name after its list, not a group: `( {2}` was not evaluated.\n"
    "Write it in two steps: T <- {2} ... ; then {1} ( ... ) T ;"};
// An assignment to a name the catalog holds already.
inline constexpr Hint nameTaken{
    "`{1}` was already a relation: the older one still wins every "
    "lookup; CLOSE {1} ; first to replace it."};
// Where a name holds one relation: an assignment that replaced the relation of its name.
inline constexpr Hint nameReplaced{
    "`{1}` held a relation already: this result replaced it (a name holds one relation)."};
// Where a name holds one relation: CREATE TABLE of a name in use.
inline constexpr Hint createNameInUse{
    "`{1}` is a relation already, so CREATE TABLE made nothing: INSERT INTO {1} adds tuples to "
    "it, or CLOSE {1} ; first to define it anew."};
// Where a name holds one relation: the file that SAVE wrote, opened in a new run, does not
// give back the catalog in memory.
inline constexpr Hint saveDiffers{
    "SAVE wrote `{1}`, but an OPEN of it in a new run gives back `{2}` otherwise than memory "
    "holds it."};
// CLOSE, which database files do not record.
inline constexpr Hint closeNotSaved{
    "database files do not record CLOSE: an OPEN of a file saved "
    "now brings `{1}` back."};
// A statement that changed the attributes of a stored relation (rename of a stored name).
inline constexpr Hint renameNotSaved{
    "this renamed the attributes of `{1}` itself, and SAVE leaves "
    "the statement out: a file saved now will not replay it."};
// A statement saved with its line that changed the attributes of a stored relation.
inline constexpr Hint renamedItself{"this renamed the attributes of `{1}` itself."};
// UPDATE and DELETE.
inline constexpr Hint changesNothing{"{1} checks the statement and changes nothing."};
// The last token is not ";".
inline constexpr Hint semicolonJoined{
    "the `;` of `{1}` touches the word, so the line has no `;` "
    "token and was not run; write `{2} ;`."};
inline constexpr Hint noSemicolon{
    "a statement ends with the token `;`, a blank before it; this line was not run."};
inline constexpr Hint emptyLine{"an empty line runs nothing."};
// OPEN of a file that is not there.
inline constexpr Hint openMissing{"OPEN looked for `{1}`, which is not there, and did nothing.{2}"};
inline constexpr Hint openSuffix{"OPEN adds .txt itself: write OPEN {1} ;"};
inline constexpr Hint openByteOrderMark{
    "`{1}` starts with a UTF-8 byte-order mark, which made its first statement unreadable; "
    "save the file without it."};
// A person leaves (EXIT, or Ctrl-D) while relations are in no file: the run goes on, once.
inline constexpr Hint leaveUnsavedOne{
    "`{1}` is not saved, so the run goes on.\nSAVE NAME ; keeps it; to leave without it, "
    "EXIT ; or Ctrl-D again."};
inline constexpr Hint leaveUnsaved{
    "{1} relations are not saved ({2}), so the run goes on.\nSAVE NAME ; keeps them; to leave "
    "without them, EXIT ; or Ctrl-D again."};
// The end of the list of names of the one above, beyond four.
inline constexpr Hint leaveMore{"{1} more"};
// SAVE of a name that is likely a slip.
inline constexpr Hint saveOdd{"SAVE wrote the file `{1}`."};
// CREATE TABLE with a type or list taken apart oddly.
inline constexpr Hint createType{
    "the type `{1}` of `{2}` was taken as it is, so the relation holds {3}.\nWrite each type as "
    "one token, and put a blank on both sides of each comma."};
// CREATE TABLE with no "," between two attribute definitions.
inline constexpr Hint createComma{
    "no comma stands between `{1}` and `{2}`: the statement read `{2}` as the next attribute "
    "all the same, so the relation holds {3}.\nPut a comma, a blank on both sides, between "
    "attribute definitions."};
// CREATE TABLE with tokens after its lists that nothing read.
inline constexpr Hint createUnread{
    "the tokens `{1}` were read by nothing: CREATE TABLE ends after its attribute list and an "
    "optional PRIMARY KEY ( ... ), so the relation holds {2} and the rest did nothing."};
// INSERT with a value that does not fit its attribute.
inline constexpr Hint insertValue{"INSERT: value {1} (`{2}`) for `{3}`: {4}."};
inline constexpr Hint insertStored{
    "INSERT: value {1} (`{2}`) for `{3}` is {4}; it was stored as given, not checked."};
// The reasons that fill the two above.
inline constexpr Hint reasonQuoted{"an INTEGER value is written without quotes"};
inline constexpr Hint reasonBare{"a text value is written in double quotes"};
inline constexpr Hint reasonBlank{"a blank inside the quotes split the value into two tokens"};
inline constexpr Hint reasonTooFew{"too few values: the relation has {1} attributes"};
inline constexpr Hint reasonTooMany{"one value too many: the relation has {1} attributes"};
inline constexpr Hint reasonTooLong{"longer than {1}"};
inline constexpr Hint reasonTooLongBytes{
    "longer than {1}, which counts bytes: its {2} characters take {3} bytes"};
inline constexpr Hint reasonCurly{
    "its typographic quotes are no quotes here: a text value is written in plain double quotes "
    "(\")"};
inline constexpr Hint reasonNotNumber{"no number"};
inline constexpr Hint reasonRepeatedKey{"a key value that the relation holds already"};

}  // namespace hint
