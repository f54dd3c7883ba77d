#pragma once

#include <iostream>
#include <istream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/Saved.h"
#include "engine/DBEngine.h"
#include "language/Outcome.h"
#include "language/Parser.h"
#include "storage/LineReader.h"
#include "storage/Output.h"
#include "storage/StreamLines.h"

// Puts the demonstration relations Food and MoarFood at the end of the catalog. Prints
// nothing and logs no statement (they are never saved).
void loadDemonstration(DBEngine& engine);

// The whole run as the program makes it with no arguments and input that is not a terminal:
// demonstration data, its product, then the prompt and one statement per line until end of
// input, or until a statement ends the run (EXIT, or an error of those listed in
// docs/language.md). Gives the exit status: that of the statement that ended the run, else 0;
// 1 when standard output could not be written.
// Prints to `out`.
int runShell(std::istream& in, std::ostream& out = std::cout);

// The prompt printed before every line is read.
inline constexpr std::string_view prompt = "Enter DBMS Commands: ";
// The prompt of a line that goes on a statement without its ";" yet (continuation, guided).
inline constexpr std::string_view continuationPrompt = "                  -> ";

// Prints a note of a statement's outcome as the shell shows it: its message, with the slot
// filled in, as many times as the note says; nothing for a note without a message (a silent
// fallback). The slot's text is shown with visible control characters when `visibleControls`
// (storage/Visible.h). Allocates nothing, so that it works when memory has run out, unless it
// has control characters to show.
void printNote(const Note& note, Output& output, bool visibleControls = false);

// Where a session's lines come from: a stream, or a terminal with line editing.
class LineSource {
  public:
    virtual ~LineSource() = default;
    // Reads the next line, first showing the prompt unless `promptShown` says that it is on
    // the screen already; sets `promptShown` to whether it is on the screen afterwards. Gives
    // LineRead::end at end of input, LineRead::tooLong for a line that memory could not hold
    // (which is then dropped whole), and, at a terminal, LineRead::dropped for a line given up
    // with Ctrl-C (the source has shown it so, and the prompt is no longer on the screen).
    virtual LineRead read(std::string& line, bool& promptShown) = 0;
    // Whether what is typed is on the screen already (line editing), so --echo leaves it out.
    virtual bool showsTypedText() const { return false; }
    // Told of each statement that a line read from this source completed, as it is about to
    // run: that line, or the lines of a statement typed over several, joined as they run. A
    // terminal with line editing keeps it in its history; other sources keep nothing.
    virtual void remember(std::string_view /*statement*/) {}
    // Whether a person types the lines at a terminal and reads what the shell says, so that
    // leaving may be answered with a question (SessionOptions::asksBeforeLeaving). Such a
    // source may be read again after LineRead::end: it reads what is typed next. Streams,
    // files and --init are no person.
    virtual bool typedByPerson() const { return false; }
    // The prompt that read shows: `prompt` unless set otherwise (continuationPrompt).
    void setPrompt(std::string_view text) { prompt_ = text; }
    std::string_view currentPrompt() const { return prompt_; }

  private:
    std::string_view prompt_ = prompt;
};

// Lines of a stream, read as runShell reads standard input: the prompt, then the line, read a
// piece at a time (see StreamLines; a line too long for the memory left is skipped, and told
// apart from the end of input); the prompt goes to `output`, which is flushed before a read
// would wait. The source is the stream's only reader.
class StreamSource : public LineSource {
  public:
    StreamSource(std::istream& in, Output& output) : lines_(in), output_(output) {}
    LineRead read(std::string& line, bool& promptShown) override;

  private:
    StreamLines lines_;
    Output& output_;
};

