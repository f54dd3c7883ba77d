// Faults injected where the system meets memory and the file system: every allocation of a
// representative session, and every call of a SAVE that writes or puts the file in place, is
// made to fail in turn; the run must go on and the failed statement change nothing (or finish).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "SystemCalls.h"
#include "app/Dump.h"
#include "app/History.h"
#include "app/Shell.h"
#include "engine/DBEngine.h"
#include "fuzz/Allocation.h"
#include "language/Parser.h"
#include "storage/Files.h"
#include "tests/unit/Capture.h"

namespace {

namespace fs = std::filesystem;

const std::string outOfMemory =
    "Failure to execute: the statement needs more memory than is available.\n";
// What an OPEN prints, once, when memory runs out in a line it replays.
const std::string openOutOfMemory =
    "needs more memory than is available; nothing of it was kept.\n";

// Collects the output without its own allocations being counted, so that only the system's
// allocations fail; parse and parseNextLine run lines as a statement of its run.
class Collected : public std::streambuf {
  public:
    Collected() : stream_(this), run_(stream_) {}
    ~Collected() override = default;
    Collected(const Collected&) = delete;
    Collected& operator=(const Collected&) = delete;

    std::ostream& stream() { return stream_; }

    std::string take() {
        const UncountedAllocations uncounted;
        std::string taken;
        taken.swap(text_);
        return taken;
    }

  protected:
    int_type overflow(int_type c) override {
        const UncountedAllocations uncounted;
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            text_.push_back(traits_type::to_char_type(c));
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        const UncountedAllocations uncounted;
        text_.append(text, static_cast<std::size_t>(count));
        return count;
    }

  private:
    std::string text_;
    std::ostream stream_;
    TestRun run_;
};

// A fresh directory to work in for as long as it lives. Memory-backed when the machine has
// one, since the sessions below save files thousands of times.
class WorkingDirectory {
  public:
    WorkingDirectory() {
        const fs::path shm = "/dev/shm";
        const fs::path base = fs::is_directory(shm) && ::access(shm.c_str(), W_OK) == 0
                                  ? shm
                                  : fs::temp_directory_path();
        path_ = base / ("dbms-faults-" + std::to_string(::getpid()));
        fs::remove_all(path_);
        fs::create_directories(path_);
        previous_ = fs::current_path();
        fs::current_path(path_);
    }
    ~WorkingDirectory() {
        fs::current_path(previous_);
        fs::remove_all(path_);
    }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

    // Empties the directory for the next run.
    void clear() const {
        for (const auto& entry : fs::directory_iterator(path_)) {
            fs::remove_all(entry.path());
        }
    }

  private:
    fs::path path_;
    fs::path previous_;
};

std::vector<std::string> listing() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(".")) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool sameCatalog(const std::vector<Relation>& a, const std::vector<Relation>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t r = 0; r < a.size(); ++r) {
        if (a[r].getTableName() != b[r].getTableName() ||
            a[r].attributeCount() != b[r].attributeCount()) {
            return false;
        }
        for (std::size_t k = 0; k < a[r].attributeCount(); ++k) {
            const Attribute& x = a[r].attributeList()[k];
            const Attribute& y = b[r].attributeList()[k];
            if (x.getName() != y.getName() || x.getType() != y.getType() ||
                x.isKey() != y.isKey() || x.getLength() != y.getLength() ||
                !(x.cells() == y.cells())) {
                return false;
            }
        }
    }
    return true;
}

// Every attribute of a relation holds as many cells as the others: a tuple is never half in.
bool wholeTuples(const std::vector<Relation>& catalog) {
    for (const Relation& r : catalog) {
        for (const Attribute& a : r.attributeList()) {
            if (a.getSize() != r.tupleCount()) {
                return false;
            }
        }
    }
    return true;
}

// Single allocations larger than the limit fail while it lives.
class AllocationLimit {
  public:
    explicit AllocationLimit(std::size_t bytes) { setAllocationLimit(bytes); }
    ~AllocationLimit() { setAllocationLimit(0); }
    AllocationLimit(const AllocationLimit&) = delete;
    AllocationLimit& operator=(const AllocationLimit&) = delete;
};

// ---------------------------------------------------------------------------------------------
// Memory

