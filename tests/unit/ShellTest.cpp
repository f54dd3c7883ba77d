#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/CommandLine.h"
#include "app/Completion.h"
#include "app/Hints.h"
#include "app/Shell.h"
#include "engine/CommandLog.h"
#include "language/Parser.h"
#include "storage/Messages.h"
#include "storage/TableDisplay.h"
#include "tests/unit/Capture.h"

namespace {

using Names = std::vector<std::string>;

// A stream that sessions print into, read back as a string.
class Printed {
  public:
    // Hands out a reference, so the Printed object must outlive the sessions and outputs made on
    // it. The tests declare it before them for that reason.
    std::ostream& stream() { return stream_; }
    // Gives a copy of everything printed since the object was made. Nothing clears the stream, so
    // a second session on the same object adds to the text of the first.
    std::string text() const { return stream_.str(); }

  private:
    std::ostringstream stream_;
};

// An unknown relation gives an empty list, so a comparison with expected names fails as an
// ordinary mismatch instead of dereferencing null.
Names attributeNames(DBEngine& engine, std::string_view relation) {
    const Relation* r = engine.findRelation(relation);
    return r == nullptr ? Names{} : r->getAttributeNames();
}

TEST(KeepGoing, NestedRenameThatEndsTheRunIsUndoneAndLeavesTheLog) {
    Printed output;
    Session session({.keepGoing = true}, output.stream());
    session.start();
    // Taken after start(), so the later comparison does not depend on what the log already holds
    // at that point.
    const std::size_t logged = session.engine().getCommands().size();
    // The inner rename renames Food itself before the outer one finds too few names.
    EXPECT_TRUE(session.runLine("X <- rename ( a ) ( rename ( x y z ) Food ) ;"));
    // The outer rename gives one name for three attributes and fails. Undoing has to reach the
    // inner rename too, which had already changed Food to x, y, z; otherwise the old names would
    // not be back.
    EXPECT_EQ(attributeNames(session.engine(), "Food"), (Names{"Breakfast", "Lunch", "Dinner"}));
    EXPECT_EQ(session.engine().findRelation("X"), nullptr);
    EXPECT_EQ(session.engine().getCommands().size(), logged);
    EXPECT_EQ(session.abandonedStatements(), 1);
    EXPECT_FALSE(session.ended());

    // A rename that succeeds is kept, and a later failure undoes only its own statement.
    EXPECT_TRUE(session.runLine("Y <- rename ( x y z ) Food ;"));
    // The lower-case keyword is the failure here: without keepGoing such a line ends the run.
    // runLine still returns true because this session goes on, and the rename before it must
    // remain both in Food and as the last log entry.
    EXPECT_TRUE(session.runLine("show Y ;"));
    EXPECT_EQ(attributeNames(session.engine(), "Food"), (Names{"x", "y", "z"}));
    EXPECT_EQ(logLines(session.engine().getCommands()).back(), "Y <- rename ( x y z ) Food ;");

    // EXIT makes runLine return false as a failure without keepGoing does, so the two are told
    // apart by the status. It is 1 here because statements were abandoned on the way.
    EXPECT_FALSE(session.runLine("EXIT ;"));
    EXPECT_TRUE(session.ended());
    EXPECT_EQ(session.exitStatus(), 1);
    EXPECT_FALSE(session.runLine("SHOW Food ;"));
    const std::string printed = output.text();
    // Searching for both texts as one string checks their order too: the notice that the run goes
    // on must follow the error on the very next line.
    EXPECT_NE(printed.find(std::string(message::renameCount.text) + "\n" +
                           std::string(message::keptGoing.text) + "\n"),
              std::string::npos);
}

TEST(KeepGoing, LinesAfterAnUndoneOneAreLoggedByteForByte) {
    // The log keeps a line as the words that differ from the line before; after an undone
    // line, the next one must be kept against the line before that one.
    Printed output;
    Session session({.keepGoing = true, .quiet = true}, output.stream());
    session.start();
    const Names lines = {
        "CREATE TABLE T ( id INTEGER , name VARCHAR(8) ) PRIMARY KEY ( id ) ;",
        "INSERT INTO T VALUES FROM ( 1 , \"a\" ) ;",
        "X <- rename ( q ) ( rename ( x y z ) Food ) ;",
        "X <- rename ( q ) ( rename ( x y z ) Food ) ;",
        "INSERT INTO T VALUES FROM ( 2 , \"b\" ) ;",
        "X <- rename ( q r ) ( rename ( x y z ) Food ) ;",
        "X <- rename ( p q r ) ( rename ( x y z ) Food ) ;",
        "INSERT INTO T VALUES FROM ( 3 , \"c\" ) ;",
    };
    const std::size_t before = session.engine().getCommands().size();
    for (const std::string& line : lines) {
        EXPECT_TRUE(session.runLine(line));
    }
    EXPECT_EQ(session.abandonedStatements(), 3);
    Names logged = logLines(session.engine().getCommands());
    // Cuts off the entries that were there before the test's own lines, leaving those to be
    // compared by position.
    logged.erase(logged.begin(), logged.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(logged, (Names{lines[0], lines[1], lines[4], lines[6], lines[7]}));
    const Relation* t = session.engine().findRelation("T");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->tupleCount(), 3u);
    const Relation* x = session.engine().findRelation("X");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->getAttributeNames(), (Names{"p", "q", "r"}));
    EXPECT_EQ(attributeNames(session.engine(), "Food"), (Names{"x", "y", "z"}));
}

