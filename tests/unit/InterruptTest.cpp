#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "Capture.h"
#include "app/Shell.h"
#include "app/Signals.h"
#include "language/Parser.h"
#include "storage/Interrupt.h"

namespace {

constexpr const char* stopped = "Interrupted: the statement was stopped and undone.\n";

std::vector<std::string> namesOf(const DBEngine& engine) {
    std::vector<std::string> names;
    for (const Relation& r : engine.catalog()) {
        names.push_back(r.getTableName());
        for (const std::string& a : r.getAttributeNames()) {
            names.push_back("." + a);
        }
    }
    return names;
}

// Parses the line with a stop already asked for, as SIGINT asks while it runs.
std::string parseStopped(const char* line, DBEngine& engine) {
    Capture capture;
    // The process's flag, watched as a Session watches it.
    capture.output().watchStop(interrupt::processWatch());
    engine.watchStop(interrupt::processWatch());
    interrupt::request();
    parse(line, engine);
    interrupt::clear();
    return capture.take();
}

}  // namespace

// Each long operator looks for a stop; the statement is then undone: nothing stored, its
// renames of stored relations taken back, its line out of the log, and the run told once.
TEST(Interrupt, StopsAndUndoesEachLongOperator) {
    const char* statements[] = {
        "X <- Food * MoarFood ;",
        "X <- select ( Lunch == \"Pizza\" || Dinner == \"Ribs\" ) Food ;",
        "X <- select ( Lunch == \"Pizza\" ) Food ;",
        "X <- Food + Food ;",
        "X <- Food - Food ;",
        // rename renames Food itself before the display stops.
        "SHOW rename ( p q r ) Food ;",
    };
    for (const char* statement : statements) {
        DBEngine engine;
        loadDemonstration(engine);
        const std::vector<std::string> before = namesOf(engine);
        const std::size_t logged = engine.getCommands().size();
        const std::string out = parseStopped(statement, engine);
        EXPECT_TRUE(out.ends_with(stopped)) << statement << ": " << out;
        EXPECT_EQ(out.find(stopped), out.size() - std::string(stopped).size()) << statement;
        EXPECT_EQ(namesOf(engine), before) << statement;
        EXPECT_EQ(engine.getCommands().size(), logged) << statement;
    }
}

namespace {

// Everything a statement can change in an engine: each relation's name, attribute names and
// tuples, in catalog order, and the command log.
std::vector<std::string> stateOf(const DBEngine& engine) {
    std::vector<std::string> state = namesOf(engine);
    for (const Relation& r : engine.catalog()) {
        for (std::size_t t = 0; t < r.tupleCount(); ++t) {
            for (const std::string& cell : r.getTuple(t)) {
                state.push_back(r.getTableName() + ":" + cell);
            }
        }
    }
    engine.getCommands().forEach([&](std::string_view entry) {
        state.emplace_back(1, '>');
        state.back().append(entry);
    });
    return state;
}

// A directory of database files, removed with it.
class Files {
  public:
    Files()
        : directory_(std::filesystem::temp_directory_path() /
                     ("dbms-interrupt-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(directory_);
    }
    ~Files() { std::filesystem::remove_all(directory_); }
    Files(const Files&) = delete;
    Files& operator=(const Files&) = delete;

    // Writes NAME.txt and gives the name that OPEN takes for it.
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(directory_ / (name + ".txt")) << text;
        return (directory_ / name).string();
    }

  private:
    std::filesystem::path directory_;
};

// A run whose stop is asked for by the first note of `trigger`, as if Ctrl-C came while the
// line that made it ran; every note is printed.
class StopAtNote : private Reporter {
  public:
    explicit StopAtNote(const message::Message& trigger, bool oneRelationPerName = false)
        : trigger_(&trigger), run_{output_, {}, *this, oneRelationPerName} {
        output_.watchStop(interrupt::Watch(&flag_));
    }
    void watch(DBEngine& engine) { engine.watchStop(interrupt::Watch(&flag_)); }
    const Outcome& parse(std::string_view line, DBEngine& engine) {
        flag_ = 0;
        return reader_.parse(line, engine);
    }
    std::string take() {
        output_.flush();
        std::string text = stream_.str();
        stream_.str("");
        return text;
    }

  private:
    void report(const Note& note) override {
        printNote(note, output_);
        if (note.message == trigger_) {
            flag_ = 1;
        }
    }
    bool goesOn(const Outcome& /*outcome*/) override { return false; }

    const message::Message* trigger_;
    volatile std::sig_atomic_t flag_ = 0;
    std::ostringstream stream_;
    Output output_{stream_};
    Run run_;
    StatementReader reader_{run_};
};

}  // namespace