TEST(MemoryFaults, LineThatCannotBeLoggedIsNotRun) {
    Collected output;
    DBEngine engine;
    {
        // Even a block just large enough for the entry is more than may be allocated.
        const AllocationLimit limit(16);
        parse("CREATE TABLE t ( a INTEGER ) ;", engine);
    }
    EXPECT_EQ(output.take(), outOfMemory);
    EXPECT_TRUE(engine.catalog().empty());
    EXPECT_EQ(engine.getCommands().size(), 0u);
    parse("CREATE TABLE t ( a INTEGER ) ;", engine);
    EXPECT_EQ(engine.catalog().size(), 1u);
    EXPECT_EQ(engine.getCommands().size(), 1u);
}

TEST(MemoryFaults, LineTooLongForMemoryIsSkippedAndTheRunGoesOn) {
    const WorkingDirectory directory;
    const std::string input = "CREATE TABLE a ( x INTEGER ) ;\n" + std::string(4 << 20, 'x') +
                              " ;\nCREATE TABLE b ( x INTEGER ) ;\nSAVE after ;\n";
    // The plain run and a session (the path of the program's options and of the terminal).
    for (const bool session : {false, true}) {
        SCOPED_TRACE(session ? "session" : "plain run");
        directory.clear();
        std::istringstream in(input);
        Collected output;
        int status = -1;
        {
            const AllocationLimit limit(1 << 20);
            if (session) {
                Session run({.keepGoing = true, .quiet = true}, output.stream());
                StreamSource source(in, run.output());
                LineSource* const sources[] = {&source};
                run.start();
                status = run.run(sources);
            } else {
                status = runShell(in, output.stream());
            }
        }
        EXPECT_EQ(status, 0);
        const std::string text = output.take();
        EXPECT_NE(text.find("Enter DBMS Commands: " + outOfMemory + "Enter DBMS Commands: \n"),
                  std::string::npos);
        EXPECT_TRUE(text.ends_with("Command: SAVE\nEnter DBMS Commands: ")) << text;
        // The line was neither run nor logged, and the lines after it were.
        EXPECT_EQ(read("after.txt"),
                  "CREATE TABLE a ( x INTEGER ) ;\nCREATE TABLE b ( x INTEGER ) ;\n");
    }
}

std::vector<std::string> attributeNames(const DBEngine& engine, const std::string& name) {
    for (const Relation& r : engine.catalog()) {
        if (r.getTableName() == name) {
            return r.getAttributeNames();
        }
    }
    return {};
}

// The inner rename renames Food itself before the outer one runs out of memory; the outer
// rename then takes it back, as an abandoned statement's is (KeepGoing tests), but the line
// stays in the log as a failed statement's does.
TEST(MemoryFaults, NestedRenameThatRunsOutOfMemoryRenamesNothing) {
    const std::string line = "X <- rename ( a b c ) ( rename ( x y z ) Food ) ;";
    const std::vector<std::string> original = {"Breakfast", "Lunch", "Dinner"};
    std::uint64_t total = 0;
    {
        Collected output;
        DBEngine engine;
        loadDemonstration(engine);
        failNthAllocation(0);
        parse(line, engine);
        total = countedAllocations();
        ASSERT_EQ(attributeNames(engine, "Food"), (std::vector<std::string>{"x", "y", "z"}));
    }
    ASSERT_GT(total, 5u);
    for (std::uint64_t n = 1; n <= total; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total));
        Collected output;
        DBEngine engine;
        loadDemonstration(engine);
        failNthAllocation(n);
        parse(line, engine);
        failNthAllocation(0);
        if (output.take().find(outOfMemory) == std::string::npos) {
            EXPECT_EQ(attributeNames(engine, "X"), (std::vector<std::string>{"a", "b", "c"}));
            continue;
        }
        EXPECT_EQ(attributeNames(engine, "Food"), original);
        EXPECT_EQ(engine.findRelation("X"), nullptr);
        EXPECT_LE(engine.getCommands().size(), 1u);
        // Nothing kept for the undo is left over to spoil the statements after it.
        parse("Y <- rename ( p q r ) Food ;", engine);
        EXPECT_EQ(attributeNames(engine, "Food"), (std::vector<std::string>{"p", "q", "r"}));
    }
}