TEST(KeepGoing, WithoutItTheFirstSuchStatementEndsTheRun) {
    Printed output;
    Session session({}, output.stream());
    session.start();
    EXPECT_TRUE(session.runLine("SHOW MoarFood ;"));
    // Differs from the line above just in the case of its keyword, which is enough to end the run
    // with status 1. After that even the valid line is refused.
    EXPECT_FALSE(session.runLine("show MoarFood ;"));
    EXPECT_TRUE(session.ended());
    EXPECT_EQ(session.exitStatus(), 1);
    EXPECT_FALSE(session.runLine("SHOW MoarFood ;"));
    EXPECT_EQ(output.text().find(message::keptGoing.text), std::string::npos);
}

TEST(KeepGoing, ExitAndEndOfInputGiveZeroWhenNothingFailed) {
    Printed output;
    {
        // The block destroys the first session before the second starts printing into the same
        // stream.
        Session session({.keepGoing = true}, output.stream());
        session.start();
        EXPECT_FALSE(session.runLine("EXIT ;"));
        EXPECT_EQ(session.exitStatus(), 0);
    }
    std::istringstream in("SHOW Food ;\n");
    Session session({.keepGoing = true, .quiet = true}, output.stream());
    // The source needs the session's output, so it has to be made after the session; the array
    // then holds plain pointers to sources that must live until run returns.
    StreamSource source(in, session.output());
    LineSource* sources[] = {&source};
    session.start();
    // The input has no EXIT, so run returns because the source is used up, and that too counts as
    // a normal end.
    EXPECT_EQ(session.run(sources), 0);
}

// Two sessions share nothing: each has its own output, display style, memory budget, catalog,
// log and end of run, so lines run in turn on both give what each gives alone.
TEST(Session, TwoSessionsRunSideBySide) {
    const Names lines = {
        "CREATE TABLE T ( a INTEGER ) ;",
        "INSERT INTO T VALUES FROM ( 1 ) ;",
        "X <- rename ( q ) ( rename ( x y z ) Food ) ;",
        "SHOW T ;",
        "SHOW select ( a > 0 ) T + T ;",
        "EXIT ;",
    };
    // The two option sets differ in what happens at the failing third line, in the layout of SHOW
    // and in the memory budget, so a setting shared by mistake would alter the text of one
    // session.
    const SessionOptions plain{.quiet = true};
    const SessionOptions other{.keepGoing = true, .table = true, .memoryBudget = 1 << 20};
    // Each alone.
    std::string alone[2];
    for (int k = 0; k < 2; ++k) {
        Printed printed;
        Session session(k == 0 ? plain : other, printed.stream());
        session.start();
        for (const std::string& line : lines) {
            // The result is ignored on purpose: the plain session ends at the third line and
            // refuses the rest, and the same lines must go to both sessions.
            session.runLine(line);
        }
        alone[k] = printed.text();
    }
    // Side by side, a line on one and then on the other.
    Printed first;
    Printed second;
    Session a(plain, first.stream());
    Session b(other, second.stream());
    a.start();
    b.start();
    // Taking turns line by line puts the work of the other session between any two statements of
    // one, including the plain session's end while the other still runs.
    for (const std::string& line : lines) {
        a.runLine(line);
        b.runLine(line);
    }
    EXPECT_EQ(first.text(), alone[0]);
    EXPECT_EQ(second.text(), alone[1]);
    // The first ended at the failed rename, the second went on to EXIT.
    EXPECT_TRUE(a.ended());
    EXPECT_EQ(a.exitStatus(), 1);
    // The failed rename ended the run but took nothing else with it: T and its tuple can still be
    // read from the ended session's engine.
    EXPECT_EQ(a.engine().findRelation("T")->tupleCount(), 1u);
    EXPECT_TRUE(b.ended());
    EXPECT_EQ(b.abandonedStatements(), 1);
    EXPECT_NE(second.text().find("| a INTEGER |"), std::string::npos);
    // The plain session ended before it reached SHOW T, so the table heading cannot be in its
    // output.
    EXPECT_EQ(first.text().find("| a INTEGER |"), std::string::npos);
    EXPECT_EQ(b.engine().budget().bytes(), std::size_t{1} << 20);
    EXPECT_NE(a.engine().budget().bytes(), std::size_t{1} << 20);
}

TEST(Session, ReadsTheSourcesInTurnWithOnePromptBetweenThem) {
    Printed output;
    // Has no newline at its end: the line must still run as a whole, and must not be joined to the
    // first line of the next source.
    std::istringstream first("CREATE TABLE T ( a INTEGER ) ;");
    std::istringstream second("SHOW T ;\n");
    Session session({.echo = true, .quiet = true}, output.stream());
    StreamSource a(first, session.output());
    StreamSource b(second, session.output());
    LineSource* sources[] = {&a, &b};
    session.start();
    EXPECT_EQ(session.run(sources), 0);
    // Two lines give three prompts: one before each line and one before the end of the last source
    // is found. A prompt repeated when the first source runs out would show up as two in a row.
    EXPECT_EQ(output.text(),
              "Enter DBMS Commands: CREATE TABLE T ( a INTEGER ) ;\n"
              "\nPassing the following arguments to dbEngine: \nCommand: CREATE\n"
              "Enter DBMS Commands: SHOW T ;\n"
              "\nPassing the following arguments to dbEngine: \nCommand: SHOW\n"
              "--------------------------\nT\n-------------\na\nINTEGER\n\n-------------\n"
              "--------------------------\n"
              "Enter DBMS Commands: ");
}

