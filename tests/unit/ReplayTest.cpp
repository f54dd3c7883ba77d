// The command log's affix entries (lines kept as what lies between the bytes they share at both
// ends with the line before), and the INSERT lines that the statement reader runs from their
// bytes: each must log, store and print what the general path does.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Capture.h"
#include "app/Dump.h"
#include "app/Shell.h"
#include "engine/CommandLog.h"
#include "engine/DBEngine.h"
#include "language/Parser.h"
#include "storage/Messages.h"

namespace {

using Lines = std::vector<std::string>;

// A log written with appendLike where `like` says so and append otherwise.
void write(CommandLog& log, const Lines& lines, const std::vector<bool>& like) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (like[i]) {
            log.appendLike(lines[i]);
        } else {
            log.append(lines[i]);
        }
    }
}

}  // namespace

// Lines alike at their ends, unlike, empty, equal, and shorter than what they share, mixed with
// the packed entries of words written against them.
TEST(CommandLog, AffixEntriesGiveBackEveryLineAmongOtherEntries) {
    std::mt19937 rng(7);
    const Lines pieces = {"INSERT INTO t VALUES FROM ( ",
                          "1",
                          "22",
                          "\"ab\"",
                          " , ",
                          " ) ;",
                          "",
                          " ",
                          "\t",
                          std::string(300, 'z'),
                          std::string("\0", 1)};
    Lines lines;
    std::vector<bool> like;
    std::string line;
    for (int i = 0; i < 4000; ++i) {
        if (rng() % 3 != 0 && !line.empty()) {
            const std::size_t at = rng() % line.size();
            if (rng() % 2 == 0) {
                line.insert(at, pieces[rng() % pieces.size()]);
            } else {
                line.erase(at, rng() % 6);
            }
        } else if (rng() % 5 != 0) {
            line.clear();
            for (std::size_t k = rng() % 8; k > 0; --k) {
                line += pieces[rng() % pieces.size()];
            }
        }
        lines.push_back(line);
        like.push_back(rng() % 4 != 0);
    }
    CommandLog log;
    write(log, lines, like);
    EXPECT_EQ(logLines(log), lines);
    EXPECT_EQ(log.size(), lines.size());
}

// Entries written in place at the end of a block and, where a block has too little room left,
// through a buffer into a new block; a copy of the log gives the same lines and goes on apart.
TEST(CommandLog, EntriesAcrossBlocksAndInACopyGiveBackEveryLine) {
    std::mt19937 rng(11);
    Lines lines;
    std::vector<bool> like;
    std::string line = "INSERT INTO t VALUES FROM ( 1 ) ;";
    for (int i = 0; i < 3000; ++i) {
        // Lines of up to about 40 KiB, so that the blocks of 1 MiB fill up many times over
        // with entries of every size.
        const std::size_t at = rng() % (line.size() + 1);
        if (rng() % 3 == 0 && line.size() > 100) {
            line.erase(at, rng() % 200);
        } else {
            line.insert(at, std::string(rng() % (rng() % 16 == 0 ? 30000 : 300),
                                        "abcdefghijklmnopqrstuvwxyz"[i % 26]));
        }
        if (line.size() > 40000) {
            line.resize(rng() % 1000);
        }
        lines.push_back(line);
        like.push_back(rng() % 8 != 0);
    }
    CommandLog log;
    write(log, lines, like);
    EXPECT_EQ(logLines(log), lines);
    CommandLog copy = log;
    copy.appendLike(lines.front());
    log.appendLike(lines.back());
    Lines more = lines;
    more.push_back(lines.front());
    EXPECT_EQ(logLines(copy), more);
    more.back() = lines.back();
    EXPECT_EQ(logLines(log), more);
    ASSERT_TRUE(copy.dropLast());
    EXPECT_EQ(logLines(copy), lines);
}

TEST(CommandLog, DropLastAndRewindWorkOverAffixEntries) {
    const std::string a = "INSERT INTO T VALUES FROM ( 1 , \"abc\" ) ;";
    const std::string b = "INSERT INTO T VALUES FROM ( 22 , \"abd\" ) ;";
    const std::string c = "INSERT INTO T VALUES FROM ( 3 , \"x\" ) ;";
    const std::string s = "SHOW select ( id == \"k\" ) T ;";
    // Dropping an affix entry, then appending with either kind against the line before it.
    for (const bool dropLike : {false, true}) {
        for (const bool nextLike : {false, true}) {
            CommandLog log;
            log.append(a);
            log.appendLike(b);
            if (dropLike) {
                log.appendLike(c);
            } else {
                log.append(c);
            }
            ASSERT_TRUE(log.dropLast());
            EXPECT_FALSE(log.dropLast());
            if (nextLike) {
                log.appendLike(c);
            } else {
                log.append(c);
            }
            log.append(b);
            EXPECT_EQ(logLines(log), (Lines{a, b, c, b})) << dropLike << nextLike;
        }
    }
    // Rewinding to a point before a run of affix entries (as a stopped OPEN does), then
    // appending with either kind.
    for (const bool nextLike : {false, true}) {
        CommandLog log;
        log.append(s);
        log.appendLike(a);
        CommandLog::Point point = log.beforeLast();
        ASSERT_TRUE(point.valid);
        log.appendLike(b);
        log.append(s);
        log.appendLike(c);
        log.appendLike(std::string(2u << 20, 'q'));  // a block of its own
        log.rewind(point);
        EXPECT_EQ(log.size(), 1u);
        EXPECT_FALSE(log.dropLast());
        if (nextLike) {
            log.appendLike(b);
        } else {
            log.append(b);
        }
        log.append(a);
        EXPECT_EQ(logLines(log), (Lines{s, b, a})) << nextLike;
    }
}