// A relation whose attributes each hold one full chunk of cells, so that the next tuple needs
// new room in every attribute, allocation after allocation.
Relation fullChunks(const std::string& name, std::size_t attributes) {
    std::vector<Attribute> columns;
    for (std::size_t k = 0; k < attributes; ++k) {
        std::string attributeName = "a";
        attributeName += std::to_string(k);
        Attribute a(std::move(attributeName), "VARCHAR", false, 20);
        for (std::size_t i = 0; i < CellColumn::chunkCells; ++i) {
            a.addCell(std::to_string(i * (k + 1)));
        }
        columns.push_back(std::move(a));
    }
    return Relation(name, std::move(columns));
}

// The tuple goes into every attribute or into none: an allocation that fails in a later
// attribute takes back the cells the earlier ones took.
TEST(MemoryFaults, TupleThatFailsPartWayLeavesTheRelationAsItWas) {
    const Relation before = fullChunks("R", 3);
    const std::vector<std::string> tuple = {"x", "y", "z"};
    Relation after = before;
    failNthAllocation(0);
    after.insertTuple(tuple);
    const std::uint64_t total = countedAllocations();
    // Room in at least two attributes had to be made.
    ASSERT_GE(total, 2u);
    for (std::uint64_t n = 1; n <= total; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total));
        Relation r = before;
        bool failed = false;
        failNthAllocation(n);
        try {
            r.insertTuple(tuple);
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        failNthAllocation(0);
        EXPECT_TRUE(failed);
        EXPECT_TRUE(wholeTuples({r}));
        EXPECT_TRUE(sameCatalog({r}, {before}));
        // The relation takes the tuple afterwards as if nothing had happened.
        r.insertTuple(tuple);
        EXPECT_TRUE(sameCatalog({r}, {after}));
    }
}

// An insert reaches every relation of the name, each of which must take the tuples, or none
// of them does: a failure in the second relation takes back what the first one took.
TEST(MemoryFaults, InsertIntoTwoRelationsOfOneNameChangesBothOrNeither) {
    for (const char* statement : {
             "INSERT INTO R VALUES FROM ( \"x\" , \"y\" ) ;",
             "INSERT INTO R VALUES FROM RELATION select ( a0 == \"5\" || a1 == \"8\" ) T ;",
         }) {
        SCOPED_TRACE(statement);
        const auto catalog = [] {
            DBEngine engine;
            engine.createTable(fullChunks("R", 2));
            engine.createTable(fullChunks("R", 2));
            engine.createTable(fullChunks("T", 2));
            return engine;
        };
        Collected output;
        DBEngine reference = catalog();
        const std::vector<Relation> before = reference.catalog();
        failNthAllocation(0);
        parse(statement, reference);
        const std::uint64_t total = countedAllocations();
        const std::vector<Relation> after = reference.catalog();
        ASSERT_GT(after[0].tupleCount(), before[0].tupleCount());
        ASSERT_GT(after[1].tupleCount(), before[1].tupleCount());
        output.take();
        for (std::uint64_t n = 1; n <= total; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total));
            DBEngine engine = catalog();
            failNthAllocation(n);
            parse(statement, engine);
            failNthAllocation(0);
            const bool outOfMemoryHere = output.take().find(outOfMemory) != std::string::npos;
            EXPECT_TRUE(wholeTuples(engine.catalog()));
            // A statement that ran out of memory changes nothing; one that got round the
            // failure did all it does.
            EXPECT_TRUE(sameCatalog(engine.catalog(), outOfMemoryHere ? before : after));
        }
    }
}

