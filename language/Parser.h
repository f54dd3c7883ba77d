#pragma once

#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/DBEngine.h"
// The reader's parts, for the callers that include only this header.
#include "language/Condition.h"
#include "language/Query.h"
#include "language/Tokens.h"

// The statement reader: logging a line, splitting it into tokens, choosing its handler, and
// the handlers of the nine commands. See language/README.md for which calls can end the run.

// Thrown by a handler of console::endRun that lets the run go on after a statement that would
// end it (--keep-going). parse catches it at the line that was being run, the innermost one
// while OPEN replays a file (so the replay goes on with the next line), and undoes that line
// (DBEngine::undoStatement).
struct StatementAbandoned {};

// Most database files that OPEN replays inside one another (the message of the table says 100).
inline constexpr int maxReplayDepth = 100;

// What reading statements keeps from one line to the next, so that a statement costs no
// allocation of its own: the buffer of the line's tokens and that of INSERT's values. Their
// contents mean nothing between statements. A run keeps one for its outermost lines, and OPEN
// makes one for the lines of its file, so that a replayed line never writes over the tokens of
// the OPEN statement it runs in.
class StatementReader {
  public:
    // Logs `line` in the engine's command log, then runs it: prints what the statement prints.
    // Running out of memory (std::bad_alloc, std::length_error) anywhere in the statement, its
    // logging included, stops only the statement: its renames are undone and the out-of-memory
    // message is printed. A StatementAbandoned stops it too, undoes its renames and removes its
    // line from the log. So does a stop (interrupt::Stopped, storage/Interrupt.h), which then
    // prints message::interrupted; inside OPEN it stops the replayed line and then the OPEN
    // statement (the lines replayed before it stay, as from a file that ended there). Ends the
    // run where the statement does (see language/README.md).
    void parse(std::string_view line, DBEngine& engine);
    // Reads the next line of `in` into `line` and parses it; false at the end of the input. A
    // line too long for the memory left is neither logged nor run: the out-of-memory message
    // stands for it.
    bool parseNextLine(std::istream& in, std::string& line, DBEngine& engine);
    // INSERT's buffer of values, cleared by the handler that fills it.
    std::vector<std::string_view>& valueBuffer() { return values; }

  private:
    std::vector<std::string_view> tokens;
    std::vector<std::string_view> values;
};

// StatementReader::parse and parseNextLine with the reader of the process's outermost lines,
// for callers that keep none of their own (the fuzz driver, tests). OPEN never uses
// it, so a call from inside a statement would be the only way to re-enter it; none does.
void parse(std::string_view line, DBEngine& engine);
bool parseNextLine(std::istream& in, std::string& line, DBEngine& engine);

// Prints what stands for a line too long for the memory left (LineRead::tooLong): the message
// of a statement that ran out of memory. Logs nothing.
void reportLineTooLong();

// Runs the tokens of one logged line: prints the missing-semicolon message when the last token
// is not ";" (and runs nothing), else the keyword's echo and then its handler, or the query
// echo and then query. Ends the run (status 1) for a line that is neither command nor query.
void runStatement(TokenList tokens, DBEngine& engine, StatementReader& reader);

// Statement handlers. Each gets the tokens after its keyword, which end with ";" (runStatement
// checked it), and gives back what it left; nothing reads what they give back. They print
// their own syntax errors (the table's numbered and unnumbered ones, and the incomplete
// statement's) and then store nothing, unless said otherwise.

// INSERT INTO name VALUES FROM ( v , ... ) or VALUES FROM RELATION expression: appends the
// tuple, or the expression's tuples, to every relation of that name (a missing name: its
// message, then the first relation in memory; nothing when there is none). Ends the run for a
// value of the wrong type or too many values, after the list of the relation's types.
TokenList insertCMD(TokenList tokens, DBEngine& engine, StatementReader& reader);
// CREATE TABLE name ( attribute type , ... ) [PRIMARY KEY ( attribute , ... )]: adds an empty
// relation to the catalog, beside any of the same name.
TokenList createCMD(TokenList tokens, DBEngine& engine, StatementReader& reader);
// DELETE FROM name ...: checks the FROM and changes nothing.
TokenList deleteCMD(TokenList tokens, DBEngine& engine, StatementReader& reader);
// UPDATE name SET ( attribute = value , ... ) WHERE ( condition ): checks its syntax and
// evaluates the condition, with its trace, over the relation; changes nothing. Ends the run as
// condition does.
TokenList updateCMD(TokenList tokens, DBEngine& engine, StatementReader& reader);
// SHOW name or SHOW expression: prints the stored relation, or the expression's relation
// unless its evaluation failed. Changes nothing but what the expression changes; ends the run
// as expression does.
TokenList showCMD(TokenList tokens, DBEngine& engine, StatementReader& reader);
// EXIT: ends the run with status 0.
[[noreturn]] TokenList exitCMD(TokenList tokens, DBEngine& engine, StatementReader& reader);
// OPEN name: replays name.txt, a regular file, line by line as statements (with a reader of its
// own); a file that cannot be opened does nothing. A file already being replayed, or a replay
// nested more than maxReplayDepth deep, prints its message and does nothing.
TokenList openCMD(TokenList tokens, DBEngine& engine, StatementReader& reader);
// SAVE name: writes the command log, less the lines SAVE leaves out, to name.txt; prints its
// message when the file could not be written (an existing one is then left as it was).
TokenList saveCMD(TokenList tokens, DBEngine& engine, StatementReader& reader);
// CLOSE name: removes every relation of that name from the catalog.
TokenList closeCMD(TokenList tokens, DBEngine& engine, StatementReader& reader);