namespace {

// A run of statements whose notes are printed, as the shell prints them, that goes on (or not)
// after a statement that would end it; OPEN and SAVE find their files in a directory of its
// own. A stop is asked for by the note of `stopAt`, as if Ctrl-C came while its line ran.
class Harness : private Reporter {
  public:
    Harness(bool known, bool goOn, const message::Message* stopAt = nullptr)
        : goOn_(goOn), stopAt_(stopAt) {
        reader_.takeKnownInserts(known);
        engine_.watchStop(interrupt::Watch(&flag_));
    }
    const Outcome& parse(std::string_view line) {
        flag_ = 0;
        return reader_.parse(line, engine_);
    }
    // The output so far, the catalog dump, and the log.
    std::string state() {
        std::ostringstream dump;
        writeCatalogDump(engine_, dump);
        std::string log;
        engine_.getCommands().forEach([&](std::string_view entry) {
            log += entry;
            log += '\n';
        });
        output_.flush();
        return stream_.str() + "\n--- dump\n" + dump.str() + "\n--- log\n" + log;
    }

  private:
    void report(const Note& note) override {
        printNote(note, output_);
        if (note.message == stopAt_) {
            flag_ = 1;
        }
    }
    bool goesOn(const Outcome& /*outcome*/) override {
        if (goOn_) {
            printNote(Note{.message = &message::keptGoing}, output_);
        }
        return goOn_;
    }