// What a session does beside running statements; each is a command-line option of dbms.
struct SessionOptions {
    // -k: a statement that would end the run with status 1 prints its message and a note,
    // is undone, and the run goes on.
    bool keepGoing = false;
    // -t: relations are displayed as aligned tables.
    bool table = false;
    // -e: every line read is printed after the prompt, with a line end.
    bool echo = false;
    // -q: the demonstration relations are loaded but their product is not printed.
    bool quiet = false;
    // --hints (and guided): after a statement whose outcome is likely not what was meant, one
    // or two lines on standard error that say so (app/Hints). Standard output is unchanged.
    bool hints = false;
    // Guided: statements undone by keepGoing leave the exit status at 0 (an explicit -k keeps
    // the status 1 for scripts).
    bool forgiving = false;
    // Guided: a line whose last token is not ";" waits for more lines, shown with
    // continuationPrompt; the lines are joined by one blank into one statement.
    bool continuation = false;
    // Guided (--replace): a name holds one relation. An assignment to a name in use replaces
    // its relation, CREATE TABLE of a name in use is refused, and the log keeps what a replay
    // needs (CLOSE included), so that SAVE writes a file that OPEN, with or without this rule,
    // turns back into the catalog in memory; after writing, SAVE checks that it does, and a
    // difference is named in a hint. The session also knows which relations no file holds.
    bool oneRelationPerName = false;
    // Guided: where a person types (LineSource::typedByPerson), EXIT or the end of the input
    // while relations are in no file (Session::unsavedRelations) does not end the run: a
    // question on standard error names them, and the next such attempt leaves. Asked again
    // only when a relation is in no file that the last question did not count, or after a
    // SAVE that held everything. Needs oneRelationPerName.
    bool asksBeforeLeaving = false;
    // Guided: tables count East Asian wide characters and emoji as two columns, and a table
    // wider than the terminal prints each tuple as a block of "attribute | value" lines.
    bool fitTables = false;
    // With fitTables, the width in columns that tables fit: the page sets its console's. 0 for
    // the terminal's (or COLUMNS), measured again before each statement.
    std::size_t columns = 0;
    // Control characters of names, cells, file names in messages, echoed lines, the literals
    // of a condition's trace and what hints quote, shown visibly (storage/Visible.h): the
    // program's choice when standard output is a terminal.
    bool visibleControls = false;
    // The summary of the language that the guided shell prints on standard error after the
    // hint of help and its kin (the program's, from dbms --help); none when empty.
    std::string_view languageSummary = {};
    // The memory budget of the engine's relations in bytes (the page, and tests); 0 for the
    // one measured from the process (memory::Budget).
    std::size_t memoryBudget = 0;
    // How the engine matches tuples; a seam for tests.
    TupleHashing tupleHashing = TupleHashing::byValue;
};

// The options of the guided shell, the default where a person types (see docs/language.md):
// keep going, forgiving, hints, continuation, fitted tables, a name for one relation and a
// question before leaving with relations in no file. `keepGoingGiven` (an explicit
// -k) keeps the exit status of --keep-going.
SessionOptions guidedOptions(SessionOptions options, bool keepGoingGiven);

// Continuation: whether the lines gathered so far, `text`, make a statement: its last token is
// ";" or ends with one (a ";" joined to its word, which is run to say so), or the first line
// is empty or a word such as quit or help alone (run at once, so that its hint says what to
// type).
bool statementComplete(std::string_view text);

// Adds a line to the statement being gathered in `pending` (a new one unless `waiting`): joined
// by one blank, an empty line left out. Gives whether the statement still waits for more, as
// statementComplete of the whole would, at the cost of the line alone.
bool gatherLine(std::string& pending, bool waiting, std::string_view line);

// One run of the shell with options: everything a run has. It owns the output (over the
// stream it is given), the display style, the engine with its memory budget, and the decision
// to go on or end the run; it is the Reporter of its statements, so it alone prints their
// messages. The program's options, the fuzz target and the web page all run statements
// through it. Sessions share nothing: several may live side by side, each with its own stream.
//
//   Session session({.keepGoing = true}, std::cout);
//   session.start();
//   while (session.runLine(nextLine())) {}
//   return session.exitStatus();
class Session final : private Reporter {
  public:
    explicit Session(SessionOptions options = {}, std::ostream& out = std::cout);
    ~Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Loads the demonstration relations and prints their product (not with `quiet`).
    void start();

    // Runs one line as typed after the prompt (the prompt and the echo are the caller's),
    // printing what the statement prints, then its hints on standard error when `hints` is on.
    // Gives false once the run has ended: by EXIT, or by a statement that ends it when
    // `keepGoing` is off (the status is kept for exitStatus). With `keepGoing`, such a statement
    // prints its message and message::keptGoing, leaves the catalog and the log as they were
    // before the line, and the run goes on. Once ended, a session runs no more lines and prints
    // nothing.
    bool runLine(std::string_view line);
    // The outcome of the last line run (or of the last line too long for memory).
    const Outcome& lastOutcome() const { return reader_.outcome(); }

