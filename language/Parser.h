#pragma once

#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/DBEngine.h"
// The reader's parts, for the callers that include only this header.
#include "language/Condition.h"
#include "language/Outcome.h"
#include "language/Query.h"
#include "language/Statement.h"
#include "language/Tokens.h"

// The statement reader: logging a line, splitting it into tokens, choosing its handler, and
// the handlers of the nine commands. Nothing here prints a message or ends the run: each line
// gives its Outcome (language/Outcome.h), whose notes the run's Reporter prints as they come.

// Most database files that OPEN replays inside one another (the message of the table says 100).
inline constexpr int maxReplayDepth = 100;

// Memory that ran out in a line that OPEN replays (or a line of its file too long to be read):
// thrown from that line, undone, through every OPEN that replays it, up to the statement typed,
// which is undone whole (DBEngine::undoWholeStatement) as a stopped one is. Going on with the
// next line instead would run what the failed line's effects were meant for, and a file whose
// lines each fail (a log too large for memory) would print the message once per line. The
// outermost OPEN names its file.
struct ReplayOutOfMemory {
    std::string_view file;
};

// What reading statements keeps from one line to the next, so that a statement costs no
// allocation of its own: the buffer of the line's tokens, that of INSERT's values, and the
// outcome with the room of its notes. Their contents mean nothing between statements, but the
// outcome of the last line. A run keeps one for its outermost lines, and OPEN makes one for the
// lines of its file, so that a replayed line never writes over the tokens of the OPEN
// statement it runs in.
class StatementReader {
  public:
    explicit StatementReader(const Run& run) : run_(run), outcome_(run.reporter) {}

    // Logs `line` in the engine's command log, then runs it: prints what the statement prints
    // and gives its outcome, valid until the next line of this reader. Running out of memory
    // (std::bad_alloc, std::length_error) anywhere in the statement, its logging included,
    // stops only the statement: its renames are undone and message::outOfMemory is noted
    // (Ending::undone). A statement that would end the run with status 1 asks the reporter
    // whether to go on (Reporter::goesOn); when it does, the statement is undone: its renames
    // taken back and its line removed from the log. So is a statement stopped from outside
    // (interrupt::Stopped, storage/Interrupt.h), which notes message::interrupted; inside OPEN
    // the stop undoes the replayed line and then stops the OPEN statement, which is undone
    // whole. Memory that runs out in a line that OPEN replays does the same, and the OPEN typed
    // notes message::openOutOfMemory with its file's name instead (Ending::undone).
    const Outcome& parse(std::string_view line, DBEngine& engine);
    // Reads the next line of `in` into `line` and parses it; false at the end of the input. A
    // line too long for the memory left is neither logged nor run: the out-of-memory message
    // stands for it (reportLineTooLong).
    bool parseNextLine(std::istream& in, std::string& line, DBEngine& engine);
    // Notes what stands for a line too long for the memory left (LineRead::tooLong): the
    // message of a statement that ran out of memory. Logs nothing.
    const Outcome& reportLineTooLong();

    const Outcome& outcome() const { return outcome_; }
    // Whether the shell explains this reader's statements (Outcome::explain).
    void explain(bool on) { outcome_.explain(on); }
    const Run& run() const { return run_; }
    // Whether INSERT lines of a run are taken from their bytes (see runKnownInsert): on unless
    // turned off, for the tests that compare it with the general path. The readers of OPEN
    // take it from the reader of the OPEN statement.
    void takeKnownInserts(bool on) { takesKnown_ = on; }
    bool takesKnownInserts() const { return takesKnown_; }
    // INSERT's buffer of values, cleared by the handler that fills it.
    std::vector<std::string_view>& valueBuffer() { return values_; }