    bool goOn_;
    const message::Message* stopAt_;
    volatile std::sig_atomic_t flag_ = 0;
    std::ostringstream stream_;
    Output output_{stream_};
    Run run_{output_, {}, *this};
    StatementReader reader_{run_};
    DBEngine engine_;
};

class Directory {
  public:
    Directory()
        : path_(std::filesystem::temp_directory_path() /
                ("dbms-replay-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path_);
    }
    ~Directory() { std::filesystem::remove_all(path_); }
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;
    std::string name(const std::string& file) const { return (path_ / file).string(); }
    std::string read(const std::string& file) const {
        std::ifstream in(name(file) + ".txt", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    std::filesystem::path path_;
};

// Lines of a load or a database file: mostly plain INSERT lines into one relation, mixed with
// lines that look like them but are not plain (blanks, quotes inside values, texts longer than
// their attribute, numbers that are not, wrong counts, missing relations, a relation of two
// tables), lines that fail, repeated keys, and other statements that change the catalog.
std::vector<std::string> mixedLines(unsigned start, std::size_t count) {
    std::mt19937 rng(start);
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    const std::vector<std::string> odd = {
        "INSERT INTO R VALUES FROM ( 7 , \"a b\" , \"c\" ) ;",
        "INSERT INTO R VALUES FROM ( 7 , \"toolongname\" , \"c\" ) ;",
        "INSERT INTO R VALUES FROM ( 7 , \"q\"\"q\" , \"\" ) ;",
        "INSERT INTO R VALUES FROM ( 7 , \"ab , \"c\" ) ;",
        "INSERT INTO R VALUES FROM ( 7 , \"n\" , \"c ) ;",
        "INSERT INTO R VALUES FROM ( x7 , \"n\" , \"c\" ) ;",
        "INSERT INTO R VALUES FROM ( 1234567x , \"n\" , \"c\" ) ;",
        "INSERT INTO R VALUES FROM ( 123456789012 , \"n\" , \"c\" ) ;",
        "INSERT INTO R VALUES FROM ( -1234567 , \"n\" , \"c\" ) ;",
        "INSERT INTO R VALUES FROM ( 12:4 , \"n\" , \"c\" ) ;",
        "INSERT INTO R VALUES FROM ( 1/ , \"n\" , \"c\" ) ;",
        "INSERT INTO R VALUES FROM ( - , \"n\" , \"c\" ) ;",
        "INSERT INTO R VALUES FROM ( 1\xb9 , \"n\" , \"c\" ) ;",
        "INSERT INTO R VALUES FROM ( 7 , \"n\" , c ) ;",
        "INSERT INTO R VALUES FROM ( 7 , \"n\" ) ;",
        "INSERT INTO R VALUES FROM ( 7 , \"n\" , \"c\" , 8 ) ;",
        "INSERT INTO R VALUES FROM ( 7 \"n\" \"c\" ) ;",
        "INSERT INTO R  VALUES FROM ( 7 , \"n\" , \"c\" ) ;",
        "INSERT INTO R VALUES FROM ( 7 , \"n\" , \"c\" ) ;\r",
        "INSERT INTO R VALUES FROM ( 7 , \"n\" , \"c\" ) ; ",
        "INSERT INTO R VALUES FROM ( 7 , \"n\" , \"c\" )",
        "INSERT INTO R VALUES FROM (\t7 , \"n\" , \"c\" ) ;",
        "INSERT INTO Missing VALUES FROM ( 7 ) ;",
        "INSERT INTO S VALUES FROM ( 5 ) ;",
        "INSERT INTO S VALUES FROM ( -5 ) ;",
        "INSERT INTO S VALUES FROM ( \"5\" ) ;",
        "INSERT INTO R VALUES FROM RELATION S ;",
        "CREATE TABLE S ( k INTEGER ) ;",
        "CLOSE S ;",
        "SHOW S ;",
        "X <- R * S ;",
        "",
        "nonsense ;",
    };
    std::vector<std::string> lines = {
        "CREATE TABLE R ( id INTEGER , name VARCHAR(8) , city VARCHAR(20) ) PRIMARY KEY ( id ) ;",
        "CREATE TABLE S ( k INTEGER ) ;"};
    for (std::size_t i = 0; i < count; ++i) {
        if (pick(5) == 0) {
            lines.push_back(odd[pick(odd.size())]);
            continue;
        }
        std::string name(1 + pick(8), 'a');
        for (char& c : name) {
            c = static_cast<char>('a' + pick(26));
        }
        lines.push_back("INSERT INTO R VALUES FROM ( " + std::to_string(pick(50)) + " , \"" + name +
                        "\" , \"" + std::string(pick(3), 'z') + "\" ) ;");
    }
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

}  // namespace

// OPEN of a database file, and the same lines read one by one, print, store, log and save the
// same with the INSERT lines of a run taken from their bytes as with every line taken by the
// general path; going on after lines that would end the run, or ending at the first.
TEST(Replay, InsertLinesTakenFromTheirBytesChangeNothingThatShows) {
    const Directory directory;
    for (const unsigned start : {1U, 2U, 3U}) {
        const std::vector<std::string> lines = mixedLines(start, 3000);
        std::ofstream(directory.name("db") + ".txt") << joined(lines);
        for (const bool goOn : {true, false}) {
            for (const bool opened : {true, false}) {
                std::string states[2];
                std::string saved[2];
                for (const bool known : {false, true}) {
                    Harness run(known, goOn);
                    if (opened) {
                        run.parse("OPEN " + directory.name("db") + " ;");
                    } else {
                        for (const std::string& line : lines) {
                            run.parse(line);
                        }
                    }
                    run.parse("INSERT INTO R VALUES FROM ( 99 , \"last\" , \"z\" ) ;");
                    run.parse("SAVE " + directory.name("out") + " ;");
                    states[known ? 1 : 0] = run.state();
                    saved[known ? 1 : 0] = directory.read("out");
                }
                EXPECT_EQ(states[1], states[0]) << start << goOn << opened;
                EXPECT_EQ(saved[1], saved[0]) << start << goOn << opened;
                EXPECT_NE(saved[1].find("( 99 ,"), std::string::npos) << start << goOn << opened;
            }
        }
    }
}

// A stop that comes while an OPEN replays a run of INSERT lines undoes the OPEN whole: the
// tuples of the run and their lines in the log go, as with the general path.
TEST(Replay, StopInARunOfInsertLinesUndoesTheWholeOpen) {
    const Directory directory;
    std::vector<std::string> lines = {"CREATE TABLE S ( k INTEGER ) ;",
                                      "INSERT INTO S VALUES FROM ( 1 ) ;"};
    std::ofstream(directory.name("first") + ".txt") << joined(lines);
    lines = {"INSERT INTO S VALUES FROM ( 2 ) ;", "CREATE TABLE T ( k INTEGER ) ;"};
    for (int i = 0; i < 2000; ++i) {
        lines.push_back("INSERT INTO S VALUES FROM ( " + std::to_string(i) + " ) ;");
    }
    lines.push_back("INSERT INTO Missing VALUES FROM ( 1 ) ;");  // the stop comes here
    lines.push_back("INSERT INTO S VALUES FROM ( 3 ) ;");
    std::ofstream(directory.name("second") + ".txt") << joined(lines);
    std::string states[2];
    for (const bool known : {false, true}) {
        Harness run(known, false, &message::relationNotFound);
        run.parse("OPEN " + directory.name("first") + " ;");
        const std::string before = run.state();
        const Outcome& outcome = run.parse("OPEN " + directory.name("second") + " ;");
        EXPECT_EQ(outcome.ending(), Ending::undone);
        std::string after = run.state();
        // What was there before, and the output of the stopped OPEN after it.
        ASSERT_GT(after.size(), before.find("\n--- dump"));
        EXPECT_EQ(after.substr(after.find("\n--- dump")), before.substr(before.find("\n--- dump")));
        states[known ? 1 : 0] = after;
    }
    EXPECT_EQ(states[1], states[0]);
}