TEST(CommandLog, DropLastRemovesOnlyTheEntryAppendedLast) {
    CommandLog log;
    // There is nothing to drop in an empty log. The same answer comes after a successful drop,
    // since a second drop needs another append first.
    EXPECT_FALSE(log.dropLast());
    log.append("a");
    log.append(std::string(3u << 20, 'x'));  // a block of its own
    EXPECT_TRUE(log.dropLast());
    EXPECT_FALSE(log.dropLast());
    EXPECT_EQ(logLines(log), (Names{"a"}));
    // Appending makes dropping possible again: b and c go in, c is dropped, and d takes its place,
    // giving a, b, d.
    log.append("b");
    log.append("c");
    EXPECT_TRUE(log.dropLast());
    log.append("d");
    EXPECT_EQ(logLines(log), (Names{"a", "b", "d"}));
    EXPECT_EQ(log.size(), 3u);
}

TEST(CommandLog, AfterDropLastTheNextEntryIsKeptAgainstTheLineBeforeTheDroppedOne) {
    // Lines of many words that share most of them with the line before are kept as the words
    // that differ; the cases drop a line alike and unlike the one that follows it.
    const std::string a = "INSERT INTO T VALUES FROM ( 1 , \"a\" ) ;";
    const std::string b = "SHOW select ( id == \"k\" ) T ;";
    const std::string c = "SHOW select ( id == \"k\" ) U ;";
    const std::string d = "INSERT INTO T VALUES FROM ( 2 , \"b\" ) ;";
    // In the second case b is dropped, so d must be kept against a, from which it differs in two
    // words. In the third the drop empties the log, and c then comes first with an equal line
    // after it. The last case appends nothing, to show that the entries before the dropped one
    // still read back.
    const struct {
        Names appended;  // the last one is dropped
        Names after;
    } cases[] = {
        {{a, b}, {c}}, {{a, b}, {d, c}}, {{b}, {c, c}}, {{a, d, c}, {b, d}}, {{a, b, c}, {}},
    };
    for (const auto& each : cases) {
        CommandLog log;
        for (const std::string& line : each.appended) {
            log.append(line);
        }
        ASSERT_TRUE(log.dropLast());
        for (const std::string& line : each.after) {
            log.append(line);
        }
        // All but the last appended line. Taking one from end() needs at least one line in
        // appended, which every case has.
        Names expected(each.appended.begin(), each.appended.end() - 1);
        expected.insert(expected.end(), each.after.begin(), each.after.end());
        EXPECT_EQ(logLines(log), expected);
        EXPECT_EQ(log.size(), expected.size());
    }
}

TEST(Table, WidthCountsCharactersOfUtf8) {
    // Bytes that form no character count one for each replacement. A sequence that starts well but
    // is cut short is replaced as a whole, so e2 82 followed by x gives 1 + 1 = 2. Where the
    // second byte is already not allowed after the first, each byte counts alone, so the surrogate
    // ed a0 80 gives 3.
    const struct {
        std::string text;
        std::size_t width;
    } cases[] = {
        {"", 0},
        {"Rex", 3},
        {"Zo\xc3\xab", 3},                // two bytes
        {"\xe6\x97\xa5\xe6\x9c\xac", 2},  // three bytes each
        {"\xf0\x9f\x98\x80!", 2},         // four bytes
        {"\xff", 1},                      // never a lead byte
        {"\x80\x80", 2},                  // lone continuation bytes
        {"\xe2\x82", 1},                  // a sequence cut short is one replacement
        {"\xe2\x82x", 2},
        {"\xc0\xaf", 2},          // overlong
        {"\xed\xa0\x80", 3},      // a surrogate
        {"\xf4\x90\x80\x80", 4},  // beyond U+10FFFF
    };
    for (const auto& c : cases) {
        EXPECT_EQ(displayWidth(c.text), c.width) << c.text;
    }
}