// Every statement kind, SAVE and OPEN among them. The file written by the first SAVE is
// replayed by the OPEN; `pets` is defined twice so that INSERT writes into two relations. Whatever
// statement fails, the ones after it do not end the run: a name they miss falls back to the
// relation `spare`, first in the catalog and of the same attributes as `pets`.
const std::vector<std::string> session = {
    // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one statement written on two lines
    "CREATE TABLE pets ( name VARCHAR(10) , kind VARCHAR(10) , age INTEGER ) PRIMARY KEY "
    "( name ) ;",
    "INSERT INTO pets VALUES FROM ( \"Rex\" , \"dog\" , 3 ) ;",
    "CREATE TABLE pets ( name VARCHAR(10) , kind VARCHAR(10) , age INTEGER ) ;",
    "INSERT INTO pets VALUES FROM ( \"Tom\" , \"cat\" , 5 ) ;",
    "INSERT INTO pets VALUES FROM ( \"Kit\" , \"cat\" , 1 ) ;",
    "old <- select ( age > \"2\" || name == \"Kit\" ) pets ;",
    "both <- pets + old ;",
    "young <- pets - old ;",
    "names <- project ( name ) pets ;",
    "pairs <- names * spare ;",
    "aged <- rename ( who , what , years ) old ;",
    "INSERT INTO pets VALUES FROM RELATION young ;",
    "SHOW pets ;",
    "UPDATE pets SET ( age = 4 ) WHERE ( name == \"Rex\" ) ;",
    "DELETE FROM pets ;",
    "a line without its semicolon",
    "SAVE saved-pets ;",
    "CLOSE young ;",
    "OPEN saved-pets ;",
    "SAVE saved-again ;",
    "EXIT ;",
};

Relation spare() {
    Attribute name("name", "VARCHAR", true, 10);
    Attribute kind("kind", "VARCHAR", false, 10);
    Attribute age("age", "INTEGER", false, 0);
    for (const char* cell : {"Ann", "Bob"}) {
        name.addCell(cell);
        kind.addCell("owl");
        age.addCell("9");
    }
    return Relation("spare", {name, kind, age});
}

struct LineOutcome {
    std::string output;
    std::vector<Relation> catalog;
    bool failedHere = false;
};

struct SessionRun {
    std::vector<LineOutcome> lines;
    std::vector<Relation> initial;
    bool reachedTheEnd = false;
    int exitStatus = -1;
    std::uint64_t allocations = 0;
};

// Runs the session, the nth allocation of its statements failing (0: none).
SessionRun runSession(std::uint64_t n) {
    SessionRun run;
    Collected output;
    DBEngine engine;
    engine.createTable(spare());
    run.initial = engine.catalog();
    std::string text;
    for (const std::string& line : session) {
        text += line + "\n";
    }
    std::istringstream in(text);
    std::string line;
    failNthAllocation(n);
    for (std::size_t i = 0; i < session.size(); ++i) {
        const bool failedBefore = allocationFailed();
        bool more = true;
        bool ended = false;
        try {
            more = parseNextLine(in, line, engine);
        } catch (const RunEnded& end) {
            ended = true;
            run.exitStatus = end.status;
        }
        const UncountedAllocations uncounted;
        run.lines.push_back(
            LineOutcome{output.take(), engine.catalog(), !failedBefore && allocationFailed()});
        if (ended) {
            run.reachedTheEnd = true;
            break;
        }
        if (!more) {
            break;
        }
    }
    if (!run.reachedTheEnd) {
        run.reachedTheEnd = !parseNextLine(in, line, engine);
    }
    run.allocations = countedAllocations();
    failNthAllocation(0);
    return run;
}