  private:
    // The INSERT lines of a load or a database file, one after another into one relation:
    // INSERT INTO name VALUES FROM ( v , v , ... ) ; with one space between tokens, a number
    // for each INTEGER attribute and a quoted text that fits for each other one. Such a line is
    // run from its bytes, by what the relation's first such line found out (its head, up to
    // the first value, and the kinds of its attributes), as long as the catalog's version
    // stays; it logs, prints, stores and gives the outcome that the general path would (a
    // line for which that path would note a fact is not taken). False, with nothing changed,
    // for a line not taken.
    bool runKnownInsert(std::string_view line, DBEngine& engine);
    bool learnInsert(std::string_view line, DBEngine& engine);
    struct KnownInsert {
        const DBEngine* engine = nullptr;
        std::size_t version = 0;
        std::size_t position = 0;
        bool keyed = false;
        std::string head;
        // Per attribute: 0 for INTEGER, else the longest text taken plus 1.
        std::vector<std::size_t> kinds;
    };

    const Run& run_;
    Outcome outcome_;
    std::vector<std::string_view> tokens_;
    std::vector<std::string_view> values_;
    KnownInsert known_;
    bool takesKnown_ = true;
};

// Runs the tokens of one logged line: notes the missing-semicolon message when the last token
// is not ";" (and runs nothing), else prints the keyword's echo and then runs its handler, or
// prints the query echo and then runs query. Ends the run (status 1) for a line that is neither
// command nor query.
void runStatement(TokenList tokens, DBEngine& engine, const Statement& statement);

// Statement handlers. Each gets the tokens after its keyword, which end with ";" (runStatement
// checked it), and gives back what it left, which the outcome keeps as the tokens nothing read.
// They note their own syntax errors (the table's numbered and unnumbered ones, and the
// incomplete statement's) and then store nothing, unless said otherwise. "Ends the run" means
// Outcome::endRun: the handler stops there.

// INSERT INTO name VALUES FROM ( v , ... ) or VALUES FROM RELATION expression: appends the
// tuple, or the expression's tuples, to every relation of that name (a missing name: its
// message, then the first relation in memory; nothing when there is none). Ends the run for a
// value of the wrong type or too many values, after the list of the relation's types.
TokenList insertCMD(TokenList tokens, DBEngine& engine, const Statement& statement);
// CREATE TABLE name ( attribute type , ... ) [PRIMARY KEY ( attribute , ... )]: adds an empty
// relation to the catalog, beside any of the same name.
TokenList createCMD(TokenList tokens, DBEngine& engine, const Statement& statement);
// DELETE FROM name ...: checks the FROM and changes nothing.
TokenList deleteCMD(TokenList tokens, DBEngine& engine, const Statement& statement);
// UPDATE name SET ( attribute = value , ... ) WHERE ( condition ): checks its syntax and
// evaluates the condition, with its trace, over the relation; changes nothing. Ends the run as
// condition does.
TokenList updateCMD(TokenList tokens, DBEngine& engine, const Statement& statement);
// SHOW name or SHOW expression: prints the stored relation, or the expression's relation
// unless its evaluation failed. Changes nothing but what the expression changes; ends the run
// as expression does.
TokenList showCMD(TokenList tokens, DBEngine& engine, const Statement& statement);
// EXIT: ends the run with status 0 (Outcome::exit).
TokenList exitCMD(TokenList tokens, DBEngine& engine, const Statement& statement);
// OPEN name: replays name.txt, a regular file, line by line as statements (with a reader of its
// own); a file that cannot be opened does nothing. A file already being replayed, or a replay
// nested more than maxReplayDepth deep, prints its message and does nothing. Memory that runs
// out in a replayed line, or a line too long to be read, stops the replay at once (see parse).
TokenList openCMD(TokenList tokens, DBEngine& engine, const Statement& statement);
// SAVE name: writes the command log, less the lines SAVE leaves out, to name.txt; prints its
// message when the file could not be written (an existing one is then left as it was).
TokenList saveCMD(TokenList tokens, DBEngine& engine, const Statement& statement);
// CLOSE name: removes every relation of that name from the catalog.
TokenList closeCMD(TokenList tokens, DBEngine& engine, const Statement& statement);