TEST(Table, TerminalWidthCountsWideCharactersTwice) {
    // Counts terminal columns, not characters: two ideographs and an emoji give 2 + 2 + 2 = 6,
    // while a combining accent or a zero-width space adds 0 to the letter before it.
    const struct {
        std::string text;
        std::size_t width;
    } cases[] = {
        {"Rex", 3},
        {"Zo\xc3\xab", 3},
        {"\xe6\x9d\x8e\xe6\x98\x8e", 4},                  // CJK ideographs
        {"\xe6\x9d\xb1\xe4\xba\xac\xf0\x9f\x8f\xaf", 6},  // two ideographs, an emoji
        {"\xea\xb0\x80", 2},                              // a Hangul syllable
        {"\xef\xbc\xa1", 2},                              // a fullwidth letter
        {"e\xcc\x81", 1},                                 // a combining accent
        {"a\xe2\x80\x8b", 1},                             // a zero-width space
        {"\xe2\x82x", 2},                                 // cut short, as displayWidth
        {"\xff", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(terminalWidth(c.text), c.width) << c.text;
    }
}

TEST(Table, TooWideForTheTerminalPrintsRecords) {
    Printed output;
    Output out(output.stream());
    Relation r("R", {Attribute("n", "INTEGER", true, 0), Attribute("city", "VARCHAR", false, 9)});
    r.insertTuple(std::vector<std::string>{"7", "\xe6\x9d\xb1\xe4\xba\xac"});
    // The grid needs 1 + 15 + 1 + 17 + 1 = 35 columns. With 20 the relation is therefore printed
    // as records, and with 200 as a grid.
    display(r, DisplayStyle{.layout = DisplayLayout::table, .fit = true, .columns = 20}, out);
    display(r, DisplayStyle{.layout = DisplayLayout::table, .fit = true, .columns = 200}, out);
    // The two ideographs take 4 of the 15 columns under the city heading, so 11 blanks of padding
    // and 1 of margin follow. Counting them as 2 characters would push the right border out of
    // line on a terminal.
    EXPECT_EQ(output.text(),
              "R\n"
              "-[ RECORD 1 ]---+---\n"
              "n INTEGER KEY   | 7\n"
              "city VARCHAR(9) | \xe6\x9d\xb1\xe4\xba\xac\n"
              "(1 tuple)\n"
              "R\n"
              "+---------------+-----------------+\n"
              "| n INTEGER KEY | city VARCHAR(9) |\n"
              "+---------------+-----------------+\n"
              "|             7 | \xe6\x9d\xb1\xe4\xba\xac            |\n"
              "+---------------+-----------------+\n"
              "(1 tuple)\n");
}

TEST(Table, ShowsEveryCellWholeAndAligned) {
    Printed output;
    Output out(output.stream());
    Relation r("R", {Attribute("n", "INTEGER", true, 0), Attribute("s", "VARCHAR", false, 4)});
    // The text is 4 bytes long but 3 characters wide. Padding by bytes would leave its right
    // border one column short of the heading's.
    r.insertTuple(std::vector<std::string>{"7", "Zo\xc3\xab"});
    r.insertTuple(std::vector<std::string>{"1234567890", ""});
    display(r, DisplayStyle{.layout = DisplayLayout::table}, out);
    display(Relation(" "), DisplayStyle{.layout = DisplayLayout::table}, out);
    // Integers stand at the right of their column and text at the left, and an empty text is a
    // cell of blanks. A relation without attributes gets no grid, just its name and two notes.
    EXPECT_EQ(output.text(),
              "R\n"
              "+---------------+--------------+\n"
              "| n INTEGER KEY | s VARCHAR(4) |\n"
              "+---------------+--------------+\n"
              "|             7 | Zo\xc3\xab          |\n"
              "|    1234567890 |              |\n"
              "+---------------+--------------+\n"
              "(2 tuples)\n"
              " \n(no attributes)\n(0 tuples)\n");
}

TEST(CommandLine, ReadsOptionsAndFilesInAnyOrder) {
    using Action = CommandLine::Action;
    // The session column is filled by position, with keepGoing first and quiet fourth, so a change
    // in the order of the SessionOptions fields changes what these rows mean. Arguments are read
    // from left to right and the first that settles the action wins: -h before --bogus is help,
    // and --bogus before -h is an error. Options read before an error stay set, as the k of -kx
    // does.
    const struct {
        std::vector<const char*> args;
        Action action;
        std::string error;
        SessionOptions session;
        Names files;
        std::string history;
        std::string dump;
    } cases[] = {
        {{}, Action::run, "", {}, {}, "", ""},
        {{"-kte"}, Action::run, "", {true, true, true, false}, {}, "", ""},
        {{"a", "--quiet", "-", "b"},
         Action::run,
         "",
         {false, false, false, true},
         {"a", "-", "b"},
         "",
         ""},
        {{"--", "-k", "--help"}, Action::run, "", {}, {"-k", "--help"}, "", ""},
        {{"--history", "h", "--dump=d"}, Action::run, "", {}, {}, "h", "d"},
        {{"-h", "--bogus"}, Action::help, "", {}, {}, "", ""},
        {{"-q", "--version"}, Action::version, "", {false, false, false, true}, {}, "", ""},
        {{"--bogus", "-h"}, Action::usageError, "unknown option '--bogus'", {}, {}, "", ""},
        {{"-kx"}, Action::usageError, "unknown option '-x'", {true}, {}, "", ""},
        {{"-k-"}, Action::usageError, "unknown option '-' in '-k-'", {true}, {}, "", ""},
        {{"--dump"}, Action::usageError, "option '--dump' needs a file name", {}, {}, "", ""},
        {{"--dump="}, Action::usageError, "option '--dump' needs a file name", {}, {}, "", ""},
        {{"--echo=1"}, Action::usageError, "option '--echo' takes no value", {}, {}, "", ""},
    };
    for (const auto& c : cases) {
        const CommandLine parsed = parseCommandLine(c.args);
        // Labels a failure with the first argument; front() must not be called on the empty list
        // of the first case.
        const std::string where = c.args.empty() ? "(none)" : c.args.front();
        EXPECT_EQ(parsed.action, c.action) << where;
        EXPECT_EQ(parsed.error, c.error) << where;
        EXPECT_EQ(parsed.session.keepGoing, c.session.keepGoing) << where;
        EXPECT_EQ(parsed.session.table, c.session.table) << where;
        EXPECT_EQ(parsed.session.echo, c.session.echo) << where;
        EXPECT_EQ(parsed.session.quiet, c.session.quiet) << where;
        EXPECT_EQ(parsed.files, c.files) << where;
        EXPECT_EQ(parsed.historyFile, c.history) << where;
        EXPECT_EQ(parsed.dumpFile, c.dump) << where;
    }
}

TEST(CommandLine, ChoosesTheModeAndTheGuidedOptions) {
    using Mode = CommandLine::Mode;
    const struct {
        std::vector<const char*> args;
        Mode mode;
        bool hints;
    } cases[] = {
        {{}, Mode::automatic, false},
        {{"--guided"}, Mode::guided, false},
        {{"--exact"}, Mode::exact, false},
        {{"--guided", "--exact"}, Mode::exact, false},  // the last one given wins
        {{"--exact", "--guided"}, Mode::guided, false},
        {{"--hints", "-t"}, Mode::automatic, true},
    };
    for (const auto& c : cases) {
        const CommandLine parsed = parseCommandLine(c.args);
        const std::string where = c.args.empty() ? "(none)" : c.args.front();
        EXPECT_EQ(parsed.action, CommandLine::Action::run) << where;
        EXPECT_EQ(parsed.mode, c.mode) << where;
        EXPECT_EQ(parsed.session.hints, c.hints) << where;
    }
    // Guided keeps going and forgives, unless -k was given: then the status stays that of -k.
    const SessionOptions guided = guidedOptions({}, false);
    EXPECT_TRUE(guided.keepGoing && guided.forgiving && guided.hints && guided.continuation &&
                guided.table && guided.fitTables);
    EXPECT_FALSE(guidedOptions({.keepGoing = true}, true).forgiving);
    const CommandLine none = parseCommandLine(std::vector<const char*>{});
    // No mode was chosen, so the flag passed here decides: true gives guided and false gives
    // exact.
    EXPECT_EQ(modeLine(none, true),
              "This run is guided (at a terminal); --exact for the exact face.\n");
    EXPECT_EQ(modeLine(none, false),
              "This run is exact (not at a terminal); --guided for guidance.\n");
}

TEST(Session, GuidedForgivesSlipsAndJoinsLines) {
    Printed output;
    std::istringstream in("SHOW\nMoarFood ;\nshow Food ;\nX <- project ( Dessert )\n\n;\n");
    int status = 0;
    {
        SessionOptions options = guidedOptions({.quiet = true}, false);
        options.fitTables = false;  // whatever the width of the terminal running the test
        Session session(options, output.stream());
        StreamSource source(in, session.output());
        LineSource* const sources[] = {&source};
        session.start();
        status = session.run(sources);
        // One statement is abandoned and run still returns 0, where a session with keepGoing alone
        // would end with 1. That is the effect of forgiving on the status.
        EXPECT_EQ(session.abandonedStatements(), 1);
        EXPECT_EQ(session.engine().catalog().back().getTableName(), "X");
    }
    EXPECT_EQ(status, 0);
    const std::string text = output.text();
    // The first statement is split over two input lines. The second prompt is the continuation
    // one, and the command is passed on once, after MoarFood has been read.
    EXPECT_NE(text.find("Enter DBMS Commands: " + std::string(continuationPrompt) +
                        "\nPassing the following arguments to dbEngine: \nCommand: SHOW\n"
                        "MoarFood\n+--"),
              std::string::npos)
        << text;
}

// The lines of a statement typed over several are gathered a line at a time: the statement
// joined and whether it waits are, after every line, what the rule over the whole gathered
// text gives (statementComplete), and what each case says.
TEST(Session, ContinuationKeepsTheStatementAndItsCompletenessLineByLine) {
    const struct {
        Names lines;
        std::vector<bool> waits;  // after each line
        std::string joined;       // after the last
    } cases[] = {
        {{"SHOW Food ;"}, {false}, "SHOW Food ;"},
        {{"SHOW", "Food", ";"}, {true, true, false}, "SHOW Food ;"},
        {{"SHOW", "", " \t ", "Food;"}, {true, true, true, false}, "SHOW Food;"},
        {{""}, {false}, ""},
        {{" \t\r"}, {false}, " \t\r"},
        {{"quit"}, {false}, "quit"},
        {{"help"}, {false}, "help"},
        {{"  exit  "}, {false}, "  exit  "},
        {{"EXIT"}, {false}, "EXIT"},
        {{"quit now"}, {true}, "quit now"},
        {{"SHOW", "quit"}, {true, true}, "SHOW quit"},
        {{"SHOW", "help", ";"}, {true, true, false}, "SHOW help ;"},
        {{"x;y"}, {true}, "x;y"},
        {{"SHOW Food", "\t;\t"}, {true, false}, "SHOW Food \t;\t"},
        {{"SHOW\v", "Food ;\r"}, {true, false}, "SHOW\v Food ;\r"},
        {{"X <- project ( a )", "", "Food ; trailing"},
         {true, true, true},
         "X <- project ( a ) Food ; trailing"},
        {{"A", "B", "C ;", "quit"}, {true, true, false, false}, "quit"},
        {{"A", "B ;", ""}, {true, false, false}, ""},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(c.lines.size(), c.waits.size());
        std::string pending;
        bool waiting = false;
        std::string whole;  // the statement as the rule over the whole text reads it
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            const std::string& line = c.lines[i];
            if (!waiting) {
                whole = line;
            } else if (!tokenize(line).empty()) {
                whole += ' ';
                whole += line;
            }
            waiting = gatherLine(pending, waiting, line);
            EXPECT_EQ(pending, whole) << c.lines[0] << " line " << i;
            EXPECT_EQ(waiting, !statementComplete(whole)) << c.lines[0] << " line " << i;
            EXPECT_EQ(waiting, c.waits[i]) << c.lines[0] << " line " << i;
        }
        EXPECT_EQ(pending, c.joined) << c.lines[0];
    }
}