TEST(MemoryFaults, EveryAllocationOfASessionMayFail) {
    const WorkingDirectory directory;
    // The first run fills the buffers that statements keep from one to the next.
    runSession(0);
    directory.clear();
    const SessionRun reference = runSession(0);
    const std::uint64_t total = reference.allocations;
    ASSERT_EQ(reference.exitStatus, 0);
    ASSERT_EQ(reference.lines.size(), session.size());
    ASSERT_GT(total, 100u);

    // Every allocation up to a few thousand, and beyond that an even sample.
    constexpr std::uint64_t most = 3000;
    const std::uint64_t step = total <= most ? 1 : (total + most - 1) / most;
    for (std::uint64_t n = 1; n <= total; n += step) {
        directory.clear();
        const SessionRun run = runSession(n);
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total));
        // Every line ran, and only EXIT ended the run (unless it was the line that failed).
        ASSERT_TRUE(run.reachedTheEnd);
        ASSERT_EQ(run.lines.size(), session.size());
        ASSERT_EQ(run.exitStatus, run.lines.back().failedHere ? -1 : 0);
        std::size_t failures = 0;
        for (std::size_t i = 0; i < run.lines.size(); ++i) {
            const LineOutcome& outcome = run.lines[i];
            ASSERT_TRUE(wholeTuples(outcome.catalog)) << session[i];
            if (!outcome.failedHere) {
                continue;
            }
            ++failures;
            const std::vector<Relation>& before =
                i == 0 ? reference.initial : reference.lines[i - 1].catalog;
            const std::vector<Relation>& after = reference.lines[i].catalog;
            if (outcome.output.find(openOutOfMemory) != std::string::npos) {
                // A replayed line ran out of memory: the OPEN stopped there, undone whole, and
                // said so once, with no message of the line's own.
                EXPECT_TRUE(session[i].starts_with("OPEN ")) << session[i];
                EXPECT_EQ(outcome.output.find(outOfMemory), std::string::npos) << session[i];
                EXPECT_TRUE(
                    outcome.output.ends_with("Failure to open: saved-pets.txt " + openOutOfMemory))
                    << outcome.output;
                EXPECT_TRUE(sameCatalog(outcome.catalog, before)) << "half done: " << session[i];
                continue;
            }
            if (outcome.output.find(outOfMemory) == std::string::npos) {
                // A failure the statement got round without a word changes nothing it does.
                EXPECT_EQ(outcome.output, reference.lines[i].output) << session[i];
                EXPECT_TRUE(sameCatalog(outcome.catalog, after)) << session[i];
                continue;
            }
            // An OPEN too: a line of its replay that runs out of memory undoes it whole.
            EXPECT_TRUE(sameCatalog(outcome.catalog, before) || sameCatalog(outcome.catalog, after))
                << "half done: " << session[i];
        }
        EXPECT_EQ(failures, 1u);
        for (const std::string& name : listing()) {
            EXPECT_FALSE(name.starts_with(temporaryPrefix)) << name;
        }
        if (::testing::Test::HasFailure()) {
            break;
        }
    }
}

// The dump is written when the run ends, outside any statement: memory that runs out while it
// is made fails the dump alone, which leaves the old file as it was.
TEST(MemoryFaults, EveryAllocationOfTheDumpMayFail) {
    const WorkingDirectory directory;
    DBEngine engine;
    loadDemonstration(engine);
    engine.createTable(fullChunks("R", 40));
    std::string whole;
    std::uint64_t total = 0;
    {
        std::ofstream("dump.json") << "old\n";
        ReplacementFile file("dump.json");
        failNthAllocation(0);
        ASSERT_TRUE(writeDumpFile(engine, file));
        total = countedAllocations();
        whole = read("dump.json");
    }
    ASSERT_GT(total, 2u);
    for (std::uint64_t n = 1; n <= total; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total));
        std::ofstream("dump.json") << "old\n";
        bool written = false;
        {
            ReplacementFile file("dump.json");
            failNthAllocation(n);
            EXPECT_NO_THROW(written = writeDumpFile(engine, file));
            failNthAllocation(0);
        }
        EXPECT_EQ(read("dump.json"), written ? whole : "old\n");
        EXPECT_EQ(listing(), std::vector<std::string>{"dump.json"});
    }
}

// The history file read back at start-up: memory that does not hold every line gives the last
// lines that fit, and one line on standard error says so.
TEST(MemoryFaults, HistoryReadBackInPartWhenMemoryRunsOut) {
    const WorkingDirectory directory;
    {
        std::ofstream out("history");
        for (int i = 0; i < 300; ++i) {
            out << "SHOW line" << i << ' ' << std::string(300, 'x') << " ;\n";
        }
    }
    HistoryFile history;
    ASSERT_TRUE(history.open("history"));
    failNthAllocation(0);
    const std::vector<std::string> whole = history.lastLines();
    const std::uint64_t total = countedAllocations();
    ASSERT_EQ(whole.size(), 300u);
    for (std::uint64_t n = 1; n <= total; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total));
        std::vector<std::string> lines;
        ::testing::internal::CaptureStderr();
        failNthAllocation(n);
        EXPECT_NO_THROW(lines = history.lastLines());
        failNthAllocation(0);
        const std::string said = ::testing::internal::GetCapturedStderr();
        ASSERT_LE(lines.size(), whole.size());
        EXPECT_TRUE(std::equal(lines.begin(), lines.end(), whole.end() - lines.size()));
        const bool inPart = lines.size() < whole.size();
        EXPECT_EQ(said, inPart ? "dbms: the history file 'history' does not fit in memory; only "
                                 "its last " +
                                     std::to_string(lines.size()) + " lines were read\n"
                               : "");
    }
}