// A stopped OPEN is undone whole, as if it had not been typed: the lines replayed before the
// stop go too, and the rest are not run.
TEST(Interrupt, StopsOpenBetweenLines) {
    const Files files;
    const std::string two =
        files.write("two", "CREATE TABLE T1 ( a INTEGER ) ;\nCREATE TABLE T2 ( a INTEGER ) ;\n");
    DBEngine engine;
    const std::vector<std::string> before = stateOf(engine);
    const std::string line = "OPEN " + two + " ;";
    const std::string out = parseStopped(line.c_str(), engine);
    EXPECT_TRUE(out.ends_with(stopped)) << out;
    EXPECT_EQ(stateOf(engine), before);
}

// Every kind of change a replay makes is taken back, latest first, through a nested OPEN: tuples
// appended to relations that were there before, relations created, closed (and one of their
// names made again), renamed; the log is left as for a statement never typed, so that what
// comes after it is logged and stored exactly as in a run without it.
TEST(Interrupt, UndoesAStoppedOpenWhole) {
    const Files files;
    const std::string inner =
        files.write("inner",
                    "INSERT INTO Food VALUES FROM ( \"i1\" , \"i2\" , \"i3\" ) ;\n"
                    "CREATE TABLE MoarFood ( b INTEGER ) ;\n"
                    "INSERT INTO MoarFood VALUES FROM ( 7 ) ;\n"
                    "CLOSE T1 ;\n"
                    "SHOW rename ( b2 ) MoarFood ;\n"
                    "INSERT INTO Keep VALUES FROM ( 5 ) ;\n"
                    // An attribute that is not there: the note asks for the stop.
                    "X <- select ( Nope == 1 ) Food ;\n"
                    "CREATE TABLE Never ( a INTEGER ) ;\n");
    const std::string outer =
        files.write("outer",
                    "CREATE TABLE T1 ( a INTEGER ) ;\n"
                    "INSERT INTO T1 VALUES FROM ( 1 ) ;\n"
                    "INSERT INTO Keep VALUES FROM ( 3 ) ;\n"
                    "INSERT INTO Food VALUES FROM ( \"o1\" , \"o2\" , \"o3\" ) ;\n"
                    "SHOW rename ( p q r ) Food ;\n"
                    "CLOSE MoarFood ;\n"
                    "CLOSE Keep2 ;\n"
                    "OPEN " +
                        inner +
                        " ;\n"
                        "CREATE TABLE Never ( a INTEGER ) ;\n");
    const char* first[] = {
        "CREATE TABLE Keep ( a INTEGER ) ;",    "INSERT INTO Keep VALUES FROM ( 1 ) ;",
        "CREATE TABLE Keep2 ( a INTEGER ) ;",   "CREATE TABLE Keep ( a INTEGER ) ;",
        "INSERT INTO Keep VALUES FROM ( 2 ) ;", "CREATE TABLE Keep2 ( a INTEGER ) ;",
    };
    const std::string after = "INSERT INTO Keep VALUES FROM ( 9 ) ;";
    DBEngine without;
    loadDemonstration(without);
    DBEngine engine;
    loadDemonstration(engine);
    StopAtNote run(message::attributeNotFound);
    run.watch(engine);
    for (const char* line : first) {
        run.parse(line, without);
        run.parse(line, engine);
    }
    const std::vector<std::string> before = stateOf(engine);
    ASSERT_EQ(before, stateOf(without));
    run.take();
    run.parse("OPEN " + outer + " ;", engine);
    const std::string out = run.take();
    EXPECT_TRUE(out.ends_with(stopped)) << out;
    EXPECT_EQ(out.find(stopped), out.size() - std::string(stopped).size()) << out;
    EXPECT_EQ(stateOf(engine), before);
    EXPECT_EQ(engine.catalogFootprint(), without.catalogFootprint());
    run.parse(after, without);
    run.parse(after, engine);
    EXPECT_EQ(stateOf(engine), stateOf(without));
    // The same file, not stopped, keeps every change.
    DBEngine kept;
    loadDemonstration(kept);
    for (const char* line : first) {
        parse(line, kept);
    }
    Capture capture;
    parse(("OPEN " + outer + " ;").c_str(), kept);
    EXPECT_FALSE(kept.isRelation("T1"));
    EXPECT_TRUE(kept.isRelation("Never"));
    EXPECT_NE(stateOf(kept), before);
}