// The reads that a terminal gives the session, in turn, then the end of the input; it notes the
// prompt that each read was asked to show, and the statements it is told to remember. With
// `byPerson` a person types them (LineSource::typedByPerson).
class TypedSource final : public LineSource {
  public:
    explicit TypedSource(std::vector<std::pair<LineRead, std::string>> reads, bool byPerson = false)
        : reads_(std::move(reads)), byPerson_(byPerson) {}

    LineRead read(std::string& line, bool& promptShown) override {
        promptShown = true;
        prompts_.emplace_back(currentPrompt());
        if (next_ == reads_.size()) {
            return LineRead::end;
        }
        const auto& [read, text] = reads_[next_++];
        line = text;
        return read;
    }
    bool showsTypedText() const override { return true; }
    bool typedByPerson() const override { return byPerson_; }
    void remember(std::string_view statement) override { remembered_.emplace_back(statement); }

    const Names& prompts() const { return prompts_; }
    const Names& remembered() const { return remembered_; }

  private:
    std::vector<std::pair<LineRead, std::string>> reads_;
    bool byPerson_;
    std::size_t next_ = 0;
    Names prompts_;
    Names remembered_;
};

// Ctrl-C at a terminal (LineRead::dropped) drops the statement that waits for its ";" with the
// line: nothing of it is run or logged, and the next line is read at the first prompt. On a
// first line it only drops that line.
TEST(Session, ADroppedLineDropsTheStatementItGoesOn) {
    constexpr LineRead line = LineRead::line;
    constexpr LineRead dropped = LineRead::dropped;
    TypedSource typed({
        {line, "CREATE TABLE T ( a INTEGER )"},
        {line, "PRIMARY KEY ( a )"},
        {dropped, ""},
        {line, "SHOW MoarFood ;"},
        {line, "X <- project ( Dessert )"},
        {line, ""},
        {dropped, ""},
        {dropped, ""},
        {line, "Y <- project ( Dessert )"},
        {line, "MoarFood ;"},
    });
    Printed output;
    SessionOptions options = guidedOptions({.quiet = true}, false);
    options.fitTables = false;  // whatever the width of the terminal running the test
    Session session(options, output.stream());
    LineSource* const sources[] = {&typed};
    session.start();
    EXPECT_EQ(session.run(sources), 0);

    const std::string first(prompt);
    const std::string next(continuationPrompt);
    EXPECT_EQ(typed.prompts(),
              (Names{first, next, next, first, first, next, next, first, first, next, first}));
    const Names run = {"SHOW MoarFood ;", "Y <- project ( Dessert ) MoarFood ;"};
    EXPECT_EQ(logLines(session.engine().getCommands()), run);
    EXPECT_EQ(typed.remembered(), run);
    EXPECT_EQ(session.engine().findRelation("T"), nullptr);
    EXPECT_EQ(session.engine().findRelation("X"), nullptr);
    EXPECT_NE(session.engine().findRelation("Y"), nullptr);
    EXPECT_EQ(session.abandonedStatements(), 0);
    EXPECT_EQ(output.text().find("Command: CREATE"), std::string::npos) << output.text();
}