// ---------------------------------------------------------------------------------------------
// Files

std::string bigLog(DBEngine& engine) {
    // Several pieces of the writer's buffer.
    std::string content;
    for (int i = 0; i < 30000; ++i) {
        const std::string line =
            "INSERT INTO t VALUES FROM ( " + std::to_string(i) + " ) ; " + std::string(70, '-');
        engine.storeCommands(line);
        content += line + "\n";
    }
    engine.storeCommands("SAVE db ;");
    return content;
}

void writeOld() {
    std::ofstream("db.txt") << "old\n";
    ::chmod("db.txt", 0640);
}

mode_t modeOf(const char* file) {
    struct stat info {};
    ::stat(file, &info);
    return info.st_mode & 07777;
}

TEST(FileFaults, EveryCallOfASaveMayFail) {
    const WorkingDirectory directory;
    for (const bool anonymous : {true, false}) {
        SCOPED_TRACE(anonymous ? "file without a name" : "temporary file with a name");
        systemCalls::refuseAnonymousFiles(!anonymous);
        std::vector<std::string> calls;
        {
            directory.clear();
            writeOld();
            DBEngine engine;
            bigLog(engine);
            systemCalls::failNth(0);
            ASSERT_TRUE(engine.save("db"));
            systemCalls::stop();
            calls = systemCalls::counted();
        }
        ASSERT_GE(std::count(calls.begin(), calls.end(), "write"), 3);
        const auto rename = std::find(calls.begin(), calls.end(), "renameat");
        ASSERT_NE(rename, calls.end());
        const std::size_t renamed = static_cast<std::size_t>(rename - calls.begin()) + 1;

        for (std::size_t n = 1; n <= calls.size(); ++n) {
            SCOPED_TRACE("call " + std::to_string(n) + ", " + calls[n - 1]);
            directory.clear();
            writeOld();
            Collected output;
            DBEngine engine;
            const std::string content = bigLog(engine);
            systemCalls::failNth(n);
            parse("SAVE db ;", engine);
            systemCalls::stop();
            EXPECT_TRUE(systemCalls::failed());
            EXPECT_EQ(output.take(),
                      "\nPassing the following arguments to dbEngine: \nCommand: SAVE\n"
                      "Failure to save: could not write db.txt.\n");
            // Up to the rename the old file stands; after it, only the directory's flush failed.
            EXPECT_TRUE(read("db.txt") == (n <= renamed ? "old\n" : content));
            EXPECT_EQ(modeOf("db.txt"), 0640u);
            EXPECT_EQ(listing(), std::vector<std::string>{"db.txt"});
            // The run goes on, and the next SAVE works.
            parse("CREATE TABLE t ( a INTEGER ) ;", engine);
            parse("SAVE db ;", engine);
            EXPECT_TRUE(read("db.txt") == content + "CREATE TABLE t ( a INTEGER ) ;\n");
        }
    }
    systemCalls::refuseAnonymousFiles(false);
}

TEST(FileFaults, TemporariesLeftByEndedRunsAreRemovedAndOnesInUseKept) {
    const WorkingDirectory directory;
    systemCalls::refuseAnonymousFiles(true);
    const std::string stale = std::string(temporaryPrefix) + "4242";
    const std::string inUse = std::string(temporaryPrefix) + "in-use";
    std::ofstream(stale) << "half a file";
    std::ofstream(inUse) << "being written";
    const int held = ::open(inUse.c_str(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    DBEngine engine;
    engine.storeCommands("CREATE TABLE t ( a INTEGER ) ;");
    engine.storeCommands("SAVE db ;");
    const bool saved = engine.save("db");
    ::close(held);
    systemCalls::refuseAnonymousFiles(false);
    EXPECT_TRUE(saved);
    EXPECT_EQ(read("db.txt"), "CREATE TABLE t ( a INTEGER ) ;\n");
    EXPECT_EQ(listing(), (std::vector<std::string>{inUse, "db.txt"}));
}

}  // namespace