// Where a name holds one relation, a stopped OPEN is undone whole too: the relations its
// assignments replaced (one that read its own name, through a spare name) are back where they
// were, and the log holds none of the lines written for the replacements.
TEST(Interrupt, UndoesAStoppedOpenThatReplaced) {
    const Files files;
    const std::string file = files.write("replaces",
                                         "Keep <- project ( Lunch ) Food ;\n"
                                         "Keep <- select ( Lunch == \"Pizza\" ) Keep ;\n"
                                         "CLOSE Food ;\n"
                                         "CREATE TABLE MoarFood ( b INTEGER ) ;\n"
                                         "X <- select ( Nope == 1 ) Keep ;\n");
    DBEngine engine;
    loadDemonstration(engine);
    StopAtNote run(message::attributeNotFound, true);
    run.watch(engine);
    run.parse("Keep <- project ( Dessert ) MoarFood ;", engine);
    const std::vector<std::string> before = stateOf(engine);
    run.take();
    run.parse("OPEN " + file + " ;", engine);
    const std::string out = run.take();
    EXPECT_TRUE(out.ends_with(stopped)) << out;
    EXPECT_EQ(stateOf(engine), before);
    // Not stopped, the replay gets as far as the last line: Food closed, Keep one tuple.
    const std::vector<std::string> whole = [&] {
        DBEngine kept;
        loadDemonstration(kept);
        StopAtNote unstopped(message::syntaxError, true);
        unstopped.parse("Keep <- project ( Dessert ) MoarFood ;", kept);
        unstopped.parse("OPEN " + file + " ;", kept);
        return stateOf(kept);
    }();
    EXPECT_EQ(std::count(whole.begin(), whole.end(), "Food"), 0);
    EXPECT_EQ(std::count(whole.begin(), whole.end(), "Keep:Pizza"), 1);
}

// A stop asked for between statements stops none: a session clears it before each line.
TEST(Interrupt, SessionClearsAStopBeforeEachLine) {
    Capture capture;
    Session session({.quiet = true});
    session.start();
    interrupt::request();
    session.runLine("X <- Food * MoarFood ;");
    EXPECT_TRUE(session.engine().isRelation("X"));
    EXPECT_FALSE(interrupt::requested());
    EXPECT_EQ(capture.take().find("Interrupted"), std::string::npos);
}

// Memory that runs out in a line that OPEN replays stops the OPEN there and undoes it whole,
// as a stop does, through the files it opens in turn: one message names the file typed, no
// line after the failure runs, the catalog and the log are as before the OPEN, and the run
// goes on.
TEST(Interrupt, MemoryRunningOutInAReplayUndoesTheOpenWhole) {
    const Files files;
    std::string filler = "CREATE TABLE Wide ( w VARCHAR(200) ) ;\n";
    for (int i = 0; i < 60; ++i) {
        filler += "INSERT INTO Wide VALUES FROM ( \"" +
                  std::string(150, "abcdefghijklmnopqrstuvwxyz"[i % 26]) + std::to_string(i) +
                  "\" ) ;\n";
    }
    // More than the budget below: the product is refused before it is built.
    const std::string tooBig = "Big <- Wide * Wide ;\n";
    const std::string after = "CREATE TABLE Never ( a INTEGER ) ;\nSHOW Food ;\n";
    const std::string failing = files.write("failing", filler + tooBig + after);
    const std::string nested =
        files.write("nested", "INSERT INTO Food VALUES FROM ( \"n1\" , \"n2\" , \"n3\" ) ;\nOPEN " +
                                  failing + " ;\n" + after);
    const std::string deeper = files.write(
        "deeper", "CREATE TABLE Outer ( a INTEGER ) ;\nOPEN " + nested + " ;\n" + after);
    const std::string rename =
        files.write("rename", "SHOW rename ( x y z ) Food ;\n" + filler + tooBig + after);
    const struct {
        const char* what;
        std::string file;
    } cases[] = {
        {"in the file typed", failing},
        {"in a file it opens", nested},
        {"two files down", deeper},
        {"after a rename of a stored relation", rename},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool guided : {false, true}) {
            std::ostringstream out;
            Session session({.quiet = true,
                             .oneRelationPerName = guided,
                             .memoryBudget = std::size_t{256} << 10},
                            out);
            session.start();
            session.runLine("CREATE TABLE Keep ( a INTEGER ) ;");
            const std::vector<std::string> before = stateOf(session.engine());
            out.str("");
            session.runLine("OPEN " + c.file + " ;");
            const std::string text = out.str();
            const std::string expected = "Failure to open: " + c.file +
                                         ".txt needs more memory than is available; nothing "
                                         "of it was kept.\n";
            // The product's echo, then the message: no line after it ran.
            EXPECT_TRUE(text.ends_with("Passing query to dbEngine.\n" + expected)) << text;
            EXPECT_EQ(text.find("Failure to open"), text.size() - expected.size()) << text;
            EXPECT_EQ(text.find("Failure to execute"), std::string::npos) << text;
            EXPECT_EQ(session.lastOutcome().ending(), Ending::undone);
            EXPECT_EQ(stateOf(session.engine()), before);
            EXPECT_TRUE(session.runLine("INSERT INTO Keep VALUES FROM ( 1 ) ;"));
            EXPECT_EQ(session.engine().findRelation("Keep")->tupleCount(), 1u);
        }
    }
}