    // The whole read loop: the prompt, then one line at a time from each source in turn (the
    // next one when a source reaches its end), until the last source ends or the run does. A
    // line too long for memory is run as runShell runs it: the out-of-memory message stands
    // for it. With `continuation`, lines are gathered until the last token of one is ";" (or
    // ends with one, or the first line is empty) and run as one; a statement still waiting at
    // the end of the input is run as it is. A line dropped at a terminal (LineRead::dropped)
    // drops the statement waiting with it: nothing of it is run or logged, and the next line
    // starts a statement. Each statement is handed to the source of its last line
    // (LineSource::remember) before it runs. With `asksBeforeLeaving`, an EXIT typed at a
    // source that a person types at, and the end of the input of such a source when it is the
    // last one, are attempts to leave: where relations are in no file that a question has not
    // counted, the run goes on after the question (on standard error), the EXIT left out of the
    // log, and the source is read again (a statement waiting at that end is run first).
    // Flushes the output and gives console::finish(exitStatus()), so 1 when standard output
    // could not be written.
    int run(std::span<LineSource* const> sources);

    // Whether EXIT or a statement that ends the run has been run.
    bool ended() const { return ended_; }
    // The status the program exits with: that of the statement that ended the run, else 1 when
    // some statement would have ended it (keepGoing, unless `forgiving`), else 0.
    int exitStatus() const;
    // How many statements would have ended the run but were undone (keepGoing).
    int abandonedStatements() const { return abandoned_; }
    // Where a name holds one relation: the names of the relations of the catalog that no
    // database file holds (made or changed since the last SAVE, and not as an OPEN gave them
    // back; see SavedRelations), in catalog order. Empty otherwise.
    std::vector<std::string> unsavedRelations() const;

    // The catalog and log the lines run against.
    DBEngine& engine() { return engine_; }
    const DBEngine& engine() const { return engine_; }
    const SessionOptions& options() const { return options_; }
    // Where everything the session prints goes.
    Output& output() { return output_; }
    // Turns SessionOptions::visibleControls on or off from the next statement on.
    void showControlsVisibly(bool visible) {
        options_.visibleControls = visible;
        run_.style.visibleControls = visible;
    }

    // With fitTables: tables fit `columns` from the next statement on (0: the terminal's, as
    // SessionOptions::columns). Nothing otherwise.
    void fitColumns(std::size_t columns);

  private:
    // Prints the note (printNote).
    void report(const Note& note) override;
    // With keepGoing, after a statement that would end the run with status 1: counts it, and
    // prints message::keptGoing on a line of its own. Goes on then; ends the run otherwise.
    bool goesOn(const Outcome& outcome) override;
    // runLine, for a line that a person typed (`typed`: an EXIT may ask first) or not.
    bool runLine(std::string_view line, bool typed);
    // Runs the line and prints its hints (`hints`): the facts of the catalog before it, of its
    // outcome and of the catalog after it.
    void runWithHints(std::string_view line, bool opens);
    // Ends the run after a statement whose outcome ends it; but an EXIT typed by a person that
    // asks first (asksFirst) is taken back instead: its line leaves the log.
    void settle(const Outcome& outcome);
    // A person's attempt to leave, with asksBeforeLeaving: whether the run goes on instead,
    // because a relation is in no file that no question since the last SAVE that held
    // everything has counted. The question, which counts them all, waits in question_.
    bool asksFirst();
    // Prints the question that waits, if any (after the hints of the line).
    void ask();
    // At the end of the input of the last source: a person typed there (and no signal ends
    // the run) and the run goes on, after a statement waiting for its ";" is run and the
    // question is asked (asksFirst).
    bool goesOnAtEnd(const LineSource& source, LineSource* from, std::string& pending,
                     bool& waiting);
    // Where a name holds one relation, after a line: notes what the files hold now (an OPEN
    // of the line began with beforeOpen), and checks the file of a SAVE. Gives the name of
    // the first relation that an OPEN of that file in a new run gives back otherwise than
    // memory holds it, "" when none does or nothing was saved.
    std::string keepTrack(const Outcome& outcome, bool opens);
    // Replays the database file NAME.txt in a new run of each face and compares the catalogs
    // (see keepTrack); `checked` is false when a replay was stopped or ran out of memory.
    std::string checkSaved(std::string_view name, bool& checked) const;

    SessionOptions options_;
    Output output_;
    DBEngine engine_;
    Run run_;
    StatementReader reader_;
    bool ended_ = false;
    int endStatus_ = 0;
    int abandoned_ = 0;
    SavedRelations saved_;
    // The line being run was typed by a person, and where the engine's statement (its log)
    // stood before it.
    bool typed_ = false;
    DBEngine::StatementMark lineMark_{};
    // The names that questions before leaving have counted since the last SAVE that held
    // everything, sorted; the question that waits to be printed.
    std::vector<std::string> counted_;
    std::vector<std::string> question_;
    // A note of a stop or of memory running out was printed (a replay that checks a file).
    bool troubled_ = false;
};