// The source of a statement's last line is told of the statement as it runs (a terminal keeps it
// in its history): each line where lines are statements, the lines joined by one blank with
// continuation, and a statement still waiting at the end of the input as it is run.
TEST(Session, TellsTheSourceOfEachStatementAsItRuns) {
    const SessionOptions exact{.quiet = true};
    const SessionOptions guided = guidedOptions({.quiet = true}, false);
    const struct {
        SessionOptions options;
        Names lines;
        Names remembered;
    } cases[] = {
        {exact,
         {"SHOW Food ;", "SHOW", "", "SHOW MoarFood ;"},
         {"SHOW Food ;", "SHOW", "", "SHOW MoarFood ;"}},
        {guided,
         {"SHOW Food ;", "SHOW", "", "  MoarFood ;", "X <- project ( Dessert )"},
         {"SHOW Food ;", "SHOW   MoarFood ;", "X <- project ( Dessert )"}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<LineRead, std::string>> reads;
        for (const std::string& line : c.lines) {
            reads.emplace_back(LineRead::line, line);
        }
        TypedSource typed(std::move(reads));
        Printed output;
        SessionOptions options = c.options;
        options.fitTables = false;  // whatever the width of the terminal running the test
        Session session(options, output.stream());
        LineSource* const sources[] = {&typed};
        session.start();
        session.run(sources);
        EXPECT_EQ(typed.remembered(), c.remembered) << c.options.continuation;
    }
}

// What the run writes to standard error while it lives (the hints).
class StandardError {
  public:
    StandardError() : previous_(std::cerr.rdbuf(text_.rdbuf())) {}
    ~StandardError() { std::cerr.rdbuf(previous_); }
    StandardError(const StandardError&) = delete;
    StandardError& operator=(const StandardError&) = delete;
    std::string text() const { return text_.str(); }

  private:
    std::ostringstream text_;
    std::streambuf* previous_;
};

std::size_t occurrences(const std::string& text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// Where a person types, EXIT or the end of the input (Ctrl-D) while relations are not saved
// asks first, on standard error, and the run goes on; the next attempt leaves, unless a relation
// is not saved that the question did not count (one made since it, or any after a SAVE that kept
// everything). The EXIT not carried out stays out of the log, so SAVE does not write it. Lines
// that no person types end the run at once.
TEST(Session, LeavingWithRelationsNotSavedAsksOnceWherePersonTypes) {
    const std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("dbms-leaving-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    const std::string saveLine = "SAVE " + (directory / "kept").string() + " ;";
    constexpr LineRead line = LineRead::line;
    constexpr LineRead end = LineRead::end;
    const std::string x = "X <- project ( Dessert ) MoarFood ;";
    const std::string y = "Y <- project ( Lunch ) Food ;";
    const std::string exit = "EXIT ;";
    const std::string show = "SHOW X ;";
    const std::string insert = "INSERT INTO X VALUES FROM ( \"Pie\" ) ;";
    const struct {
        const char* what;
        bool byPerson;
        std::vector<std::pair<LineRead, std::string>> reads;
        Names run;     // the statements run, in turn
        Names logged;  // the command log at the end
        std::size_t questions;
        // The exact face with a name for one relation (--exact --replace), which never asks.
        bool exact = false;
    } cases[] = {
        {"EXIT twice",
         true,
         {{line, x}, {line, exit}, {line, show}, {line, exit}, {line, "SHOW Food ;"}},
         {x, exit, show, exit},
         {x, show, exit},
         1},
        {"Ctrl-D twice",
         true,
         {{line, x}, {end, ""}, {line, show}, {end, ""}, {line, "SHOW Food ;"}},
         {x, show},
         {x, show},
         1},
        {"no person at EXIT",
         false,
         {{line, x}, {line, exit}, {line, show}},
         {x, exit},
         {x, exit},
         0},
        {"no person at the end", false, {{line, x}, {end, ""}, {line, show}}, {x}, {x}, 0},
        {"nothing to save",
         true,
         {{line, "SHOW Food ;"}, {line, exit}, {line, show}},
         {"SHOW Food ;", exit},
         {"SHOW Food ;", exit},
         0},
        {"saved after the question",
         true,
         {{line, x}, {line, exit}, {line, saveLine}, {line, exit}, {line, show}},
         {x, exit, saveLine, exit},
         {x, saveLine, exit},
         1},
        {"changed after a SAVE",
         true,
         {{line, x}, {end, ""}, {line, saveLine}, {line, insert}, {line, exit}, {line, exit}},
         {x, saveLine, insert, exit, exit},
         {x, saveLine, insert, exit},
         2},
        {"made after the question",
         true,
         {{line, x}, {line, exit}, {line, y}, {end, ""}, {line, exit}, {line, show}},
         {x, exit, y, exit},
         {x, y, exit},
         2},
        {"a statement waiting at Ctrl-D",
         true,
         {{line, x}, {line, "Y <- project ( Dessert )"}, {end, ""}, {end, ""}, {line, show}},
         {x, "Y <- project ( Dessert )"},
         {x, "Y <- project ( Dessert )"},
         1},
        {"the exact face",
         true,
         {{line, x}, {line, exit}, {line, show}},
         {x, exit},
         {x, exit},
         0,
         true},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(directory / "kept.txt");
        TypedSource typed(c.reads, c.byPerson);
        Printed output;
        StandardError errors;
        SessionOptions options = c.exact ? SessionOptions{.quiet = true, .oneRelationPerName = true}
                                         : guidedOptions({.quiet = true}, false);
        options.fitTables = false;  // whatever the width of the terminal running the test
        Session session(options, output.stream());
        LineSource* const sources[] = {&typed};
        session.start();
        EXPECT_EQ(session.run(sources), 0) << c.what;
        EXPECT_EQ(typed.remembered(), c.run) << c.what;
        EXPECT_EQ(logLines(session.engine().getCommands()), c.logged) << c.what;
        EXPECT_EQ(occurrences(errors.text(), "so the run goes on."), c.questions)
            << c.what << ": " << errors.text();
        const bool saved = std::find(c.run.begin(), c.run.end(), saveLine) != c.run.end();
        ASSERT_EQ(std::filesystem::exists(directory / "kept.txt"), saved) << c.what;
        if (saved) {
            std::ifstream in(directory / "kept.txt");
            const std::string file(std::istreambuf_iterator<char>(in), {});
            EXPECT_EQ(file.find("EXIT"), std::string::npos) << c.what << ": " << file;
        }
    }
    std::filesystem::remove_all(directory);
}

// The question counts the relations not saved and names them in catalog order: all of up to
// four, the first three of more.
TEST(Session, TheQuestionBeforeLeavingNamesAFewRelations) {
    const struct {
        Names unsaved;
        std::string first;  // the first line of the question
    } cases[] = {
        {{"q1"}, "`q1` is not saved, so the run goes on."},
        {{"q2", "q1"}, "2 relations are not saved (`q2` and `q1`), so the run goes on."},
        {{"a", "b", "c", "d"},
         "4 relations are not saved (`a`, `b`, `c` and `d`), so the run goes on."},
        {{"a", "b", "c", "d", "e"},
         "5 relations are not saved (`a`, `b`, `c` and 2 more), so the run goes on."},
    };
    for (const auto& c : cases) {
        const std::string text = leavingHint(c.unsaved, false);
        EXPECT_EQ(text.substr(0, text.find('\n')), c.first);
    }
    EXPECT_EQ(leavingHint({"q1"}, false).substr(leavingHint({"q1"}, false).find('\n') + 1),
              "SAVE NAME ; keeps it; to leave without it, EXIT ; or Ctrl-D again.");
    EXPECT_EQ(leavingHint({"E\x1b[2J"}, true).substr(0, 9), "`E^[[2J` ");
}

// Whatever the data or a file brings to the screen is shown with its control characters
// visible at a terminal (SessionOptions::visibleControls): the literals that the trace of a
// condition prints, of select and of UPDATE's WHERE, and the names that hints quote. Without
// it every byte is printed as it is.
TEST(Session, ControlCharactersOfTheLineAreShownVisiblyWhenAsked) {
    const std::string create = "CREATE TABLE E\x01 ( a VARCHAR(40) ) ;";
    const struct {
        std::string line;
        bool toStandardError;  // what is looked for is a hint
        std::string visible;   // printed when visibleControls is on
        std::string raw;       // printed instead when it is off
    } cases[] = {
        {"SHOW select ( a == \"\x1b[2J \x1b]0;PWNED\x07 \x1b[6n\" ) E\x01 ;", false,
         "\"^[[2J\n^[]0;PWNED^G\n^[[6n\"\n", "\"\x1b[2J\n\x1b]0;PWNED\x07\n\x1b[6n\"\n"},
        {"UPDATE E\x01 SET ( a = \"x\" ) WHERE ( a == \"\x1b[2J\" ) ;", false, "\"^[[2J\"\n",
         "\"\x1b[2J\"\n"},
        {"SHOW E ;", true, "Did you mean `E^A`?", "Did you mean `E\x01`?"},
        {"SHOW select ( b == \"\x1b[2J\" ) E\x01 ;", true, "attribute of `E^A`",
         "attribute of `E\x01`"},
    };
    for (const auto& c : cases) {
        for (const bool visible : {true, false}) {
            Printed output;
            const StandardError hints;
            SessionOptions options = guidedOptions({.quiet = true}, false);
            options.fitTables = false;
            options.visibleControls = visible;
            Session session(options, output.stream());
            session.start();
            session.runLine(create);
            session.runLine(c.line);
            const std::string text = c.toStandardError ? hints.text() : output.text();
            EXPECT_NE(text.find(visible ? c.visible : c.raw), std::string::npos)
                << c.line << " " << visible << ": " << text;
            if (visible) {
                const std::string all = output.text() + hints.text();
                EXPECT_EQ(all.find_first_of("\x01\x07\x1b"), std::string::npos)
                    << c.line << ": " << all;
            }
        }
    }
}

// A type is listed as it was declared after a refused INSERT: its control characters too are
// shown visibly when asked.
TEST(Session, TypesListedAfterARefusedInsertShowControlCharactersWhenAsked) {
    for (const bool visible : {true, false}) {
        Printed output;
        const StandardError hints;
        SessionOptions options = guidedOptions({.quiet = true}, false);
        options.fitTables = false;
        options.visibleControls = visible;
        Session session(options, output.stream());
        session.start();
        session.runLine("CREATE TABLE T ( a VARCHAR\x19X ) ;");
        session.runLine("INSERT INTO T VALUES FROM ( 3 ) ;");
        const std::string text = output.text();
        EXPECT_NE(text.find(visible ? "The values should be: VARCHAR^YX" : "VARCHAR\x19X"),
                  std::string::npos)
            << visible << ": " << text;
    }
}

// A name with a blank or a control character would not be one token in the line (nor could it
// be quoted): it is never offered.
TEST(Completion, LeavesOutNamesThatAreNotOneToken) {
    DBEngine engine;
    engine.createTable("Bad\x1b[2J");
    engine.createTable("Good");
    EXPECT_EQ(completions("SHOW ", 5, "", engine), Names({"Good", "project", "rename", "select"}));
    // OPEN is completed from the files in the current directory, which belongs to the whole
    // process, so the old one is kept here and put back before the temporary directory is removed.
    const std::filesystem::path before = std::filesystem::current_path();
    const std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("dbms-completion-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    // The blank and the newline rule out the first two names. The third is offered as ok, without
    // its .txt.
    for (const char* name : {"my file.txt", "line\nend.txt", "ok.txt"}) {
        std::ofstream(directory / name) << "";
    }
    std::filesystem::current_path(directory);
    const Names offered = completions("OPEN ", 5, "", engine);
    std::filesystem::current_path(before);
    std::filesystem::remove_all(directory);
    EXPECT_EQ(offered, Names({"ok"}));
}

TEST(Completion, OffersWhatMayStandWhereTheWordIs) {
    DBEngine engine;
    loadDemonstration(engine);
    const struct {
        std::string line;  // the word being completed runs to the end, or to "|"
        Names expected;
    } cases[] = {
        {"", {"CLOSE", "CREATE", "DELETE", "EXIT", "INSERT", "OPEN", "SAVE", "SHOW", "UPDATE"}},
        {"sh", {"SHOW"}},
        {"  c", {"CLOSE", "CREATE"}},
        {"SHOW Moa", {"MoarFood"}},
        {"SHOW ", {"Food", "MoarFood", "project", "rename", "select"}},
        {"INSERT I", {"INTO"}},
        {"INSERT INTO F", {"Food"}},
        {"INSERT INTO Food V", {"VALUES"}},
        {"INSERT INTO Food VALUES FROM R", {"RELATION"}},
        {"X ", {"<-"}},
        {"X <- s", {"select"}},
        {"X <- project ( Des| ) MoarFood ;", {"Dessert"}},
        {"X <- project ( D", {}},
        {"SHOW select ( Lunch == \"x\" ) Food * MoarFood ; D", {"Dessert", "Dinner"}},
        {"UPDATE Food S", {"SET"}},
        {"UPDATE Food SET ( Lunch = \"x\" ) W", {"WHERE"}},
        {"CREATE TABLE T ( a INTEGER ) P", {"PRIMARY"}},
        {"CREATE TABLE T ( a INTEGER ) PRIMARY K", {"KEY"}},
        {"CREATE TABLE T ( a I", {}},
        {"EXIT ", {}},
    };
    for (const auto& c : cases) {
        // Without a bar, find returns npos, the largest value, and min makes that the end of the
        // line. In "X <- project ( Des| ) MoarFood ;" the cursor is 18 and the word starts at 15.
        // The bar is erased but the text after it stays, because the relation named there is what
        // makes Dessert a possible answer; the next case has no relation and expects nothing.
        const std::size_t cursor = std::min(c.line.find('|'), c.line.size());
        std::string line = c.line;
        if (cursor < line.size()) {
            line.erase(cursor, 1);
        }
        std::size_t wordStart = cursor;
        // Goes back to the blank before the word. Right after a blank it does not move, so the
        // word is empty and everything allowed at that place is expected.
        while (wordStart > 0 && line[wordStart - 1] != ' ') {
            --wordStart;
        }
        const std::string word = line.substr(wordStart, cursor - wordStart);
        EXPECT_EQ(completions(line, wordStart, word, engine), c.expected) << c.line;
    }
}

}  // namespace
