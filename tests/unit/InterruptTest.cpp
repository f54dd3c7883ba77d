#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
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

// OPEN stops between the lines it replays: those replayed stay, as from a file that ended
// there, and the rest are not run.
TEST(Interrupt, StopsOpenBetweenLines) {
    const std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("dbms-interrupt-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    const std::filesystem::path file = directory / "two.txt";
    std::ofstream(file) << "CREATE TABLE T1 ( a INTEGER ) ;\nCREATE TABLE T2 ( a INTEGER ) ;\n";
    DBEngine engine;
    const std::string line = "OPEN " + (directory / "two").string() + " ;";
    const std::string out = parseStopped(line.c_str(), engine);
    std::filesystem::remove_all(directory);
    EXPECT_TRUE(out.ends_with(stopped)) << out;
    EXPECT_TRUE(engine.isRelation("T1"));
    EXPECT_FALSE(engine.isRelation("T2"));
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
